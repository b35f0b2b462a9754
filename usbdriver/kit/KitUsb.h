// KitUsb.h (kernel): the USB side of a function driver: the lower device
// (the stack below our device object, reached with URBs), its interfaces
// and their pipes, URB builders, synchronous and asynchronous submission.
//
// Lengths that come from the device (descriptor lengths, transferred byte
// counts) are checked against the buffers they describe before use.
#pragma once

#include "KitSync.h"

namespace kit {

class UsbLowerDevice;
class UsbInterface;

// Result of UsbLowerDevice::ActivateConfiguration.
enum ConfigResult : ULONG {
    kConfigOk = 0,
    kConfigNoDescriptor = 1,  // Descriptor read failed or is malformed.
    kConfigNoMemory = 2,
    kConfigSelectFailed = 3,  // The bus refused the configuration.
    kConfigPipeMismatch = 8,  // A pipe object's endpoint is in no setting of its interface.
};

// One endpoint of an interface. Threads: bound and unbound by the owner at
// PASSIVE_LEVEL (configuration, alternate settings); read by any thread.
class UsbPipe {
public:
    void Initialize(UsbInterface* owner, UCHAR endpointAddress, ULONG maxTransfer);
    UCHAR EndpointAddress() const { return fEndpoint; }
    ULONG MaxTransfer() const { return fMaxTransfer; }
    bool IsIn() const { return (fEndpoint & 0x80) != 0; }
    USBD_PIPE_HANDLE Handle() const { return fHandle; }
    bool IsConfigured() const { return fHandle != nullptr; }

    // Bulk-or-interrupt transfer of length bytes (at most MaxTransfer) on
    // this pipe; direction from the endpoint address.
    void BuildTransfer(URB* urb, void* buffer, ULONG length, bool shortOk);
    // IRQL: PASSIVE_LEVEL. Synchronous pipe requests.
    NTSTATUS Abort();
    NTSTATUS Reset();  // SYNC_RESET_PIPE_AND_CLEAR_STALL.
    NTSTATUS GetStatus(USHORT* status);

private:
    friend class UsbLowerDevice;
    friend class UsbInterface;
    NTSTATUS PipeRequest(USHORT function);

    UsbInterface* fOwner = nullptr;  // Borrowed; outlives this.
    UCHAR fEndpoint = 0;
    ULONG fMaxTransfer = 0;
    USBD_PIPE_HANDLE fHandle = nullptr;  // The bus's; null while unconfigured.
};

// One interface of the configuration and the pipes the driver uses on it.
class UsbInterface {
public:
    enum { kMaxPipes = 8 };
    void Initialize(UsbLowerDevice* device, UCHAR number, UCHAR alternate);
    UCHAR Number() const { return fNumber; }
    UCHAR AlternateSetting() const { return fAlternate; }
    UsbLowerDevice* Device() const { return fDevice; }
    // IRQL: PASSIVE_LEVEL. Selects another alternate setting and rebinds
    // the pipes to its endpoints (a pipe it lacks becomes unconfigured).
    NTSTATUS SelectAlternateSetting(UCHAR alternate);

private:
    friend class UsbPipe;
    friend class UsbLowerDevice;
    void AddPipe(UsbPipe* pipe);
    void BindPipes(const USBD_INTERFACE_INFORMATION* info, bool* allBound);
    void UnbindPipes();

    UsbLowerDevice* fDevice = nullptr;  // Borrowed; outlives this.
    UCHAR fNumber = 0;
    UCHAR fAlternate = 0;
    UsbPipe* fPipes[kMaxPipes] = {};  // Borrowed; same owner as this.
    ULONG fPipeCount = 0;
};

// The device stack below ours.
// Threads: configuration calls at PASSIVE_LEVEL from PnP and power paths,
// which the system serialises; submissions from any thread (synchronous
// ones at PASSIVE_LEVEL, asynchronous ones at <= DISPATCH_LEVEL).
class UsbLowerDevice {
public:
    enum { kMaxInterfaces = 4 };
    UsbLowerDevice() = default;
    ~UsbLowerDevice()
    {
        ReleaseResources();
        Detach();
    }
    UsbLowerDevice(const UsbLowerDevice&) = delete;
    UsbLowerDevice& operator=(const UsbLowerDevice&) = delete;

    // IRQL: PASSIVE_LEVEL. Attaches fdo on top of pdo's stack.
    NTSTATUS Attach(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo);
    // Frees the configuration copy and unbinds the pipes (no request).
    void ReleaseResources();
    // Detaches from the stack. IRQL: PASSIVE_LEVEL; after the removal
    // request has gone down.
    void Detach();
    PDEVICE_OBJECT TopOfStack() const { return fLower; }
    PDEVICE_OBJECT Pdo() const { return fPdo; }
    // Stack size for IRPs this driver allocates and sends down.
    CCHAR IrpStackSize() const { return fLower ? CCHAR(fLower->StackSize + 1) : 1; }

    // IRQL: PASSIVE_LEVEL. Reads the configuration descriptor (at most
    // 1024 bytes), selects it with every interface in its listed alternate
    // setting and binds the pipe objects that setting opens. A pipe object
    // whose endpoint no setting of its interface has gives
    // kConfigPipeMismatch (the configuration stays selected).
    ConfigResult ActivateConfiguration(UCHAR configurationValue);
    NTSTATUS DeactivateConfiguration();
    bool IsConfigured() const { return fConfigHandle != nullptr; }

    // IRQL: PASSIVE_LEVEL. Sends urb and waits; timeoutMs 0 waits without
    // limit. A time-out cancels the request, waits for the bus to give it
    // back and answers STATUS_TIMEOUT. A bus success with a failed URB
    // status answers STATUS_UNSUCCESSFUL.
    NTSTATUS SubmitUrb(URB* urb, ULONG timeoutMs = 0);
    // IRQL: <= DISPATCH_LEVEL. Readies irp (allocated with IrpStackSize())
    // to carry urb down with routine as its completion routine; the caller
    // then calls IoCallDriver(TopOfStack(), irp).
    void PrepareUrbIrp(PIRP irp, URB* urb, PIO_COMPLETION_ROUTINE routine, PVOID context);

    // URB builders (no submission).
    static void BuildVendorDeviceRequest(URB* urb, bool in, UCHAR request, USHORT value, USHORT index, void* buffer,
                                         ULONG length);
    static void BuildGetDescriptor(URB* urb, UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length);
    // Size of a block that holds any fixed-size URB.
    static SIZE_T UrbSize() { return sizeof(URB); }

    // IRQL: PASSIVE_LEVEL. Reads a descriptor; *got := bytes returned,
    // never more than length.
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length, ULONG* got);

private:
    friend class UsbInterface;
    void AddInterface(UsbInterface* iface);
    // Finds (number, alternate) in the configuration copy; null if absent.
    const USB_INTERFACE_DESCRIPTOR* FindInterface(UCHAR number, UCHAR alternate) const;
    // Whether any alternate setting of the interface has the endpoint.
    bool HasEndpoint(UCHAR interfaceNumber, UCHAR endpointAddress) const;

    PDEVICE_OBJECT fFdo = nullptr;                    // Borrowed; ours.
    PDEVICE_OBJECT fPdo = nullptr;                    // Borrowed; the bus's.
    PDEVICE_OBJECT fLower = nullptr;                  // Attached; detached by Detach.
    USB_CONFIGURATION_DESCRIPTOR* fConfig = nullptr;  // Owned copy; null while unconfigured.
    ULONG fConfigLength = 0;                          // Checked length of fConfig.
    USBD_CONFIGURATION_HANDLE fConfigHandle = nullptr;
    UsbInterface* fInterfaces[kMaxInterfaces] = {};  // Borrowed; same owner as this.
    ULONG fInterfaceCount = 0;
};

}  // namespace kit
