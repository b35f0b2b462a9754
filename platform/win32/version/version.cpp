// version.cpp (host only): version.dll's file-version calls, answered from
// the simulated machine's per-module table (Machine::SetModuleVersionInfo)
// instead of resources inside the file.
//
// Host only, for all calls: the block GetFileVersionInfo fills has this
// layer's own layout (a header, the VS_FIXEDFILEINFO, the translation
// array, then each string in UTF-16 and in the ANSI code page); callers
// reach it only through VerQueryValue, as Windows documents, so they see
// Windows' answers.
#include "../kernel32/kernel32_private.h"

#include <ztmachine/Machine.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t kBlockMagic = 0x49565A5A;  // "ZZVI"

struct BlockHeader {
    uint32_t magic;
    uint32_t size;          // Bytes of the whole block.
    uint32_t translations;  // DWORD entries: language low word, code page high word.
    uint32_t translationOffset;
    uint32_t strings;  // StringEntry records.
    uint32_t stringOffset;
    VS_FIXEDFILEINFO fixed;
};

struct StringEntry {
    uint32_t keyOffset;    // UTF-16 "block\\name", lower-case ASCII, terminated.
    uint32_t valueOffset;  // UTF-16, terminated.
    uint32_t valueUnits;   // Including the terminator.
    uint32_t ansiOffset;   // ANSI code page, terminated.
    uint32_t ansiBytes;    // Including the terminator.
};

std::u16string LowerAscii(std::u16string s)
{
    for (char16_t& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    }
    return s;
}

// "040904b0" as the DWORD of a translation entry.
bool ParseBlockName(const std::string& block, uint32_t* entry)
{
    if (block.size() != 8)
        return false;
    uint32_t v = 0;
    for (char c : block) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0)
            return false;
        v = (v << 4) | uint32_t(d);
    }
    *entry = (v >> 16) | ((v & 0xFFFF) << 16);
    return true;
}

std::vector<uint8_t> BuildBlock(const ztm::ModuleVersionInfo& info)
{
    std::vector<uint32_t> translations;
    for (const ztm::VersionString& s : info.strings) {
        uint32_t entry;
        if (!ParseBlockName(s.block, &entry))
            continue;
        bool seen = false;
        for (uint32_t t : translations)
            seen = seen || t == entry;
        if (!seen)
            translations.push_back(entry);
    }
    std::vector<uint8_t> block(sizeof(BlockHeader));
    auto append = [&block](const void* data, size_t bytes) {
        while (block.size() % 4)
            block.push_back(0);
        const uint32_t at = uint32_t(block.size());
        block.insert(block.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        return at;
    };
    BlockHeader header = {};
    header.magic = kBlockMagic;
    header.translations = uint32_t(translations.size());
    header.translationOffset = append(translations.data(), translations.size() * sizeof(uint32_t));
    std::vector<StringEntry> entries(info.strings.size());
    header.strings = uint32_t(entries.size());
    for (size_t i = 0; i < info.strings.size(); ++i) {
        const ztm::VersionString& s = info.strings[i];
        const std::u16string key = LowerAscii(ztw::ToUtf16(s.block + "\\" + s.name));
        const std::u16string value = ztw::ToUtf16(s.value);
        const std::string ansi = ztw::Utf16ToAnsi(value);
        entries[i].keyOffset = append(key.c_str(), (key.size() + 1) * 2);
        entries[i].valueOffset = append(value.c_str(), (value.size() + 1) * 2);
        entries[i].valueUnits = uint32_t(value.size() + 1);
        entries[i].ansiOffset = append(ansi.c_str(), ansi.size() + 1);
        entries[i].ansiBytes = uint32_t(ansi.size() + 1);
    }
    header.stringOffset = append(entries.data(), entries.size() * sizeof(StringEntry));
    while (block.size() % 4)
        block.push_back(0);
    header.size = uint32_t(block.size());
    VS_FIXEDFILEINFO& f = header.fixed;
    f.dwSignature = VS_FFI_SIGNATURE;
    f.dwStrucVersion = VS_FFI_STRUCVERSION;
    f.dwFileVersionMS = info.fileVersionMS;
    f.dwFileVersionLS = info.fileVersionLS;
    f.dwProductVersionMS = info.productVersionMS;
    f.dwProductVersionLS = info.productVersionLS;
    f.dwFileFlagsMask = info.fileFlagsMask;
    f.dwFileFlags = info.fileFlags;
    f.dwFileOS = info.fileOS;
    f.dwFileType = info.fileType;
    f.dwFileSubtype = info.fileSubtype;
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

// The version block of path, or false with the last error set.
bool LoadBlock(const std::string& path, std::vector<uint8_t>* block)
{
    ztm::ModuleVersionInfo info;
    if (ztm::Machine::Get().GetModuleVersionInfo(path, &info)) {
        *block = BuildBlock(info);
        return true;
    }
    struct stat st;
    SetLastError(stat(path.c_str(), &st) == 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return false;
}

DWORD SizeImpl(const std::string& path, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<uint8_t> block;
    if (!LoadBlock(path, &block))
        return 0;
    return DWORD(block.size());
}

BOOL InfoImpl(const std::string& path, DWORD dwLen, LPVOID lpData)
{
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    if (!LoadBlock(path, &block))
        return FALSE;
    if (dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

// Splits a query path at backslashes, skipping empty parts.
std::vector<std::u16string> SplitQuery(const std::u16string& query)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : query) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(LowerAscii(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(LowerAscii(part));
    return parts;
}

BOOL QueryImpl(LPCVOID pBlock, const std::u16string& query, LPVOID* lplpBuffer, PUINT puLen, bool ansi)
{
    if (!pBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* base = static_cast<const uint8_t*>(pBlock);
    BlockHeader header;
    std::memcpy(&header, base, sizeof header);
    if (header.magic != kBlockMagic) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<std::u16string> parts = SplitQuery(query);
    UINT length = 0;
    const void* found = nullptr;
    if (parts.empty()) {
        found = base + offsetof(BlockHeader, fixed);
        length = sizeof(VS_FIXEDFILEINFO);
    } else if (parts.size() == 2 && parts[0] == u"varfileinfo" && parts[1] == u"translation" && header.translations) {
        found = base + header.translationOffset;
        length = header.translations * sizeof(uint32_t);
    } else if (parts.size() == 3 && parts[0] == u"stringfileinfo") {
        const std::u16string key = parts[1] + u"\\" + parts[2];
        for (uint32_t i = 0; i < header.strings && !found; ++i) {
            StringEntry e;
            std::memcpy(&e, base + header.stringOffset + i * sizeof(StringEntry), sizeof e);
            if (key == reinterpret_cast<const char16_t*>(base + e.keyOffset)) {
                found = base + (ansi ? e.ansiOffset : e.valueOffset);
                length = ansi ? e.ansiBytes : e.valueUnits;
            }
        }
    }
    if (!found) {
        *lplpBuffer = nullptr;
        if (puLen)
            *puLen = 0;
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *lplpBuffer = const_cast<void*>(found);
    if (puLen)
        *puLen = length;
    return TRUE;
}

}  // namespace

// GetFileVersionInfoSizeA (version)
// Bytes GetFileVersionInfoA needs for the file's version information;
// *lpdwHandle (when given) is set to 0. Fails with 0 and
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file without version information,
// ERROR_FILE_NOT_FOUND for a file that does not exist.
// Host only: the information is the machine's entry for the path exactly
// as given (case-sensitive POSIX paths); an entry counts even when no file
// is at that path.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    return SizeImpl(ztw::AnsiToUtf8(lptstrFilename), lpdwHandle);
}

// GetFileVersionInfoSizeW (version)
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    return SizeImpl(ztw::ToUtf8(lptstrFilename), lpdwHandle);
}

// GetFileVersionInfoA (version)
// Copies the file's version information into lpData (dwLen bytes); the
// handle is ignored, as on Windows. Fails with FALSE and the errors of
// GetFileVersionInfoSizeA, or ERROR_INVALID_PARAMETER for a null lpData.
// Host only: a dwLen below the size fails with ERROR_INSUFFICIENT_BUFFER
// and copies nothing (Windows copies a truncated block).
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
    (void)dwHandle;
    return InfoImpl(ztw::AnsiToUtf8(lptstrFilename), dwLen, lpData);
}

// GetFileVersionInfoW (version)
BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
    (void)dwHandle;
    return InfoImpl(ztw::ToUtf8(lptstrFilename), dwLen, lpData);
}

// VerQueryValueA (version)
// Points *lplpBuffer into pBlock at the value named by lpSubBlock: "\" the
// VS_FIXEDFILEINFO (*puLen its size), "\VarFileInfo\Translation" the
// language/code-page DWORDs (*puLen bytes), "\StringFileInfo\<block>\<name>"
// a string (*puLen characters including the terminator; the A form
// converts it to the ANSI code page). Names compare without regard to
// case. FALSE, with *lplpBuffer null and *puLen 0, when absent.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    return QueryImpl(pBlock, ztw::ToUtf16(ztw::AnsiToUtf8(lpSubBlock)), lplpBuffer, puLen, true);
}

// VerQueryValueW (version)
BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    const std::u16string query = lpSubBlock ? std::u16string(lpSubBlock) : std::u16string();
    return QueryImpl(pBlock, query, lplpBuffer, puLen, false);
}
