// ztmodels.cpp: the maker's model tables and the MIDI port-name lookup
// (both builds).
#include "ztmodels.h"

#include <windows.h>

#include <ztsystemutils.h>

#include <cstddef>
#include <cstring>

const char* const kZtUnknownModelName = "Unknown Zantro Device";

namespace {

// --- Product id to model id ------------------------------------------------

struct PidRow {
    uint16_t productId;
    uint32_t modelId;
};

const PidRow kPidRows[] = {
    {0x4141, 0x80002},
    {0x4142, 0x80003},
    {0x4143, 0x80004},
    {0x4144, 0x80005},
    {0x4145, 0x80006},
    {0x4146, kZtModelUnsupported},
    // 0x4147 and 0x4148 map crosswise.
    {0x4147, 0x80008},
    {0x4148, 0x80007},
    {0x4149, 0x80009},
    {0x414A, 0xC0000},
    {0x414B, 0xC0001},
    {0x414C, 0xC0002},
    {0x414D, 0x140002},
    {0x4150, 0x8000A},
    {0x4151, 0x8000B},
    {0x4152, 0x8000C},
    {0x4153, 0x8000D},
    {0x4155, 0x8000E},
    {0x4156, 0x140003},
    {0x4157, 0x140004},
    {0x4250, 0x30006},
    {0x4252, 0x30007},
    {0x4642, 0x3000B},
    {0x4650, 0x3000A},
    {0x4750, 0x80001},
    {0x5036, 0x100000},
    {0x5044, 0x30002},
    {0x5050, 0x30005},
    {0x5057, 0x140000},
    {0x5058, 0x140001},
    {0x5059, 0x160000},
    {kZtPidHarlixInterface, kZtModelHarlixGuitar},
    {0x5741, 0x190000},
    {kZtPidComputer, kZtModelComputer},
};

uint32_t LookUpPid(uint16_t productId)
{
    for (const PidRow& row : kPidRows) {
        if (row.productId == productId)
            return row.modelId;
    }
    return kZtModelNone;
}

// --- Scrambled names -------------------------------------------------------

// A name stored scrambled: the bytes of the text (without terminator)
// followed by the key. Made at compile time from the plain text, so only
// the scrambled bytes are in the image; UnscrambleName restores the text in
// place.
template <size_t N>
struct ScrambledName {
    uint8_t bytes[N];
};

// Inverse of UnscrambleName: even bytes are XOR-ed with the key, odd ones
// also with the plain byte before them (bit 7 set). The key needs bit 7 so
// that the first stored byte has it.
template <size_t N>
constexpr ScrambledName<N> Scramble(const char (&plain)[N], uint8_t key)
{
    ScrambledName<N> out{};
    for (size_t i = 0; i + 1 < N; ++i) {
        uint8_t b = uint8_t(plain[i]) ^ key;
        if (i % 2 == 1)
            b ^= uint8_t(uint8_t(plain[i - 1]) | 0x80);
        out.bytes[i] = b;
    }
    out.bytes[N - 1] = key;
    return out;
}

// Constant-initialised, writable: unscrambled in place on first use.
ScrambledName<sizeof("Harlix Sol")> gScrambled70005 = Scramble("Harlix Sol", 0xC5);
ScrambledName<sizeof("Brevan Duo")> gScrambledE0002 = Scramble("Brevan Duo", 0x9A);
ScrambledName<sizeof("Quell One")> gScrambled140000 = Scramble("Quell One", 0xB3);
ScrambledName<sizeof("Quell Two")> gScrambled140001 = Scramble("Quell Two", 0xE7);
ScrambledName<sizeof("Quell Mini")> gScrambled140002 = Scramble("Quell Mini", 0x8C);
ScrambledName<sizeof("Quell Rack")> gScrambled140003 = Scramble("Quell Rack", 0xD1);
ScrambledName<sizeof("Quell Max")> gScrambled140004 = Scramble("Quell Max", 0xA9);
ScrambledName<sizeof("Tiros A")> gScrambled150000 = Scramble("Tiros A", 0xF0);
ScrambledName<sizeof("Tiros B")> gScrambled150001 = Scramble("Tiros B", 0x84);
ScrambledName<sizeof("Tiros C")> gScrambled150002 = Scramble("Tiros C", 0xBE);
ScrambledName<sizeof("Tiros D")> gScrambled150003 = Scramble("Tiros D", 0xCB);
ScrambledName<sizeof("Tiros E Live")> gScrambled150004 = Scramble("Tiros E Live", 0x96);
ScrambledName<sizeof("Amberlin")> gScrambled160000 = Scramble("Amberlin", 0xDD);

// --- Model id to name ------------------------------------------------------

struct NameRow {
    uint32_t modelId;
    const char* plain;   // Null for a scrambled entry.
    uint8_t* scrambled;  // Borrowed static storage; null for a plain entry.
    uint32_t length;     // Bytes of the scrambled entry, key included.
    bool searched;       // Taken part in ModelIdFromName.
};

#define ZT_PLAIN(id, text)         \
    {                              \
        id, text, nullptr, 0, true \
    }
#define ZT_PLAIN_UNSEARCHED(id, text) \
    {                                 \
        id, text, nullptr, 0, false   \
    }
#define ZT_SCRAMBLED(id, name)                            \
    {                                                     \
        id, nullptr, name.bytes, sizeof(name.bytes), true \
    }

// 78 model ids, 77 texts (0x80000 and 0x80001 share one). The order is the
// search order of ModelIdFromName.
NameRow gNameRows[] = {
    ZT_PLAIN(0x0, "Generic Device"),
    ZT_PLAIN(0x100, "Editor Link"),
    ZT_PLAIN_UNSEARCHED(0x200, "Foot Switch"),
    ZT_PLAIN_UNSEARCHED(0x300, "Volume Pedal"),
    ZT_PLAIN(0x400, "Expression Pedal"),
    ZT_PLAIN(0x500, "Remote Control"),
    ZT_PLAIN(0x600, "Control Surface"),
    ZT_PLAIN(0x20000, "Corvane"),
    ZT_PLAIN(0x20001, "Corvane II"),
    ZT_PLAIN(0x30000, "VelkRavo"),
    ZT_PLAIN(0x30001, "VelkRavo Plus"),
    ZT_PLAIN(0x30002, "VelkRavo Live"),
    ZT_PLAIN(0x30003, "VelkRavo Classic"),
    ZT_PLAIN(0x30004, "VelkRavo Bass"),
    ZT_PLAIN(0x30005, "VelkRavo Live XT"),
    ZT_PLAIN(0x30006, "VelkRavo Desk"),
    ZT_PLAIN(0x30007, "VelkRavo Desk XT"),
    ZT_PLAIN(0x30008, "VelkRavo II"),
    ZT_PLAIN(0x30009, "VelkRavo III"),
    ZT_PLAIN(0x3000A, "VelkRavo Floor"),
    ZT_PLAIN(0x3000B, "VelkRavo Bass Desk"),
    ZT_PLAIN(0x40000, "Selvos Amp"),
    ZT_PLAIN(0x50000, "Pellar Amp"),
    ZT_PLAIN(0x60000, "Ravos Amp"),
    ZT_PLAIN(0x70000, "Harlix Guitar"),
    ZT_PLAIN(0x70001, "Harlix Tavren"),
    ZT_PLAIN(0x70002, "Harlix Tavren B"),
    ZT_PLAIN(0x70004, "Harlix Tavren S"),
    ZT_SCRAMBLED(0x70005, gScrambled70005),
    ZT_PLAIN(0x70006, "Harlix Tavren C"),
    ZT_PLAIN_UNSEARCHED(0x80000, "Kivel USB Audio"),
    ZT_PLAIN(0x80001, "Kivel USB Audio"),
    ZT_PLAIN(0x80002, "Kivel Two"),
    ZT_PLAIN(0x80003, "Kivel Four"),
    ZT_PLAIN(0x80004, "Kivel Eight"),
    ZT_PLAIN(0x80005, "Kivel Studio"),
    ZT_PLAIN(0x80006, "Kivel Stage"),
    ZT_PLAIN(0x80007, "Kivel Mobile"),
    ZT_PLAIN(0x80008, "Kivel Mobile Pro"),
    ZT_PLAIN(0x80009, "Kivel Desk"),
    ZT_PLAIN(0x8000A, "Kivel Rack"),
    ZT_PLAIN(0x8000B, "Kivel Rack Pro"),
    ZT_PLAIN(0x8000C, "Kivel Mini"),
    ZT_PLAIN(0x8000D, "Kivel Mini Pro"),
    ZT_PLAIN(0x8000E, "Kivel Duo"),
    ZT_PLAIN(0xC0000, "Marrow Mixer"),
    ZT_PLAIN(0xC0001, "Marrow Mixer 8"),
    ZT_PLAIN(0xC0002, "Marrow Mixer 16"),
    ZT_PLAIN(0xE0000, "Brevan"),
    ZT_PLAIN(0xE0001, "Brevan Solo"),
    ZT_SCRAMBLED(0xE0002, gScrambledE0002),
    ZT_PLAIN(0x100000, "Lutrel Control"),
    ZT_PLAIN(0x110000, "Osric Monitor"),
    ZT_PLAIN(0x110001, "Osric Monitor 5"),
    ZT_PLAIN(0x110002, "Osric Monitor 8"),
    ZT_PLAIN(0x120000, "Fennick Pad 1"),
    ZT_PLAIN(0x120001, "Fennick Pad 2"),
    ZT_PLAIN(0x120002, "Fennick Pad 3"),
    ZT_PLAIN(0x120003, "Fennick Pad 4"),
    ZT_PLAIN(0x120004, "Fennick Pad 5"),
    ZT_PLAIN(0x120005, "Fennick Pad 6"),
    ZT_PLAIN(0x120006, "Fennick Pad 7"),
    ZT_PLAIN(0x120007, "Fennick Pad 8"),
    ZT_PLAIN(0x120008, "Fennick Pad 9"),
    ZT_PLAIN(0x130001, "Dorvel Keys"),
    ZT_SCRAMBLED(0x140000, gScrambled140000),
    ZT_SCRAMBLED(0x140001, gScrambled140001),
    ZT_SCRAMBLED(0x140002, gScrambled140002),
    ZT_SCRAMBLED(0x140003, gScrambled140003),
    ZT_SCRAMBLED(0x140004, gScrambled140004),
    ZT_SCRAMBLED(0x150000, gScrambled150000),
    ZT_SCRAMBLED(0x150001, gScrambled150001),
    ZT_SCRAMBLED(0x150002, gScrambled150002),
    ZT_SCRAMBLED(0x150003, gScrambled150003),
    ZT_SCRAMBLED(0x150004, gScrambled150004),
    ZT_SCRAMBLED(0x160000, gScrambled160000),
    ZT_PLAIN(kZtModelHarlixInterface, "Harlix USB Interface"),
    ZT_PLAIN(kZtModelComputer, "Computer"),
};

#undef ZT_PLAIN
#undef ZT_PLAIN_UNSEARCHED
#undef ZT_SCRAMBLED

// Unscrambles every stored entry once. The first look-up may come from the
// editor's thread and the monitor thread at once; the guard of a local
// static lets exactly one of them rewrite the bytes while the other waits.
void UnscrambleAllOnce()
{
    static const bool done = [] {
        for (NameRow& row : gNameRows) {
            if (row.scrambled)
                UnscrambleName(row.scrambled, row.length);
        }
        return true;
    }();
    (void)done;
}

const char* RowText(const NameRow& row)
{
    return row.scrambled ? reinterpret_cast<const char*>(row.scrambled) : row.plain;
}

}  // namespace

uint32_t ModelIdFromPID(uint16_t productId)
{
    if (productId == kZtPidHarlixInterface)
        return kZtModelHarlixGuitar;
    return LookUpPid(productId);
}

uint32_t GetProductCodeFromPID(uint16_t productId)
{
    if (productId == kZtPidHarlixInterface)
        return kZtModelHarlixInterface;
    if (productId == 0x5741)
        return kZtModelNone;
    return LookUpPid(productId);
}

const char* ModelNameFromId(uint32_t modelId)
{
    UnscrambleAllOnce();
    for (const NameRow& row : gNameRows) {
        if (row.modelId == modelId)
            return RowText(row);
    }
    return kZtUnknownModelName;
}

uint32_t ModelIdFromName(const char* name)
{
    if (!name)
        return kZtModelNone;
    UnscrambleAllOnce();
    for (const NameRow& row : gNameRows) {
        if (row.searched && strcmp(RowText(row), name) == 0)
            return row.modelId;
    }
    return kZtModelNone;
}

uint8_t* UnscrambleName(uint8_t* text, uint32_t length)
{
    if (!text || length == 0 || (text[0] & 0x80) == 0)
        return text;
    const uint8_t key = text[length - 1];
    text[length - 1] = 0;
    for (uint32_t i = 0; i + 1 < length; ++i)
        text[i] ^= key;
    for (uint32_t i = 1; i + 1 < length; i += 2)
        text[i] ^= uint8_t(text[i - 1] | 0x80);
    return text;
}

ZtStringEx GetMIDIPortNameForPID(uint16_t productId, int32_t kind)
{
    if (productId == 0x5036 || productId == kZtPidComputer)
        return ZtStringEx("");
    const char* prefix = "";
    if (kind == 0 || kind == 1) {
        if (productId != 0x4750 && productId != kZtPidHarlixInterface)
            prefix = "Zantro ";
    } else if (kind == 2) {
        prefix = "ASIO ";
    }
    ZtStringEx name(prefix);
    name += ModelNameFromId(GetProductCodeFromPID(productId));
    return name;
}

// --- 64-bit platform tests ---------------------------------------------

bool Is64BitBuild()
{
#ifdef _WIN64
    return true;
#else
    return false;
#endif
}

bool Is64BitOS()
{
    if (Is64BitBuild())
        return true;
    // Looked up by name: kernel32 has exported it only since Windows XP
    // SP2, and a library that imported it would not load on older systems.
    typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    const FARPROC found = kernel32 ? GetProcAddress(kernel32, "IsWow64Process") : nullptr;
    if (!found)
        return false;
    // Through void (*)(void), which converts to any function type silently.
    const IsWow64ProcessFn isWow64 = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)(void)>(found));
    BOOL wow64 = FALSE;
    return isWow64(GetCurrentProcess(), &wow64) && wow64;
}

bool IsSupportedOSVersion(int32_t version)
{
    switch (version) {
    case kZtOSNT3:
    case kZtOSNT4:
        return true;
    default:
        return version >= int32_t(kZtOS2000) && version <= int32_t(kZtOSNewer);
    }
}

bool Is64BitPlatform(uint32_t* kind)
{
    uint32_t result = kZtPlatformUnsupported;
    bool is64 = false;
    if (IsSupportedOSVersion(int32_t(GetOSVersion()))) {
        is64 = Is64BitOS();
        result = is64 ? (Is64BitBuild() ? kZtPlatform64BitBuild : kZtPlatformWow64) : kZtPlatform32BitOS;
    }
    if (kind)
        *kind = result;
    return is64;
}
