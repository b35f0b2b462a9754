// ZtMIDIStreamParserFuzz.cpp (host only): fuzz target for the MIDI
// byte-stream parser that frames what the driver and the kernel-streaming
// link deliver. The first two bytes choose the settings (splitting, channel
// filter, remapping, muted channels) and the chunk sizes; the rest is the
// stream, fed once byte after byte and once in chunks as reads deliver it,
// with a reopen (Reset) nowhere. Both must give the same messages, and
// every message must be well formed: a channel message of two or three
// bytes with its status first and data after it; a system-exclusive record
// that starts with a status (or continues a split message), holds only
// data bytes inside, and fits the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZtFuzzMain.h"
#include "ztmidimessage.h"
#include "ztmidistreamparser.h"

namespace {

struct Parsed {
    std::vector<uint8_t> bytes;
    bool sysex;
    bool overflow;
};

void Configure(ZtMIDIStreamParser& parser, ZtMIDIMessage* record, uint8_t settings)
{
    parser.Init(record);
    parser.SetSplitLongSysex((settings & 0x01) == 0);
    if (settings & 0x02)
        parser.SetChannelFilter(settings >> 4);
    if (settings & 0x04)
        parser.SetRemapChannel(true, uint8_t(settings >> 3));
    if (settings & 0x08) {
        const uint8_t muted[] = {uint8_t(settings >> 4), uint8_t((settings >> 4) ^ 1)};
        parser.SetMutedChannels(muted, 2);
    }
}

void Check(const ZtMIDIMessage& record)
{
    const uint32_t length = record.GetLength();
    const uint8_t* data = record.GetData();
    if (length == 0 || length > ZtMIDIMessage::kCapacity)
        std::abort();
    if (!record.IsSysex()) {
        if (length < 2 || length > 3 || data[0] < 0x80 || data[0] >= 0xF0)
            std::abort();
        for (uint32_t i = 1; i < length; ++i)
            if (data[i] & 0x80)
                std::abort();
        return;
    }
    // Inside a system-exclusive record only data bytes; an F7 only last.
    for (uint32_t i = 1; i + 1 < length; ++i)
        if (data[i] & 0x80)
            std::abort();
    if (length >= 2 && (data[length - 1] & 0x80) && data[length - 1] != 0xF7)
        std::abort();
}

void Take(ZtMIDIMessage& record, std::vector<Parsed>& out)
{
    Check(record);
    out.push_back({std::vector<uint8_t>(record.GetData(), record.GetData() + record.GetLength()), record.IsSysex(),
                   record.IsOverflow()});
    record.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t settings = data[0];
    const uint32_t chunk = 1 + data[1] % 64;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    ZtMIDIMessage wholeRecord;
    ZtMIDIStreamParser whole;
    Configure(whole, &wholeRecord, settings);
    std::vector<Parsed> a;
    for (size_t i = 0; i < length; ++i)
        if (whole.Feed(stream[i]))
            Take(wholeRecord, a);

    // The same stream in reads of varying size, each copied to a buffer of
    // its own (as the service reads the shared buffer), so that an over-read
    // of a chunk shows.
    ZtMIDIMessage chunkRecord;
    ZtMIDIStreamParser chunked;
    Configure(chunked, &chunkRecord, settings);
    std::vector<Parsed> b;
    size_t at = 0;
    for (uint32_t n = chunk; at < length; n = 1 + (n * 7 + 3) % 64) {
        const size_t count = length - at < n ? length - at : n;
        std::vector<uint8_t> read(stream + at, stream + at + count);
        for (uint8_t byte : read)
            if (chunked.Feed(byte))
                Take(chunkRecord, b);
        at += count;
    }
    if (a.size() != b.size())
        std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].bytes != b[i].bytes || a[i].sysex != b[i].sysex || a[i].overflow != b[i].overflow)
            std::abort();
    return 0;
}

// Streams of MIDI-like bytes: statuses, data, real time and long sysex.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    input.push_back(uint8_t(random()));
    input.push_back(uint8_t(random()));
    const size_t length = random() % 4 == 0 ? 200 + random() % 900 : random() % 64;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t kind = random() % 16;
        if (kind < 10)
            input.push_back(uint8_t(random() % 0x80));
        else if (kind < 13)
            input.push_back(uint8_t(0x80 + random() % 0x70));
        else if (kind == 13)
            input.push_back(random() % 2 ? 0xF0 : 0xF7);
        else
            input.push_back(uint8_t(0xF0 + random() % 16));
    }
}
