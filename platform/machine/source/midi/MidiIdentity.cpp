// MidiIdentity.cpp (host only): the universal identity request and reply.
#include "ztmachine/midi/MidiIdentity.h"

namespace ztm {

MidiIdentity MidiIdentity::Maker(uint16_t family, uint16_t member, uint8_t letter, uint8_t v1, uint8_t v2, uint8_t v3,
                                 uint8_t deviceId)
{
    MidiIdentity id;
    id.deviceId = deviceId;
    // Each 16-bit value is split into its low seven bits and bits 8 to 14, dropping bit 7: family
    // 0x0123 gives {0x23, 0x01}. The manufacturer bytes are not set here.
    id.family[0] = uint8_t(family & 0x7F);
    id.family[1] = uint8_t((family >> 8) & 0x7F);
    id.member[0] = uint8_t(member & 0x7F);
    id.member[1] = uint8_t((member >> 8) & 0x7F);
    id.version[0] = letter;
    id.version[1] = v1;
    id.version[2] = v2;
    id.version[3] = v3;
    return id;
}

std::vector<uint8_t> MidiIdentity::Reply() const
{
    // Seventeen bytes: sysex start, non-realtime 0x7E, device id, sub-IDs 06 02, three
    // manufacturer bytes, family, member, four version bytes, and the end byte.
    return {0xF0,      0x7E,      deviceId,  0x06,      0x02,       manufacturer[0], manufacturer[1], manufacturer[2],
            family[0], family[1], member[0], member[1], version[0], version[1],      version[2],      version[3],
            0xF7};
}

bool IsIdentityRequest(const std::vector<uint8_t>& m, uint8_t* channel)
{
    // Only an exact six-byte request matches. Byte 2 may hold any value and is passed out through
    // channel when channel is non-null.
    if (m.size() != 6 || m[0] != 0xF0 || m[1] != 0x7E || m[3] != 0x06 || m[4] != 0x01 || m[5] != 0xF7)
        return false;
    if (channel)
        *channel = m[2];
    return true;
}

}  // namespace ztm
