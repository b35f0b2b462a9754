// Case-fold table of ZtStringEx (core library, both builds; private header).
// The table itself is generated: see tools/gen_casefold.py.

#ifndef ZTCASEFOLD_H
#define ZTCASEFOLD_H

#include "zttypes.h"

struct ZtCaseFoldPair {
    ZtUINT16 upper;
    ZtUINT16 lower;
};

// Common simple foldings of Unicode 5.1 in the 16-bit range.
constexpr ZtUINT32 kZtCaseFoldPairCount = 967;

// Sorted by upper; entry kZtCaseFoldPairCount is the (0, 0) end marker.
extern const ZtCaseFoldPair kZtCaseFoldTable[kZtCaseFoldPairCount + 1];

#endif  // ZTCASEFOLD_H
