// ztasiosvcimpl.h: ZtASIOSvcImpl, service 8: the ASIO settings of the
// maker's kernel-streaming audio driver (user mode, both builds), through
// ZtKSASIO: the driver's text (request 18), the current word size and
// buffer setting (requests 12 and 20), their setting (requests 11 and 19)
// and an on/off switch (15 on, 16 off).
//
// Threads: no lock; every request uses a handle and buffers of its own.
#ifndef ZTASIOSVCIMPL_H
#define ZTASIOSVCIMPL_H

#include <guiddef.h>

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztksasio.h"

enum : uint32_t {
    kZtASIOTextBufferMin = 129,  // Smallest buffer GetString takes.
};

class ZtASIOSvcImpl : public ZtASIOService {
public:
    // Copies the name (up to 127 characters) and the set (kept, never
    // sent: the requests always go to KSPROPSETID_ZtASIO) and looks the
    // device up; the result is not reported.
    ZtASIOSvcImpl(const char* name, const GUID& propertySet);
    // Release, then the interface.
    ~ZtASIOSvcImpl() override;

    // The driver's text: at most 127 characters and a zero into buffer.
    // kZtDMErrBufferTooSmall below 129 bytes (nothing sent);
    // kZtDMErrBadArgument for a null buffer; kZtDMErrASIORequest when the
    // request fails.
    uint32_t GetString(char* buffer, uint32_t size) override;
    // *second := word 2 of the current buffer record (request 20), *first
    // := the current word size (request 12, word 1). Request 12 is not sent
    // after request 20 failed; kZtDMErrASIORequest when either fails,
    // kZtDMErrBadArgument for a null pointer; nothing is written on failure.
    uint32_t GetPair(uint32_t* first, uint32_t* second) override;
    // Request 11 with first, then request 19 with second (not sent after
    // the first failed); kZtDMErrASIORequest when either fails.
    uint32_t SetPair(uint32_t first, uint32_t second) override;
    // Request 15 when on is non-zero, else 16; kZtDMErrASIORequest when it
    // fails.
    uint32_t SetFlag(uint8_t on) override;
    // The owner's release step: holds nothing, so does nothing.
    void Release() {}

    bool IsInitialised() const { return fInitialised; }

private:
    ZtKSASIO fASIO;
    char fName[128];
    GUID fPropertySet;
    bool fInitialised;
};

#endif  // ZTASIOSVCIMPL_H
