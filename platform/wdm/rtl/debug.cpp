// debug.cpp (host only): DbgPrint into the machine's debug output, ASSERT
// and bug checks, and the kernel's violation record that tests read.
#include "../wdm_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ztmachine/Machine.h"

namespace ztk {
namespace {

struct Violations {
    std::mutex lock;
    std::vector<std::string> messages;
};

Violations& TheViolations()
{
    static auto* v = new Violations;
    return *v;
}

std::string Format(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], size_t(n) + 1, format, args);
    return text;
}

}  // namespace

void DebugOut(const std::string& text)
{
    ztm::Machine::Get().AppendDebugOutput(text);
}

void Violation(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    {
        Violations& v = TheViolations();
        std::lock_guard<std::mutex> hold(v.lock);
        v.messages.push_back(text);
    }
    DebugOut("*** KERNEL VIOLATION: " + text + "\n");
    fprintf(stderr, "*** KERNEL VIOLATION: %s\n", text.c_str());
}

uint32_t ViolationCount()
{
    Violations& v = TheViolations();
    std::lock_guard<std::mutex> hold(v.lock);
    return uint32_t(v.messages.size());
}

std::vector<std::string> ViolationList()
{
    Violations& v = TheViolations();
    std::lock_guard<std::mutex> hold(v.lock);
    return v.messages;
}

void ClearViolationList()
{
    Violations& v = TheViolations();
    std::lock_guard<std::mutex> hold(v.lock);
    v.messages.clear();
}

}  // namespace ztk

using namespace ztk;

// DbgPrint (ntoskrnl)
// Formats as printf does and appends to the machine's debug output.
// Host only: Windows' %wZ (UNICODE_STRING) and %ws are not understood
// (gcc checks the format as printf's).
ULONG DbgPrint(PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    DebugOut(Format(format, args));
    va_end(args);
    return STATUS_SUCCESS;
}

// DbgPrintEx (ntoskrnl)
// Every component and level is shown (as with all filters enabled).
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...)
{
    (void)componentId;
    (void)level;
    va_list args;
    va_start(args, format);
    DebugOut(Format(format, args));
    va_end(args);
    return STATUS_SUCCESS;
}

ULONG vDbgPrintEx(ULONG componentId, ULONG level, PCSTR format, va_list args)
{
    (void)componentId;
    (void)level;
    DebugOut(Format(format, args));
    return STATUS_SUCCESS;
}

// DbgBreakPoint (ntoskrnl)
// Recorded as a debug break with the machine; execution continues.
void DbgBreakPoint(void)
{
    ztm::Machine::Get().RecordDebugBreak();
}

// RtlAssert (ntoskrnl)
// A failed ASSERT: a violation; the driver continues (as when the
// debugger answers "ignore").
void RtlAssert(PVOID failedAssertion, PVOID fileName, ULONG lineNumber, PCSTR message)
{
    Violation("ASSERT(%s) failed at %s:%u%s%s", static_cast<const char*>(failedAssertion),
              static_cast<const char*>(fileName), unsigned(lineNumber), message ? ": " : "", message ? message : "");
}

// KeBugCheckEx (ntoskrnl)
// Records the bug check and aborts the process, as the machine stops.
void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4)
{
    Violation("KeBugCheckEx(0x%X, %#zx, %#zx, %#zx, %#zx)", unsigned(code), size_t(p1), size_t(p2), size_t(p3),
              size_t(p4));
    abort();
}

// PAGED_CODE's check: pageable code runs at most at APC_LEVEL.
void ZtkCheckPagedCode(PCSTR file, ULONG line)
{
    if (ThreadIrql() > APC_LEVEL)
        Violation("pageable code at IRQL %u (%s:%u)", unsigned(ThreadIrql()), file, unsigned(line));
}
