// ZtOCIoctlFuzz.cpp (host only): fuzz target for ztoc's I/O-control
// dispatch. Each input is a string of requests (code, buffer lengths,
// contents) sent through a user-mode handle to the real driver on the
// simulated kernel and guitar interface. Nothing may crash, hang, write
// past a buffer or break a kernel rule.
//
// The generator favours memory records and parameters (main:
// ZtFuzzMain.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZtFuzzMain.h"

#include "ZtOCTestRig.h"

namespace {

// One rig for the process: plugging per input would dominate the run.
struct World {
    ztoctest::Rig rig;
    std::shared_ptr<ztm::DeviceFile> file;
    World()
    {
        if (rig.PlugGuitar() != ztm::PnpState::Started)
            std::abort();
        file = rig.Open();
        if (!file)
            std::abort();
        rig.Guitar()->SetLoopback(true);
        ztoctest::Rig::SetParameter(*file, ZtORCADINDEV_PARAM_BLOCKING_READ, 0);
    }
};

World& TheWorld()
{
    static World* world = new World;  // Never destroyed: the kernel outlives main.
    return *world;
}

uint8_t Take(const uint8_t*& p, const uint8_t* end)
{
    return p < end ? *p++ : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = TheWorld();
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        // Mostly the driver's own codes (0x222000..0x222024), sometimes any.
        const uint8_t selector = Take(p, end);
        uint32_t code;
        if (selector < 0xF0) {
            code = 0x222000u + 4u * (selector % 10u);
        } else {
            code = uint32_t(Take(p, end)) | uint32_t(Take(p, end)) << 8 | uint32_t(Take(p, end)) << 16 |
                   uint32_t(Take(p, end)) << 24;
        }
        const uint32_t inLength = (uint32_t(Take(p, end)) << 8 | Take(p, end)) % 700u;
        const uint32_t outLength = (uint32_t(Take(p, end)) << 8 | Take(p, end)) % 700u;
        std::vector<uint8_t> in(inLength);
        for (auto& b : in)
            b = Take(p, end);
        // A blocking read of an empty FIFO would wait forever; the harness
        // keeps blocking reads off (it rewrites {0, 1} to {0, 0}).
        if (code == ZtORCADINDEV_IOCTL_SET_PARAMETER && inLength >= 8 && in[0] == 0 && in[1] == 0 && in[2] == 0 &&
            in[3] == 0)
            std::memset(&in[4], 0, 4);
        const uint32_t guard = 32;
        std::vector<uint8_t> out(outLength + guard, 0xEE);
        uint32_t returned = 0;
        w.file->DeviceIoControl(code, in.empty() ? nullptr : in.data(), inLength, out.data(), outLength, &returned);
        if (returned > outLength && returned > inLength) {
            std::fprintf(stderr, "code %#x: %u bytes returned for %u/%u\n", code, returned, inLength, outLength);
            std::abort();
        }
        for (uint32_t i = outLength; i < outLength + guard; ++i)
            if (out[i] != 0xEE)
                std::abort();
    }
    if (w.rig.Kernel().Violations() != 0) {
        for (const auto& m : w.rig.Kernel().ViolationMessages())
            std::fprintf(stderr, "%s\n", m.c_str());
        std::abort();
    }
    return 0;
}

// Inputs of 1 to 64 bytes that favour the shapes that matter: memory
// records, parameters.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    input.assign(1 + random() % 64, 0);
    for (auto& b : input)
        b = uint8_t(random());
    if (input.size() > 5 && (random() % 2)) {
        input[1] = 0;  // Small lengths: 0..255.
        input[3] = 0;
        input[2] = uint8_t(random() % 24);
        input[4] = uint8_t(random() % 24);
    }
}
