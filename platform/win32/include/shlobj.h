// shlobj.h (host only): the shell32 declarations product code uses.
// Implemented in platform/win32/shell32.
#pragma once

#include "windows.h"

// These values are passed as csidl to SHGetSpecialFolderPath to choose the folder.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
// This bit is ORed into csidl. For example, CSIDL_APPDATA | CSIDL_FLAG_CREATE is 0x801A.
#define CSIDL_FLAG_CREATE 0x8000

ZTW_EXTERN_C_BEGIN

// Change notifications (shell32/execute.cpp).
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_IDLIST 0x0000
WINBASEAPI void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);

// shell32/folder.cpp
WINBASEAPI BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate);
// pszPath must hold MAX_PATH characters. Setting fCreate asks for the folder to be created if it
// is missing.
WINBASEAPI BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);

ZTW_EXTERN_C_END

#ifdef UNICODE
#define SHGetSpecialFolderPath SHGetSpecialFolderPathW
#else
#define SHGetSpecialFolderPath SHGetSpecialFolderPathA
#endif
