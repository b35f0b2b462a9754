// ZtHarlixDrone: the period of a drone string with its 200-sample clamp and
// its defined results for frequencies of 0, NaN, infinity and negative
// values, the count clamp, strings beyond the count writing zeros, the
// level, a disabled block still writing, and the rate re-deriving the
// periods (host only).

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "BlockWordOracle.h"
#include "ZtHarlixDrone.h"

namespace {

using namespace blockoracle;

constexpr uint32_t kMarker = 0x5C5C5C;
constexpr int32_t kLongest = 0x190000;  // 200 samples in 1/8192 samples
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(ZtHarlixDroneTest, PeriodIsClampedAndDefinedForEveryFrequency)
{
    const struct {
        const char* what;
        float freq;
        int32_t delay;
    } cases[] = {
        {"220 Hz", 220.0f, 1454545},  // trunc(177.557 × 8192)
        {"440 Hz", 440.0f, 727272},
        {"1 MHz", 1e6f, 320},
        {"195.3125 Hz: exactly 200 samples", 195.3125f, kLongest},
        {"196 Hz", 196.0f, 1632653},
        // Below about 195.3 Hz every drone gets the 200-sample period.
        {"110 Hz", 110.0f, kLongest},    // 2909090
        {"100 Hz", 100.0f, kLongest},    // 3200000
        {"1e-30 Hz", 1e-30f, kLongest},  // beyond every integer range
        {"smallest float", FLT_TRUE_MIN, kLongest},
        // A frequency of 0 has no period: 0.
        {"0 Hz", 0.0f, 0},
        {"-0 Hz", -0.0f, 0},
        {"NaN", kNaN, 0},
        {"infinity", kInf, 0},
        // Negative frequencies count as beyond the longest loop.
        {"-220 Hz", -220.0f, kLongest},
        {"-infinity", -kInf, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZtHarlixDrone::DelayForFrequency(39062.5f, c.freq), c.delay) << c.what;
        ZtHarlixDrone drone;
        drone.SetNumStrings(1);
        drone.SetString(0, c.freq, 0.5f);
        EXPECT_EQ(drone.GetDelay(0), c.delay) << c.what;
        ZtHarlixHWPatch image;
        drone.WriteToPatch(image);
        EXPECT_EQ(image.Word(588), static_cast<uint32_t>(c.delay)) << c.what;
    }
}

TEST(ZtHarlixDroneTest, PeriodIsTheStringLoopInEighthThousandsOfASample)
{
    // The loop of delay / 8192 samples sounds at fs / (delay / 8192) Hz.
    for (float freq : {200.0f, 330.0f, 587.33f, 1318.5f, 5000.0f}) {
        const int32_t delay = ZtHarlixDrone::DelayForFrequency(39062.5f, freq);
        const double sounding = kFs / (delay / 8192.0);
        // Truncation drops less than one unit, so the loop is at most one
        // part in delay short: it sounds that much sharp at most, never flat.
        EXPECT_GE(sounding, freq * (1.0 - 1e-7)) << freq;
        EXPECT_LE(sounding, freq * (1.0 + 1.0 / (delay - 1))) << freq;
    }
}

TEST(ZtHarlixDroneTest, CountIsClampedAndStringsBeyondItWriteZeros)
{
    const struct {
        unsigned count;
        uint32_t word;
    } cases[] = {{0, 0}, {3, 3}, {5, 5}, {12, 12}, {13, 12}, {20, 12}, {0xFFFFFFFFu, 12}};
    for (const auto& c : cases) {
        ZtHarlixDrone drone;
        for (unsigned i = 0; i < 12; ++i) {
            drone.SetString(i, 220.0f + 10.0f * i, 0.99f);
        }
        drone.SetNumStrings(c.count);
        ZtHarlixHWPatch image;
        drone.WriteToPatch(image);
        EXPECT_EQ(image.Word(587), c.word) << c.count;
        for (unsigned i = 0; i < 12; ++i) {
            const bool used = i < c.word;
            const uint32_t delay = static_cast<uint32_t>(drone.GetDelay(i));
            EXPECT_EQ(image.Word(588 + i), used ? delay : 0u) << c.count << ", string " << i;
            EXPECT_EQ(image.Word(600 + i), used ? Fix(0.99f) : 0u) << c.count << ", string " << i;
        }
    }
}

TEST(ZtHarlixDroneTest, NewBlockWritesZerosInItsWordsOnly)
{
    ZtHarlixDrone drone;
    ZtHarlixHWPatch image;
    FillWithMarker(image, kMarker);
    drone.WriteToPatch(image);
    EXPECT_EQ(image.GetBlockMask(), 0x883u);
    for (size_t w = 2; w < ZtHarlixHWPatch::kNumWords; ++w) {
        EXPECT_EQ(image.Word(w), (w >= 586 && w <= 611) ? 0u : kMarker) << "word " << w;
    }
}

TEST(ZtHarlixDroneTest, SitarDroneWordsAndStringTwelveIsIgnored)
{
    // The builder's sitar: five strings at level 0.08.
    const float freq[5] = {220.0f, 330.0f, 440.0f, 275.0f, 165.0f};
    const float feedback[5] = {0.997f, 0.99f, 0.99f, 0.996f, 0.995f};
    ZtHarlixDrone drone;
    drone.SetNumStrings(5);
    drone.SetLevel(0.08f);
    for (unsigned i = 0; i < 5; ++i) {
        drone.SetString(i, freq[i], feedback[i]);
    }
    drone.SetString(12, 300.0f, 0.5f);
    drone.SetString(0xFFFFFFFFu, 300.0f, 0.5f);
    ZtHarlixHWPatch image;
    drone.WriteToPatch(image);
    EXPECT_EQ(image.Word(586), Fix(0.08f));
    EXPECT_EQ(image.Word(587), 5u);
    for (unsigned i = 0; i < 5; ++i) {
        const int32_t expected =
            freq[i] < 195.3125f ? kLongest : static_cast<int32_t>(std::trunc(kFs / freq[i] * 8192.0));
        EXPECT_EQ(image.Word(588 + i), static_cast<uint32_t>(expected)) << i;
        EXPECT_EQ(image.Word(600 + i), Fix(feedback[i])) << i;
    }
    EXPECT_EQ(image.Word(612), 0u);
}

// The disabled block's words are the configured ones (that it clears its
// bit and writes what it writes enabled is in ZtHarlixBlockDisableTest).
TEST(ZtHarlixDroneTest, DisabledBlockWritesItsConfiguredWords)
{
    ZtHarlixDrone drone;
    drone.SetNumStrings(2);
    drone.SetLevel(0.3f);
    drone.SetString(0, 300.0f, 0.9f);
    drone.SetString(1, 400.0f, -0.9f);
    drone.SetEnabled(false);
    ZtHarlixHWPatch off;
    drone.WriteToPatch(off);
    EXPECT_EQ(off.Word(601), Fix(-0.9f));
}

TEST(ZtHarlixDroneTest, SampleRateRederivesThePeriods)
{
    ZtHarlixDrone drone;
    drone.SetString(0, 480.0f, 0.5f);
    drone.SetString(11, 0.0f, 0.5f);
    drone.SetSampleRate(48000.0f);
    EXPECT_EQ(drone.GetDelay(0), 819200);  // 100 samples
    EXPECT_EQ(drone.GetDelay(11), 0);
    drone.SetSampleRate(96000.0f);
    EXPECT_EQ(drone.GetDelay(0), kLongest);  // 200 samples
}

}  // namespace
