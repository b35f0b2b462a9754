// ZtHarlixStringEQ: the string EQ block of the coefficient engine, six
// equaliser bands a string (both builds). Writes image words 348-539 and
// mask bit 0x4.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIXSTRINGEQ_H
#define ZT_HARLIXSTRINGEQ_H

#include <cstdint>

#include "ZtHarlixStringEQBase.h"

class ZtHarlixStringEQ : public ZtHarlixStringEQBase {
public:
    static constexpr uint32_t kMaskBit = 0x4;
    static constexpr unsigned kBandsPerString = 6;

    ZtHarlixStringEQ() : ZtHarlixStringEQBase(kBandsPerString) {}

    // Mask bit 0x4 from the flag; each string's level (348-353); the
    // biquads of the bands whose type is not 0, packed in string order from
    // slot 0 (words 360 + 5i), each string's count of them (354-359); unit
    // biquads in the slots left over. The active counts of SetStringLevel
    // do not reach the image.
    void WriteToPatch(ZtHarlixHWPatch& image) override;
};

#endif  // ZT_HARLIXSTRINGEQ_H
