// ZtKSFilterIO (Win32 caller; user mode, both builds): the maker's driver
// filter found by name and sent one property request at a time.

#include "ztksfilterio.h"

#include <cstring>

#include "ztdmtrace.h"
#include "ztdmwire.h"
#include "ztkmsgclient.h"

namespace {

// Copies at most limit characters and always writes a terminator, so target needs limit + 1 bytes.
// For example, a 300-character name with limit 255 keeps 255 characters and puts the terminator at
// index 255.
void CopyName(char* target, const char* name, size_t limit)
{
    size_t n = 0;
    for (; n < limit && name[n]; ++n)
        target[n] = name[n];
    target[n] = 0;
}

}  // namespace

// nameLimit is clamped below the size of fLinkName so that CopyName's terminator always fits: a
// nameLimit of 600 becomes 511.
ZtKSFilterIO::ZtKSFilterIO(size_t nameLimit, const char* failureTrace)
    : fNameCount(0),
      fFound(false),
      fLastError(0),
      fMatchedIndex(-1),
      fNameLimit(nameLimit < sizeof(fLinkName) ? nameLimit : sizeof(fLinkName) - 1),
      fFailureTrace(failureTrace)
{
    fDevicePath[0] = 0;
    fLinkName[0] = 0;
    std::memset(fLinkNames, 0, sizeof(fLinkNames));
}

bool ZtKSFilterIO::IsFound() const
{
    ZtDMLock hold(fLookUpLock);
    return fFound;
}

int32_t ZtKSFilterIO::MatchedIndex() const
{
    ZtDMLock hold(fLookUpLock);
    return fMatchedIndex;
}

uint32_t ZtKSFilterIO::LastError() const
{
    ZtDMLock hold(fLookUpLock);
    return fLastError;
}

bool ZtKSFilterIO::SetLinkName(const char* name)
{
    ZtDMLock hold(fLookUpLock);
    if (!name)
        return fFound;
    CopyName(fLinkName, name, fNameLimit);
    fFound = ZtKMsgClient::FindKSDevicePath(fLinkName, fDevicePath);
    // Dropping the alternatives makes Reinit look up this single name again rather than the list.
    fNameCount = 0;
    return fFound;
}

bool ZtKSFilterIO::FindAlternative()
{
    fFound = false;
    // Stops at the first name found, and empty rows are skipped. When none is found, fMatchedIndex
    // keeps its earlier value; SetLinkNames sets it to -1 beforehand.
    for (int32_t i = 0; i < fNameCount && !fFound; ++i)
        if (fLinkNames[i][0] && ZtKMsgClient::FindKSDevicePath(fLinkNames[i], fDevicePath)) {
            fFound = true;
            fMatchedIndex = i;
        }
    return fFound;
}

bool ZtKSFilterIO::SetLinkNames(const char** names, int32_t count)
{
    ZtDMLock hold(fLookUpLock);
    fMatchedIndex = -1;
    if (!names) {
        fNameCount = 0;
        return fFound;
    }
    // count is held to 0 to 10, the rows of fLinkNames: with 12 names, only the first 10 are used.
    if (count < 0)
        count = 0;
    if (count > 10)
        count = 10;
    for (int32_t i = 0; i < count; ++i) {
        // Each row is cleared first, so a null entry stays empty and FindAlternative skips it.
        fLinkNames[i][0] = 0;
        if (names[i])
            CopyName(fLinkNames[i], names[i], sizeof(fLinkNames[i]) - 1);
    }
    fNameCount = count;
    return FindAlternative();
}

bool ZtKSFilterIO::Reinit()
{
    ZtDMLock hold(fLookUpLock);
    fFound = false;
    // While alternatives are set, they take precedence over the single name.
    if (fNameCount > 0)
        FindAlternative();
    else if (fLinkName[0])
        fFound = ZtKMsgClient::FindKSDevicePath(fLinkName, fDevicePath);
    return fFound;
}

bool ZtKSFilterIO::ClearFound()
{
    ZtDMLock hold(fLookUpLock);
    fFound = false;
    return true;
}

bool ZtKSFilterIO::SendProperty(const GUID& set, uint8_t* request, uint32_t requestSize, uint8_t* reply,
                                uint32_t replySize, uint32_t* returned)
{
    // The path is copied under the lock: another thread may look the
    // device up again (or drop it) while this request is sent.
    char path[sizeof(fDevicePath)];
    bool found = false;
    {
        ZtDMLock hold(fLookUpLock);
        // A device that is not found is looked up again here, which is what makes ClearFound force
        // a new look-up on the next request.
        if (!fFound)
            Reinit();
        found = fFound;
        if (found)
            std::memcpy(path, fDevicePath, sizeof(path));
    }
    // A null reply or returned count fails before the filter is opened, with the same trace as a
    // missing device.
    if (!found || !reply || !returned) {
        if (fFailureTrace)
            ZTDM_TRACE(fFailureTrace, kZtDMTraceError);
        return false;
    }
    HANDLE device =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed open returns false without a trace and without changing fLastError.
    if (device == INVALID_HANDLE_VALUE)
        return false;
    // Fills the property set into bytes 0 to 15 and the get flag at offset 20; the property id at
    // 16 to 19 stays as the caller wrote it.
    std::memcpy(request, &set, 16);
    ztdmwire::Put32(request + 20, kZtKMsgKsPropertyFlagGet);
    DWORD bytes = 0;
    const BOOL ok =
        DeviceIoControl(device, kZtKMsgIoctlKsProperty, request, requestSize, reply, replySize, &bytes, nullptr);
    if (!ok) {
        // The error is read at once and stored under the lock, since LastError may read it from
        // another thread.
        const DWORD error = GetLastError();
        ZtDMLock hold(fLookUpLock);
        fLastError = error;
    }
    *returned = bytes;
    // The handle is closed after every request, whether it succeeded or not.
    CloseHandle(device);
    return ok != FALSE;
}
