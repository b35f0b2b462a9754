// KsSignalProcessor.cpp (host only): the simulated driver's
// signal-processing instances (see ztmachine/peers/KsSignalProcessor.h).
#include "ztmachine/peers/KsSignalProcessor.h"

namespace ztm {

namespace {

// Status returned for every rejected call: wrong record length, unknown group, an id that is
// missing or closed, an unknown operation, or a short upload.
constexpr uint32_t kStatusBad = 1;
constexpr uint32_t kDataOffset = 36;

// Reads four bytes as a little-endian word, so bytes 01 00 00 00 give 1; PutWord writes the same
// order back.
uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

}  // namespace

// Only live instances match; closed ones stay in fInstances and are skipped, and fNextId keeps
// increasing, so an id is never handed out twice.
KsSPInstance* KsSignalProcessor::Find(uint32_t id)
{
    for (KsSPInstance& instance : fInstances)
        if (instance.id == id && instance.live)
            return &instance;
    return nullptr;
}

void KsSignalProcessor::Reset()
{
    fCreateStatus = 0;
    fVersionWord = 0x02050104;
    fNextId = kFirstInstanceId;
    fInstances.clear();
}

// The record holds words at fixed offsets: the group at 0, an echo value at 4, the operation at
// 12, the instance id at 16 and arguments from 20; group 0 creates an instance, 1 closes it, 2
// counts it and 3 runs an operation.
uint32_t KsSignalProcessor::Request(const uint8_t* record, uint32_t length, uint8_t* reply)
{
    if (length != kRecordBytes)
        return kStatusBad;
    const uint32_t group = Word(record);
    if (group == 0) {
        // A nonzero fCreateStatus makes every create fail with that status, and no id is used up.
        if (fCreateStatus != 0)
            return fCreateStatus;
        KsSPInstance instance;
        instance.id = fNextId++;
        fInstances.push_back(instance);
        PutWord(reply + kDataOffset, instance.id);
        return 0;
    }
    KsSPInstance* instance = Find(Word(record + 16));
    // The id is looked up before the group is range-checked, so an unknown group with an unknown
    // id also gets kStatusBad.
    if (!instance || group > 3)
        return kStatusBad;
    if (group == 1) {
        instance->live = false;
        return 0;
    }
    if (group == 2) {
        ++instance->requests;
        return 0;
    }
    const uint32_t operation = Word(record + 12);
    const uint8_t* args = record + 20;
    switch (operation) {
    case 0:
        instance->createValues.clear();
        for (uint32_t i = 0; i < 16; ++i)
            instance->createValues.push_back(Word(args + 4 * i));
        instance->created = true;
        PutWord(reply + kDataOffset, instance->id);
        // Reply words 1 to 12 echo the create values plus their index, so createValues[3] = 10
        // puts 13 at reply offset 48.
        for (uint32_t i = 1; i < 13; ++i)
            PutWord(reply + kDataOffset + 4 * i, instance->createValues[i] + i);
        break;
    case 1:
        instance->created = false;
        break;
    case 2:
        // This sum goes to the start of the reply, not to kDataOffset.
        PutWord(reply, Word(args) + Word(args + 4));
        break;
    case 3:
        PutWord(reply, fVersionWord);
        break;
    case 5:
    case 7:
        break;
    case 8:
        PutWord(reply + kDataOffset, Word(record + 4));
        PutWord(reply + kDataOffset + 4, Word(record + 4));
        break;
    default:
        return kStatusBad;
    }
    // Only accepted operations reach this log, because unknown ones return early.
    instance->operations.push_back(operation);
    return 0;
}

// The block's first word names the instance and the rest is stored, while the reply gets the full
// length, so a 10-byte block stores 6 bytes and replies 10.
uint32_t KsSignalProcessor::Upload(const uint8_t* block, uint32_t length, uint8_t* reply)
{
    if (length < 4)
        return kStatusBad;
    KsSPInstance* instance = Find(Word(block));
    if (!instance)
        return kStatusBad;
    instance->uploads.emplace_back(block + 4, block + length);
    PutWord(reply, length);
    return 0;
}

}  // namespace ztm
