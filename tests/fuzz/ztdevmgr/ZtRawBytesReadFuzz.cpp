// ZtRawBytesReadFuzz.cpp (host only): fuzz target for the guitar link's
// raw-byte reader, which runs on the link's shared buffer (a u32 count,
// then the bytes) with the count the driver wrote. Each input is a whole
// shared buffer of that many bytes: the count handed out may never exceed
// 508 nor reach past the buffer, and the bytes it covers are framed by the
// MIDI byte-stream parser as the service does.
//
// The generator is biased towards counts near the limits (main:
// ZtFuzzMain.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZtFuzzMain.h"

#include "ztmidimessage.h"
#include "ztmidistreamparser.h"
#include "ztravomidisvcimpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        size = 1024;
    // Exactly size bytes on the heap, so that an over-read shows.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(buffer.get(), data, size);
    const uint8_t* bytes = nullptr;
    const uint32_t count = ZtRavoHarlixMIDISvcImpl::ReadRawBytes(buffer.get(), uint32_t(size), &bytes);
    if (count > ZtRavoHarlixMIDISvcImpl::kMaxRawBytes)
        std::abort();
    if (count && (bytes != buffer.get() + 4 || 4 + size_t(count) > size))
        std::abort();
    ZtMIDIMessage record;
    ZtMIDIStreamParser parser;
    parser.Init(&record);
    for (uint32_t i = 0; i < count; ++i)
        if (parser.Feed(bytes[i])) {
            if (record.GetLength() > ZtMIDIMessage::kCapacity)
                std::abort();
            record.Reset();
        }
    return 0;
}

// Counts near the limits half of the time.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    const uint32_t near[] = {0, 1, 507, 508, 509, 512, 0xFFFFFFFFu};
    input.assign(random() % 600, 0);
    for (uint8_t& b : input)
        b = uint8_t(random());
    if (input.size() >= 4 && random() % 2 == 0) {
        const uint32_t count =
            random() % 2 ? near[random() % (sizeof near / sizeof near[0])] : uint32_t(input.size() - 4);
        std::memcpy(input.data(), &count, 4);
    }
}
