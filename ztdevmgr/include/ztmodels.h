// ztmodels.h: the maker's model tables (both builds): USB product id to
// model id, model id to display name and back, and the expected MIDI port
// name of a product, by which the MIDI bridge recognises the maker's ports;
// beside them, the tests for a 64-bit Windows.
//
// Model id = family << 16 | member; family tests look at bits 16-22.
// Family 7 holds the modelling guitars; 0x70000 is a guitar reached through
// another device (the guitar's USB interface, product 0x534D).
//
// Threads: the tables are constant but for a few display names stored
// scrambled, which are unscrambled in place once, on the first look-up of
// any name, under a one-time guard; every function may be called from any
// thread.
#ifndef ZTMODELS_H
#define ZTMODELS_H

#include <cstdint>

#include <ztstringex.h>

const uint32_t kZtModelNone = 0xFFFFFFFFu;
const uint32_t kZtModelHarlixGuitar = 0x70000u;      // a guitar behind another device
const uint32_t kZtModelHarlixInterface = 0x700001u;  // the guitar's USB interface itself
const uint32_t kZtModelComputer = 0x80000001u;       // pseudo product 0xFFFE
const uint32_t kZtModelUnsupported = 0xFFFFFFF0u;    // product 0x4146

const uint16_t kZtPidHarlixInterface = 0x534D;
const uint16_t kZtPidComputer = 0xFFFE;

// The text of every model id without an entry.
extern const char* const kZtUnknownModelName;  // "Unknown Zantro Device"

// Model family of a model id: bits 16-22.
inline uint32_t ZtModelFamily(uint32_t modelId)
{
    return (modelId >> 16) & 0x7F;
}

// Model id of a USB product id; kZtModelNone for an unknown product,
// kZtModelUnsupported for 0x4146.
uint32_t ModelIdFromPID(uint16_t productId);

// The port-name lookup's copy of ModelIdFromPID: 0x534D gives the
// interface's own model 0x700001, and 0x5741 has no entry.
uint32_t GetProductCodeFromPID(uint16_t productId);

// Display name of a model id, or kZtUnknownModelName. Never null; the text
// lives as long as the library.
const char* ModelNameFromId(uint32_t modelId);

// Model id whose display name equals name (case-sensitive), kZtModelNone
// when none does or name is null. Model ids 0x200, 0x300 and 0x80000 are
// not searched (0x80000 shares its text with 0x80001).
uint32_t ModelIdFromName(const char* name);

// Unscrambles a stored name in place and returns text. A scrambled name
// has bit 7 of its first byte set and its key in the last byte, which
// becomes the terminator; a plain text (bit 7 clear) is returned as it is,
// so a second call changes nothing. Null text or length 0: text unchanged.
uint8_t* UnscrambleName(uint8_t* text, uint32_t length);

// The name that the maker's driver gives a product's MIDI port: "Zantro "
// (kind 0 or 1; none for products 0x4750 and 0x534D), "ASIO " (kind 2) or
// no prefix (other kinds), followed by the product's model name. Products
// 0x5036 and 0xFFFE have no port: an empty text.
ZtStringEx GetMIDIPortNameForPID(uint16_t productId, int32_t kind);

// --- 64-bit platform tests ---------------------------------------------

// Platform kinds of Is64BitPlatform.
const uint32_t kZtPlatformUnsupported = 0;  // version not accepted
const uint32_t kZtPlatform32BitOS = 1;      // a 32-bit Windows
const uint32_t kZtPlatform64BitBuild = 2;   // a 64-bit build on a 64-bit Windows
const uint32_t kZtPlatformWow64 = 4;        // a 32-bit build on a 64-bit Windows

// Whether this library is a 64-bit build (false in the 32-bit library).
bool Is64BitBuild();

// Whether the system is a 64-bit Windows: true for a 64-bit build; else
// kernel32's "IsWow64Process", looked up by name (older Windows lack it:
// false), asked about this process.
bool Is64BitOS();

// Whether a Windows version class of GetOSVersion (kZtOS...) is accepted:
// the NT family, 2, 3 and 8 to 14; every other value is not.
bool IsSupportedOSVersion(int32_t version);

// Whether the running Windows is an accepted version and 64-bit. *kind
// (when kind is not null) := kZtPlatformUnsupported for a version not
// accepted, kZtPlatform32BitOS on a 32-bit Windows, else
// kZtPlatform64BitBuild or kZtPlatformWow64 by this build.
bool Is64BitPlatform(uint32_t* kind);

#endif  // ZTMODELS_H
