// KitString.cpp (kernel): counted UTF-16 strings.
#include "KitString.h"

namespace kit {

bool OwnedUnicode::Reserve(USHORT maxUnits, POOL_TYPE type)
{
    Reset();
    // Below 0x7FFF units, MaximumLength = maxUnits * 2 fits a USHORT; e.g. 0x7FFE units give
    // 0xFFFC bytes.
    if (maxUnits >= 0x7FFF)
        return false;  // Length counts bytes in a USHORT.
    // One unit beyond MaximumLength is allocated, so the terminating NUL always has room; e.g. 3
    // units allocate 8 bytes with MaximumLength 6.
    const SIZE_T bytes = (SIZE_T(maxUnits) + 1) * sizeof(WCHAR);
    fString.Buffer = static_cast<PWCH>(PoolAlloc(bytes, type, true));
    if (!fString.Buffer)
        return false;
    fString.Length = 0;
    fString.MaximumLength = USHORT(maxUnits * sizeof(WCHAR));
    return true;
}

void OwnedUnicode::Reset()
{
    PoolFree(fString.Buffer);
    fString.Buffer = nullptr;
    fString.Length = fString.MaximumLength = 0;
}

bool OwnedUnicode::AppendUnit(WCHAR unit)
{
    // Reserve must have run first; appending stops at MaximumLength and keeps the units already
    // written.
    if (!fString.Buffer || fString.Length + sizeof(WCHAR) > fString.MaximumLength)
        return false;
    fString.Buffer[fString.Length / sizeof(WCHAR)] = unit;
    fString.Length = USHORT(fString.Length + sizeof(WCHAR));
    fString.Buffer[fString.Length / sizeof(WCHAR)] = 0;  // Reserve left room.
    return true;
}

bool OwnedUnicode::Append(const UNICODE_STRING& s)
{
    // Length counts bytes, so a 10-byte string appends 5 units.
    const USHORT units = USHORT(s.Length / sizeof(WCHAR));
    for (USHORT i = 0; i < units; ++i)
        if (!AppendUnit(s.Buffer[i]))
            return false;
    return true;
}

bool OwnedUnicode::AppendAscii(const char* text)
{
    for (; text && *text; ++text)
        if (!AppendUnit(WCHAR(UCHAR(*text))))
            return false;
    return true;
}

bool OwnedUnicode::AppendDecimal(ULONG value)
{
    char digits[11];
    int n = 0;
    do {
        // Digits come out lowest first and are appended in reverse: 407 yields '7', '0', '4' and
        // appends "407"; the do-while still gives 0 one digit.
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        if (!AppendUnit(WCHAR(digits[--n])))
            return false;
    return true;
}

}  // namespace kit
