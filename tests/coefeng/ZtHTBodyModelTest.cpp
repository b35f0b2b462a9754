// Body definition: position normalisation, offsets, corner weights and the
// blend of the six corner sets in each mode (host only).
#include "ZtHTBodyModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ZtHTBodyModelTest, NormalizePosition)
{
    auto body = std::make_unique<ZtHTBodyModel>();
    body->bridge.position = 1;
    body->middle.position = 3;
    body->neck.position = 5;
    const struct {
        bool middle;
        float x, u;
    } cases[] = {
        {true, 2, 0.25f}, {true, 3, 0.5f},   {true, 4, 0.75f}, {true, 0, 0},          {true, 6, 1},   {true, 1, 0},
        {true, 5, 1},     {false, 2, 0.25f}, {false, 3, 0.5f}, {false, 4.5f, 0.875f}, {false, -1, 0}, {false, 9, 1},
    };
    for (const auto& c : cases) {
        body->has_middle = c.middle;
        EXPECT_EQ(body->NormalizePosition(c.x), c.u) << c.middle << " " << c.x;
    }
}

TEST(ZtHTBodyModelTest, InterpolateOffsets)
{
    auto body = std::make_unique<ZtHTBodyModel>();
    for (int i = 0; i < 6; ++i) {
        body->bridge.offsets[i] = 1.0f;
        body->middle.offsets[i] = 2.0f + float(i);
        body->neck.offsets[i] = 4.0f;
    }
    const struct {
        bool middle;
        float u;
        float first;  // offset of string 0
        float last;   // offset of string 5
    } cases[] = {
        {true, 0.0f, 1.0f, 1.0f}, {true, 0.25f, 1.5f, 4.0f},    {true, 0.5f, 2.0f, 7.0f},  {true, 0.75f, 3.0f, 5.5f},
        {true, 1.0f, 4.0f, 4.0f}, {false, 0.25f, 1.75f, 1.75f}, {false, 1.0f, 4.0f, 4.0f},
    };
    for (const auto& c : cases) {
        body->has_middle = c.middle;
        float out[6];
        body->InterpolateOffsets(c.u, out);
        EXPECT_EQ(out[0], c.first) << c.middle << " " << c.u;
        EXPECT_EQ(out[5], c.last) << c.middle << " " << c.u;
    }
}

TEST(ZtHTBodyModelTest, CornerWeight_WorkedValues)
{
    const struct {
        int32_t mode;
        float a, b;
        float w[kNumCorners];  // bb mb nb mm nm nn
    } cases[] = {
        {1, 0.2f, 0.6f, {0.6f, 0, 0, 0, 0, 0.4f}},
        {2, 0.25f, 0.25f, {0.5f, 0, 0, 0.5f, 0, 0}},
        {2, 0.75f, 0.5f, {0, 0, 0, 0.75f, 0, 0.25f}},
        {3, 0.25f, 0.75f, {0.1875f, 0, 0.5625f, 0, 0, 0.1875f}},
        {4, 0.25f, 0.125f, {0.375f, 0.375f, 0, 0.125f, 0, 0}},
        {4, 0.75f, 0.25f, {0, 0.25f, 0.25f, 0.25f, 0.25f, 0}},
        {4, 1.0f, 0.75f, {0, 0, 0, 0, 0.5f, 0.5f}},
        {0, 0.3f, 0.9f, {1, 0, 0, 0, 0, 0}},
        {7, 0.3f, 0.9f, {1, 0, 0, 0, 0, 0}},
    };
    auto body = std::make_unique<ZtHTBodyModel>();
    for (const auto& c : cases) {
        body->mode = c.mode;
        for (int k = 0; k < kNumCorners; ++k) {
            EXPECT_FLOAT_EQ(body->GetCornerWeight(k, c.a, c.b), c.w[k])
                << "mode " << c.mode << " a " << c.a << " b " << c.b << " corner " << k;
        }
    }
}

// Each corner carries a marker whose decimal digits show its share of the
// blend: bb 0, mb 1, nb 10, mm 100, nm 1000, nn 10000 (a linear field).
TEST(ZtHTBodyModelTest, InterpolateParameters_EveryMode)
{
    auto body = std::make_unique<ZtHTBodyModel>();
    HCEHarlixPatch* corners[kNumCorners] = {&body->bb, &body->mb, &body->nb, &body->mm, &body->nm, &body->nn};
    const float marker[kNumCorners] = {0, 1, 10, 100, 1000, 10000};
    for (int k = 0; k < kNumCorners; ++k)
        corners[k]->bodyReso.master = marker[k];
    body->bb.SetName("bb");

    const struct {
        int32_t mode;
        float a, b;
        float want;
    } cases[] = {
        {1, 0.2f, 0.6f, 4000.0f},    // bb-nn at 0.4
        {2, 0.2f, 0.3f, 50.0f},      // bb-mm at 0.5
        {2, 0.7f, 0.6f, 3070.0f},    // mm-nn at 0.3
        {3, 0.5f, 0.5f, 5000.0f},    // equal coordinates: the bb-nn diagonal
        {3, 0.25f, 0.75f, 2505.0f},  // bb 0.25, nb 0.5, nn 0.25
        {3, 0.75f, 0.25f, 2505.0f},  // order of the coordinates does not matter
        {4, 0.75f, 0.25f, 277.75f},  // bilinear over mb, nb, mm, nm at (0.5, 0.5)
        {4, 0.25f, 0.1f, 20.3f},     // lower triangle bb, mb, mm: 0.5, 0.3, 0.2
        {4, 0.9f, 0.8f, 6220.0f},    // upper triangle mm, nm, nn: 0.2, 0.2, 0.6
        {0, 0.9f, 0.8f, 0.0f},       // bb alone
        {5, 0.1f, 0.8f, 0.0f},
    };
    for (const auto& c : cases) {
        body->mode = c.mode;
        auto d = std::make_unique<ZtHarlixPatch>();
        d->bodyReso.master = -1;
        body->InterpolateParameters(*d, c.a, c.b);
        EXPECT_NEAR(d->bodyReso.master, c.want, 1e-3f + c.want * 1e-5f)
            << "mode " << c.mode << " a " << c.a << " b " << c.b;
        if (c.mode == 0 || c.mode == 5) {
            EXPECT_STREQ(d->Name(), "bb");
        }
    }
}

TEST(ZtHTBodyModelTest, Triangle_ClampsItsCoordinates)
{
    auto p = std::make_unique<ZtHarlixPatch>();
    auto q = std::make_unique<ZtHarlixPatch>();
    auto r = std::make_unique<ZtHarlixPatch>();
    auto d = std::make_unique<ZtHarlixPatch>();
    p->bodyReso.master = 0;
    q->bodyReso.master = 10;
    r->bodyReso.master = 100;
    const struct {
        float x, y, want;
    } cases[] = {
        {0.0f, 0.5f, 0.0f},   // x = 0: r = 0, no division
        {1.5f, 0.2f, 28.0f},  // x clamped to 1: q 0.8, r 0.2
        {0.5f, 0.9f, 50.0f},  // y cut to x
        {0.5f, -1.0f, 5.0f},  // y raised to 0
    };
    for (const auto& c : cases) {
        InterpolateTriangle(*d, c.x, c.y, *p, *q, *r);
        EXPECT_NEAR(d->bodyReso.master, c.want, 1e-4f) << c.x << " " << c.y;
    }
    InterpolateBilinear(*d, 2.0f, -1.0f, *p, *q, *r, *r);  // clamped to (1, 0)
    EXPECT_EQ(d->bodyReso.master, 10.0f);
}

}  // namespace
