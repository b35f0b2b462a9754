// ztmachine/peers/KsSignalProcessor.h (host only): the signal-processing
// instances of the maker's simulated kernel-streaming driver, answering the
// factory property set's operation records (message 8) and uploads
// (message 11). KsAudioDriver owns one and calls it under its own lock.
//
// Operation record (84 bytes): +0 group, +4 argument of operation 8,
// +12 operation (group 3), +16 instance id, +20 sixteen words. Answers:
//   group 0  a new instance: status 0 and its id at +36 (ids from
//            kFirstInstanceId), or the status set by SetCreateStatus.
//   group 1  the instance is destroyed.
//   group 2  status 0 for a live instance.
//   group 3  operation 0: the sixteen words are kept; thirteen values at
//            +36: value 0 the instance id, value i (1..12) word i + i.
//            1: closed. 2: a + b at +0. 3: the version word at +0.
//            5, 7: counted. 8: the argument at +4 repeated as the eight
//            bytes at +36 (little-endian, twice).
// A record of another length, an unknown group or operation, or an id of
// no live instance answers status 1. An upload block is the instance id
// and the data; a live instance keeps the data, the reply's +0 is the
// block's length.
#pragma once

#include <cstdint>
#include <vector>

namespace ztm {

struct KsSPInstance {
    uint32_t id = 0;
    bool live = true;                    // Not destroyed (group 1).
    bool created = false;                // Operation 0 answered, not closed since.
    std::vector<uint32_t> createValues;  // The sixteen words of the last operation 0.
    std::vector<uint32_t> operations;    // Group-3 operations received, in order.
    std::vector<std::vector<uint8_t>> uploads;
    uint32_t requests = 0;  // Group-2 requests.
};

class KsSignalProcessor {
public:
    static constexpr uint32_t kRecordBytes = 84;
    static constexpr uint32_t kFirstInstanceId = 0x51;

    // Answers one record into reply (2084 bytes); returns the status.
    uint32_t Request(const uint8_t* record, uint32_t length, uint8_t* reply);
    // Takes one upload block; returns the status.
    uint32_t Upload(const uint8_t* block, uint32_t length, uint8_t* reply);

    // Status of the next creations (group 0); 0 creates.
    void SetCreateStatus(uint32_t status) { fCreateStatus = status; }
    void SetVersionWord(uint32_t word) { fVersionWord = word; }
    const std::vector<KsSPInstance>& Instances() const { return fInstances; }
    void Reset();

private:
    KsSPInstance* Find(uint32_t id);

    uint32_t fCreateStatus = 0;
    uint32_t fVersionWord = 0x02050104;
    uint32_t fNextId = kFirstInstanceId;
    std::vector<KsSPInstance> fInstances;
};

}  // namespace ztm
