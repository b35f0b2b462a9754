// HCESerialPersistanceFuzz.cpp (host only): fuzz target for the serial
// persistence reader as the engine loads outside definitions: a body, a
// pickup or a parameter set read from the stream, followed by a patch build.
// The first byte chooses what the stream is (byte % 3: body, pickup,
// parameter set) and which description of the engine tests' table is built
// (byte / 3); the rest is the stream. Each input gets an engine of its own,
// with the tree's other definitions loaded, so a fault replays alone.
//
// Nothing may read past the stream or crash; a refused load leaves the maps
// as they were; every build keeps the image's invariants (the block-enable
// bits always on, the reserved words zero) and every DSP float pair in the
// image stands for a finite number (its first word, the biased exponent + 1,
// is at most 255: a definition with NaN or an infinity is refused at load,
// and the build must not make one).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "EngineCases.h"
#include "HCEEngine.h"
#include "HCEHarlixPatch.h"
#include "MemoryStreamX.h"
#include "SerialPersistance.h"
#include "ZtFuzzMain.h"

namespace {

enum Kind { kBody, kPickup, kParameterSet, kKinds };

// The body stream: the pickup placements and the interpolation mode (101
// bytes), then six parameter sets of this size each.
constexpr size_t kBodyHeader = 101;
constexpr size_t kSetBytes = 2897;

const std::vector<enginecases::Definition>& Fixtures()
{
    static const auto* fixtures = new std::vector<enginecases::Definition>(enginecases::Definitions());
    return *fixtures;
}

const std::vector<enginecases::Case>& Descriptions()
{
    static const auto* cases = new std::vector<enginecases::Case>(enginecases::Cases());
    return *cases;
}

// Loads the tree's definition under id, when it has one.
void LoadFixture(HCEEngine& engine, bool body, int32_t id)
{
    for (const auto& def : Fixtures()) {
        if (def.body == body && def.id == id) {
            MemoryStreamX s(def.bytes);
            if (!(body ? engine.LoadBodyDef(s, id) : engine.LoadPickupDef(s, id)))
                std::abort();
        }
    }
}

// Loads the stream as a definition under id; a refused load leaves the map's
// entry for id as it was.
void LoadUnder(HCEEngine& engine, bool body, int32_t id, const uint8_t* data, size_t size)
{
    const void* before =
        body ? static_cast<const void*>(engine.FindBody(id)) : static_cast<const void*>(engine.FindPickup(id));
    MemoryStreamX s(data, size);
    const bool loaded = body ? engine.LoadBodyDef(s, id) : engine.LoadPickupDef(s, id);
    const void* after =
        body ? static_cast<const void*>(engine.FindBody(id)) : static_cast<const void*>(engine.FindPickup(id));
    if (loaded ? (after == nullptr || after == before) : after != before)
        std::abort();
}

bool IsPairWord(const HCEEngine& engine, size_t word)
{
    // The optional blocks' fixed-point words lie over the pairs when enabled.
    if (word == 2)
        return !engine.MicPosition().IsEnabled();
    if (word == 37 || word == 48)
        return !engine.PickFilter().IsEnabled();
    if (word >= 50 && word <= 60)
        return !engine.Compressor().IsEnabled();
    return word >= 48 && word < 156 && word % 2 == 0;
}

void CheckImage(const HCEEngine& engine, ZtHarlixHWPatch& image)
{
    uint8_t bytes[ZtHarlixHWPatch::kImageBytes];
    image.Serialize(bytes);
    auto word = [&bytes](size_t i) {
        return uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    };
    if ((word(ZtHarlixHWPatch::kMaskWord) & ZtHarlixHWPatch::kMaskAlwaysOn) != ZtHarlixHWPatch::kMaskAlwaysOn)
        std::abort();
    for (size_t i : {2u, 37u})
        if (IsPairWord(engine, i) && word(i) > 255)
            std::abort();
    for (size_t i = 48; i < 156; i += 2)
        if (IsPairWord(engine, i) && word(i) > 255)
            std::abort();
    for (size_t i : {0u, 35u, 158u, 161u})
        if (word(i) != 0)
            std::abort();
    for (size_t i = 775; i < ZtHarlixHWPatch::kChecksumWord; ++i)
        if (word(i) != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Past two bodies' worth the reader only stops earlier.
    if (size < 1 || size > 40000)
        return 0;
    const Kind kind = Kind(data[0] % kKinds);
    const enginecases::Case& c = Descriptions()[size_t(data[0] / kKinds) % Descriptions().size()];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    auto engine = std::make_unique<HCEEngine>();
    ZtHarlixHWPatch image;
    if (kind == kParameterSet) {
        HCEHarlixPatch set;
        MemoryStreamX s(stream, length);
        SerialPersistance reader(s, Persistance::kRead);
        set.Persist(reader);
        if (reader.ReadIncomplete())
            return 0;
        engine->ApplyParameterSet(set);
        engine->WriteBlocks(image);
        CheckImage(*engine, image);
        return 0;
    }
    const int32_t pickups[] = {c.d.pickup1_modelID, c.d.pickup2_modelID, c.d.alt_pickup_sweepID};
    if (kind == kBody) {
        for (int32_t id : pickups)
            LoadFixture(*engine, false, id);
        LoadUnder(*engine, true, c.d.body_modelID, stream, length);
    } else {
        LoadFixture(*engine, true, c.d.body_modelID);
        for (int32_t id : pickups)
            if (!engine->FindPickup(id))
                LoadUnder(*engine, false, id, stream, length);
    }
    engine->InitForDevice(c.device ? HCEEngine::kDeviceModel : 0);
    engine->SetBlockMaskFilter(c.blockMask);
    engine->BuildHWPatch(image, c.d);
    CheckImage(*engine, image);
    return 0;
}

// The tree's definitions (a parameter set cut from a body) with a few bytes
// changed: numbers made huge, tiny, zero, negative or non-finite, lengths cut.
void ZtFuzzGenerate(std::mt19937& random, std::vector<uint8_t>& input)
{
    const auto& fixtures = Fixtures();
    const auto& def = fixtures[random() % fixtures.size()];
    const Kind kind = def.body ? (random() % 2 ? kBody : kParameterSet) : kPickup;
    input.push_back(uint8_t(kind + kKinds * (random() % Descriptions().size())));
    if (kind == kParameterSet) {
        const size_t set = random() % 6;
        const auto first = def.bytes.begin() + std::ptrdiff_t(kBodyHeader + set * kSetBytes);
        input.insert(input.end(), first, first + std::ptrdiff_t(kSetBytes));
    } else {
        input.insert(input.end(), def.bytes.begin(), def.bytes.end());
    }
    static const uint32_t numbers[] = {0x00000000, 0x80000000, 0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x3F800000,
                                       0xBF800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x4E6E6B28, 0xC61C4000};
    const uint32_t edits = 1 + random() % 4;
    for (uint32_t e = 0; e < edits && input.size() > 5; ++e) {
        const size_t at = 1 + random() % (input.size() - 4);
        if (random() % 3 == 0) {
            input[at] = uint8_t(random());
            continue;
        }
        const uint32_t v = numbers[random() % (sizeof numbers / sizeof numbers[0])];
        for (int k = 0; k < 4; ++k)
            input[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    }
    if (random() % 8 == 0)
        input.resize(1 + random() % (input.size() - 1));
}
