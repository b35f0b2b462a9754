// Remembered results of the geometric blend's two library calls (user mode,
// inside the editor's JVM). A body's blend takes the logarithms of the same
// corner values on every build, and many fields share a value (the corners'
// defaults), so the blend asks here first. Each result is the one the call
// gave for the same float argument, so a remembered value equals a new one
// bit for bit; a slot holds the last argument that hashed to it.
//
// Threads: none of its own; one user at a time (the engine's call).
#ifndef ZT_BLENDMEMO_H
#define ZT_BLENDMEMO_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZtFloatMath.h"

class ZtBlendMemo {
public:
    ZtBlendMemo() { Clear(); }

    // Forgets every result.
    void Clear()
    {
        for (Slot& s : fLog)
            s.key = kEmpty;
        for (Slot& s : fExp)
            s.key = kEmpty;
    }

    // ZtNarrowToFloat(std::log(double(a))).
    float Log(float a)
    {
        return Lookup(fLog, a, [](double x) { return std::log(x); });
    }
    // ZtNarrowToFloat(std::exp(double(s))).
    float Exp(float s)
    {
        return Lookup(fExp, s, [](double x) { return std::exp(x); });
    }

private:
    static constexpr size_t kSlotBits = 10;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    // A NaN with every bit set: no argument has it (an argument is either a
    // positive float or a ZtNarrowToFloat result, whose NaN is the quiet one).
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    struct Slot {
        uint32_t key;
        float value;
    };

    template <class F>
    static float Lookup(Slot (&table)[kSlots], float x, F call)
    {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (bits == kEmpty)
            return ZtNarrowToFloat(call(static_cast<double>(x)));
        Slot& s = table[(bits * 2654435761u) >> (32 - kSlotBits)];
        if (s.key != bits) {
            s.value = ZtNarrowToFloat(call(static_cast<double>(x)));
            s.key = bits;
        }
        return s.value;
    }

    Slot fLog[kSlots];
    Slot fExp[kSlots];
};

#endif
