// ztmachine/midi/MidiIdentity.h (host only): the universal identity
// request and reply.
#pragma once

#include <cstdint>
#include <vector>

namespace ztm {

// What a device says in its universal identity reply:
// F0 7E <deviceId> 06 02 <manufacturer 3> <family 2> <member 2> <version 4> F7.
// Family and member are little-endian 14-bit pairs (low byte first).
struct MidiIdentity {
    uint8_t deviceId = 0x00;
    uint8_t manufacturer[3] = {0x00, 0x01, 0x0C};  // the maker's id 00 01 0C
    uint8_t family[2] = {0, 0};
    uint8_t member[2] = {0, 0};
    uint8_t version[4] = {0x20, '1', '0', '0'};  // letter byte, then three digits

    // The maker's device: family and member as numbers, version as the
    // letter byte and three version bytes.
    static MidiIdentity Maker(uint16_t family, uint16_t member, uint8_t letter, uint8_t v1, uint8_t v2, uint8_t v3,
                              uint8_t deviceId = 0);
    std::vector<uint8_t> Reply() const;
};

// True for F0 7E <channel> 06 01 F7 (channel 7F addresses every device).
bool IsIdentityRequest(const std::vector<uint8_t>& message, uint8_t* channel = nullptr);

}  // namespace ztm
