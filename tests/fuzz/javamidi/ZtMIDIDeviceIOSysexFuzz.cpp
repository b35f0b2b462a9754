// ZtMIDIDeviceIOSysexFuzz.cpp (host only): fuzz target for the sysex
// receive path: input buffers as the input port's callback delivers them
// (OnSysexRx, one buffer's recorded bytes at a time), the ring and its
// cutting, ParseSysex and the clients. The first two bytes choose the
// ring size and the buffer size; the rest is the received stream. Every
// span a sysex client gets must lie in the ring and read back, through
// ReadSysex, as one whole message F0 ... F7 no longer than the ring; every
// short message an event client gets has a status byte other than F0/F7.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZtFuzzMain.h"
#include "ZtMIDIDeviceIO.h"

namespace {

bool OnSysex(ZtMIDIDeviceIO* io, void* context, ZtUINT32, ZtUINT32, ZtUINT32 start, ZtUINT32 length)
{
    const ZtUINT32 ringSize = io->GetRingSize();
    if (start >= ringSize || length < 2 || length > ringSize)
        std::abort();
    std::vector<ZtUINT8> message(length);
    const ZtUINT32 got = io->ReadSysex(start, message.data(), length);
    if (got != length || message[0] != 0xF0 || message[length - 1] != 0xF7)
        std::abort();
    for (ZtUINT32 i = 1; i + 1 < length; ++i)
        if (message[i] >= 0xF0 && message[i] <= 0xF7)
            std::abort();
    ++*static_cast<unsigned*>(context);
    return true;
}

bool OnEvent(void*, const ZtUINT8 bytes[3])
{
    if (bytes[0] < 0x80 || bytes[0] == 0xF0 || bytes[0] == 0xF7)
        std::abort();
    return true;
}

bool OnApp(void*, ZtUINT32, ZtUINT32, ZtUINT32, ZtUINT32, float, float, float, ZtUINT32, ZtUINT32, ZtUINT32, ZtUINT32,
           ZtUINT8)
{
    return true;
}

struct Receiver {
    ZtMIDIDeviceIO io;
    unsigned all = 0;
    unsigned family = 0;
    explicit Receiver(ZtUINT32 ringSize) : io(ringSize)
    {
        io.AddSysexClient(ZtMIDIDeviceIO::kAny, ZtMIDIDeviceIO::kAny, &OnSysex, &all);
        io.AddSysexClient(0x3007F, ZtMIDIDeviceIO::kAny, &OnSysex, &family);
        io.AddEventClient(&OnEvent, nullptr);
        io.AddAppClient(&OnApp, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const ZtUINT32 bufferSize = 1 + data[1] * 2u;
    // One device I/O per ring size (2 .. 1022 bytes) for the process:
    // making one per input would dominate the run. A closing F7 after each
    // input ends any message left open, so the next one starts between
    // messages (only the ring position carries over).
    static Receiver* receivers[256] = {};
    Receiver*& receiver = receivers[data[0]];
    if (!receiver)
        receiver = new Receiver(2 + data[0] * 4u);  // Never destroyed.
    ZtMIDIDeviceIO& io = receiver->io;
    receiver->all = 0;
    receiver->family = 0;
    // Each buffer copied to one of its own size, as the port's header holds it.
    for (size_t at = 2; at < size; at += bufferSize) {
        const size_t count = size - at < bufferSize ? size - at : bufferSize;
        std::vector<ZtUINT8> buffer(data + at, data + at + count);
        io.OnSysexRx(nullptr, buffer.data(), ZtUINT32(count));
    }
    const ZtUINT8 close = 0xF7;
    io.OnSysexRx(nullptr, &close, 1);
    const unsigned all = receiver->all;
    const unsigned family = receiver->family;
    if (family > all)
        std::abort();
    return 0;
}

// Streams of maker messages, identity replies and noise, in buffers of
// any size.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    input.push_back(uint8_t(random()));
    input.push_back(uint8_t(random()));
    const uint32_t messages = random() % 12;
    for (uint32_t m = 0; m < messages; ++m) {
        switch (random() % 4) {
        case 0:
            input.insert(input.end(), {0xF0, 0x00, 0x01, 0x0C, uint8_t(random() % 8), uint8_t(random() % 0x80),
                                       uint8_t(random() % 0x80)});
            break;
        case 1:
            input.insert(input.end(), {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x0C});
            break;
        default:
            input.push_back(uint8_t(random()));
            break;
        }
        const uint32_t body = random() % 4 == 0 ? random() % 1500 : random() % 20;
        for (uint32_t i = 0; i < body; ++i)
            input.push_back(random() % 32 == 0 ? uint8_t(0xF0 + random() % 16) : uint8_t(random() % 0x80));
        if (random() % 4)
            input.push_back(0xF7);
    }
}
