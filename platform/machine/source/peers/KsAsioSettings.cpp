// KsAsioSettings.cpp (host only): the simulated driver's ASIO settings
// (see ztmachine/peers/KsAsioSettings.h).
#include "ztmachine/peers/KsAsioSettings.h"

#include <algorithm>
#include <cstring>

namespace ztm {

namespace {

uint32_t Word(const uint8_t* p)
{
    // Reads a little-endian 32-bit value at p.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWords(uint8_t* reply, std::initializer_list<uint32_t> words)
{
    // The words are written back to back from offset 0 in little-endian order: {64, 2048, 256}
    // fills bytes 0 to 11.
    uint32_t n = 0;
    for (uint32_t value : words) {
        for (int i = 0; i < 4; ++i)
            reply[4 * n + i] = uint8_t(value >> (8 * i));
        ++n;
    }
}

void PutText(uint8_t* reply, const std::string& text)
{
    // The text is cut to the space between kTextAt and the end of the reply, and a terminating
    // zero is added when it fits.
    const size_t room = KsAsioSettings::kReplyBytes - KsAsioSettings::kTextAt;
    std::memcpy(reply + KsAsioSettings::kTextAt, text.data(), std::min(text.size(), room));
    if (text.size() < room)
        reply[KsAsioSettings::kTextAt + text.size()] = 0;
}

}  // namespace

uint32_t KsAsioSettings::RequestBytes(uint32_t id)
{
    // This gives the minimum request length for each id; 0 marks an id that Request rejects as
    // unknown.
    switch (id) {
    case 0:
    case 2:
    case 8:
    case 9:
    case 11:
    case 19:
    case 21:
        return 32;
    case 14:
        return 40;
    case 17:
        return 88;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 12:
    case 15:
    case 16:
    case 18:
    case 20:
        return kHeadBytes;
    default:
        return 0;
    }
}

void KsAsioSettings::QueueReply(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t returned)
{
    // Queued replies are used once, and the earliest one queued for an id is used first.
    fQueued.push_back(Queued{id, bytes, returned});
}

void KsAsioSettings::SetCurrent(uint32_t sampleRate, uint32_t wordSize)
{
    fSampleRate = sampleRate;
    fWordSize = wordSize;
}

void KsAsioSettings::SetBufferRecord(uint32_t a, uint32_t b, uint32_t c)
{
    fRecord[0] = a;
    fRecord[1] = b;
    fRecord[2] = c;
}

void KsAsioSettings::Reset()
{
    *this = KsAsioSettings();
}

KsAsioSettings::Outcome KsAsioSettings::Request(const uint8_t* in, uint32_t inLength, uint8_t* reply,
                                                uint32_t* returned)
{
    // The id is the word at bytes 16 to 19 of the request.
    const uint32_t id = Word(in + 16);
    const uint32_t need = RequestBytes(id);
    if (need == 0)
        return kUnknownId;
    if (inLength < need)
        return kShortRequest;
    *returned = kReplyBytes;
    // A queued reply takes the place of the built-in handling, so for a setter id the value is not
    // stored: with a reply queued for 8, fValues[8] stays unchanged.
    for (auto it = fQueued.begin(); it != fQueued.end(); ++it)
        if (it->id == id) {
            std::memcpy(reply, it->bytes.data(), std::min<size_t>(it->bytes.size(), kReplyBytes));
            *returned = it->returned;
            fQueued.erase(it);
            return kAnswered;
        }
    const uint8_t* params = in + kHeadBytes;
    // The value is the first parameter word, or 0 when the request ends at the header.
    const uint32_t value = inLength >= kHeadBytes + 4 ? Word(params) : 0;
    switch (id) {
    case 3:
        PutWords(reply, {fValues[3], 0});
        break;
    case 4:
        PutWords(reply, {64, 2048, 256});
        break;
    case 5:
        PutWords(reply, {256, 512});
        break;
    case 8:
    case 9:
        // Ids 8 and 9 reject a zero value and store nothing.
        if (value == 0)
            return kBadParameter;
        fValues[id] = value;
        break;
    case 2:
    case 21:
        fValues[id] = value;
        break;
    case 10:
        PutWords(reply, {2});
        PutText(reply, "Zantro ASIO 1/2");
        break;
    case 11:
        fWordSize = value;
        break;
    case 12:
        PutWords(reply, {fSampleRate, fWordSize});
        break;
    case 14: {
        // The first parameter word selects reading (0) or writing, the second is the slot and the
        // third is the new value: params {1, 2, 99} store 99 in slot 2.
        const uint32_t index = Word(params + 4);
        if (index >= kSettingSlots)
            return kBadParameter;
        if (value == 0)
            PutWords(reply, {fSettings[index]});
        else
            fSettings[index] = Word(params + 8);
        break;
    }
    case 15:
    case 16:
        // Id 15 turns the switch on and 16 turns it off.
        fSwitchOn = id == 15;
        break;
    case 17: {
        const char* text = reinterpret_cast<const char*>(params);
        // The stored text is at most 64 bytes and ends at the first zero byte.
        fTextSet.assign(text, strnlen(text, 64));
        break;
    }
    case 18:
        PutText(reply, fDriverText);
        break;
    case 19:
        // Id 19 changes only the third record word; SetBufferRecord sets all three.
        fRecord[2] = value;
        break;
    case 20:
        PutWords(reply, {fRecord[0], fRecord[1], fRecord[2]});
        break;
    default:  // 0 without a queued reply, 1, 6, 7: nothing answered.
        break;
    }
    return kAnswered;
}

}  // namespace ztm
