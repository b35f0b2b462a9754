// ntstrsafe.h (host only): bounded string routines for kernel code. Each
// always NUL-terminates within the destination; truncation returns
// STATUS_BUFFER_OVERFLOW with the truncated text, a zero-size destination
// STATUS_INVALID_PARAMETER.
//
// The W printf family understands %d %i %u %x %X %c %s %ls %ws %S %%, with
// width, '0' flag and the l/ll/I64/z size prefixes; %s and %ws take a wide
// (WCHAR) string, %S and %hs a narrow one, as the W family does on Windows.
#pragma once

#include "wdm.h"

ZTK_EXTERN_C_BEGIN

#define NTSTRSAFE_MAX_CCH 2147483647

NTSYSAPI NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, ...);
NTSYSAPI NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...);
NTSYSAPI NTSTATUS RtlStringCbVPrintfW(PWSTR dest, size_t cbDest, PCWSTR format, va_list args);
NTSYSAPI NTSTATUS RtlStringCbPrintfA(PSTR dest, size_t cbDest, PCSTR format, ...) __attribute__((format(printf, 3, 4)));
NTSYSAPI NTSTATUS RtlStringCbCopyW(PWSTR dest, size_t cbDest, PCWSTR src);
NTSYSAPI NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t cchDest, PCWSTR src);
NTSYSAPI NTSTATUS RtlStringCbCopyA(PSTR dest, size_t cbDest, PCSTR src);
NTSYSAPI NTSTATUS RtlStringCbCatW(PWSTR dest, size_t cbDest, PCWSTR src);
NTSYSAPI NTSTATUS RtlStringCbLengthW(PCWSTR psz, size_t cbMax, size_t* pcbLength);
NTSYSAPI NTSTATUS RtlStringCchLengthW(PCWSTR psz, size_t cchMax, size_t* pcchLength);
NTSYSAPI NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING dest, PCWSTR format, ...);

ZTK_EXTERN_C_END
