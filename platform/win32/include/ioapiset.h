// ioapiset.h (host only): device I/O control and cancellation (kernel32).
// Implemented in platform/win32/kernel32/device.cpp.
#pragma once

#include "fileapi.h"

ZTW_EXTERN_C_BEGIN

WINBASEAPI BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                       LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);
WINBASEAPI BOOL WINAPI CancelIo(HANDLE hFile);
WINBASEAPI BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);

ZTW_EXTERN_C_END
