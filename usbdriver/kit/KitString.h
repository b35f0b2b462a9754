// KitString.h (kernel): counted UTF-16 strings built in pool.
//
// Kernel names are UNICODE_STRINGs. The kit builds them from ASCII text
// unit by unit, because a wide literal's unit type differs between the
// compilers this code is built with.
#pragma once

#include "KitPool.h"

namespace kit {

// A UNICODE_STRING whose buffer it owns. Threads: one owner.
class OwnedUnicode {
public:
    OwnedUnicode()
    {
        fString.Length = fString.MaximumLength = 0;
        fString.Buffer = nullptr;
    }
    ~OwnedUnicode() { Reset(); }
    OwnedUnicode(const OwnedUnicode&) = delete;
    OwnedUnicode& operator=(const OwnedUnicode&) = delete;

    // Room for maxUnits units plus a terminating NUL, empty. IRQL: PASSIVE_LEVEL
    // for PagedPool.
    bool Reserve(USHORT maxUnits, POOL_TYPE type = NonPagedPoolType());
    // Appends what fits; false when something was cut.
    bool Append(const UNICODE_STRING& s);
    bool AppendAscii(const char* text);
    bool AppendDecimal(ULONG value);
    // Frees the buffer.
    void Reset();

    UNICODE_STRING* Get() { return &fString; }
    bool IsEmpty() const { return fString.Buffer == nullptr; }

private:
    bool AppendUnit(WCHAR unit);
    UNICODE_STRING fString;  // Buffer owned; NUL-terminated after each append.
};

}  // namespace kit
