// ZtOCDataChannelTest.cpp (host only): ztoc's data channel through its
// read, write, abort and parameter controls: OUT chunking and stall
// recovery on the wire, the FIFO, blocking reads and how they end, and the
// IN pipe's recovery from a failed transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "ZtOCTestRig.h"
#include "FreshMachine.h"

using namespace ztoctest;
using Kind = ztm::UsbWireEntry::Kind;

namespace {

class ZtOCDataChannelTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
        file = rig.Open();
        ASSERT_TRUE(file);
        other = rig.Open();
        ASSERT_TRUE(other);
    }
    void TearDown() override
    {
        file.reset();
        other.reset();
        for (const auto& m : rig.Kernel().ViolationMessages())
            ADD_FAILURE() << m;
    }

    std::vector<uint8_t> Read(ztm::DeviceFile& f, uint32_t length, uint32_t* error)
    {
        std::vector<uint8_t> buffer(length);
        const IoResult r = Rig::Ioctl(f, ZtORCADINDEV_IOCTL_READ_DATA, buffer.data(), length, buffer.data(), length);
        *error = r.error;
        buffer.resize(r.error == 0 ? r.returned : 0);
        return buffer;
    }
    // Reads with blocking off until the FIFO is empty.
    std::vector<uint8_t> Drain()
    {
        EXPECT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_BLOCKING_READ, 0).error, 0u);
        std::vector<uint8_t> all;
        for (;;) {
            uint32_t error = 0;
            auto part = Read(*file, 512, &error);
            EXPECT_EQ(error, 0u);
            if (part.empty() || error)
                return all;
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    // Pushes bytes to the IN endpoint and waits until the driver has taken
    // every packet (the bus has none queued and the next IN is pending).
    void Arrive(const std::vector<uint8_t>& bytes)
    {
        rig.Guitar()->PushIn(0x82, bytes);
        ASSERT_TRUE(
            WaitUntil([&] { return rig.Guitar()->QueuedInBytes(0x82) == 0 && rig.Guitar()->PendingTransfers() >= 1; }));
    }

    Rig rig;
    std::shared_ptr<ztm::DeviceFile> file;
    std::shared_ptr<ztm::DeviceFile> other;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// WRITE_DATA cuts the bytes into OUT transfers of at most 32.
TEST_F(ZtOCDataChannelTest, Write_ChunksOf32)
{
    struct Case {
        uint32_t length;
        std::vector<size_t> chunks;
    };
    const Case cases[] = {{1, {1}}, {32, {32}}, {33, {32, 1}}, {100, {32, 32, 32, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        rig.Guitar()->ClearWireLog();
        const auto bytes = Pattern(c.length, c.length);
        ASSERT_EQ(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, bytes.data(), c.length, nullptr, 0).error, 0u);
        const auto outs = Entries(rig.Guitar()->WireLog(), Kind::Out, 0x01);
        ASSERT_EQ(outs.size(), c.chunks.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < outs.size(); ++i) {
            EXPECT_EQ(outs[i].data.size(), c.chunks[i]);
            joined.insert(joined.end(), outs[i].data.begin(), outs[i].data.end());
        }
        EXPECT_EQ(joined, bytes);
    }
    // Nothing to write: no buffer at all, refused, nothing on the wire.
    rig.Guitar()->ClearWireLog();
    EXPECT_EQ(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, nullptr, 0, nullptr, 0).error,
              Win32Error(STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(Entries(rig.Guitar()->WireLog(), Kind::Out, 0x01).empty());
}

// A failed second transfer ends the write before the third.
TEST_F(ZtOCDataChannelTest, Write_StopsAtTheFirstFailedChunk)
{
    std::atomic<int> packets{0};
    rig.Guitar()->SetOutConsumer([&](uint8_t, const std::vector<uint8_t>&) {
        if (++packets == 1)
            rig.Guitar()->InjectFault(0x01, ztm::UsbFault::Error);
    });
    rig.Guitar()->ClearWireLog();
    const auto bytes = Pattern(100);
    EXPECT_NE(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, bytes.data(), 100, nullptr, 0).error, 0u);
    // The fault is armed from the first packet's consumer, which may run
    // after the driver has already sent the second: the failed chunk is the
    // second or third, and nothing follows it.
    const auto outs = Entries(rig.Guitar()->WireLog(), Kind::Out, 0x01);
    ASSERT_GE(outs.size(), 2u);
    ASSERT_LT(outs.size(), 4u);
    EXPECT_EQ(outs.back().outcome, ztm::UsbOutcome::Error);
    for (size_t i = 0; i + 1 < outs.size(); ++i)
        EXPECT_NE(outs[i].outcome, ztm::UsbOutcome::Error);
}

// A stalled OUT transfer: the 0xFF0C register read (command, polls,
// fetch), the endpoint status, abort and reset, in that order; the write
// fails with the transfer's status and the pipe works again afterwards.
TEST_F(ZtOCDataChannelTest, StalledWrite_RecoversThePipe)
{
    rig.Guitar()->InjectFault(0x01, ztm::UsbFault::Stall);
    rig.Guitar()->ClearWireLog();
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    EXPECT_NE(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, note, 3, nullptr, 0).error, 0u);

    const auto wire = rig.Guitar()->WireLog();
    std::vector<std::string> seen;
    for (const auto& e : wire) {
        if (e.kind == Kind::Out && e.endpoint == 0x01)
            seen.push_back(e.outcome == ztm::UsbOutcome::Stall ? "out-stall" : "out");
        else if (e.kind == Kind::Control && e.setup.bRequest == 0x67 && e.setup.wValue == 0x0121 &&
                 e.setup.wIndex == 0xFF0C)
            seen.push_back("read-cmd");
        else if (e.kind == Kind::Control && e.setup.bRequest == 0x67 && e.setup.wValue == 0x0013 &&
                 e.setup.wLength == 1)
            seen.push_back("fetch");
        else if (e.kind == Kind::Control && e.setup.bmRequestType == 0x82 && e.setup.bRequest == 0x00 &&
                 e.setup.wIndex == 0x01)
            seen.push_back("get-status");
        else if (e.kind == Kind::Abort && e.endpoint == 0x01)
            seen.push_back("abort");
        else if (e.kind == Kind::ResetPipe && e.endpoint == 0x01)
            seen.push_back("reset");
    }
    EXPECT_EQ(seen, std::vector<std::string>({"out-stall", "read-cmd", "fetch", "get-status", "abort", "reset"}));
    EXPECT_FALSE(rig.Guitar()->IsHalted(0x01));

    rig.Guitar()->ClearWireLog();
    EXPECT_EQ(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, note, 3, nullptr, 0).error, 0u);
    EXPECT_EQ(Entries(rig.Guitar()->WireLog(), Kind::Out, 0x01).size(), 1u);
}

// More than the FIFO holds, unread: the newest 32767 bytes stay.
TEST_F(ZtOCDataChannelTest, Fifo_KeepsTheNewest32767Bytes)
{
    const auto bytes = Pattern(40000);
    Arrive(bytes);
    const auto got = Drain();
    ASSERT_EQ(got.size(), 32767u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.end() - 32767));
}

// Loopback: written bytes come back through the IN endpoint into reads.
TEST_F(ZtOCDataChannelTest, Loopback_WrittenBytesAreRead)
{
    rig.Guitar()->SetLoopback(true);
    const auto bytes = Pattern(100);
    ASSERT_EQ(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, bytes.data(), 100, nullptr, 0).error, 0u);
    std::vector<uint8_t> got;
    while (got.size() < bytes.size()) {
        uint32_t error = 0;
        auto part = Read(*file, 512, &error);  // Blocking: waits for each arrival.
        ASSERT_EQ(error, 0u);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, bytes);
}

// A blocking read with bytes queued returns them at once, at most the
// buffer's length; with blocking off an empty FIFO gives 0 bytes.
TEST_F(ZtOCDataChannelTest, Read_BlockingAndNonBlocking)
{
    Arrive(Pattern(10));
    uint32_t error = 0;
    EXPECT_EQ(Read(*file, 512, &error), Pattern(10));
    EXPECT_EQ(error, 0u);

    Arrive(Pattern(40, 7));
    EXPECT_EQ(Read(*file, 16, &error).size(), 16u);
    EXPECT_EQ(Read(*file, 512, &error).size(), 24u);

    ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_BLOCKING_READ, 0).error, 0u);
    EXPECT_TRUE(Read(*file, 512, &error).empty());
    EXPECT_EQ(error, 0u);
}

// Runs a blocking 512-byte read on its own thread.
std::future<std::pair<uint32_t, std::vector<uint8_t>>> BlockedRead(ztm::DeviceFile& f)
{
    return std::async(std::launch::async, [&f] {
        std::vector<uint8_t> buffer(512);
        const IoResult r = Rig::Ioctl(f, ZtORCADINDEV_IOCTL_READ_DATA, buffer.data(), 512, buffer.data(), 512);
        buffer.resize(r.error == 0 ? r.returned : 0);
        return std::make_pair(r.error, buffer);
    });
}

// ABORT_READ on another handle wakes a blocked read; it succeeds with what
// is there, and blocking stays off.
TEST_F(ZtOCDataChannelTest, Abort_WakesABlockedRead)
{
    auto read = BlockedRead(*file);
    ASSERT_TRUE(WaitForBlockedReader(rig));
    ASSERT_EQ(Rig::Ioctl(*other, ZtORCADINDEV_IOCTL_ABORT_READ, nullptr, 0, nullptr, 0).error, 0u);
    auto result = read.get();
    EXPECT_EQ(result.first, 0u);
    EXPECT_TRUE(result.second.empty());
    // Blocking is off now: a read of the empty FIFO returns at once.
    uint32_t error = 0;
    EXPECT_TRUE(Read(*file, 512, &error).empty());
    EXPECT_EQ(error, 0u);
}

// Bytes that arrived before an abort are gone after it.
TEST_F(ZtOCDataChannelTest, Abort_EmptiesTheFifo)
{
    Arrive(Pattern(20));
    ASSERT_EQ(Rig::Ioctl(*other, ZtORCADINDEV_IOCTL_ABORT_READ, nullptr, 0, nullptr, 0).error, 0u);
    uint32_t error = 0;
    EXPECT_TRUE(Read(*file, 512, &error).empty());
    // Blocking reads on again wait for new data only.
    ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_BLOCKING_READ, 1).error, 0u);
    Arrive(Pattern(3, 9));
    EXPECT_EQ(Read(*file, 512, &error), Pattern(3, 9));
}

// Stopping the channel ends a blocked read with STATUS_CANCELLED; starting
// it again resumes reading.
TEST_F(ZtOCDataChannelTest, ChannelStop_CancelsABlockedRead)
{
    auto read = BlockedRead(*file);
    ASSERT_TRUE(WaitForBlockedReader(rig));
    ASSERT_EQ(Rig::SetParameter(*other, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_STOP).error, 0u);
    EXPECT_EQ(read.get().first, Win32Error(STATUS_CANCELLED));
    ASSERT_EQ(Rig::SetParameter(*other, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_START).error, 0u);
    Arrive(Pattern(5));
    uint32_t error = 0;
    EXPECT_EQ(Read(*file, 512, &error), Pattern(5));
}

// A blocked read is cancelled as a thread that exits cancels its I/O.
TEST_F(ZtOCDataChannelTest, CancelIo_EndsABlockedRead)
{
    auto read = BlockedRead(*file);
    // Retry until the cancel reaches the pending request.
    ASSERT_TRUE(WaitUntil([&] { return file->CancelIo(false) > 0; }));
    EXPECT_EQ(read.get().first, Win32Error(STATUS_CANCELLED));
    // The channel still works.
    Arrive(Pattern(4));
    uint32_t error = 0;
    EXPECT_EQ(Read(*file, 512, &error), Pattern(4));
}

// Closing the last handle ends a read blocked on it.
TEST_F(ZtOCDataChannelTest, Cleanup_EndsABlockedRead)
{
    auto read = BlockedRead(*file);
    ASSERT_TRUE(WaitForBlockedReader(rig));
    file->Cleanup();
    EXPECT_NE(read.get().first, 0u);
}

// A failed IN transfer does not end reading: the pipe is reset and the
// transfer resumes.
TEST_F(ZtOCDataChannelTest, FailedInTransfer_ResetsThePipeAndResumes)
{
    rig.Guitar()->ClearWireLog();
    rig.Guitar()->InjectFault(0x82, ztm::UsbFault::Stall);
    rig.Guitar()->PushIn(0x82, Pattern(8));  // Meets the stall first.
    ASSERT_TRUE(WaitUntil([&] { return !Entries(rig.Guitar()->WireLog(), Kind::ResetPipe, 0x82).empty(); }));
    rig.Guitar()->PushIn(0x82, Pattern(6, 3));
    // The bytes queued behind the stall may or may not survive it; the
    // later ones arrive, in order, after them.
    const auto later = Pattern(6, 3);
    auto endsWithLater = [&](const std::vector<uint8_t>& v) {
        return v.size() >= later.size() && std::equal(v.end() - later.size(), v.end(), later.begin());
    };
    std::vector<uint8_t> got;
    while (!endsWithLater(got) && got.size() < 14) {
        uint32_t error = 0;
        auto part = Read(*file, 512, &error);
        ASSERT_EQ(error, 0u);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(endsWithLater(got));
    if (got.size() == 14) {
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8, Pattern(8).begin()));
    }
}

size_t CountIn(const std::vector<ztm::UsbWireEntry>& wire, ztm::UsbOutcome outcome)
{
    size_t n = 0;
    for (const auto& e : Entries(wire, Kind::In, 0x82))
        n += e.outcome == outcome;
    return n;
}

// Polls non-blocking reads until `want` has arrived (more bytes than that
// fail the test); false when it did not come within the rig's time limit.
bool ReadExactly(ztm::DeviceFile& f, const std::vector<uint8_t>& want)
{
    if (Rig::SetParameter(f, ZtORCADINDEV_PARAM_BLOCKING_READ, 0).error != 0)
        return false;
    std::vector<uint8_t> got;
    const bool arrived = WaitUntil([&] {
        std::vector<uint8_t> buffer(512);
        const IoResult r = Rig::Ioctl(f, ZtORCADINDEV_IOCTL_READ_DATA, buffer.data(), 512, buffer.data(), 512);
        if (r.error == 0)
            got.insert(got.end(), buffer.begin(), buffer.begin() + r.returned);
        return got.size() >= want.size();
    });
    EXPECT_EQ(got, want);
    return arrived && got == want;
}

// However long a run of failed IN transfers, reading goes on: each one is
// followed by a pipe reset and a new transfer, bytes pushed afterwards
// arrive, and a channel start on the running channel changes nothing.
TEST_F(ZtOCDataChannelTest, FailedInTransfers_ReadingSurvivesAnyRun)
{
    const uint32_t runs[] = {9, 100, 1000};
    for (const uint32_t run : runs) {
        SCOPED_TRACE(run);
        rig.Guitar()->ClearWireLog();
        // Faults apply to transfers submitted from now on: a first packet
        // completes the transfer in flight, the next `run` ones stall.
        rig.Guitar()->InjectFault(0x82, ztm::UsbFault::Stall, run);
        const auto first = Pattern(3, run + 2);
        rig.Guitar()->PushIn(0x82, first);
        // Each stall is followed by a reset and a new transfer.
        auto resets = [&] { return Entries(rig.Guitar()->WireLog(), Kind::ResetPipe, 0x82).size(); };
        ASSERT_TRUE(WaitUntil([&] {
            return CountIn(rig.Guitar()->WireLog(), ztm::UsbOutcome::Stall) == run && resets() >= run &&
                   rig.Guitar()->PendingTransfers() == 1;
        })) << "stalls seen "
            << CountIn(rig.Guitar()->WireLog(), ztm::UsbOutcome::Stall) << ", resets " << resets() << ", pending "
            << rig.Guitar()->PendingTransfers();
        auto bytes = Pattern(40, run);
        rig.Guitar()->PushIn(0x82, bytes);
        bytes.insert(bytes.begin(), first.begin(), first.end());
        ASSERT_TRUE(ReadExactly(*file, bytes));

        // Starting the running channel succeeds and leaves one transfer.
        ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_START).error, 0u);
        rig.Guitar()->PushIn(0x82, Pattern(5, run + 1));
        ASSERT_TRUE(ReadExactly(*file, Pattern(5, run + 1)));
        EXPECT_TRUE(WaitUntil([&] { return rig.Guitar()->PendingTransfers() == 1; }));
    }
}

// An IN endpoint that fails every transfer: the channel keeps retrying,
// paced (the rate is printed, not asserted), can be stopped and started
// meanwhile, and reads resume by themselves once the device answers again.
TEST_F(ZtOCDataChannelTest, DeadInPipe_RetriesPacedAndRecovers)
{
    rig.Guitar()->ClearWireLog();
    rig.Guitar()->InjectFault(0x82, ztm::UsbFault::Error, 1u << 30);
    rig.Guitar()->PushIn(0x82, Pattern(3, 4));  // Completes the transfer in flight.
    auto resets = [&] { return Entries(rig.Guitar()->WireLog(), Kind::ResetPipe, 0x82).size(); };
    ASSERT_TRUE(WaitUntil([&] { return resets() > 20; }));
    const size_t before = resets();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t after = resets();
    std::printf("dead IN pipe: %zu resets and resubmissions in %.2f s (%.0f per second)\n", after - before, seconds,
                double(after - before) / seconds);
    EXPECT_GT(after, before);  // Still retrying.

    // Stop and start while the pipe is dead: both succeed, retries go on.
    ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_STOP).error, 0u);
    ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_START).error, 0u);
    const size_t restarted = resets();
    ASSERT_TRUE(WaitUntil([&] { return resets() > restarted + 20; }));

    // The device answers again: no request from user mode needed.
    // (The 3 bytes that came before the stop went with the start's flush.)
    rig.Guitar()->ClearFaults();
    const auto bytes = Pattern(70, 5);
    rig.Guitar()->PushIn(0x82, bytes);
    ASSERT_TRUE(ReadExactly(*file, bytes));
}
}  // namespace
