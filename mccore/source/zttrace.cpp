// Trace output of the core library: the fan-out to sinks, log, debugger
// and console, formatted traces, TraceAt and TraceHexDump (both builds,
// user mode). The Win32 calls live in win32/zttracewin.cpp, the trace log
// in zttracelog.cpp.

#include "zttrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ztarray.h"
#include "ztassert.h"
#include "zttrace_private.h"
#include "ztutf8helpers.h"

namespace {

// Units of the prefix buffer; at most 254 units of text are kept.
const ZtUINT32 kPrefixUnits = 256;
const ZtUINT32 kPrefixKept = 254;

// Hex dump rows and the pause that lets a slow debugger output keep up
// with long dumps.
const ZtUINT32 kDumpRowBytes = 16;
const ZtUINT32 kDumpPauseAbove = 512;
const ZtUINT32 kDumpPauseMs = 10;
const size_t kDumpTitleLimit = 255;

ZtWCHAR gPrefix[kPrefixUnits];
// The previous text held a line feed. Any thread may trace.
zttrace::SharedFlag gLineStart(true);

// Registered sinks in registration order; borrowed, never deleted here.
// Made on first use, so a trace from another library's static constructor
// still finds it, and never destroyed: threads of the library may still
// trace while the process exits, after static destructors have run.
ZtArray<ZtTraceSink*>& Sinks()
{
    static ZtArray<ZtTraceSink*>* const sinks = new ZtArray<ZtTraceSink*>(8, 8);
    return *sinks;
}

bool ContainsLineFeed(const ZtWCHAR* text)
{
    for (; *text; ++text) {
        if (*text == u'\n')
            return true;
    }
    return false;
}

ZtUINT32 WideLength(const ZtWCHAR* text)
{
    ZtUINT32 n = 0;
    while (text[n])
        ++n;
    return n;
}

// Traces text at level 0 (the dump's every line).
void Plain(const char* text)
{
    Trace(text, kZtTracePlain);
}

}  // namespace

void TraceW(const ZtWCHAR* text, ZtUINT32 level)
{
    if (!text || !*text)
        return;

    const bool logged = zttrace::IsLogRegistered();
    ZtArray<ZtTraceSink*>& sinks = Sinks();
    if (logged || sinks.GetCount() > 0) {
        const ZtUINT32 bytes = GetUTF8Length(text) + 1;
        char* utf8 = static_cast<char*>(malloc(bytes));
        if (utf8) {
            UTF16ToUTF8(text, utf8, bytes);
            for (ZtUINT32 i = 0; i < sinks.GetCount(); ++i)
                sinks[i]->Trace(utf8, level);
            if (logged)
                WriteTraceLog(utf8);
            free(utf8);
        }
    }

    if (zttrace::IsDebuggerCopyOn()) {
        // Read and set in one interlocked step: of two texts traced at
        // once, each sees the flag that the other left.
        const bool lineStart = gLineStart.Exchange(ContainsLineFeed(text));
#if defined(_DEBUG)
        if (gPrefix[0] && lineStart)
            zttrace::WriteDebugger(gPrefix);
        zttrace::WriteDebugger(text);
#else
        (void)lineStart;
#endif
        zttrace::WriteToConsole(text, WideLength(text), level);
    }
}

void Trace(const char* text, ZtUINT32 level)
{
    if (!text || !*text)
        return;
    // A UTF-8 text never has more units than bytes. UTF8ToUTF16 stops at an
    // invalid sequence without a report: a report from inside a trace would
    // trace again.
    const size_t bytes = strlen(text);
    ZtWCHAR* wide = static_cast<ZtWCHAR*>(malloc((bytes + 1) * sizeof(ZtWCHAR)));
    if (!wide)
        return;
    UTF8ToUTF16(text, wide, ZtUINT32(bytes + 1));
    TraceW(wide, level);
    free(wide);
}

void Trace(ZtUINT32 level, const char* format, ...)
{
    if (!format)
        return;
    char small[512];
    va_list args;
    va_start(args, format);
    const int needed = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (needed < 0)
        return;
    if (size_t(needed) < sizeof(small)) {
        Trace(small, level);
        return;
    }
    char* big = static_cast<char*>(malloc(size_t(needed) + 1));
    if (!big)
        return;
    va_start(args, format);
    vsnprintf(big, size_t(needed) + 1, format, args);
    va_end(args);
    Trace(big, level);
    free(big);
}

void TraceAt(const char* text, ZtUINT32 level, const char* file, int line)
{
    const char* t = text ? text : "";
    const char* f = file ? file : "";
    // The two texts, "%s (%d) : thread: %u %s" and the widest numbers fit
    // in 94 bytes beside them.
    const size_t size = strlen(t) + strlen(f) + 94;
    char* out = static_cast<char*>(malloc(size));
    if (!out)
        return;
    snprintf(out, size, "%s (%d) : thread: %u %s", f, line, unsigned(zttrace::CurrentThreadId()), t);
    Trace(out, level);
    free(out);
}

void TraceHexDump(const char* title, const void* data, ZtUINT32 length)
{
    char line[96];
    snprintf(line, sizeof(line), "(%016llX) ", static_cast<unsigned long long>(uintptr_t(data)));
    Plain(line);
    if (title && strlen(title) < kDumpTitleLimit) {
        Plain(title);
        Plain("\n");
    } else {
        Plain("Buffer dump:\n");
    }
    if (!data) {
        Plain("<null>\n");
        return;
    }
    // Unreadable memory is reported and not dumped: reading it would fault.
    if (!CheckReadPtr(data, length, nullptr, 0, "TraceHexDump : Bad dump pointer size!\n"))
        return;

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (ZtUINT32 rowStart = 0; rowStart < length; rowStart += kDumpRowBytes) {
        const ZtUINT32 inRow = (length - rowStart < kDumpRowBytes) ? length - rowStart : kDumpRowBytes;
        char* p = line;
        p += snprintf(p, 16, rowStart == 0 ? "0000: " : "%04x: ", unsigned(rowStart));
        for (ZtUINT32 i = 0; i < inRow; ++i)
            p += snprintf(p, 4, "%02X ", unsigned(bytes[rowStart + i]));
        for (ZtUINT32 i = inRow; i < kDumpRowBytes; ++i) {
            memcpy(p, "   ", 3);
            p += 3;
        }
        *p++ = ' ';
        for (ZtUINT32 i = 0; i < inRow; ++i) {
            const unsigned char c = bytes[rowStart + i];
            *p++ = (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
        }
        *p++ = '\n';
        *p = '\0';
        Plain(line);
        if (inRow == kDumpRowBytes && length > kDumpPauseAbove)
            zttrace::Pause(kDumpPauseMs);
    }
}

void AddTraceSink(ZtTraceSink* sink)
{
    if (!sink)
        return;
    ZtArray<ZtTraceSink*>& sinks = Sinks();
    if (sinks.Find(sink) < 0)
        sinks.Append(sink);
}

void RemoveTraceSink(ZtTraceSink* sink)
{
    ZtArray<ZtTraceSink*>& sinks = Sinks();
    const int at = sinks.Find(sink);
    if (at >= 0)
        sinks.RemoveAt(ZtUINT32(at));
}

void SetTracePrefix(const char* prefix)
{
    if (!prefix) {
        gPrefix[0] = 0;
        return;
    }
    UTF8ToUTF16(prefix, gPrefix, kPrefixKept + 1);
}
