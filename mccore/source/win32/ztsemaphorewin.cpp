// ZtSemaphore (core library, Win32 caller; user mode, both builds).
//
// A named semaphore goes in the system-wide namespace ("Global\") on the
// Windows NT family, so two processes of any session share it.

#include "ztsemaphore.h"

#include "ztassert.h"
#include "zttrace.h"
#include "ztutf8helpers.h"

#include <windows.h>

#include <cstring>

namespace {

const ZtUINT32 kNameBufferSize = 256;
const char kGlobalPrefix[] = "Global\\";
const ZtUINT32 kMaxNameBehindPrefix = 248;  // Bytes of the name after "Global\".
const ZtUINT32 kMaxNameAlone = 255;         // Bytes of the name without a prefix.
const DWORD kWaitSliceMs = 60000;

bool IsNTFamily()
{
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Copies at most maxBytes of name to destination, never ending inside a
// UTF-8 sequence (a cut sequence is dropped whole), and terminates it.
void CopyNameCut(char* destination, const char* name, ZtUINT32 maxBytes)
{
    ZtUINT32 length = ZtUINT32(std::strlen(name));
    if (length > maxBytes) {
        length = maxBytes;
        // Step back over continuation bytes to the lead of a cut sequence.
        ZtUINT32 lead = length;
        while (lead > 0 && (static_cast<unsigned char>(name[lead]) & 0xC0) == 0x80)
            --lead;
        length = lead;
    }
    std::memcpy(destination, name, length);
    destination[length] = '\0';
}

}  // namespace

ZtSemaphore::ZtSemaphore() : fHandle(new void*(nullptr)) {}

ZtSemaphore::~ZtSemaphore()
{
    if (*fHandle) {
        CloseHandle(*fHandle);
        *fHandle = nullptr;
    }
    delete fHandle;
}

bool ZtSemaphore::Create(ZtUINT32 count, const char* name)
{
    HANDLE semaphore = nullptr;
    if (!name || !*name) {
        semaphore = CreateSemaphoreW(nullptr, LONG(count), LONG(count), nullptr);
    } else {
        char buffer[kNameBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        if (IsNTFamily()) {
            std::memcpy(buffer, kGlobalPrefix, sizeof kGlobalPrefix - 1);
            CopyNameCut(buffer + sizeof kGlobalPrefix - 1, name, kMaxNameBehindPrefix);
        } else {
            CopyNameCut(buffer, name, kMaxNameAlone);
        }
        // Every character is one 16-bit unit; the buffer is valid UTF-8.
        const ZtUINT32 units = CountUTF8Chars(buffer);
        ZtWCHAR* wide = new ZtWCHAR[units + 1];
        UTF8ToUTF16(buffer, wide, units + 1);
        wide[units] = 0;
        semaphore = CreateSemaphoreW(nullptr, LONG(count), LONG(count), reinterpret_cast<LPCWSTR>(wide));
        delete[] wide;
    }
    if (!semaphore)
        return false;
    if (*fHandle)
        CloseHandle(*fHandle);
    *fHandle = semaphore;
    return true;
}

bool ZtSemaphore::Release()
{
    if (!*fHandle)
        return false;
    return ReleaseSemaphore(*fHandle, 1, nullptr) != FALSE;
}

bool ZtSemaphore::Wait(ZtUINT32 timeoutMs)
{
    // No handle: the wait itself fails (ERROR_INVALID_HANDLE) and is traced.
    const DWORD result = WaitForSingleObject(*fHandle, timeoutMs);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result != WAIT_TIMEOUT) {
#if defined(_DEBUG)
        Trace(kZtTraceError, "WARNING: Non-timeout error occurred trying to wait for semaphore");
#endif
    }
    return false;
}

bool ZtSemaphore::WaitInfinite()
{
    for (;;) {
        const DWORD result = WaitForSingleObject(*fHandle, kWaitSliceMs);
        switch (result) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_ABANDONED:
            TraceAt("Warning: Waiting on an abandoned semaphore!\n", kZtTraceError, __FILE__, __LINE__);
            return false;
        case WAIT_IO_COMPLETION:
            TraceAt("Got background callbacks in wait.\n", kZtTracePlain, __FILE__, __LINE__);
            continue;
        case WAIT_TIMEOUT:
            ZT_REPORT("false", "Timed out on 'infinite' wait after 60 seconds.");
            return false;
        case WAIT_FAILED:
            TraceAt("Error waiting on semaphore!\n", kZtTraceError, __FILE__, __LINE__);
            return false;
        default:
            continue;
        }
    }
}
