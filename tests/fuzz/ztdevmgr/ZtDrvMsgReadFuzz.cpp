// ZtDrvMsgReadFuzz.cpp (host only): fuzz target for the driver-message
// reader that the driver message service runs on the link's shared buffer.
// Each input is the bytes behind the buffer's message offset, read with
// exactly that many bytes available: nothing may be read past them, every
// parameter it hands out must lie inside them, and a refused message must
// clear the outputs.
//
// The generator is biased towards plausible counts and sizes (main:
// ZtFuzzMain.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZtFuzzMain.h"

#include "ztdrvmsgservicewin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20008)
        size = 0x20008;
    // Exactly size bytes on the heap, so that an over-read shows.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    uint32_t code = 0;
    uint32_t count = 0;
    uint8_t** params = nullptr;
    uint32_t* sizes = nullptr;
    const uint32_t walked =
        ZtDrvMsgService_Win::ReadDriverMessage(bytes.get(), uint32_t(size), &code, &count, &params, &sizes);
    if (walked > size)
        std::abort();
    if (walked == 0 && (count || params || sizes))
        std::abort();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* begin = bytes.get();
        if (params[i] < begin || sizes[i] > size || params[i] + sizes[i] > begin + walked)
            std::abort();
        // Touch every byte handed out.
        volatile uint8_t sink = 0;
        for (uint32_t j = 0; j < sizes[i]; ++j)
            sink = uint8_t(sink ^ params[i][j]);
    }
    delete[] params;
    delete[] sizes;
    return 0;
}

// Mostly small counts and sizes, so that messages get walked deep.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    input.assign(random() % 96, 0);
    for (uint8_t& b : input)
        b = uint8_t(random());
    if (input.size() >= 8 && random() % 4 != 0) {
        const uint32_t count = random() % 6;
        std::memcpy(&input[4], &count, 4);
        for (size_t at = 8; at + 4 <= input.size(); at += 4 + (random() % 8)) {
            const uint32_t size = random() % 10;
            std::memcpy(&input[at], &size, 4);
        }
    }
}
