// ZtHarlixBlock: the base of the seventeen DSP blocks of the coefficient
// engine, and its mono and hex (six-string) channel layouts (both builds).
//
// A block keeps the user-facing parameters of one processing stage, derives
// the coefficients the guitar's signal processor runs on (Update and the
// blocks' own setters) and writes them, with its bit of the block-enable
// mask, into the hardware patch image (WriteToPatch). Each block also has a
// software model of its stage (Reset, Process) that nothing in the system
// calls; blocks without one leave those operations empty.
//
// The blocks live inside the engine object and are never deleted through a
// base pointer, so the base destructor is protected and not virtual.
//
// Threads: none of its own; the engine uses its blocks from one call at a
// time.

#ifndef ZT_HARLIXBLOCK_H
#define ZT_HARLIXBLOCK_H

#include "ZtHarlixHWPatch.h"

// The processor's sample rate, the only one the engine ever uses (Hz).
constexpr float kZtHarlixSampleRate = 39062.5f;

class ZtHarlixBlock {
public:
    // Recomputes every derived coefficient from the stored parameters.
    // Empty for blocks that derive theirs in setters or in WriteToPatch.
    virtual void Update() {}

    // SetBlockEnabled(the block's mask bit, enabled) on the image, then the
    // block's words; every block writes its words whether enabled or not.
    virtual void WriteToPatch(ZtHarlixHWPatch& image) = 0;

    // Clears the software model's filter state.
    virtual void Reset() {}

    // Stores the rate, then calls Update.
    virtual void SetSampleRate(float rate);

    // Stores the flag; the mask bit is only touched by WriteToPatch.
    virtual void SetEnabled(bool on);

    bool IsEnabled() const { return fEnabled; }
    float GetSampleRate() const { return fSampleRate; }

protected:
    // Every block starts disabled at the processor's rate.
    ZtHarlixBlock() : fEnabled(false), fSampleRate(kZtHarlixSampleRate) {}
    ZtHarlixBlock(const ZtHarlixBlock&) = default;
    ZtHarlixBlock& operator=(const ZtHarlixBlock&) = default;
    ~ZtHarlixBlock() = default;

    bool fEnabled;
    float fSampleRate;  // Hz; fs in the design formulas
};

// A block with one audio channel.
class ZtHarlixMonoBlock : public ZtHarlixBlock {
public:
    // Runs the software model over n samples of in into out; the default
    // leaves out untouched.
    virtual void Process(const float* in, float* out, unsigned n);

protected:
    ZtHarlixMonoBlock() = default;
    ZtHarlixMonoBlock(const ZtHarlixMonoBlock&) = default;
    ZtHarlixMonoBlock& operator=(const ZtHarlixMonoBlock&) = default;
    ~ZtHarlixMonoBlock() = default;
};

// A block with six string channels.
class ZtHarlixHexBlock : public ZtHarlixBlock {
public:
    static constexpr unsigned kNumChannels = 6;

    // Runs the software model over n samples of each string's input array
    // into its output array; the default leaves the outputs untouched.
    virtual void Process(const float* const in[kNumChannels], float* const out[kNumChannels], unsigned n);

protected:
    ZtHarlixHexBlock() = default;
    ZtHarlixHexBlock(const ZtHarlixHexBlock&) = default;
    ZtHarlixHexBlock& operator=(const ZtHarlixHexBlock&) = default;
    ~ZtHarlixHexBlock() = default;
};

#endif  // ZT_HARLIXBLOCK_H
