// Every DSP block that owns a bit of the block-enable mask, written enabled
// and disabled: enabled it sets its bit (and only adds to the mask),
// disabled it clears its bit, keeps every other bit, and still writes each
// of its words as it does when enabled (host only). What a block's disabled
// words hold beyond that is checked in the block's own test file.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ZtHarlix12StringEQ.h"
#include "ZtHarlixBlock.h"
#include "ZtHarlixBodyResonance.h"
#include "ZtHarlixCompressor.h"
#include "ZtHarlixDrone.h"
#include "ZtHarlixGlobalDecay.h"
#include "ZtHarlixHWPatch.h"
#include "ZtHarlixLoCut.h"
#include "ZtHarlixMicPosition.h"
#include "ZtHarlixPickFilter.h"
#include "ZtHarlixPickupPosition.h"
#include "ZtHarlixPickupResponse.h"
#include "ZtHarlixPitchShift.h"
#include "ZtHarlixReverb.h"
#include "ZtHarlixSitarBuzz.h"
#include "ZtHarlixStringEQ.h"
#include "ZtHarlixStringTone.h"

namespace {

// All 24 mask bits set. Each bit in the table lies inside it, the highest being MicPosition's
// 0x800000, so a disabled write is seen to clear exactly one bit.
constexpr uint32_t kFullMask = 0xFFFFFF;
// Index of the last image word, the end of the inclusive range for blocks whose words are compared
// over the whole image from word 2 up.
constexpr size_t kLastWord = ZtHarlixHWPatch::kNumWords - 1;

// Inclusive ranges of image words.
using WordRanges = std::vector<std::pair<size_t, size_t>>;

// The block is owned through the shared pointer made for its own type, so
// it is destroyed as that type (the base destructor is not public).
using BlockPtr = std::shared_ptr<ZtHarlixBlock>;

// One parameter of the suite. The test builds the block once through make, writes it enabled and
// disabled, and compares the two images over words.
struct BlockCase {
    std::string name;
    std::function<BlockPtr()> make;  // builds and configures the block
    uint32_t bit;                    // its bit of the block-enable mask
    WordRanges words;                // the words it writes
};

// Google Test prints a parameter through PrintTo, so a failing case shows the block name instead
// of a byte dump of the struct.
void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

// ---- The blocks, configured so that their words are not all zero ----------

BlockPtr TwelveStringEQ()
{
    auto eq = std::make_shared<ZtHarlix12StringEQ>();
    eq->SetBand(1, 0, 1, 300.0f, 1.0f, 6.0f, 1.0f);
    return eq;
}

BlockPtr BodyResonance()
{
    auto body = std::make_shared<ZtHarlixBodyResonance>();
    body->SetSection(0, 150.0f, 2.0f, -10.0f);
    body->SetNumSections(1);
    body->SetShelving(4000.0f, 9000.0f, 0.3f);
    body->SetMixes(0.8f, 0.6f);
    return body;
}

BlockPtr Compressor()
{
    auto compressor = std::make_shared<ZtHarlixCompressor>();
    compressor->SetPostGain(2, 0.6f);
    return compressor;
}

BlockPtr Drone()
{
    auto drone = std::make_shared<ZtHarlixDrone>();
    drone->SetNumStrings(2);
    drone->SetLevel(0.3f);
    drone->SetString(0, 300.0f, 0.9f);
    drone->SetString(1, 400.0f, -0.9f);
    return drone;
}

BlockPtr GlobalDecay()
{
    auto decay = std::make_shared<ZtHarlixGlobalDecay>();
    decay->SetString(0, 0.3f, 1.2f, 0.1f);
    return decay;
}

BlockPtr LoCut()
{
    auto loCut = std::make_shared<ZtHarlixLoCut>();
    loCut->SetFrequency(90.0f);
    loCut->SetFourthOrder(true);
    return loCut;
}

BlockPtr MicPosition()
{
    auto mic = std::make_shared<ZtHarlixMicPosition>();
    mic->SetMicPosition(4, 7.0f);
    return mic;
}

BlockPtr PickFilter()
{
    auto filter = std::make_shared<ZtHarlixPickFilter>();
    filter->SetFreqQ(3000.0f, 0.8f);
    filter->SetDecay(0.02f);
    filter->SetGain(4, 1.5f);
    return filter;
}

BlockPtr PickupPosition()
{
    auto position = std::make_shared<ZtHarlixPickupPosition>();
    position->SetScaleLength(24.75f);
    position->SetNumCoils(3);
    position->SetCoilGain(1, -3.0f);
    position->SetAperture(5, 9);
    // Six strings by three coils. The pole position 2.0 + 1.5·c + 0.1·s differs for every pair
    // (string 5, coil 2 gives 5.5), and only coil 1 gets the flag true.
    for (unsigned s = 0; s < 6; ++s) {
        for (unsigned c = 0; c < 3; ++c) {
            position->SetPole(s, c, 2.0f + c * 1.5f + s * 0.1f, c == 1);
        }
    }
    return position;
}

BlockPtr PickupResponse()
{
    auto response = std::make_shared<ZtHarlixPickupResponse>();
    // Every table entry gets its own values. For example entry 2 has a 2500 Hz lowpass, tone-2
    // gain 0.3 and tone-2 Q 2.5, so no two entries write the same words.
    for (uint32_t i = 0; i < ZtHarlixHWPatch::kTableLen; ++i) {
        response->SetLowpassFreq(i, 500.0f + 1000.0f * i);
        response->SetTone2Gain(i, 0.1f * (i + 1));
        response->SetTone2Q(i, 0.5f + i);
        response->SetTone1Gain(i, 1.0f + 0.25f * i);
        response->SetToneOffFreq(i, 2000.0f + 250.0f * i);
        response->SetToneOffQ(i, 1.5f + 0.125f * i);
        response->SetToneOffGain(i, 0.2f + 0.1f * i);
    }
    response->SetToneOffGainScalar(0.75f);
    response->SetTone2Freq(541.0f);
    return response;
}

BlockPtr PitchShift()
{
    auto shift = std::make_shared<ZtHarlixPitchShift>();
    shift->SetVoice(0, 7.0f, 3.0f, 0.4f);
    shift->SetLevel(0, 0.8f);
    return shift;
}

BlockPtr Reverb()
{
    auto reverb = std::make_shared<ZtHarlixReverb>();
    reverb->SetAllpassDelay(2, 7.0f);
    reverb->SetDensity(3, 0.3f);
    reverb->SetTankDecay(5, 1200.0f);
    reverb->SetPreDelay(15.0f);
    reverb->SetControlSources(1, 2);
    return reverb;
}

BlockPtr SitarBuzz()
{
    auto buzz = std::make_shared<ZtHarlixSitarBuzz>();
    buzz->SetString(4, 0.3f, 2500.0f, 700.0f, 3.0f, 0.6f);
    return buzz;
}

BlockPtr StringEQ()
{
    auto eq = std::make_shared<ZtHarlixStringEQ>();
    eq->SetBand(2, 3, 2, 2000.0f, 1.0f, 5.0f, 1.0f);
    eq->SetStringLevel(2, 6, 0.9f);
    return eq;
}

BlockPtr StringTone()
{
    auto tone = std::make_shared<ZtHarlixStringTone>();
    tone->SetResonance(1, 1, true, 900.0f, 5.0f, -3.0f);
    tone->SetEnvelope(1, 2.0f, 0.2f, 1.5f);
    return tone;
}

// Each case has a distinct mask bit. PickupPosition and PitchShift write two separate word ranges,
// and both are checked.
const BlockCase kBlocks[] = {
    {"TwelveStringEQ", TwelveStringEQ, 0x80000, {{2, kLastWord}}},
    {"BodyResonance", BodyResonance, 0x200, {{2, kLastWord}}},
    {"Compressor", Compressor, 0x20000, {{50, 60}}},
    {"Drone", Drone, 0x4000, {{586, 611}}},
    {"GlobalDecay", GlobalDecay, 0x40, {{2, kLastWord}}},
    {"LoCut", LoCut, 0x1000, {{201, 203}}},
    {"MicPosition", MicPosition, 0x800000, {{2, 28}}},
    {"PickFilter", PickFilter, 0x200000, {{37, 49}}},
    {"PickupPosition", PickupPosition, 0x20, {{2, 34}, {771, 774}}},
    {"PickupResponse", PickupResponse, ZtHarlixPickupResponse::kEnableBit, {{36, 155}}},
    {"PitchShift", PitchShift, 0x10, {{680, 691}, {752, 763}}},
    {"Reverb", Reverb, 0x400, {{628, 679}}},
    {"SitarBuzz", SitarBuzz, 0x2000, {{556, 585}}},
    {"StringEQ", StringEQ, 0x4, {{2, kLastWord}}},
    {"StringTone", StringTone, 0x8, {{2, kLastWord}}},
};

// Empty fixture. Each test instance receives its BlockCase through GetParam.
class ZtHarlixBlockDisableTest : public testing::TestWithParam<BlockCase> {};

TEST_P(ZtHarlixBlockDisableTest, DisabledBlockClearsItsBitAndStillWrites)
{
    const BlockCase& c = GetParam();
    SCOPED_TRACE("block " + c.name);
    // The same block object serves all three writes, so the only change between the enabled and
    // disabled images is the SetEnabled call.
    const BlockPtr block = c.make();
    auto on = std::make_unique<ZtHarlixHWPatch>();
    auto onFull = std::make_unique<ZtHarlixHWPatch>();
    auto off = std::make_unique<ZtHarlixHWPatch>();

    // A fresh image written with the block enabled must hold kMaskAlwaysOn plus this block's bit
    // and no other bit.
    block->SetEnabled(true);
    block->WriteToPatch(*on);
    EXPECT_EQ(on->GetBlockMask(), ZtHarlixHWPatch::kMaskAlwaysOn | c.bit) << c.name;
    // With every bit already set, an enabled write must leave the mask at 0xFFFFFF. An enabled
    // block only ever adds its bit.
    onFull->SetBlockMask(kFullMask);
    block->WriteToPatch(*onFull);
    EXPECT_EQ(onFull->GetBlockMask(), kFullMask) << c.name;

    // Disabled on a full mask, only the block's bit may drop. Drone, for example, must leave
    // 0xFFFFFF & ~0x4000 = 0xFFBFFF.
    off->SetBlockMask(kFullMask);
    block->SetEnabled(false);
    block->WriteToPatch(*off);
    EXPECT_EQ(off->GetBlockMask(), kFullMask & ~c.bit) << c.name;
    // Apart from the mask, both on and off started as fresh images. A word inside a range that the
    // block leaves alone therefore matches as well.
    for (const auto& range : c.words) {
        for (size_t w = range.first; w <= range.second; ++w) {
            EXPECT_EQ(off->Word(w), on->Word(w)) << c.name << " word " << w;
        }
    }
}

// The name generator turns each case name into the test suffix, for example
// EveryBlock/ZtHarlixBlockDisableTest.DisabledBlockClearsItsBitAndStillWrites/Drone. Google Test
// requires these names to be unique and made only of letters, digits and underscores, which holds
// for every name in kBlocks.
INSTANTIATE_TEST_SUITE_P(EveryBlock, ZtHarlixBlockDisableTest, testing::ValuesIn(kBlocks),
                         [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

}  // namespace
