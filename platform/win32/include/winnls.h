// winnls.h (host only): kernel32's code-page conversions and language ids
// that product code uses. Implemented in platform/win32/kernel32/codepage.cpp.
#pragma once

#include "windef.h"

// The converters replace CP_ACP and CP_THREAD_ACP with the machine's ANSI code page before any
// check, yet IsValidCodePage answers FALSE for both; CP_OEMCP, CP_MACCP and CP_UTF7 are not
// converted and fail with ERROR_INVALID_PARAMETER.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

typedef WORD LANGID;
// The sublanguage sits in the top six bits and the primary language in the low ten:
// MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) is (0x01 << 10) | 0x09 = 0x0409, the value both
// default-language calls return; PRIMARYLANGID gives back 0x09 and SUBLANGID gives back 0x01.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

ZTW_EXTERN_C_BEGIN

WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar);
WINBASEAPI UINT WINAPI GetACP(void);
WINBASEAPI BOOL WINAPI IsValidCodePage(UINT CodePage);
WINBASEAPI LANGID WINAPI GetSystemDefaultLangID(void);
WINBASEAPI LANGID WINAPI GetUserDefaultLangID(void);

ZTW_EXTERN_C_END
