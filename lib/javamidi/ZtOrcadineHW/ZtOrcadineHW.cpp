// ZtOrcadineHW: register access to the guitar's USB interface and the list
// of interfaces (user mode, both builds).

// <windows.h> first: the class header then drops its OpenService macro.
#include <windows.h>

#include "ZtOrcadineHW/ZtOrcadineHW.h"

#include <cstring>
#include <ctime>
#include <new>

#include "ZtMIDIHW/ZtMIDIHW.h"
#include "ztassert.h"
#include "ztdevicedescription.h"
#include "ztdevicemgrbase.h"
#include "ztdeviceservices.h"
#include "ztfile.h"
#include "ztthread.h"
#include "zttrace.h"

// The process-wide list of interfaces; GetCount, GetAt, CloseAllServices, DetachAll and DeleteAll
// work on it.
ZtOrcadineHW::ZtOrcadineHWList gZtOrcadineHWList;

namespace {

const ZtUINT16 kInterfaceProductId = 0x534D;
const ZtUINT16 kMakerVendorId = 0x0E41;
// The bound on status polls. At the default 200 ms interval, WaitForOperation sleeps 49 times
// (about 9.8 s) and CalcCheckword 50 times (10 s) before kZtErrOperationTimeout.
const ZtUINT32 kMaxOperationPolls = 50;
// RestartInterface waits up to this long for the power-down and then, separately, for the
// power-up.
const ZtUINT32 kRestartWaitMs = 10000;
const ZtUINT32 kRestartSettleMs = 2000;
// Written to kRegError before the start command; Download writes 0 there at the end.
const ZtUINT8 kDownloadArm = 0x55;
const ZtUINT8 kDownloadStart = 0x42;

// Pause between two status polls of a long operation. Set by tests on one
// thread while polls may run on others: only the interlocked functions
// touch it.
LONG gPollIntervalMs = 200;

ZtUINT32 PollIntervalMs()
{
    // Comparing with 0 and exchanging 0 reads the value atomically and never changes it: a stored
    // 0 is replaced by 0.
    return ZtUINT32(InterlockedCompareExchange(&gPollIntervalMs, 0, 0));
}

// Traced in the debug configuration only, as the operations' messages are.
void TraceFailure(const char* text)
{
#ifdef _DEBUG
    Trace(text, kZtTraceError);
#else
    (void)text;
#endif
}

// Byte-wise comparison of at most 255 bytes.
bool SameText255(const char* a, const char* b)
{
    // strncmp stops at the first difference or terminator, so two strings that agree in their
    // first 255 bytes compare equal.
    return std::strncmp(a, b, 255) == 0;
}

// The version word of 0xFF00 (and of 0xFF08, with lowBuild): a low nibble
// of 10 or more is a letter; below 10 it is dropped, or the build number.
ZtVersion DecodeVersion(ZtUINT16 v, bool lowBuild)
{
    // Worked examples. 0x093B without lowBuild gives 0.9.3 with low nibble 11, letter 'b' and
    // build 0. 0x1234 with lowBuild gives 1.2.3, build 4 and no letter. 0x1234 without lowBuild
    // gives 1.2.3 with build 0.
    const ZtUINT8 low = ZtUINT8(v & 0xF);
    const char letter = low >= 10 ? char('a' + (low - 10)) : 0;
    const ZtUINT8 build = (lowBuild && low < 10) ? low : 0;
    ZtVersion version;
    version.Set(ZtUINT8((v >> 12) & 0xF), ZtUINT8((v >> 8) & 0xF), ZtUINT8((v >> 4) & 0xF), build, letter);
    return version;
}

// Leaves the service lock on every way out of an operation.
class ServiceLockGuard {
public:
    explicit ServiceLockGuard(ZtOrcadineHW& hw) : fHw(&hw) {}
    ~ServiceLockGuard()
    {
        if (fHw)
            fHw->UnlockService();
    }
    // Release unlocks at once and disarms the destructor, so the lock is left exactly once.
    // RestartInterface uses this before CloseService.
    void Release()
    {
        if (fHw)
            fHw->UnlockService();
        fHw = nullptr;
    }
    ServiceLockGuard(const ServiceLockGuard&) = delete;
    ServiceLockGuard& operator=(const ServiceLockGuard&) = delete;

private:
    ZtOrcadineHW* fHw;
};

}  // namespace

// --- The list -------------------------------------------------------------------

ZtResult ZtOrcadineHW::ErrorCodeResult(ZtUINT8 code)
{
    // Codes 1 to 7 map onto consecutive results: code 3 gives 0x8000720C + 2 = 0x8000720E.
    if (code >= 1 && code <= 7)
        return kZtErrInterfaceCode1 + (code - 1);
    switch (code) {
    case 8:
    case 10:
        return kZtErrDeviceWrite;
    case 9:
        return kZtErrInterfaceCode9;
    case 11:
        return kZtErrInterfaceCode11;
    case 12:
        return kZtErrFirmwareSize;
    default:
        return 0x80000000u;  // 0 or above 12: a general failure.
    }
}

void ZtOrcadineHW::OnDeviceChange(ZtDeviceDescription* desc, bool connected, void* context)
{
    (void)context;
    gZtOrcadineHWList.OnDeviceChange(
        desc, connected,
        [](ZtDeviceDescription* arriving) {
            // Only descriptions with the maker's vendor id, the interface's product id and the
            // register service are listed.
            return arriving->IsServiceSupported(kZtServiceSelvo) && arriving->fVendorId == kMakerVendorId &&
                   arriving->fProductId == kInterfaceProductId;
        },
        [](ZtOrcadineHW* removed) { removed->CloseService(); });
}

ZtUINT32 ZtOrcadineHW::GetCount()
{
    return gZtOrcadineHWList.GetCount();
}

ZtOrcadineHW* ZtOrcadineHW::GetAt(ZtUINT32 index)
{
    return gZtOrcadineHWList.GetAt(index);
}

ZtOrcadineHW* ZtOrcadineHW::FindOrcadineHWForMIDIHW(ZtMIDIHW* port)
{
    if (!port)
        return nullptr;
    // The match uses the port's current description, so a detached port (null description) finds
    // no interface.
    ZtDeviceDescription* want = port->GetDeviceDescription();
    if (!want)
        return nullptr;
    // The list lock is held for the whole scan, since an append may move the array. The reverse
    // scan returns the most recently added match.
    ZtCriticalSectionLock hold(gZtOrcadineHWList.Lock());
    ZtArray<ZtOrcadineHW*>& entries = gZtOrcadineHWList.Entries();
    for (ZtUINT32 i = entries.GetCount(); i-- > 0;) {
        ZtDeviceDescription* have = entries[i]->GetDeviceDescription();
        if (!have)
            continue;
        // Two separate descriptions of one physical device are matched by name, path and ids
        // compared by value, not by pointer. Detached interfaces are skipped above.
        if (SameText255(have->fName, want->fName) && SameText255(have->fDevicePath, want->fDevicePath) &&
            have->fVendorId == want->fVendorId && have->fProductId == want->fProductId)
            return entries[i];
    }
    return nullptr;
}

void ZtOrcadineHW::CloseAllServices()
{
    // CloseService uses TryEnter, so an interface busy on another thread keeps its service.
    gZtOrcadineHWList.ForEach([](ZtOrcadineHW* entry) { entry->CloseService(); });
}

void ZtOrcadineHW::DetachAll()
{
    gZtOrcadineHWList.ForEach([](ZtOrcadineHW* entry) {
        // A register access in progress on another thread holds the lock:
        // wait for it here, since the description is about to go.
        entry->fServiceLock.Enter();
        if (entry->fService && entry->fDescription)
            entry->fDescription->ReleaseService(kZtServiceSelvo);
        entry->fService = nullptr;
        // A zero version marks it unread, so the next GetVersion(0) reads it again.
        entry->fActiveVersion = ZtVersion(0u);
        entry->fDescription = nullptr;
        entry->fServiceLock.Leave();
    });
}

void ZtOrcadineHW::DeleteAll()
{
    gZtOrcadineHWList.DeleteAll();
}

// --- One interface --------------------------------------------------------------

ZtOrcadineHW::ZtOrcadineHW(ZtDeviceDescription* desc)
    : fDescription(nullptr), fService(nullptr), fActiveVersion(ZtVersion(0u)), fVendorId(0), fProductId(0)
{
    // Set by OnPowerCycleDeviceChange and waited on by RestartInterface.
    fPowerDownEvent.Create(false, 0, false);
    fPowerUpEvent.Create(false, 0, false);
    Bind(desc);
}

ZtOrcadineHW::~ZtOrcadineHW()
{
    // CloseService gives up if the lock is held, so the service is released here only when no
    // other thread is inside an operation.
    CloseService();
}

void ZtOrcadineHW::Bind(ZtDeviceDescription* desc)
{
    // Unlike the MIDI port's Bind, this takes no lock. The copied ids and path let SameDevice
    // match this entry after it is detached.
    fDescription = desc;
    if (!desc)
        return;
    fVendorId = desc->fVendorId;
    fProductId = desc->fProductId;
    fPath = desc->fDevicePath;
}

bool ZtOrcadineHW::SameDevice(ZtDeviceDescription* desc)
{
    return desc->fVendorId == fVendorId && desc->fProductId == fProductId &&
           ZtHWSamePath(desc->fDevicePath, fPath.GetUTF8());
}

ZtDeviceDescription* ZtOrcadineHW::GetDeviceDescription()
{
    return fDescription;
}

ZtResult ZtOrcadineHW::OpenService()
{
    // TryEnter: a concurrent operation makes this fail at once with kZtErrServiceLockBusy instead
    // of waiting.
    if (!fServiceLock.TryEnter())
        return kZtErrServiceLockBusy;
    ZtResult result = kZtOK;
    if (!fService) {
        ZtBaseService* service = nullptr;
        if (fDescription)
            service = fDescription->AcquireService(kZtServiceSelvo, &result);
        else
            result = kZtErrNoController;
        if (service && !ZtFailed(result))
            fService = static_cast<ZtSelvoService*>(service);
        else if (!ZtFailed(result))
            result = kZtErrServiceUnavailable;
    }
    // The lock is left before the version read because ReadActiveFirmwareVersion takes it again
    // through LockService.
    fServiceLock.Leave();
    // A failed version read is only traced: the open still reports success, and fActiveVersion is
    // left at zero.
    if (!ZtFailed(result) && ZtFailed(ReadActiveFirmwareVersion()))
        Trace(kZtTraceError, "Failed to get firmware version\n");
    return result;
}

void ZtOrcadineHW::CloseService()
{
    if (!fServiceLock.TryEnter())
        return;
    if (fService && fDescription)
        fDescription->ReleaseService(kZtServiceSelvo);
    fService = nullptr;
    fActiveVersion = ZtVersion(0u);
    fServiceLock.Leave();
}

bool ZtOrcadineHW::HasService()
{
    return fService.load() != nullptr;
}

bool ZtOrcadineHW::HasController()
{
    return fDescription && fDescription->HasController();
}

// On kZtOK the caller holds fServiceLock and must call UnlockService (or use ServiceLockGuard);
// every failure path has already left it. The controller is checked before the service.
ZtResult ZtOrcadineHW::LockService()
{
    if (!fServiceLock.TryEnter())
        return kZtErrBusy;
    if (!HasController()) {
        fServiceLock.Leave();
        return kZtErrNoController;
    }
    if (!fService) {
        fServiceLock.Leave();
        return kZtErrServiceUnavailable;
    }
    return kZtOK;
}

void ZtOrcadineHW::UnlockService()
{
    fServiceLock.Leave();
}

ZtResult ZtOrcadineHW::Read(ZtUINT16 address, void* buffer, ZtUINT32 length)
{
    // Read and Write assume LockService succeeded, since fService is used without a null test. The
    // count the service writes back into n is ignored.
    ZtUINT32 n = length;
    return fService.load()->Read(address, static_cast<ZtUINT8*>(buffer), &n);
}

ZtResult ZtOrcadineHW::Write(ZtUINT16 address, const void* buffer, ZtUINT32 length)
{
    ZtUINT32 n = length;
    return fService.load()->Write(address, static_cast<const ZtUINT8*>(buffer), &n);
}

ZtResult ZtOrcadineHW::ReadActiveFirmwareVersion()
{
    ZtResult result = LockService();
    if (ZtFailed(result)) {
        fActiveVersion = ZtVersion(0u);
        return result;
    }
    ZtUINT8 bytes[2] = {0, 0};
    result = Read(kRegVersion, bytes, 2);
    UnlockService();
    if (ZtFailed(result)) {
        fActiveVersion = ZtVersion(0u);
        return result;
    }
    // The two register bytes are little-endian: {0x3B, 0x09} gives 0x093B, which decodes as
    // 0.9.3b.
    fActiveVersion = DecodeVersion(ZtUINT16(bytes[0] | (bytes[1] << 8)), false);
    return kZtOK;
}

ZtUINT8 ZtOrcadineHW::GetOperatingStatus()
{
    // Both failure paths return 0, so IsHarlixConnected then reports false and IsStatusBit3Clear
    // reports true.
    if (ZtFailed(LockService())) {
        Trace(kZtTraceError, "Failed to get firmware operating status\n");
        return 0;
    }
    ZtUINT8 status = 0;
    const ZtResult result = Read(kRegStatus, &status, 1);
    UnlockService();
    if (ZtFailed(result)) {
        Trace(kZtTraceError, "Failed to get firmware operating status\n");
        return 0;
    }
    return status;
}

bool ZtOrcadineHW::IsHarlixConnected()
{
    return (GetOperatingStatus() & kStatusGuitar) != 0;
}

bool ZtOrcadineHW::IsStatusBit3Clear()
{
    return (GetOperatingStatus() & kStatusBit3) == 0;
}

void ZtOrcadineHW::SetPollIntervalMs(ZtUINT32 ms)
{
    // Interlocked exchange pairs with the interlocked read in PollIntervalMs.
    InterlockedExchange(&gPollIntervalMs, LONG(ms));
}

// --- Operations nothing in the system calls ---------------------------------------

ZtVersion ZtOrcadineHW::GetVersion(ZtUINT32 firmwareId, bool forceRead)
{
    if (firmwareId == 0) {
        // Firmware 0 uses the cached version, read again when it is still zero or when forceRead
        // is set. After a failed read the zero it was reset to is returned.
        if ((fActiveVersion.load().GetValue() == 0 || forceRead) && ZtFailed(ReadActiveFirmwareVersion()))
            TraceFailure("WARNING: Error getting active firmware version from device.\n");
        return fActiveVersion.load();
    }
    if (ZtFailed(LockService())) {
        TraceFailure("GetVersion() failed.");
        return ZtVersion(0u);
    }
    ZtUINT8 bytes[2] = {0, 0};
    const ZtResult result = Read(kRegVersion1, bytes, 2);
    UnlockService();
    if (ZtFailed(result)) {
        TraceFailure("GetVersion() failed reading from device.");
        return ZtVersion(0u);
    }
    // Firmware 1's version word keeps a low nibble below 10 as its build number.
    return DecodeVersion(ZtUINT16(bytes[0] | (bytes[1] << 8)), true);
}

ZtResult ZtOrcadineHW::GetCheckword(ZtUINT32 firmwareId, ZtUINT16* out)
{
    if (!out)
        return kZtErrBadArgument;
    *out = 0;
    if (firmwareId > 1) {
        ZT_REPORT("firmwareId <= 1", "Invalid firmware identifier");
        return kZtOK;
    }
    ZtResult result = LockService();
    if (ZtFailed(result)) {
        TraceFailure("GetCheckword() failed.  No driver service");
        return result;
    }
    // From here the guard leaves the service lock on both returns.
    ServiceLockGuard unlock(*this);
    ZtUINT8 bytes[2] = {0, 0};
    result = Read(firmwareId == 0 ? kRegCheckword0 : kRegCheckword1, bytes, 2);
    if (ZtFailed(result)) {
        TraceFailure("GetCheckword() failed reading from device.");
        return result;
    }
    *out = ZtUINT16(bytes[0] | (bytes[1] << 8));
    return kZtOK;
}

ZtResult ZtOrcadineHW::CalcCheckword(ZtUINT32 firmwareId, ZtUINT16* out)
{
    if (!out)
        return kZtErrBadArgument;
    *out = 0;
    if (firmwareId > 1) {
        ZT_REPORT("firmwareId <= 1", "Invalid firmware identifier");
        return kZtErrBadArgument;
    }
    ZtResult result = LockService();
    if (ZtFailed(result)) {
        TraceFailure("CalcCheckword() failed.  No driver service");
        return result;
    }
    ServiceLockGuard unlock(*this);
    result = WriteByte(kRegCalcCheckword, ZtUINT8(firmwareId));
    if (ZtFailed(result))
        return result;
    // Poll until done or failed; bounded like WaitForOperation, so a device
    // that never answers cannot hold the caller for ever.
    for (ZtUINT32 poll = 0;; ++poll) {
        if (poll == kMaxOperationPolls)
            return kZtErrOperationTimeout;
        ZtUINT8 status = 0;
        result = Read(kRegStatus, &status, 1);
        if (ZtFailed(result))
            return result;
        if (status & kStatusFailed)
            return kZtErrCheckwordFailed;
        if (status & kStatusDone)
            break;
        ZtSleep(PollIntervalMs());
    }
    ZtUINT8 bytes[2] = {0, 0};
    // The result is read back from the same register that started the calculation, as a
    // little-endian 16-bit word.
    result = Read(kRegCalcCheckword, bytes, 2);
    if (!ZtFailed(result))
        *out = ZtUINT16(bytes[0] | (bytes[1] << 8));
    return result;
}

ZtResult ZtOrcadineHW::SetLEDState(ZtUINT32 firmwareId, ZtUINT32 state)
{
    if (firmwareId > 1) {
        ZT_REPORT("firmwareId <= 1", "Invalid firmware identifier");
        return kZtErrBadArgument;
    }
    // The state must be 0 to 4; larger values are refused before any register access.
    if (state > 4) {
        ZT_REPORT("state <= 4", "Invalid LED state.");
        return kZtErrBadArgument;
    }
    ZtResult result = LockService();
    if (ZtFailed(result)) {
        TraceFailure("SetLEDState() failed.  No driver service");
        return result;
    }
    ServiceLockGuard unlock(*this);
    result = WriteByte(firmwareId == 0 ? kRegCheckword0 : kRegLed1, ZtUINT8(state));
    if (ZtFailed(result))
        TraceFailure("SetLEDState() failed writing to device.");
    return result;
}

void ZtOrcadineHW::OnPowerCycleDeviceChange(ZtDeviceDescription* desc, bool connected, void* context)
{
    ZtOrcadineHW* self = static_cast<ZtOrcadineHW*>(context);
    // Only changes to this interface's own description set the events; a null context or another
    // device is ignored.
    if (!self || !desc || desc != self->fDescription)
        return;
    if (connected)
        self->fPowerUpEvent.Set();
    else
        self->fPowerDownEvent.Set();
}

ZtResult ZtOrcadineHW::RestartInterface(bool which)
{
    ZtResult result = LockService();
    if (ZtFailed(result))
        return result;
    ServiceLockGuard unlock(*this);
    ZtDeviceMgrBase* manager = GetDeviceManager();
    if (!manager)
        return kZtErrBadArgument;
    // The callback is registered before the restart write, so a power-down that follows the write
    // quickly is still seen.
    manager->RegisterCallback(&ZtOrcadineHW::OnPowerCycleDeviceChange, this);
    // Resetting before the write drops signals left from earlier changes.
    fPowerDownEvent.Reset();
    fPowerUpEvent.Reset();
    result = WriteByte(which ? kRegRestartOther : kRegRestart, 0);
    if (ZtFailed(result)) {
        manager->UnregisterCallback(&ZtOrcadineHW::OnPowerCycleDeviceChange, this);
        return result;
    }
    // The lock is left before CloseService, which takes it itself.
    unlock.Release();
    CloseService();
    // The power-up wait runs only after the power-down was seen. Either timeout is only traced,
    // and the restart still goes on to reopen.
    if (!fPowerDownEvent.Wait(kRestartWaitMs)) {
        TraceFailure("Timeout waiting for Orcadine power down\n");
    } else if (!fPowerUpEvent.Wait(kRestartWaitMs)) {
        TraceFailure("Timeout waiting for Orcadine power up\n");
    }
    manager->UnregisterCallback(&ZtOrcadineHW::OnPowerCycleDeviceChange, this);
    // After the settle pause the result of reopening the service is the result of the whole
    // restart.
    ZtSleep(kRestartSettleMs);
    return OpenService();
}

ZtResult ZtOrcadineHW::WaitForOperation()
{
    for (ZtUINT32 poll = 0; poll < kMaxOperationPolls; ++poll) {
        // The first poll runs at once and every later poll waits one interval.
        if (poll)
            ZtSleep(PollIntervalMs());
        ZtUINT8 status = 0;
        const ZtResult result = Read(kRegStatus, &status, 1);
        if (ZtFailed(result))
            return result;
        // Done is tested before failed, the reverse of CalcCheckword. The failure's interface code
        // comes from kRegError and is mapped through ErrorCodeResult.
        if (status & kStatusDone)
            return kZtOK;
        if (status & kStatusFailed) {
            ZtUINT8 code = 0;
            const ZtResult read = Read(kRegError, &code, 1);
            return ZtFailed(read) ? read : ErrorCodeResult(code);
        }
        // 2 is positive, so it is neither success nor failure to ZtFailed: the interface is ready
        // for the next 8-byte block.
        if (status & kStatusReady)
            return 2;
    }
    return kZtErrOperationTimeout;
}

ZtResult ZtOrcadineHW::UpdateFirmware(IZtFile* file, ZtFirmwareProgress progress, void* context)
{
    if (!file)
        return kZtErrBadArgument;
    ZtResult result = file->Open(true, 0, false, false);
    if (ZtFailed(result))
        return result;
    uint64_t size = 0;
    result = file->GetSize(size);
    // The image must be a non-zero multiple of 8 bytes and at most 0x7FFFFFF8, so its size fits
    // the 32-bit count passed to Read and Download.
    if (ZtFailed(result) || size == 0 || size % 8 != 0 || size > 0x7FFFFFF8u) {
        file->Close();
        return ZtFailed(result) ? result : kZtErrFirmwareSize;
    }
    ZtUINT8* data = new (std::nothrow) ZtUINT8[size_t(size)];
    if (!data) {
        file->Close();
        return kZtErrNoMemory;
    }
    const ZtUINT32 got = file->Read(data, ZtUINT32(size));
    file->Close();
    if (got != size) {
        delete[] data;
        return kZtErrFileReadFault;
    }
    // The service lock is held through the whole download, so no other register access interleaves
    // with the blocks.
    result = LockService();
    if (ZtFailed(result)) {
        TraceFailure("UpdateFirmware() failed.  No driver service");
    } else {
        result = Download(data, ZtUINT32(size), progress, context);
        UnlockService();
    }
    delete[] data;
    return result;
}

ZtResult ZtOrcadineHW::Download(const ZtUINT8* data, ZtUINT32 size, ZtFirmwareProgress progress, void* context)
{
    if (progress)
        progress(0, 0, context);
    ZtResult result = WriteByte(kRegError, kDownloadArm);
    if (!ZtFailed(result))
        result = WriteByte(kRegCommand, kDownloadStart);
    ZtUINT8 status = 0;
    if (!ZtFailed(result))
        result = Read(kRegStatus, &status, 1);
    if (ZtFailed(result))
        return result;
    // Firmware below 0.9.3 must report kStatusDownloadOld set, and newer firmware must report it
    // clear; a mismatch ends the download as interface code 1.
    const bool oldFirmware = fActiveVersion.load() < ZtVersion(0, 9, 3, 0, 0);
    const bool bit2 = (status & kStatusDownloadOld) != 0;
    if (oldFirmware ? bit2 : !bit2)
        return kZtErrInterfaceCode1;
    if (!(status & kStatusDownloadOk))
        return kZtErrDownloadNotReady;

    const ZtUINT32 blocks = size / 8;
    ZtUINT32 lastPercent = 0;
    // Starting at 2 means that if no block is written, the final check below is what decides the
    // result.
    ZtResult wait = 2;
    ZtUINT32 written = 0;
    for (; written < blocks; ++written) {
        wait = WaitForOperation();
        if (wait != 2)
            break;
        // Each 8-byte block goes to the kRegStatus address once WaitForOperation has returned 2.
        result = Write(kRegStatus, data + written * 8, 8);
        if (ZtFailed(result))
            return result;
        // Progress is reported only when the whole percent changes. With 3 blocks the calls are
        // 33, 66 and 100. With 250 blocks, block 1 gives 0 (no call) and block 3 gives 1.
        const ZtUINT32 percent = ZtUINT32((uint64_t(written + 1) * 100) / blocks);
        if (percent != lastPercent && progress)
            progress(1, percent, context);
        lastPercent = percent;
    }
    if (written < blocks) {
        // "Done" before the last block is no success: the image is not all
        // in the interface.
        if (!ZtFailed(wait))
            ZT_REPORT("written == blocks", "Success result before all data was written?!?!");
        // A failure from the wait is returned as it is; an early "done" becomes
        // kZtErrDownloadIncomplete.
        result = ZtFailed(wait) ? wait : kZtErrDownloadIncomplete;
    } else {
        result = kZtOK;
    }
    if (progress)
        progress(2, 100, context);
    // After every block, the interface must stop asking for data; a further 2 means it wanted more
    // than the file held.
    if (wait == 2 && written == blocks) {
        // The interface should now report done; still asking for data means
        // it expected more.
        const ZtResult last = WaitForOperation();
        result = last == 2 ? kZtErrDownloadIncomplete : last;
    }
    // Disarming is always attempted, and its result is returned only when the download itself
    // succeeded.
    const ZtResult disarm = WriteByte(kRegError, 0);
    return ZtFailed(result) ? result : disarm;
}

ZtResult ZtOrcadineHW::GetUSBSerialNo(char* text)
{
    if (!text)
        return kZtErrBadArgument;
    text[0] = 0;
    ZtResult result = LockService();
    if (ZtFailed(result)) {
        TraceFailure("GetUSBSerialNo() failed.  No driver service");
        return result;
    }
    ServiceLockGuard unlock(*this);
    // 8 plus 7 register bytes and a terminator. The caller's buffer must hold 16 bytes, since all
    // 16 are copied.
    char serial[16] = {0};
    result = Read(kRegSerial1, serial, 8);
    if (!ZtFailed(result))
        result = Read(kRegSerial2, serial + 8, 7);
    if (ZtFailed(result)) {
        TraceFailure("GetUSBSerialNo() failed reading from device.");
        return result;
    }
    serial[15] = 0;
    std::memcpy(text, serial, sizeof(serial));
    return kZtOK;
}

ZtUINT32 ZtOrcadineHW::GetMfgTimeStamp(char* text)
{
    if (ZtFailed(LockService())) {
        TraceFailure("GetMfgTimeStamp() failed.");
        return 0;
    }
    ZtUINT8 bytes[4] = {0, 0, 0, 0};
    const ZtResult result = Read(kRegMfgTime, bytes, 4);
    UnlockService();
    if (ZtFailed(result)) {
        TraceFailure("GetMfgTimeStamp() failed.  EEPROM read failed.");
        return 0;
    }
    // The four bytes are a little-endian count of seconds; the top byte is widened before shifting
    // by 24.
    const ZtUINT32 seconds = ZtUINT32(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (ZtUINT32(bytes[3]) << 24));
    // A zero count leaves text untouched. Otherwise text receives asctime's local-time line, so
    // the buffer must hold that string.
    if (seconds && text) {
        const time_t t = time_t(seconds);
        const struct tm* local = localtime(&t);
        const char* ascii = local ? asctime(local) : nullptr;
        if (ascii)
            std::strcpy(text, ascii);
    }
    return seconds;
}

ZtUINT8 ZtOrcadineHW::GetMfgID()
{
    if (ZtFailed(LockService())) {
        TraceFailure("GetMfgID() failed.");
        return 0;
    }
    ZtUINT8 id = 0;
    const ZtResult result = Read(kRegMfgId, &id, 1);
    UnlockService();
    if (ZtFailed(result)) {
        TraceFailure("GetMfgID() failed.  EEPROM read failed.");
        return 0;
    }
    return id;
}
