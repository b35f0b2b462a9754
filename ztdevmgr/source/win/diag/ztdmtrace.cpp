// DMTrace, DMTraceAt, DMTraceHexDump and DMLog: the device manager
// library's trace and log (Win32 caller; user mode, both builds).

#include "ztdmtrace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written before a text that starts a line; nothing changes it.
const char kPrefix[] = "ZtDM: ";

// Whether the previous text held a line feed. Interlocked, so threads that
// trace at once race only over where the prefix lands, as designed.
LONG gLineStart = 1;
// Borrowed console handle, or null. Interlocked: set while others trace.
void* gConsole = nullptr;
// The log sink (a ZtDMLogSink) and its context, or null. Interlocked; the
// context is stored before the sink.
void* gSink = nullptr;
void* gSinkContext = nullptr;

void* LoadPointer(void** slot)
{
    return InterlockedCompareExchangePointer(reinterpret_cast<PVOID*>(slot), nullptr, nullptr);
}

void StorePointer(void** slot, void* value)
{
    InterlockedExchangePointer(reinterpret_cast<PVOID*>(slot), value);
}

// Console text attributes: green, red, grey.
WORD ConsoleAttribute(uint32_t level)
{
    switch (level) {
    case kZtDMTraceNote:
        return 2;
    case kZtDMTraceError:
        return 4;
    default:
        return 7;
    }
}

const size_t kLogBytes = 1024;
const char kLogOverflow[] = "vsnprintf buffer overflow!";

// Hex dump layout.
const uint32_t kRowBytes = 16;
const uint32_t kPauseAbove = 512;  // Dumps this long pause after each row,
const DWORD kRowPauseMs = 10;      // so a slow debugger keeps up.
const size_t kMaxTitle = 255;

}  // namespace

void DMTrace(const char* text, uint32_t level)
{
    if (!text || !*text)
        return;
    if (kPrefix[0] && InterlockedCompareExchange(&gLineStart, 0, 0))
        OutputDebugStringA(kPrefix);
    OutputDebugStringA(text);
    InterlockedExchange(&gLineStart, strchr(text, '\n') ? 1 : 0);

    HANDLE console = static_cast<HANDLE>(LoadPointer(&gConsole));
    if (console) {
        SetConsoleTextAttribute(console, ConsoleAttribute(level));
        DWORD written = 0;
        WriteConsoleA(console, text, DWORD(strlen(text)), &written, nullptr);
    }
}

void DMTraceAt(const char* text, uint32_t level, const char* file, int32_t line)
{
    if (!text)
        text = "";
    if (!file)
        file = "";
    // " (", ") : ", at most 11 digits and the terminator fit in 30 bytes.
    const size_t size = strlen(text) + strlen(file) + 30;
    char* buffer = static_cast<char*>(malloc(size));
    if (!buffer)
        return;
    snprintf(buffer, size, "%s (%d) : %s", file, int(line), text);
    DMTrace(buffer, level);
    free(buffer);
}

void DMTraceHexDump(const char* title, const void* data, uint32_t length)
{
    char line[96];
    snprintf(line, sizeof(line), "(%016llX) ", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
    DMTrace(line, kZtDMTracePlain);
    if (title && strlen(title) < kMaxTitle) {
        DMTrace(title, kZtDMTracePlain);
        DMTrace("\n", kZtDMTracePlain);
    } else {
        DMTrace("Buffer dump:\n", kZtDMTracePlain);
    }
    if (!data) {
        DMTrace("<null>\n", kZtDMTracePlain);
        return;
    }

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t row = 0; row < length; row += kRowBytes) {
        const uint32_t count = length - row < kRowBytes ? length - row : kRowBytes;
        size_t at = size_t(snprintf(line, sizeof(line), "%04x: ", unsigned(row)));
        for (uint32_t i = 0; i < count; ++i)
            at += size_t(snprintf(line + at, sizeof(line) - at, "%02X ", unsigned(bytes[row + i])));
        for (uint32_t i = count; i < kRowBytes; ++i)
            at += size_t(snprintf(line + at, sizeof(line) - at, "   "));
        line[at++] = ' ';
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t b = bytes[row + i];
            line[at++] = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
        }
        line[at++] = '\n';
        line[at] = 0;
        DMTrace(line, kZtDMTracePlain);
        if (count == kRowBytes && length > kPauseAbove)
            Sleep(kRowPauseMs);
    }
}

void* SetDMConsoleHandle(void* console)
{
    StorePointer(&gConsole, console);
    return console;
}

void SetDMLogSink(ZtDMLogSink sink, void* context)
{
    StorePointer(&gSinkContext, context);
    StorePointer(&gSink, reinterpret_cast<void*>(sink));
}

void DMLog(int32_t level, const char* format, ...)
{
    const ZtDMLogSink sink = reinterpret_cast<ZtDMLogSink>(LoadPointer(&gSink));
    if (!sink)
        return;
    char buffer[kLogBytes];
    int written = -1;
    if (format) {
        va_list args;
        va_start(args, format);
        written = vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
    }
    if (written < 0 || size_t(written) >= sizeof(buffer))
        memcpy(buffer, kLogOverflow, sizeof(kLogOverflow));
    buffer[sizeof(buffer) - 1] = 0;
    sink(buffer, level, LoadPointer(&gSinkContext));
}
