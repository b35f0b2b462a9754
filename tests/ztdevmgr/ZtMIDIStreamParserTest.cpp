// ZtMIDIStreamParserTest.cpp (host only): the MIDI byte-stream parser and
// its message record: framing, running status, real-time bytes inside
// messages, system common messages, long system-exclusive messages in
// segments and their reassembly, Reset between input sessions, and a
// deterministic run over random streams.
#include <ztmidimessage.h>
#include <ztmidistreamparser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    Bytes bytes;
    bool sysex;
    bool operator==(const Record& o) const { return bytes == o.bytes && sysex == o.sysex; }
};

std::string Hex(const Bytes& bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (uint8_t b : bytes)
        out << (b < 16 ? "0" : "") << unsigned(b) << ' ';
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << (r.sysex ? "sysex[" : "short[") << Hex(r.bytes) << "]";
}

Record Short(Bytes b)
{
    return Record{std::move(b), false};
}
Record Sysex(Bytes b)
{
    return Record{std::move(b), true};
}

// A parser bound to its record, used as the direct-MIDI service uses it:
// every complete record is taken and the record reset before the next byte.
struct Harness {
    ZtMIDIMessage message;
    ZtMIDIStreamParser parser;
    Harness() { parser.Init(&message); }

    std::vector<Record> Feed(const Bytes& bytes)
    {
        std::vector<Record> out;
        for (uint8_t b : bytes) {
            if (parser.Feed(b)) {
                out.push_back(
                    Record{Bytes(message.GetData(), message.GetData() + message.GetLength()), message.IsSysex()});
                message.Reset();
            }
        }
        return out;
    }
};

Bytes SysexOf(uint32_t dataBytes, uint8_t fill, bool counting)
{
    Bytes b{0xF0};
    for (uint32_t i = 0; i < dataBytes; ++i)
        b.push_back(counting ? uint8_t(i & 0x7F) : fill);
    b.push_back(0xF7);
    return b;
}

TEST(ZtMIDIStreamParser, FramesStreams)
{
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Record> out;
    };
    const Case cases[] = {
        {"running status", {0x90, 0x3C, 0x64, 0x3C, 0x00}, {Short({0x90, 0x3C, 0x64}), Short({0x90, 0x3C, 0x00})}},
        {"running status, program change", {0xC5, 0x07, 0x08}, {Short({0xC5, 0x07}), Short({0xC5, 0x08})}},
        {"channel pressure is dropped", {0xD5, 0x40, 0x41}, {}},
        {"pitch bend, key pressure, control change",
         {0xE1, 0x00, 0x40, 0xA2, 0x3C, 0x10, 0xB3, 0x07, 0x7F},
         {Short({0xE1, 0x00, 0x40}), Short({0xA2, 0x3C, 0x10}), Short({0xB3, 0x07, 0x7F})}},
        {"a status byte abandons a half message", {0x90, 0x3C, 0xB0, 0x07, 0x7F}, {Short({0xB0, 0x07, 0x7F})}},
        {"real time inside a sysex",
         {0xF0, 0x00, 0x01, 0x0C, 0x7F, 0xF8, 0xF7},
         {Sysex({0xF0, 0x00, 0x01, 0x0C, 0x7F, 0xF7})}},
        {"real time inside a channel message and between running-status messages",
         {0x90, 0xF8, 0x3C, 0xFE, 0x64, 0xFA, 0x3E, 0xFF, 0x00},
         {Short({0x90, 0x3C, 0x64}), Short({0x90, 0x3E, 0x00})}},
        {"real time before the first data byte of a sysex", {0xF0, 0xFC, 0x01, 0xF7}, {Sysex({0xF0, 0x01, 0xF7})}},
        {"a channel status ends a sysex",
         {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64},
         {Sysex({0xF0, 0x01, 0x02, 0xF7}), Short({0x90, 0x3C, 0x64})}},
        {"F0 ends a sysex and starts the next",
         {0xF0, 0x01, 0xF0, 0x02, 0xF7},
         {Sysex({0xF0, 0x01, 0xF7}), Sysex({0xF0, 0x02, 0xF7})}},
        {"empty sysex", {0xF0, 0xF7}, {Sysex({0xF0, 0xF7})}},
        {"song position, closed by the next status", {0xF2, 0x10, 0x20, 0x80}, {Sysex({0xF2, 0x10, 0x20, 0xF7})}},
        {"song select, closed by F7", {0xF3, 0x05, 0xF7}, {Sysex({0xF3, 0x05, 0xF7})}},
        {"quarter frame then tune request",
         {0xF1, 0x23, 0xF6, 0x90, 0x3C, 0x64},
         {Sysex({0xF1, 0x23, 0xF7}), Sysex({0xF6, 0xF7}), Short({0x90, 0x3C, 0x64})}},
        {"system common cancels running status",
         {0x90, 0x3C, 0x64, 0xF3, 0x01, 0xF7, 0x3C, 0x64},
         {Short({0x90, 0x3C, 0x64}), Sysex({0xF3, 0x01, 0xF7})}},
        {"data before any status, and a lone F7, are ignored", {0x3C, 0x64, 0xF7, 0x01}, {}},
        {"F0 cancels running status",
         {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0x3C, 0x64},
         {Short({0x90, 0x3C, 0x64}), Sysex({0xF0, 0x01, 0xF7})}},
    };
    for (const Case& c : cases) {
        Harness h;
        EXPECT_EQ(h.Feed(c.in), c.out) << c.what;
    }
}

// A message may be cut anywhere between reads of the raw stream: feeding
// the bytes of one stream over two harness calls gives the same records.
TEST(ZtMIDIStreamParser, StateSurvivesBetweenReads)
{
    const Bytes stream = {0xF0, 0x00, 0x01, 0x0C, 0x05, 0xF7, 0x93, 0x40, 0x7F, 0x41, 0x00};
    Harness whole;
    const std::vector<Record> expected = whole.Feed(stream);
    ASSERT_EQ(expected.size(), 3u);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Harness h;
        std::vector<Record> got = h.Feed(Bytes(stream.begin(), stream.begin() + cut));
        const std::vector<Record> rest = h.Feed(Bytes(stream.begin() + cut, stream.end()));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << "cut at " << cut;
    }
}

// A long sysex arrives in segments: F0 and 254 data bytes, then 255 data
// bytes a segment, the last ending in F7; concatenated they are the message.
// Zero data bytes, including the one at each split point, are kept.
TEST(ZtMIDIStreamParser, LongSysexSplitsAndReassembles)
{
    struct Case {
        uint32_t dataBytes;
        std::vector<uint32_t> segmentLengths;
    };
    const Case cases[] = {
        {0, {2}},        {253, {255}},     {254, {256}},  // F0, 254 data bytes and F7 fill the record exactly.
        {255, {255, 2}}, {300, {255, 47}}, {509, {255, 256}}, {510, {255, 255, 2}},
        {3274, {}},  // The size of a hardware patch message; lengths checked below.
    };
    for (const Case& c : cases) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            // Counting bytes, all zero, and zero only at the split points.
            Bytes message = SysexOf(c.dataBytes, 0x00, pattern == 0);
            if (pattern == 2) {
                for (size_t i = 1; i + 1 < message.size(); ++i)
                    message[i] = 0x55;
                for (size_t i = 255; i + 1 < message.size(); i += 255)
                    message[i] = 0x00;
            }
            Harness h;
            const std::vector<Record> segments = h.Feed(message);
            Bytes joined;
            for (size_t i = 0; i < segments.size(); ++i) {
                EXPECT_TRUE(segments[i].sysex) << c.dataBytes << " segment " << i;
                EXPECT_LE(segments[i].bytes.size(), 256u);
                if (i + 1 < segments.size()) {
                    EXPECT_EQ(segments[i].bytes.size(), 255u) << c.dataBytes << " segment " << i;
                }
                joined.insert(joined.end(), segments[i].bytes.begin(), segments[i].bytes.end());
            }
            EXPECT_EQ(joined, message) << c.dataBytes << " data bytes, pattern " << pattern;
            if (!c.segmentLengths.empty()) {
                std::vector<uint32_t> lengths;
                for (const Record& r : segments)
                    lengths.push_back(uint32_t(r.bytes.size()));
                EXPECT_EQ(lengths, c.segmentLengths) << c.dataBytes << " data bytes";
            }
        }
    }
}

// The byte refused by a full record starts the next segment even when it is
// 0x00 (a zero must not read as "no byte held").
TEST(ZtMIDIStreamParser, ZeroDataByteAtSplitPointStartsNextSegment)
{
    Bytes message{0xF0};
    message.insert(message.end(), 254, 0x11);
    message.push_back(0x00);
    message.push_back(0x22);
    message.push_back(0xF7);
    Harness h;
    const std::vector<Record> segments = h.Feed(message);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].bytes.size(), 255u);
    EXPECT_EQ(segments[1], Sysex({0x00, 0x22, 0xF7}));
}

// With splitting off a message longer than the record is lost whole, and
// what follows is framed normally.
TEST(ZtMIDIStreamParser, LongSysexWithoutSplittingIsDropped)
{
    Harness h;
    h.parser.SetSplitLongSysex(false);
    Bytes stream = SysexOf(300, 0, true);
    stream.insert(stream.end(), {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7});
    EXPECT_EQ(h.Feed(stream), (std::vector<Record>{Short({0x90, 0x3C, 0x64}), Sysex({0xF0, 0x01, 0xF7})}));
}

// Reset (called when input is reopened) drops whatever an old session left
// unfinished: nothing of it joins or starts a record of the new one.
TEST(ZtMIDIStreamParser, ResetDropsUnfinishedMessages)
{
    struct Case {
        const char* what;
        Bytes before;
        std::vector<Record> beforeOut;
        Bytes after;
        std::vector<Record> afterOut;
    };
    Bytes longSysexHead{0xF0};
    longSysexHead.insert(longSysexHead.end(), 255, 0x33);  // One segment out, one byte held.
    Bytes firstSegment{0xF0};
    firstSegment.insert(firstSegment.end(), 254, 0x33);
    const Case cases[] = {
        {"unfinished sysex", {0xF0, 0x01, 0x02}, {}, {0x90, 0x3C, 0x64}, {Short({0x90, 0x3C, 0x64})}},
        {"sysex status still held", {0xF0}, {}, {0xF7, 0x90, 0x3C, 0x64}, {Short({0x90, 0x3C, 0x64})}},
        {"running status", {0x90, 0x3C, 0x64}, {Short({0x90, 0x3C, 0x64})}, {0x3C, 0x64}, {}},
        {"half a channel message", {0x90, 0x3C}, {}, {0x64, 0x91, 0x01, 0x02}, {Short({0x91, 0x01, 0x02})}},
        {"byte held for the next segment",
         longSysexHead,
         {Sysex(firstSegment)},
         {0xF0, 0x05, 0xF7},
         {Sysex({0xF0, 0x05, 0xF7})}},
        {"unfinished system common", {0xF2, 0x10}, {}, {0x20, 0x80, 0x01, 0x02}, {Short({0x80, 0x01, 0x02})}},
    };
    for (const Case& c : cases) {
        Harness h;
        EXPECT_EQ(h.Feed(c.before), c.beforeOut) << c.what;
        h.message.Append(0x7E);  // Whatever the record held goes too.
        h.parser.Reset();
        EXPECT_EQ(h.message.GetLength(), 0u) << c.what;
        EXPECT_EQ(h.Feed(c.after), c.afterOut) << c.what;
    }
}

TEST(ZtMIDIStreamParser, UnboundParserAcceptsNothing)
{
    ZtMIDIStreamParser parser;
    for (uint8_t b : {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7})
        EXPECT_FALSE(parser.Feed(b));
    parser.Reset();  // No record: nothing to reset, no crash.
}

// The settings the system leaves at their defaults.
TEST(ZtMIDIStreamParser, FilterRemapAndMute)
{
    {
        Harness h;
        h.parser.SetChannelFilter(3);
        EXPECT_EQ(h.Feed({0x93, 0x3C, 0x64, 0x94, 0x3C, 0x64, 0xC4, 0x01, 0xC3, 0x02}),
                  (std::vector<Record>{Short({0x93, 0x3C, 0x64}), Short({0xC3, 0x02})}));
    }
    {
        // Channel messages take the remap channel; system status bytes stay
        // as they are (F0 | channel would be another status byte).
        Harness h;
        h.parser.SetRemapChannel(true, 5);
        EXPECT_EQ(h.Feed({0x90, 0x3C, 0x64, 0xCA, 0x01, 0xF0, 0x01, 0xF7, 0xF2, 0x01, 0x02, 0xF7}),
                  (std::vector<Record>{Short({0x95, 0x3C, 0x64}), Short({0xC5, 0x01}), Sysex({0xF0, 0x01, 0xF7}),
                                       Sysex({0xF2, 0x01, 0x02, 0xF7})}));
    }
    {
        // Muting drops channel messages of the muted channel only; a sysex
        // after one is still delivered.
        Harness h;
        const uint8_t muted[] = {2, 7};
        h.parser.SetMutedChannels(muted, 2);
        EXPECT_EQ(h.Feed({0x92, 0x3C, 0x64, 0x91, 0x3C, 0x64, 0xC7, 0x01, 0x92, 0x01, 0x02, 0xF0, 0x01, 0xF7}),
                  (std::vector<Record>{Short({0x91, 0x3C, 0x64}), Sysex({0xF0, 0x01, 0xF7})}));
        // Init puts the settings back.
        h.parser.Init(&h.message);
        EXPECT_EQ(h.Feed({0x92, 0x3C, 0x64}), (std::vector<Record>{Short({0x92, 0x3C, 0x64})}));
    }
}

TEST(ZtMIDIMessage, AppendRoomAndPacking)
{
    ZtMIDIMessage m;
    EXPECT_EQ(m.Room(), 256u);
    EXPECT_EQ(m.GetPacked(), 0u);
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(m.Append(0x01));
    // The last place is kept for a closing F7.
    EXPECT_FALSE(m.CanAppend(0x01));
    EXPECT_TRUE(m.CanAppend(0xF7));
    EXPECT_FALSE(m.Append(0x02));
    EXPECT_TRUE(m.IsOverflow());
    EXPECT_FALSE(m.Append(0xF7));  // Overflow set: nothing more goes in.
    EXPECT_EQ(m.Room(), 0u);
    EXPECT_EQ(m.GetLength(), 255u);
    m.Reset();
    EXPECT_FALSE(m.IsOverflow());
    EXPECT_EQ(m.GetData()[0], 0x01);  // Reset keeps the bytes, Clear does not.
    m.Clear();
    EXPECT_EQ(m.GetData()[0], 0x00);

    const struct {
        Bytes bytes;
        uint32_t packed;
    } packs[] = {
        {{0xC5}, 0xC5000000u},
        {{0xC5, 0x07}, 0xC5070000u},
        {{0x90, 0x3C, 0x64}, 0x903C6400u},
        {{0xF0, 0x01, 0x02, 0xF7}, 0u},
    };
    for (const auto& p : packs) {
        ZtMIDIMessage r;
        for (uint8_t b : p.bytes)
            r.Append(b);
        EXPECT_EQ(r.GetPacked(), p.packed) << Hex(p.bytes);
    }

    ZtMIDIMessage n;
    n.Append(0x93);
    n.SetChannel(0x0A);
    EXPECT_EQ(n.GetData()[0], 0x9A);
    n.SetChannel(16);
    EXPECT_EQ(n.GetData()[0], 0x9A);
}

// A copied system-exclusive segment still reads as one.
TEST(ZtMIDIMessage, AssignmentCopiesBytesAndFlags)
{
    ZtMIDIMessage segment;
    segment.MarkSysex();
    for (int i = 0; i < 10; ++i)
        segment.Append(uint8_t(i));
    ZtMIDIMessage copy;
    copy = segment;
    EXPECT_TRUE(copy.IsSysex());
    ASSERT_EQ(copy.GetLength(), 10u);
    EXPECT_EQ(Bytes(copy.GetData(), copy.GetData() + 10), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    ZtMIDIMessage shortMessage;
    shortMessage.Append(0x90);
    shortMessage.Append(0x3C);
    shortMessage.Append(0x64);
    ZtMIDIMessage target(segment);
    target = shortMessage;
    EXPECT_FALSE(target.IsSysex());
    EXPECT_EQ(target.GetPacked(), 0x903C6400u);
}

// Random streams (a fixed seed, so every run is the same): nothing
// crashes, and every record delivered is well formed: a channel message of
// the right length, or a system-exclusive segment whose inner bytes are data
// bytes, which starts with a status byte unless it continues a segment that
// ended without F7, and which has 255 bytes whenever it ends without F7.
class RandomStreamChecker {
public:
    explicit RandomStreamChecker(Harness* h) : fH(h) {}

    // Feeds b; checks and takes a record when one is delivered.
    void Feed(uint8_t b)
    {
        if (!fH->parser.Feed(b))
            return;
        ++delivered;
        const ZtMIDIMessage& m = fH->message;
        const Bytes bytes(m.GetData(), m.GetData() + m.GetLength());
        Check(m, bytes);
        fH->message.Reset();
    }
    void Reset()
    {
        fH->parser.Reset();
        fContinuation = false;
    }

    uint64_t delivered = 0;

private:
    void Check(const ZtMIDIMessage& m, const Bytes& d)
    {
        ASSERT_GE(d.size(), 2u);
        ASSERT_LE(d.size(), 256u);
        if (m.IsSysex()) {
            ASSERT_TRUE(fContinuation ? d[0] < 0x80 : (d[0] >= 0xF0 && d[0] <= 0xF6)) << Hex(d);
            for (size_t j = 1; j + 1 < d.size(); ++j)
                ASSERT_LT(d[j], 0x80) << Hex(d);
            if (d.back() == 0xF7) {
                ASSERT_FALSE(m.IsOverflow());
                fContinuation = false;
            } else {
                ASSERT_LT(d.back(), 0x80);
                ASSERT_EQ(d.size(), 255u);
                fContinuation = true;
            }
        } else {
            // A segment without F7 is always followed by its next segment.
            ASSERT_FALSE(fContinuation) << Hex(d);
            ASSERT_FALSE(m.IsOverflow());
            const uint8_t status = d[0] & 0xF0;
            ASSERT_TRUE(status >= 0x80 && status <= 0xE0 && status != 0xD0) << Hex(d);
            ASSERT_EQ(d.size(), status == 0xC0 ? 2u : 3u) << Hex(d);
            for (size_t j = 1; j < d.size(); ++j)
                ASSERT_LT(d[j], 0x80) << Hex(d);
        }
    }

    Harness* fH;                 // Borrowed; outlives this.
    bool fContinuation = false;  // The last record was a segment without F7.
};

TEST(ZtMIDIStreamParser, RandomStreamsGiveWellFormedRecords)
{
    std::mt19937 random(0x5A17u);
    uint64_t delivered = 0;
    for (int stream = 0; stream < 150 && !HasFatalFailure(); ++stream) {
        Harness h;
        if (stream % 5 == 4)
            h.parser.SetSplitLongSysex(false);
        RandomStreamChecker checker(&h);
        for (int n = 0; n < 2000 && !HasFatalFailure(); ++n) {
            const uint32_t kind = random() % 100;
            if (kind < 55) {
                checker.Feed(uint8_t(random() % 0x80));
            } else if (kind < 70) {
                checker.Feed(uint8_t(0x80 + random() % 0x70));
            } else if (kind < 76) {
                checker.Feed(0xF0);
            } else if (kind < 80) {
                checker.Feed(0xF7);
            } else if (kind < 85) {
                checker.Feed(uint8_t(0xF1 + random() % 6));
            } else if (kind < 90) {
                checker.Feed(uint8_t(0xF8 + random() % 8));
            } else if (kind < 92) {
                checker.Reset();
            } else {
                // A run of data bytes long enough to split a sysex.
                const uint32_t run = random() % 520;
                for (uint32_t i = 0; i < run && !HasFatalFailure(); ++i)
                    checker.Feed(uint8_t(random() % 0x80));
            }
        }
        delivered += checker.delivered;
    }
    EXPECT_GT(delivered, 5000u);  // The streams did exercise the parser.
}

}  // namespace
