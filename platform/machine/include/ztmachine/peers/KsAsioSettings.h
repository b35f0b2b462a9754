// ztmachine/peers/KsAsioSettings.h (host only): the ASIO settings of the
// maker's simulated kernel-streaming driver, answering the requests of
// KSPROPSETID_ZtASIO. KsAudioDriver owns one and calls it under its own
// lock.
//
// A request is the 24-byte head and the id's parameters (u32 values from
// +24); the reply is 292 bytes: words (word n at +4n) and texts from +36,
// only the fields an id answers written. Request sizes and answers:
//   0   32 bytes: buffer addresses; 48: buffer creation. Words 0, 1 and
//       from 9 as queued (QueueReply), else left as the caller cleared them.
//   1, 6, 7, 21, 2 (32 bytes)   accepted (2 and 21 keep their value).
//   3   word 0 the status word, word 1 0.
//   4   words 0-2 the buffer sizes (minimum, maximum, preferred).
//   5   words 0-1 the input and output latencies.
//   8, 9 (32 bytes)  a value of 0 is refused (kBadParameter), else kept.
//   10  word 0 the channel count, the channel name at +36.
//   11 (32)  sets the word size.   12  word 0 sample rate, word 1 word size.
//   14 (40)  +24 mode, +28 index (below 33, else kBadParameter), +32
//       value: mode 0 answers setting[index] in word 0, else sets it.
//   15 / 16  the switch on / off.
//   17 (88)  keeps the text (up to its zero, at most 64 bytes).
//   18  the driver's text at +36.
//   19 (32)  sets word 2 of the buffer record.   20  the buffer record.
// A queued reply replaces the next answer to its id whatever the request
// carries: its bytes from +0 (at most 292) and the returned count given.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ztm {

class KsAsioSettings {
public:
    static constexpr uint32_t kReplyBytes = 292;
    static constexpr uint32_t kHeadBytes = 24;
    static constexpr uint32_t kTextAt = 36;
    static constexpr uint32_t kSettingSlots = 33;

    enum Outcome { kAnswered, kUnknownId, kShortRequest, kBadParameter };

    // Bytes a request of id needs (head included); 0 for an unknown id.
    // Id 0 takes 32 bytes (addresses) or 48 (creation).
    static uint32_t RequestBytes(uint32_t id);
    // Answers the request (inLength bytes, head included) into reply
    // (kReplyBytes); *returned: the count to return.
    Outcome Request(const uint8_t* in, uint32_t inLength, uint8_t* reply, uint32_t* returned);

    void QueueReply(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t returned);
    void SetDriverText(const std::string& text) { fDriverText = text; }
    void SetCurrent(uint32_t sampleRate, uint32_t wordSize);
    void SetBufferRecord(uint32_t a, uint32_t b, uint32_t c);

    bool SwitchOn() const { return fSwitchOn; }
    uint32_t WordSize() const { return fWordSize; }
    uint32_t BufferRecordWord(int n) const { return fRecord[n]; }
    const std::string& TextSet() const { return fTextSet; }
    uint32_t Setting(uint32_t index) const { return index < kSettingSlots ? fSettings[index] : 0; }
    void Reset();

private:
    struct Queued {
        uint32_t id;
        std::vector<uint8_t> bytes;
        uint32_t returned;
    };

    std::deque<Queued> fQueued;
    std::string fDriverText = "Zantro ASIO Driver";
    std::string fTextSet;
    uint32_t fSampleRate = 44100;
    uint32_t fWordSize = 24;
    uint32_t fRecord[3] = {2, 128, 256};
    uint32_t fValues[22] = {};
    uint32_t fSettings[kSettingSlots] = {};
    bool fSwitchOn = false;
};

}  // namespace ztm
