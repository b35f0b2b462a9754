// ztksfilterio.h: ZtKSFilterIO, what the kernel-streaming transports of the
// maker's audio drivers share (user mode, both builds): the driver's filter
// found by its link name (the device's description, or the first found of
// up to 10 alternatives), and one property request sent to it: the filter
// is opened for the request and closed afterwards, nothing is held open.
//
// Threads: any thread. fLookUpLock guards the look-up (names, device
// path, found flag, matched index) and the last error, so the name
// setters, ClearFound and requests may come from several threads at once;
// a request holds it only to look the device up and copy its path, and
// sends without it, so requests run concurrently.
#ifndef ZTKSFILTERIO_H
#define ZTKSFILTERIO_H

#include <windows.h>
#include <guiddef.h>

#include <cstddef>
#include <cstdint>

#include "ztdmcriticalsection.h"

class ZtKSFilterIO {
public:
    // nameLimit: the characters a single link name keeps (at most 511).
    // failureTrace: the transport's debug-configuration trace of a request
    // that finds no device or lacks its reply; null for none. Borrowed;
    // a literal.
    ZtKSFilterIO(size_t nameLimit, const char* failureTrace);

    // Copies the name, looks it up, drops the alternatives; found. A null
    // name changes nothing.
    bool SetLinkName(const char* name);
    // Up to 10 alternative names (255 characters each), looked up in order
    // until one is found (MatchedIndex). A null list drops the
    // alternatives. found.
    bool SetLinkNames(const char** names, int32_t count);
    // Looks the alternatives (or the single name) up again; found.
    bool Reinit();
    // The next request looks the device up again; true.
    bool ClearFound();

    bool IsFound() const;
    int32_t MatchedIndex() const;
    // The Win32 error of the last failed property request.
    uint32_t LastError() const;
    // Not while another thread may look the device up or set a name.
    const char* DevicePath() const { return fDevicePath; }

protected:
    ~ZtKSFilterIO() = default;

    // Looks the device up again while it is not found, opens the filter,
    // writes set and the get flag into the request's head, sends
    // IOCTL_KS_PROPERTY and closes the filter. *returned: the reply's
    // returned count. False when not found, reply or returned is null (the
    // failure trace written), the open fails or the request fails (its
    // error kept in LastError).
    bool SendProperty(const GUID& set, uint8_t* request, uint32_t requestSize, uint8_t* reply, uint32_t replySize,
                      uint32_t* returned);

private:
    ZtKSFilterIO(const ZtKSFilterIO&) = delete;
    ZtKSFilterIO& operator=(const ZtKSFilterIO&) = delete;

    // Caller holds fLookUpLock.
    bool FindAlternative();

    mutable ZtDMCriticalSection fLookUpLock;
    // Guarded by fLookUpLock:
    char fDevicePath[256];
    char fLinkName[512];
    char fLinkNames[10][256];
    int32_t fNameCount;  // Alternatives in use; 0: the single name.
    bool fFound;
    uint32_t fLastError;
    int32_t fMatchedIndex;  // -1 when none.
    // Set at construction:
    size_t fNameLimit;
    const char* fFailureTrace;  // Borrowed literal; null for none.
};

#endif  // ZTKSFILTERIO_H
