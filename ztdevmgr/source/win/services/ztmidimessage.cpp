// ZtMIDIMessage (user mode, both builds; portable).

#include "ztmidimessage.h"

#include <cstring>

ZtMIDIMessage& ZtMIDIMessage::operator=(const ZtMIDIMessage& other)
{
    if (this == &other)
        return *this;
    fLength = other.fLength;
    fSpare = other.fSpare;
    // The flags travel with the bytes: a copied system-exclusive segment must
    // still read as one.
    fOverflow = other.fOverflow;
    fSysex = other.fSysex;
    // A length below 5 copies only its used bytes; any longer one copies all 256, e.g. length 3
    // copies 3 bytes and length 40 copies 256.
    const uint32_t count = other.fLength < 5 ? other.fLength : kCapacity;
    std::memcpy(fData, other.fData, count);
    return *this;
}

void ZtMIDIMessage::Clear()
{
    std::memset(fData, 0, sizeof(fData));
    Reset();
}

void ZtMIDIMessage::Reset()
{
    fLength = 0;
    fSpare = 0;
    fOverflow = false;
    fSysex = false;
}

bool ZtMIDIMessage::CanAppend(uint8_t b) const
{
    if (fOverflow)
        return false;
    // At length 255 a 0xF7 still fits but a 0x10 does not, so a closing 0xF7 always has a place.
    return b == 0xF7 ? fLength < kCapacity : fLength < kCapacity - 1;
}

bool ZtMIDIMessage::Append(uint8_t b)
{
    if (!CanAppend(b)) {
        // The flag sticks: CanAppend refuses every byte until Reset or Clear.
        fOverflow = true;
        return false;
    }
    fData[fLength++] = b;
    return true;
}

uint32_t ZtMIDIMessage::Room() const
{
    // Room counts the place kept for 0xF7, so at Room 1 a data byte is still refused.
    return (fOverflow || fLength >= kCapacity) ? 0 : kCapacity - fLength;
}

void ZtMIDIMessage::SetChannel(uint8_t c)
{
    if (c < 16)
        fData[0] = uint8_t((fData[0] & 0xF0) | c);
}

uint32_t ZtMIDIMessage::GetPacked() const
{
    if (fLength < 1 || fLength > 3)
        return 0;
    // 90 3C 64 packs to 0x903C6400.
    uint32_t packed = uint32_t(fData[0]) << 24;
    if (fLength > 1)
        packed |= uint32_t(fData[1]) << 16;
    if (fLength > 2)
        packed |= uint32_t(fData[2]) << 8;
    return packed;
}
