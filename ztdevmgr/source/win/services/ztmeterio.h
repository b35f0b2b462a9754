// ztmeterio.h: ZtMeterIO, the level-meter service (service 5) of the
// devices on the maker's kernel-streaming driver (user mode, both builds).
//
// The driver keeps thirty meters up to date in a 480-byte buffer that it
// shares with the process over a driver link of the service's own:
//   +0 u32 entry count, from +4 the entries, 8 bytes each
//   (ZtMeterEntry: u8 flag, 3 reserved bytes, f32 level).
// Each data event copies min(count, 30) entries into the service's own
// table (a count of 0 or 1 changes nothing); entries are never read past
// the shared buffer, whatever count the driver writes.
//
// Threads: Open, Stop and Close come from the owning controller's thread;
// GetMeter and ResetMeters from any thread; OnLinkEvent runs on the link
// thread. fMeterLock guards fMeters, so an entry is never read half
// copied.
#ifndef ZTMETERIO_H
#define ZTMETERIO_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"
#include "ztkmsgclient.h"

enum : uint32_t {
    kZtMeterCount = 30,
    kZtMeterBufferSize = 480,
    kZtMeterEntriesAt = 4,  // Offset of entry 0 in the shared buffer.
};

class ZtMeterIO : public ZtKMsgClient, public ZtMeterSystemService {
public:
    // Looks the device up by name (Init) and resets the meters.
    ZtMeterIO(const char* name, const GUID& propertySet);
    // Close.
    ~ZtMeterIO() override;

    // Looks the device up by name (closing first when initialised); false
    // for a null name or a device not found.
    bool Init(const char* name, const GUID& propertySet);
    // As Init with alternative names: the first found wins.
    bool InitFromNames(const char** names, int32_t count, const GUID& propertySet);
    // Sets up the link with its shared buffer and enables the meters. After
    // Close the device is looked up again by the name it was found by.
    // true when the meters are enabled.
    bool Open();
    // Disables the meters; true when they are no longer enabled.
    bool Stop();
    // Stop, then closes the link.
    void Close();

    // index 30 or above, or a null out: kZtDMErrBadArgument.
    uint32_t GetMeter(uint32_t index, ZtMeterEntry* out) override;
    // Every entry to flag 0, level -300.0.
    uint32_t ResetMeters() override;

protected:
    void OnLinkEvent() override;
    void OnLinkWake() override {}

private:
    bool fLinkOpen;
    uint32_t fBufferAddress;  // The driver's buffer address; 0 when none.
    uint32_t fBufferSize;
    bool fInitialised;
    bool fEnabled;
    ZtMeterEntry fMeters[kZtMeterCount];  // Guarded by fMeterLock.
    ZtDMCriticalSection fMeterLock;
};

#endif  // ZTMETERIO_H
