// ZtHarlixBlock and its mono and hex layouts: the state every block starts
// in, what SetSampleRate and SetEnabled do, and the empty defaults of the
// slots a block leaves out (host only).

#include <gtest/gtest.h>

#include "ZtHarlixBlock.h"
#include "ZtHarlixHWPatch.h"

namespace {

// A block that counts its Update calls and writes one mask bit.
class CountingMonoBlock : public ZtHarlixMonoBlock {
public:
    void Update() override { ++updates; }
    void WriteToPatch(ZtHarlixHWPatch& image) override { image.SetBlockEnabled(0x200, fEnabled); }

    int updates = 0;
};

class PlainHexBlock : public ZtHarlixHexBlock {
public:
    void WriteToPatch(ZtHarlixHWPatch& image) override { image.SetBlockEnabled(0x4, fEnabled); }
};

TEST(ZtHarlixBlockTest, StartsDisabledAtTheProcessorRate)
{
    CountingMonoBlock mono;
    PlainHexBlock hex;
    for (const ZtHarlixBlock* block :
         {static_cast<const ZtHarlixBlock*>(&mono), static_cast<const ZtHarlixBlock*>(&hex)}) {
        EXPECT_FALSE(block->IsEnabled());
        EXPECT_EQ(block->GetSampleRate(), 39062.5f);
    }
    EXPECT_EQ(mono.updates, 0);
}

TEST(ZtHarlixBlockTest, SampleRateRederivesAndEnableOnlyStores)
{
    CountingMonoBlock block;
    ZtHarlixBlock& base = block;
    base.SetSampleRate(48000.0f);
    EXPECT_EQ(block.GetSampleRate(), 48000.0f);
    EXPECT_EQ(block.updates, 1);

    // The flag reaches the image only through WriteToPatch.
    ZtHarlixHWPatch image;
    base.SetEnabled(true);
    EXPECT_TRUE(block.IsEnabled());
    EXPECT_EQ(block.updates, 1);
    EXPECT_EQ(image.GetBlockMask(), 0u);
    base.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x200u | 0x883u);
    base.SetEnabled(false);
    base.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
}

TEST(ZtHarlixBlockTest, EmptySlotsLeaveEverythingAsItWas)
{
    PlainHexBlock hex;
    hex.Update();
    hex.Reset();
    hex.SetSampleRate(39062.5f);  // Update does nothing here

    float in[6][4] = {};
    float out[6][4];
    const float* ins[6];
    float* outs[6];
    for (int s = 0; s < 6; ++s) {
        for (int i = 0; i < 4; ++i) {
            in[s][i] = 1.0f;
            out[s][i] = 7.0f + s;
        }
        ins[s] = in[s];
        outs[s] = out[s];
    }
    hex.Process(ins, outs, 4);
    for (int s = 0; s < 6; ++s) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[s][i], 7.0f + s);
        }
    }

    CountingMonoBlock mono;
    const float monoIn[3] = {1, 2, 3};
    float monoOut[3] = {5, 5, 5};
    mono.Process(monoIn, monoOut, 3);
    EXPECT_EQ(monoOut[0], 5.0f);
    EXPECT_EQ(monoOut[2], 5.0f);
}

}  // namespace
