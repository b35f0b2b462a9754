// ZtOrcadineHW: the bridge's access to the registers of the guitar's USB
// interface (vendor 0x0E41, product 0x534D) through the device's register
// service (service 0), and the process-wide list of interfaces (user mode,
// both builds).
//
// The live system reads the active firmware version when the service is
// opened and the operating status, whose bit 0 says whether a guitar is
// connected (the connection check of native_SpecailCheckHarlixConnection).
// The other operations (firmware download, checkwords, LEDs, restart,
// serial number, manufacturing data) are offered for completeness; nothing
// in the system calls them.
//
// Register map (16-bit addresses, multi-byte values little-endian):
//   FF00 r2 active firmware version (bits 12-15 major, 8-11 minor tens,
//        4-7 minor units, 0-3 a letter when 10 or more)
//   FF01 w1 command (0x42 starts a download)
//   FF02 r1 status: 0 guitar connected, 2 and 5 download preconditions,
//        3 (uncalled test), 4 ready for the next block, 6 done, 7 failed;
//        w8 one block of firmware during a download
//   FF03 r1 error code of a failed operation; w1 0x55 before a download,
//        0 after it
//   FF04 r2 checkword of firmware 0; w1 LED state of firmware 0 (0-4)
//   FF05 w1 LED state of firmware 1
//   FF06 w1 start a checkword calculation (0 or 1); r2 its result
//   FF07 w1 restart; FF08 w1 restart (the other way); r2 firmware 1 version
//   FF0A r2 checkword of firmware 1
//   FF18 r8, FF20 r7 USB serial number; FF2B r4 manufacturing time
//   (seconds since 1970); FF2F r1 manufacturer id
//
// Threads: Java threads (connection check, shutdown) and the device
// manager's monitor thread (OnDeviceChange). The service lock serialises
// register accesses and the opening and closing of the service, always
// with try-enter: a colliding access fails at once (0x80000006) rather
// than wait. The list has its own lock around its array; entries are never
// freed while listed.
#ifndef ZTORCADINEHW_H
#define ZTORCADINEHW_H

#include <atomic>
#include "ZtHWList.h"
#include "ZtMIDIResults.h"
#include "ztarray.h"
#include "ztcriticalsection.h"
#include "ztevent.h"
#include "ztstringex.h"
#include "zttypes.h"
#include "ztversion.h"

// <windows.h> (winsvc.h) maps OpenService to OpenServiceA: a source that
// includes it before this header would call a member that does not exist.
// Nothing here uses the service-control manager.
#ifdef OpenService
#undef OpenService
#endif

class IZtFile;
class ZtDeviceDescription;
class ZtMIDIHW;
class ZtSelvoService;

// Progress of UpdateFirmware: stage 0 start, 1 writing (percent), 2 done.
typedef void (*ZtFirmwareProgress)(ZtUINT32 stage, ZtUINT32 percent, void* context);

class ZtOrcadineHW {
public:
    // Register addresses.
    static const ZtUINT16 kRegVersion = 0xFF00;
    static const ZtUINT16 kRegCommand = 0xFF01;
    static const ZtUINT16 kRegStatus = 0xFF02;
    static const ZtUINT16 kRegError = 0xFF03;
    static const ZtUINT16 kRegCheckword0 = 0xFF04;
    static const ZtUINT16 kRegLed1 = 0xFF05;
    static const ZtUINT16 kRegCalcCheckword = 0xFF06;
    static const ZtUINT16 kRegRestart = 0xFF07;
    static const ZtUINT16 kRegRestartOther = 0xFF08;
    static const ZtUINT16 kRegVersion1 = 0xFF08;
    static const ZtUINT16 kRegCheckword1 = 0xFF0A;
    static const ZtUINT16 kRegSerial1 = 0xFF18;
    static const ZtUINT16 kRegSerial2 = 0xFF20;
    static const ZtUINT16 kRegMfgTime = 0xFF2B;
    static const ZtUINT16 kRegMfgId = 0xFF2F;
    // Status bits.
    static const ZtUINT8 kStatusGuitar = 0x01;
    static const ZtUINT8 kStatusDownloadOld = 0x04;
    static const ZtUINT8 kStatusBit3 = 0x08;
    static const ZtUINT8 kStatusReady = 0x10;
    static const ZtUINT8 kStatusDownloadOk = 0x20;
    static const ZtUINT8 kStatusDone = 0x40;
    static const ZtUINT8 kStatusFailed = 0x80;

    // The process-wide list. Owns its entries; deleting one closes its
    // service.
    typedef ZtHWList<ZtOrcadineHW> ZtOrcadineHWList;

    // The result code of an interface error code (register 0xFF03):
    // 1-7 0x8000720C-0x80007212, 8 and 10 0x80007104, 9 0x80007213,
    // 11 0x80007214, 12 0x80007207, any other 0x80000000.
    static ZtResult ErrorCodeResult(ZtUINT8 code);

    // --- The list ---
    // The device-change callback: adds an entry for an arriving interface
    // (service 0, vendor 0x0E41, product 0x534D; the service is not opened
    // here); closes the entry's service on removal.
    static void OnDeviceChange(ZtDeviceDescription* desc, bool connected, void* context);
    static ZtUINT32 GetCount();
    static ZtOrcadineHW* GetAt(ZtUINT32 index);
    // The entry for the same device as the direct port (same name, path,
    // vendor and product), searched from the last; null when none or port
    // is null.
    static ZtOrcadineHW* FindOrcadineHWForMIDIHW(ZtMIDIHW* port);
    // CloseService of every entry, in list order (the bridge's shutdown).
    static void CloseAllServices();
    // Closes every entry's service and forgets its description before the
    // device manager deletes them; a later arrival of the same device
    // (same path and ids) rebinds the entry.
    static void DetachAll();
    static void DeleteAll();

    // desc: Borrowed; the device manager keeps it until DetachAll.
    explicit ZtOrcadineHW(ZtDeviceDescription* desc);
    ~ZtOrcadineHW();  // CloseService.

    ZtDeviceDescription* GetDeviceDescription();  // Null while detached.

    // 0x80007102 when the lock is busy; the description's acquire codes;
    // 0x80007301 for a success without a service. Reads the firmware
    // version on success (its failure is only traced).
    ZtResult OpenService();
    // Nothing when the lock is busy (the service stays held).
    void CloseService();
    bool HasService();
    // 0 and the lock held until UnlockService; 0x80000006 lock busy,
    // 0x80007004 no controller (unplugged or detached), 0x80007301 no
    // service.
    ZtResult LockService();
    void UnlockService();

    ZtResult ReadActiveFirmwareVersion();
    ZtVersion GetActiveFirmwareVersion() const { return fActiveVersion.load(); }
    // The status byte; 0 on any failure.
    ZtUINT8 GetOperatingStatus();
    bool IsHarlixConnected();

    // --- Operations nothing in the system calls ---
    ZtVersion GetVersion(ZtUINT32 firmwareId, bool forceRead);
    ZtResult GetCheckword(ZtUINT32 firmwareId, ZtUINT16* out);
    ZtResult CalcCheckword(ZtUINT32 firmwareId, ZtUINT16* out);
    ZtResult SetLEDState(ZtUINT32 firmwareId, ZtUINT32 state);
    ZtResult RestartInterface(bool which);
    ZtResult UpdateFirmware(IZtFile* file, ZtFirmwareProgress progress, void* context);
    // Caller holds the service lock. 0 done, 2 ready for the next block,
    // the error code's result on failure, 0x80007211 after 50 polls.
    ZtResult WaitForOperation();
    // text holds 16 bytes.
    ZtResult GetUSBSerialNo(char* text);
    // text (may be null) receives the local-time text (at least 26 bytes).
    ZtUINT32 GetMfgTimeStamp(char* text);
    ZtUINT8 GetMfgID();
    bool IsStatusBit3Clear();
    bool HasController();
    static void OnPowerCycleDeviceChange(ZtDeviceDescription* desc, bool connected, void* context);

    // Poll interval of the status polls (200 ms in the product; tests may
    // shorten it).
    static void SetPollIntervalMs(ZtUINT32 ms);

private:
    friend class ZtHWList<ZtOrcadineHW>;  // SameDevice, Bind.

    ZtOrcadineHW(const ZtOrcadineHW&) = delete;
    ZtOrcadineHW& operator=(const ZtOrcadineHW&) = delete;

    // Caller holds the lock (LockService succeeded).
    ZtResult Read(ZtUINT16 address, void* buffer, ZtUINT32 length);
    ZtResult Write(ZtUINT16 address, const void* buffer, ZtUINT32 length);
    ZtResult WriteByte(ZtUINT16 address, ZtUINT8 value) { return Write(address, &value, 1); }
    bool SameDevice(ZtDeviceDescription* desc);
    void Bind(ZtDeviceDescription* desc);
    // The firmware download once the lock is held and the data read.
    ZtResult Download(const ZtUINT8* data, ZtUINT32 size, ZtFirmwareProgress progress, void* context);

    ZtDeviceDescription* fDescription;  // Borrowed; null while detached.
    // Borrowed from the description; null while none is held. Written under
    // fServiceLock; read without it by HasService, so atomic.
    std::atomic<ZtSelvoService*> fService;
    // 0 while not read. Written by a failed read outside fServiceLock (the
    // lock is only try-entered) while an unplug's close clears it, so atomic.
    std::atomic<ZtVersion> fActiveVersion;
    ZtCriticalSection fServiceLock;  // Only ever try-entered.
    ZtEvent fPowerDownEvent;         // Manual reset; restart only.
    ZtEvent fPowerUpEvent;
    ZtUINT16 fVendorId;  // Of the last bound description.
    ZtUINT16 fProductId;
    ZtStringEx fPath;
};

extern ZtOrcadineHW::ZtOrcadineHWList gZtOrcadineHWList;

#endif  // ZTORCADINEHW_H
