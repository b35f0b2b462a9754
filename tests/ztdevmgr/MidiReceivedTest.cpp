// MidiReceivedTest.cpp (host only): the direct-MIDI tests' receiving helper
// itself: a wait ends when its count arrives, also from another thread,
// and fails (never hangs) when the count does not come.
#include <gtest/gtest.h>

#include <thread>

#include "MidiReceived.h"

namespace {

using zttest::MidiReceived;

TEST(MidiReceived, WaitFor_CountThatNeverComes_ReturnsFalse)
{
    MidiReceived received;
    EXPECT_FALSE(received.WaitFor(1, 50));
    MidiReceived::OnShort(0x7F0790, &received);
    ASSERT_TRUE(received.WaitFor(1));
    // The event stays raised from the first message: a wait for a second
    // one must still end at its deadline.
    EXPECT_FALSE(received.WaitFor(2, 50));
}

TEST(MidiReceived, WaitFor_CountArrivingFromAnotherThread)
{
    MidiReceived received;
    MidiReceived::OnShort(0x7F0790, &received);
    ASSERT_TRUE(received.WaitFor(1));
    std::thread sender([&received] {
        const uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
        for (int i = 0; i < 50; ++i) {
            MidiReceived::OnSysex(sysex, sizeof(sysex), &received);
            MidiReceived::OnShort(0x407B0, &received);
        }
    });
    for (size_t count = 2; count <= 101; ++count)
        ASSERT_TRUE(received.WaitFor(count)) << count;
    sender.join();
    EXPECT_EQ(101u, received.Count());
}

}  // namespace
