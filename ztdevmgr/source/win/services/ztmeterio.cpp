// ZtMeterIO (user mode, both builds): the level meters that the maker's
// kernel-streaming driver writes into a shared buffer.

#include "ztmeterio.h"

#include <cstring>

#include "ztdmwire.h"

namespace {

const float kResetLevel = -300.0f;

}  // namespace

ZtMeterIO::ZtMeterIO(const char* name, const GUID& propertySet)
    : fLinkOpen(false), fBufferAddress(0), fBufferSize(0), fInitialised(false), fEnabled(false)
{
    std::memset(fMeters, 0, sizeof(fMeters));
    Init(name, propertySet);
    ResetMeters();
}

ZtMeterIO::~ZtMeterIO()
{
    Close();
}

bool ZtMeterIO::Init(const char* name, const GUID& propertySet)
{
    if (!name)
        return false;
    if (fInitialised)
        Close();
    fInitialised = SetLinkName(name, propertySet);
    return fInitialised;
}

bool ZtMeterIO::InitFromNames(const char** names, int32_t count, const GUID& propertySet)
{
    if (!names)
        return false;
    if (fInitialised)
        Close();
    fInitialised = SetLinkNames(names, count, propertySet);
    return fInitialised;
}

bool ZtMeterIO::Open()
{
    // Close drops the initialisation; the owner closes on every release,
    // so the device is looked up again by the name(s) it was given.
    if (!fInitialised)
        fInitialised = Reinit();
    if (!fInitialised)
        return fEnabled;
    if (!fLinkOpen) {
        fBufferSize = kZtMeterBufferSize;
        fLinkOpen = InitDrvLink(&fBufferAddress, fBufferSize);
    }
    if (fLinkOpen)
        fEnabled = EnableLink();
    return fEnabled;
}

bool ZtMeterIO::Stop()
{
    if (fInitialised && fEnabled && DisableLink())
        fEnabled = false;
    return !fEnabled;
}

void ZtMeterIO::Close()
{
    if (!fInitialised)
        return;
    Stop();
    if (fLinkOpen) {
        if (HasLinkThread()) {
            CloseDrvLink();
            fBufferAddress = 0;
            fBufferSize = 0;
        }
        fLinkOpen = false;
        // The driver's enabling went with the link, also when it could not
        // be told (a device gone): a later Open reports only what it sets up.
        fEnabled = false;
    }
    fInitialised = false;
}

uint32_t ZtMeterIO::GetMeter(uint32_t index, ZtMeterEntry* out)
{
    if (index >= kZtMeterCount || !out)
        return kZtDMErrBadArgument;
    ZtDMLock lock(fMeterLock);
    *out = fMeters[index];
    return kZtDMOK;
}

uint32_t ZtMeterIO::ResetMeters()
{
    ZtDMLock lock(fMeterLock);
    for (ZtMeterEntry& entry : fMeters) {
        std::memset(&entry, 0, sizeof(entry));
        entry.level = kResetLevel;
    }
    return kZtDMOK;
}

void ZtMeterIO::OnLinkEvent()
{
    const uint8_t* buffer = SharedBuffer();
    const uint32_t size = SharedBufferSize();
    if (!buffer || size < kZtMeterEntriesAt)
        return;
    uint32_t count = ztdmwire::Get32(buffer);
    if (count <= 1)
        return;
    // The driver's count is taken only as far as the table and the buffer go.
    const uint32_t room = (size - kZtMeterEntriesAt) / sizeof(ZtMeterEntry);
    if (count > kZtMeterCount)
        count = kZtMeterCount;
    if (count > room)
        count = room;
    ZtDMLock lock(fMeterLock);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = buffer + kZtMeterEntriesAt + i * sizeof(ZtMeterEntry);
        fMeters[i].flag = entry[0];
        std::memcpy(fMeters[i].reserved, entry + 1, sizeof(fMeters[i].reserved));
        const uint32_t bits = ztdmwire::Get32(entry + 4);
        std::memcpy(&fMeters[i].level, &bits, sizeof(bits));
    }
}
