// Assertion report, call-stack capture and pointer checks (core library,
// Win32 caller; user mode, both builds).
//
// The report is composed in wide text in one buffer sized for its worst
// case, so no part is ever cut beyond the field limits below.

#include "ztassert.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zttrace.h"
#include "ztutf8helpers.h"

namespace {

ZtUINT32 gAssertMode = kZtAssertModeBox;
ZtAssertExitHook gExitHook = nullptr;

// Call-stack lines in a report and TraceCallStack, and the units kept of
// each module path (nameLen - 1).
const ZtUINT32 kStackEntries = 5;
const ZtUINT32 kStackNameLen = 256;
// Widest module path GetModuleFileName gives here.
const ZtUINT32 kPathUnits = MAX_PATH;
// Most hex digits of an address: 8 on 32-bit Windows, 16 on the host.
const size_t kAddressDigits = 2 * sizeof(uintptr_t);

// Field limits of the report, in units.
const size_t kExeMax = 128;
const size_t kCondMax = 128;
const size_t kFileMax = 128;
const size_t kLineMax = 32;
const size_t kWin32Max = 79;
// The system's message text is read into 128 units (127 and a terminator).
const DWORD kMessageUnits = 128;

constexpr char kTitleLabel[] = "**WARNING**: Assertion failed in: ";
constexpr char kCondLabel[] = "\n  Cond:  ";
constexpr char kFileLabel[] = "\n  File:  ";
constexpr char kLineLabel[] = "\n  Line:  ";
constexpr char kWin32Label[] = "\n  Win32:  ";
constexpr char kDescLabel[] = "\nDescriptions:\n";
constexpr char kStackLabel[] = "\nAssertion Call Stack:\n";

constexpr size_t Len(const char* s)
{
    return *s ? 1 + Len(s + 1) : 0;
}

// One call-stack line at most: lead (" " or "\t"), path, ":0x", digits, "\n".
constexpr size_t kStackLineMax = 1 + (kStackNameLen - 1) + 3 + kAddressDigits + 1;

// Units of a report besides its description, terminator included. Larger
// than the 1434 units a report of 32-bit Windows was once given: five
// long module paths need more, and a report must never run past its buffer.
constexpr size_t kReportFixed = Len(kTitleLabel) + kExeMax + Len(kCondLabel) + kCondMax + Len(kFileLabel) + kFileMax +
                                Len(kLineLabel) + kLineMax + Len(kWin32Label) + kWin32Max + Len(kDescLabel) +
                                Len(kStackLabel) + kStackEntries * kStackLineMax + 1 + 1;

const ZtWCHAR kBoxTitle[] = u"Assertion Failed!";

// Appends to a wide buffer of fixed capacity; never writes past it and
// keeps the text terminated.
class WideText {
public:
    WideText(ZtWCHAR* buffer, size_t capacity) : fBuffer(buffer), fCapacity(capacity)
    {
        if (fCapacity)
            fBuffer[0] = 0;
    }

    // Up to maxUnits units of text (all when maxUnits is 0).
    void Add(const ZtWCHAR* text, size_t maxUnits = 0)
    {
        if (!text)
            return;
        for (size_t i = 0; text[i] && (maxUnits == 0 || i < maxUnits); ++i)
            Put(text[i]);
    }

    void AddAscii(const char* text)
    {
        for (; *text; ++text)
            Put(ZtWCHAR(static_cast<unsigned char>(*text)));
    }

    void AddAddress(uintptr_t address)
    {
        char digits[2 * sizeof(uintptr_t) + 4];
        snprintf(digits, sizeof(digits), ":0x%08llX", static_cast<unsigned long long>(address));
        AddAscii(digits);
    }

    const ZtWCHAR* Text() const { return fBuffer; }

private:
    void Put(ZtWCHAR unit)
    {
        if (fLength + 1 < fCapacity) {
            fBuffer[fLength++] = unit;
            fBuffer[fLength] = 0;
        }
    }

    ZtWCHAR* fBuffer;  // Borrowed; outlives this.
    size_t fCapacity;
    size_t fLength = 0;
};

// UTF-8 to a new wide text; null for a null or empty text (a text without
// characters stays absent) or when memory runs out. Caller frees.
ZtWCHAR* ToWide(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t bytes = strlen(text);
    ZtWCHAR* wide = static_cast<ZtWCHAR*>(malloc((bytes + 1) * sizeof(ZtWCHAR)));
    if (wide && UTF8ToUTF16(text, wide, ZtUINT32(bytes + 1)) == 0) {
        free(wide);
        wide = nullptr;
    }
    return wide;
}

// The path of the module holding address into name (nameLen units), cut
// to "..." and its tail when too long; empty when it cannot be had.
void ModuleNameOf(uintptr_t address, ZtWCHAR* name, ZtUINT32 nameLen)
{
    name[0] = 0;
    // The module whose image holds the address (as the allocation base of
    // its memory region names it).
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        !module)
        return;
    WCHAR path[kPathUnits];
    const DWORD length = GetModuleFileNameW(module, path, kPathUnits);
    if (length == 0 || length >= kPathUnits)
        return;
    const ZtWCHAR* p = reinterpret_cast<const ZtWCHAR*>(path);
    if (length <= nameLen - 1) {
        memcpy(name, p, (length + 1) * sizeof(ZtWCHAR));
    } else if (nameLen >= 4) {
        name[0] = name[1] = name[2] = u'.';
        memcpy(name + 3, p + length - (nameLen - 4), (nameLen - 4) * sizeof(ZtWCHAR));
        name[nameLen - 1] = 0;
    } else {
        memcpy(name, p, (nameLen - 1) * sizeof(ZtWCHAR));
        name[nameLen - 1] = 0;
    }
}

// Exit hook, then the end at once. Whatever the hook throws is dropped.
[[noreturn]] void EndProcess()
{
    if (gExitHook) {
        try {
            gExitHook();
        } catch (...) {
        }
    }
    ExitProcess(static_cast<UINT>(-1));
}

// "0x<pointer>" and size as a pointer check's condition.
void ReportBadPointer(const char* what, const void* pointer, const ZtUINT32* size, const char* file, int line,
                      const char* description)
{
    char condition[96];
    const unsigned long long value = static_cast<unsigned long long>(uintptr_t(pointer));
    if (size)
        snprintf(condition, sizeof(condition), "Bad %s Pointer found! 0x%llX (%u bytes)", what, value, unsigned(*size));
    else
        snprintf(condition, sizeof(condition), "Bad %s Pointer found! 0x%llX", what, value);
    ReportAssertion(condition, file, line, description);
}

}  // namespace

ZtUINT32 SetAssertMode(ZtUINT32 mode)
{
    gAssertMode = mode;
    return mode;
}

ZtAssertExitHook SetAssertExitHook(ZtAssertExitHook hook)
{
    gExitHook = hook;
    return hook;
}

// Not inlined: the frame count below assumes this is a real frame.
__attribute__((noinline)) void CaptureCallStack(ZtUINT32 frame, uintptr_t* addresses, ZtWCHAR* names, ZtUINT32 n,
                                                ZtUINT32 nameLen)
{
    if (n == 0)
        return;
    if (addresses)
        memset(addresses, 0, n * sizeof(uintptr_t));
    if (names && nameLen) {
        for (ZtUINT32 i = 0; i < n; ++i)
            names[size_t(i) * nameLen] = 0;
    }

    // The system's walk instead of a frame-pointer walk: optimised code
    // (ours and the runtime's) does not keep frame pointers. Skipped: this
    // function's own entry and its caller's.
    PVOID frames[64];
    const ZtUINT32 wanted = n < 64 ? n : 64;
    const ZtUINT32 got = RtlCaptureStackBackTrace(frame + 2, wanted, frames, nullptr);
    for (ZtUINT32 i = 0; i < got; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        if (!address)
            break;
        if (addresses)
            addresses[i] = address;
        if (names && nameLen)
            ModuleNameOf(address, names + size_t(i) * nameLen, nameLen);
    }
}

__attribute__((noinline)) void ReportAssertion(const char* condition, const char* file, int line,
                                               const char* description)
{
    // First: every call below may change it, and the caller may still read it.
    const DWORD savedError = GetLastError();

    uintptr_t addresses[kStackEntries];
    ZtWCHAR names[kStackEntries][kStackNameLen];
    CaptureCallStack(0, addresses, &names[0][0], kStackEntries, kStackNameLen);

    ZtWCHAR* desc = ToWide(description);
    ZtWCHAR* cond = ToWide(condition);
    ZtWCHAR* path = ToWide(file);
    size_t descUnits = 0;
    while (desc && desc[descUnits])
        ++descUnits;

    const size_t capacity = descUnits + kReportFixed;
    ZtWCHAR* report = static_cast<ZtWCHAR*>(malloc(capacity * sizeof(ZtWCHAR)));
    if (report) {
        WCHAR exePath[kPathUnits];
        const DWORD exeLength = GetModuleFileNameW(nullptr, exePath, kPathUnits);
        if (exeLength == 0 || exeLength >= kPathUnits)
            exePath[0] = 0;
        WCHAR message[kMessageUnits];
        if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, savedError,
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, kMessageUnits, nullptr))
            message[0] = 0;

        char lineText[kLineMax + 1];
        snprintf(lineText, sizeof(lineText), "%d", line);

        WideText out(report, capacity);
        out.AddAscii(kTitleLabel);
        out.Add(reinterpret_cast<const ZtWCHAR*>(exePath), kExeMax);
        out.AddAscii(kCondLabel);
        out.Add(cond, kCondMax);
        out.AddAscii(kFileLabel);
        out.Add(path, kFileMax);
        out.AddAscii(kLineLabel);
        out.AddAscii(lineText);
        out.AddAscii(kWin32Label);
        out.Add(reinterpret_cast<const ZtWCHAR*>(message), kWin32Max);
        out.AddAscii(kDescLabel);
        out.Add(desc);
        out.AddAscii(kStackLabel);
        for (ZtUINT32 i = 0; i < kStackEntries; ++i) {
            out.AddAscii(" ");
            out.Add(names[i]);
            out.AddAddress(addresses[i]);
            out.AddAscii("\n");
        }
        out.AddAscii("\n");

        TraceW(report, kZtTraceError);

        const LPCWSTR text = reinterpret_cast<LPCWSTR>(report);
        const LPCWSTR title = reinterpret_cast<LPCWSTR>(kBoxTitle);
        if (gAssertMode == kZtAssertModeBox) {
            const int answer = MessageBoxW(GetActiveWindow(), text, title, MB_ABORTRETRYIGNORE | MB_ICONERROR);
            if (answer == IDABORT)
                EndProcess();
            if (answer == IDRETRY && IsDebuggerPresent())
                DebugBreak();
        } else if (gAssertMode == kZtAssertModeOkThenExit) {
            MessageBoxW(GetActiveWindow(), text, title, MB_OK | MB_ICONERROR);
            EndProcess();
        } else if (gAssertMode == kZtAssertModeExit) {
            EndProcess();
        }
        free(report);
    } else if (gAssertMode == kZtAssertModeOkThenExit || gAssertMode == kZtAssertModeExit) {
        // No memory for the text: the modes that end the process still do.
        EndProcess();
    }

    free(path);
    free(cond);
    free(desc);
    SetLastError(savedError);
}

__attribute__((noinline)) void TraceCallStack(const char* title, ZtUINT32 level)
{
    uintptr_t addresses[kStackEntries];
    ZtWCHAR names[kStackEntries][kStackNameLen];
    CaptureCallStack(0, addresses, &names[0][0], kStackEntries, kStackNameLen);

    ZtWCHAR* wideTitle = ToWide(title);
    size_t titleUnits = 0;
    while (wideTitle && wideTitle[titleUnits])
        ++titleUnits;
    // Sized for five long module paths (a fixed 420 units would not hold
    // them), so no line is cut.
    const size_t capacity = titleUnits + Len("Callstack:\n") + kStackEntries * kStackLineMax + 1;
    ZtWCHAR* text = static_cast<ZtWCHAR*>(malloc(capacity * sizeof(ZtWCHAR)));
    if (text) {
        WideText out(text, capacity);
        out.Add(wideTitle);
        out.AddAscii("Callstack:\n");
        for (ZtUINT32 i = 0; i < kStackEntries; ++i) {
            out.AddAscii("\t");
            out.Add(names[i]);
            out.AddAddress(addresses[i]);
            out.AddAscii("\n");
        }
        TraceW(text, level);
        free(text);
    }
    free(wideTitle);
}

bool CheckReadPtr(const void* pointer, ZtUINT32 size, const char* file, int line, const char* description)
{
    if (!IsBadReadPtr(pointer, size))
        return true;
    ReportBadPointer("Read", pointer, &size, file, line, description);
    return false;
}

bool CheckWritePtr(void* pointer, ZtUINT32 size, const char* file, int line, const char* description)
{
    if (!IsBadWritePtr(pointer, size))
        return true;
    ReportBadPointer("Write", pointer, &size, file, line, description);
    return false;
}

bool CheckReadWritePtr(void* pointer, ZtUINT32 size, const char* file, int line, const char* description)
{
    if (!IsBadReadPtr(pointer, size) && !IsBadWritePtr(pointer, size))
        return true;
    ReportBadPointer("Read/Write", pointer, &size, file, line, description);
    return false;
}

bool CheckCodePtr(const void* pointer, const char* file, int line, const char* description)
{
    // FARPROC is a function pointer type; the cast is how Windows code
    // hands a data address to IsBadCodePtr.
    if (!IsBadCodePtr(reinterpret_cast<FARPROC>(const_cast<void*>(pointer))))
        return true;
    ReportBadPointer("Code", pointer, nullptr, file, line, description);
    return false;
}
