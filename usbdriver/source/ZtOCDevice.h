// ZtOCDevice.h (kernel): the ztoc device: one per guitar USB interface.
//
// Lives in its device object's extension (the kit's PnpDevice). Plug and
// play, power and configuration are in ZtOCDevice.cpp; the I/O controls
// and the device command protocol (vendor request 0x67 on endpoint 0) in
// ZtOCDeviceIoctl.cpp.
//
// Threads: plug-and-play and power requests arrive on system threads at
// PASSIVE_LEVEL, serialised by the system; I/O controls at PASSIVE_LEVEL on
// the callers' threads, concurrently with them and with each other.
// - fChannelGate counts the I/O controls using the data channel or the
//   hardware; it is open only while the data path is started. Stop, power
//   down and removal close it and wait for those users before the channel
//   is freed, so no request ever sees a freed channel.
// - fCommandLock serialises memory commands (command, status poll, fetch),
//   the information refresh and the OUT-stall recovery: the interface has
//   one command status and one result.
// - fGone is written by the PnP paths and read by the I/O controls, the
//   hold and open counts are changed by several: all three interlocked.
#pragma once

#include "../kit/KitPnpDevice.h"
#include "../kit/KitUsb.h"
#include "ZtOCPublic.h"

class ZtOCDataChannel;

class ZtOCDevice : public kit::PnpDevice {
public:
    // The guitar's USB interface layout.
    static constexpr UCHAR kConfiguration = 1;
    static constexpr UCHAR kInterface = 0;
    static constexpr UCHAR kOutEndpoint = 0x01;
    static constexpr UCHAR kInEndpoint = 0x82;
    static constexpr ULONG kPacketSize = 32;
    static constexpr ULONG kInfoSize = 512;

    // IRQL: PASSIVE_LEVEL. Check ConstructionStatus() afterwards.
    ZtOCDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, ULONG unit);
    ~ZtOCDevice() override;

    NTSTATUS Create(PIRP irp) override;
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS DeviceControl(PIRP irp) override;
    NTSTATUS SystemControl(PIRP irp) override;
    NTSTATUS StartDevice(PIRP irp) override;
    NTSTATUS StopDevice(PIRP irp) override;
    NTSTATUS RemoveDevice(PIRP irp) override;
    NTSTATUS QueryCapabilities(PIRP irp) override;
    NTSTATUS SurpriseRemoval(PIRP irp) override;
    NTSTATUS DefaultPnp(PIRP irp) override;
    NTSTATUS DefaultPower(PIRP irp) override;
    NTSTATUS OnPowerUp(PIRP irp) override;
    NTSTATUS OnPowerDown(PIRP irp) override;
    NTSTATUS Cleanup(PIRP irp) override;

    // IRQL: PASSIVE_LEVEL. Configures the interface and starts the channel.
    NTSTATUS StartDataPath();
    // IRQL: PASSIVE_LEVEL. Stops and frees the channel, deconfigures.
    NTSTATUS StopDataPath();

    // The channel holds the device while attached (interlocked).
    void HoldForChannel();
    void ReleaseFromChannel();

    // IRQL: PASSIVE_LEVEL. One OUT transfer of n (<= 32) bytes on 0x01, with
    // stall recovery on failure.
    NTSTATUS SendOutPacket(const UCHAR* data, ULONG n);

    kit::UsbLowerDevice* Usb() { return &fUsb; }
    kit::UsbPipe* InPipe() { return &fInPipe; }
    kit::UsbPipe* OutPipe() { return &fOutPipe; }
    bool IsGone() { return InterlockedCompareExchange(&fGone, 0, 0) != 0; }
    ULONG Unit() const { return fUnit; }

    // Device commands (vendor request 0x67). IRQL: PASSIVE_LEVEL.
    // setup: the 8-byte SETUP image (wLength in byte 6).
    NTSTATUS VendorRequest(const UCHAR* setup, void* data, kit::UsbLowerDevice* lower);
    NTSTATUS ReadDeviceMemory(USHORT address, UCHAR n, UCHAR* out, kit::UsbLowerDevice* lower);
    NTSTATUS WriteDeviceMemory(USHORT address, UCHAR n, const UCHAR* data, kit::UsbLowerDevice* lower);
    NTSTATUS ReadInfoHead(UCHAR* head, USHORT* word);
    NTSTATUS ReadInfoId(UCHAR* out);

private:
    static NTSTATUS CapabilitiesCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);

    // I/O-control workers (ZtOCDeviceIoctl.cpp); each sets *information.
    NTSTATUS IoctlReadData(PIRP irp, ULONG_PTR* information);
    NTSTATUS IoctlWriteData(PIRP irp, ULONG_PTR* information);
    NTSTATUS IoctlMemory(PIRP irp, bool write, ULONG_PTR* information);
    NTSTATUS IoctlGetDeviceInfo(PIRP irp, ULONG_PTR* information);
    NTSTATUS IoctlSetParameter(PIRP irp, ULONG_PTR* information);
    NTSTATUS IoctlGetParameters(PIRP irp, ULONG_PTR* information);

    // The command status poll under a one-second timer. Caller holds fCommandLock.
    NTSTATUS PollCommandStatus(kit::UsbLowerDevice* lower);
    // Sends a vendor request built from its fields.
    NTSTATUS Vendor(bool in, USHORT value, USHORT index, UCHAR length, void* data, kit::UsbLowerDevice* lower);
    // After a failed OUT transfer: stall handling, endpoint status, abort, reset.
    NTSTATUS RecoverOutPipe(URB* urb);
    // Refreshes the information block. Caller holds fCommandLock.
    void RefreshInfo();
    void SetGone(bool gone) { InterlockedExchange(&fGone, gone ? 1 : 0); }
    // Frees the channel, if any. Caller: PnP paths, with fChannelGate drained.
    void DestroyChannel();

    kit::UsbLowerDevice fUsb;  // Attached to the PDO.
    kit::UsbInterface fInterface;
    kit::UsbPipe fOutPipe;  // 0x01, 32-byte transfers.
    kit::UsbPipe fInPipe;   // 0x82, 32-byte transfers.
    ULONG fUnit;
    LONG fGone;                 // Interlocked: set until the data path starts, and after removal.
    LONG fHoldCount;            // Interlocked: the channel's hold; never below 0.
    LONG fOpenCount;            // Interlocked: creates minus closes; informational.
    ZtOCDataChannel* fChannel;  // Owned; null while the data path is stopped.
    UCHAR* fInfo;               // Owned; kInfoSize bytes, non-paged; may be null.
    ULONG fParams[2];           // SET_PARAMETER's table for ids 0 and 1.
    kit::RequestGate fChannelGate;
    kit::Mutex fCommandLock;
    kit::Timer fPollTimer;  // The status poll's one-second limit; under fCommandLock.
};
