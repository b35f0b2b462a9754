// ZtHarlix12StringEQ: the 12-string EQ block of the coefficient engine, two
// equaliser bands a string for the 12-string voice (both builds). Writes
// image words 692-751 and mask bit 0x80000.
//
// Threads: none of its own; the engine calls it from one build at a time.

#ifndef ZT_HARLIX12STRINGEQ_H
#define ZT_HARLIX12STRINGEQ_H

#include <cstdint>

#include "ZtHarlixStringEQBase.h"

class ZtHarlix12StringEQ : public ZtHarlixStringEQBase {
public:
    static constexpr uint32_t kMaskBit = 0x80000;
    static constexpr unsigned kBandsPerString = 2;

    ZtHarlix12StringEQ() : ZtHarlixStringEQBase(kBandsPerString) {}

    // Mask bit 0x80000 from the flag; every band's biquad in string order
    // (slot 2s + b, words 692 + 5i), off bands as the unit biquad. No level
    // and no count.
    void WriteToPatch(ZtHarlixHWPatch& image) override;
};

#endif  // ZT_HARLIX12STRINGEQ_H
