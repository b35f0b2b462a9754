// ddeml.h (host only): the DDE management library's client calls (user32).
// Implemented in platform/win32/user32/dde.cpp.
#pragma once

#include "windows.h"

// A distinct handle type, so an HCONV, an HSZ and an HDDEDATA cannot be passed in each other's
// place without a cast.
DECLARE_HANDLE(HCONV);
DECLARE_HANDLE(HSZ);
DECLARE_HANDLE(HDDEDATA);

// The callback given to DdeInitializeW; wType carries the transaction type and the two ULONG_PTR
// words carry data specific to that type.
typedef HDDEDATA(CALLBACK* PFNCALLBACK)(UINT wType, UINT wFmt, HCONV hConv, HSZ hsz1, HSZ hsz2, HDDEDATA hData,
                                        ULONG_PTR dwData1, ULONG_PTR dwData2);

// Only declared, never defined here, so callers can hold and pass a PCONVCONTEXT to DdeConnect but
// cannot build one.
typedef struct tagCONVCONTEXT CONVCONTEXT, *PCONVCONTEXT;

// DdeInitialize flags.
#define APPCMD_CLIENTONLY 0x00000010L
// Code pages of string handles.
#define CP_WINANSI 1004
#define CP_WINUNICODE 1200
// Transaction types.
#define XCLASS_FLAGS 0x4000
#define XTYPF_NOBLOCK 0x0002
// An execute transaction is the class bits of XCLASS_FLAGS ORed with its own type number;
// XTYPF_NOBLOCK can be ORed on as a modifier.
#define XTYP_EXECUTE (0x0050 | XCLASS_FLAGS)
// Passed as dwTimeout to DdeClientTransaction to ask for an asynchronous transaction instead of a
// wait.
#define TIMEOUT_ASYNC 0xFFFFFFFF
#define DDE_FACK 0x8000
// Errors (DdeGetLastError).
#define DMLERR_NO_ERROR 0
#define DMLERR_BUSY 0x4001
#define DMLERR_DLL_NOT_INITIALIZED 0x4003
#define DMLERR_EXECACKTIMEOUT 0x4005
#define DMLERR_INVALIDPARAMETER 0x4006
#define DMLERR_NOTPROCESSED 0x4009
#define DMLERR_NO_CONV_ESTABLISHED 0x400a

ZTW_EXTERN_C_BEGIN

WINBASEAPI UINT WINAPI DdeInitializeW(LPDWORD pidInst, PFNCALLBACK pfnCallback, DWORD afCmd, DWORD ulRes);
WINBASEAPI BOOL WINAPI DdeUninitialize(DWORD idInst);
// iCodePage takes CP_WINANSI or CP_WINUNICODE.
WINBASEAPI HSZ WINAPI DdeCreateStringHandleW(DWORD idInst, LPCWSTR psz, int iCodePage);
WINBASEAPI BOOL WINAPI DdeFreeStringHandle(DWORD idInst, HSZ hsz);
WINBASEAPI HCONV WINAPI DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT pCC);
WINBASEAPI BOOL WINAPI DdeDisconnect(HCONV hConv);
WINBASEAPI HDDEDATA WINAPI DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ hszItem, UINT wFmt,
                                                UINT wType, DWORD dwTimeout, LPDWORD pdwResult);
WINBASEAPI UINT WINAPI DdeGetLastError(DWORD idInst);

ZTW_EXTERN_C_END
