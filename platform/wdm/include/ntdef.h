// ntdef.h (host only): the kernel's base types, strings and lists, as a
// driver sees them through <wdm.h>.
//
// Widths follow the x64 Windows ABI: LONG and ULONG are 32-bit
// (int32_t/uint32_t, never C `long`, which is 64-bit on LP64 Linux); WCHAR
// is one UTF-16 unit (char16_t); pointers and ULONG_PTR are 64-bit.
// Declarations here are plain C so that a driver may wrap them in
// extern "C" { }.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include <guiddef.h>
#include <ztsharedbase.h>  // TRUE, FALSE, NULL, LARGE_INTEGER

#ifdef __cplusplus
// Under C++ these give the declarations C linkage, so their symbol names are unmangled and match
// what a C driver expects; the BEGIN and END forms must be used in pairs.
#define ZTK_EXTERN_C extern "C"
#define ZTK_EXTERN_C_BEGIN extern "C" {
#define ZTK_EXTERN_C_END }
#else
// In C there is no linkage to change, so ZTK_EXTERN_C is plain extern and the block macros expand
// to nothing.
#define ZTK_EXTERN_C extern
#define ZTK_EXTERN_C_BEGIN
#define ZTK_EXTERN_C_END
#endif

// Exported from platform_wdm (the stand-in for ntoskrnl, hal and usbd).
#define NTKERNELAPI __attribute__((visibility("default")))
// The HAL, system and syscall markers all expand to the same default visibility as NTKERNELAPI, so
// a routine is exported the same way whichever of them its declaration uses.
#define NTHALAPI NTKERNELAPI
#define NTSYSAPI NTKERNELAPI
#define NTSYSCALLAPI NTKERNELAPI
#define DECLSPEC_IMPORT
#define NTAPI
#define FASTCALL
#define STDCALL
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
// FORCEINLINE gives each translation unit its own static copy, so a header function used in
// several files causes no duplicate-symbol error at link time.
#define FORCEINLINE static inline
// POINTER_ALIGNMENT makes a field start on an 8-byte boundary, the pointer size on x64, whatever
// the size of the field before it.
#define DECLSPEC_ALIGN(x) __attribute__((aligned(x)))
#define POINTER_ALIGNMENT DECLSPEC_ALIGN(8)

// Annotations drivers write; they carry no meaning to the compiler here.
#define IN
#define OUT
#define OPTIONAL
#define UNALIGNED
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_
#define _Inout_opt_
// The annotations that take an argument expand to nothing, so their arguments are dropped without
// being compiled or checked.
#define _In_reads_bytes_(x)
#define _Out_writes_bytes_(x)
#define _Out_writes_bytes_opt_(x)
#define _In_reads_bytes_opt_(x)
#define _IRQL_requires_(x)
#define _IRQL_requires_max_(x)
#define _IRQL_raises_(x)
#define _IRQL_saves_
#define _IRQL_restores_
#define _Function_class_(x)
#define _Dispatch_type_(x)
#define _Must_inspect_result_
#define _Use_decl_annotations_
#define _When_(a, b)
#define _Requires_lock_held_(x)
#define _Releases_lock_(x)
#define _Acquires_lock_(x)
#define _Kernel_requires_resource_held_(x)
#define __drv_aliasesMem
#define __drv_allocatesMem(x)
#define __drv_freesMem(x)
#define __drv_maxIRQL(x)
#define __drv_requiresIRQL(x)
#define __drv_dispatchType(x)
#define __drv_completeIrp

#define VOID void
#define CONST const

typedef void* PVOID;
typedef void** PPVOID;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* PCSZ;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef int16_t CSHORT;
typedef SHORT* PSHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef LONGLONG* PLONGLONG;
typedef uint64_t ULONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uint32_t DWORD;
typedef DWORD* PDWORD;
typedef uint16_t WORD;
typedef unsigned char BYTE;
typedef BYTE* PBYTE;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
// SIZE_T is uintptr_t, which is 64-bit on x64, the same width as size_t.
typedef uintptr_t SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef intptr_t SSIZE_T;
// In C, char16_t comes from <uchar.h>, which is included above only when not compiling as C++.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWCH;
// BOOLEAN is one unsigned byte, while BOOL is a full int; the two are not interchangeable in
// structure layouts.
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef int BOOL;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG LOGICAL;
typedef LONG KPRIORITY;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef ULONG_PTR KAFFINITY;
typedef char CCHAR;
typedef ULONG DEVICE_TYPE;
typedef CCHAR KPROCESSOR_MODE;

typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
// The top two bits of a status give its severity: 0 success, 1 information, 2 warning, 3 error.
// NT_SUCCESS tests only the sign, so it is true for the first two: 0x40000000 >> 30 is 1
// (information, non-negative), while 0x80000005 >> 30 is 2 (warning, negative, not a success).
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Counted strings. Length and MaximumLength are in bytes; Buffer need not
// be NUL-terminated.
typedef struct _UNICODE_STRING {
    // Length excludes any terminating NUL and must stay at or below MaximumLength; both are
    // USHORT, so a string holds at most 65535 bytes.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;
typedef const STRING* PCANSI_STRING;

// A UNICODE_STRING initialiser for a u"..." literal.
#define RTL_CONSTANT_STRING(s)                                              \
    {                                                                       \
        (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), (PWSTR)(s) \
    }
// This works only with an array literal, since RTL_CONSTANT_STRING takes sizeof of it: for u"ab"
// sizeof is 6, so Length is 4 and MaximumLength 6, counting the NUL; a pointer would give the
// pointer's size instead.
#define DECLARE_CONST_UNICODE_STRING(name, text) const UNICODE_STRING name = RTL_CONSTANT_STRING(text)
// size counts WCHARs and a name_buffer array is declared beside the string, so size 32 gives
// MaximumLength 64 and Length 0; the buffer's contents are left uninitialised.
#define DECLARE_UNICODE_STRING_SIZE(name, size) \
    WCHAR name##_buffer[size];                  \
    UNICODE_STRING name = {0, (USHORT)((size) * sizeof(WCHAR)), name##_buffer}

// The list is circular: an empty head points to itself in both directions, and entries are
// embedded in their owners and recovered with CONTAINING_RECORD.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Subtracts the field's offset from the field's address: a field at offset 16 found at 0x1010
// gives a record at 0x1000. The address must really be that field inside an object of that type.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// Works only on true arrays; given a pointer it divides the pointer's size by the element size and
// compiles without error.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)
#define ARGUMENT_PRESENT(p) ((p) != NULL)
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// A false expression makes the array size -1, which stops the compile; a true one declares an
// unused one-byte array type.
#define C_ASSERT(e) typedef char __C_ASSERT__##__LINE__[(e) ? 1 : -1] __attribute__((unused))
// alignment must be a power of two for the mask to work: length 13 with alignment 8 gives (13 + 7)
// & ~7 = 16, and 16 stays 16.
#define ALIGN_UP_BY(length, alignment) (((ULONG_PTR)(length) + (alignment)-1) & ~((ULONG_PTR)(alignment)-1))

#define MAXUCHAR 0xff
#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffffu
#define MAXLONG 0x7fffffff
#define MAXLONGLONG 0x7fffffffffffffffLL

// Object attributes for ZwOpenKey and friends.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002
#define OBJ_PERMANENT 0x00000010
#define OBJ_EXCLUSIVE 0x00000020
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_OPENIF 0x00000080
#define OBJ_KERNEL_HANDLE 0x00000200

// Wrapped in do/while (0) so the macro acts as one statement after an if. The name pointer is
// stored, not copied, so the UNICODE_STRING must outlive every use of the attributes.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)
