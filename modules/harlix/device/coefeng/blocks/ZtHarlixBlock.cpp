// ZtHarlixBlock: operations shared by every DSP block (both builds).

#include "ZtHarlixBlock.h"

void ZtHarlixBlock::SetSampleRate(float rate)
{
    fSampleRate = rate;
    Update();
}

void ZtHarlixBlock::SetEnabled(bool on)
{
    fEnabled = on;
}

void ZtHarlixMonoBlock::Process(const float*, float*, unsigned) {}

void ZtHarlixHexBlock::Process(const float* const[kNumChannels], float* const[kNumChannels], unsigned) {}
