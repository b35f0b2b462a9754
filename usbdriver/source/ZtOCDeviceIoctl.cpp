// ZtOCDeviceIoctl.cpp (kernel): the I/O controls of the ztoc device and the
// device command protocol: vendor request 0x67 on endpoint 0 for memory
// access and the information block, and the single OUT transfer with its
// stall recovery.
#include "ZtOCDataChannel.h"
#include "ZtOCDevice.h"

namespace {

constexpr UCHAR kVendorRequest = 0x67;
constexpr UCHAR kTypeVendorIn = 0xC0;   // Device-to-host, vendor, device.
constexpr UCHAR kTypeVendorOut = 0x40;  // Host-to-device, vendor, device.
constexpr USHORT kValueInfoHead = 0x0011;
constexpr USHORT kValueCommandStatus = 0x0012;
constexpr USHORT kValueReadResult = 0x0013;
constexpr USHORT kValueInfoId = 0x0014;
constexpr USHORT kValueReadCommand = 0x0021;  // | n << 8
constexpr USHORT kValueWriteCommand = 0x0022;
constexpr UCHAR kStatusBusy = 0xFF;
constexpr UCHAR kStatusFailed = 0xAA;

constexpr ULONG kPollMs = 1000;        // A memory command's status poll.
constexpr ULONG kOutTimeoutMs = 5000;  // One OUT transfer.
// Control requests wait this long at most: without a limit a device that
// never answered would hold stop and removal, which wait for every
// request using the hardware.
constexpr ULONG kControlTimeoutMs = 5000;
// Reading this register after an OUT stall resynchronises the interface.
constexpr USHORT kStallProbeAddress = 0xFF0C;

constexpr UCHAR kStringIndex = 3;
constexpr USHORT kStringLanguage = 0x0109;
constexpr ULONG kStringBufferSize = 255;  // A descriptor's bLength is a byte.
constexpr ULONG kTextOffset = 11;
constexpr ULONG kTextMaxBytes = 124;  // Whole UTF-16 units; a 16-bit zero follows.

constexpr ULONG kMemoryRequestSize = sizeof(ZtORCADINDEV_MEMORY_REQUEST);

}  // namespace

// ------------------------------------------------------------ dispatcher

// IRQL: PASSIVE_LEVEL. Completes every request itself, once.
NTSTATUS ZtOCDevice::DeviceControl(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR information = 0;
    NTSTATUS status = STATUS_INVALID_PARAMETER;

    // Requests that use the channel or the hardware hold the channel gate,
    // which is open only while the data path is started: stop, power-down
    // and removal wait for them before freeing anything.
    const bool usesChannel = code != ZtORCADINDEV_IOCTL_PING && code != ZtORCADINDEV_IOCTL_GET_PARAMETERS;
    const bool held = usesChannel && fChannelGate.Acquire();

    switch (code) {
    case ZtORCADINDEV_IOCTL_PING:
        if (IsGone())
            status = STATUS_UNSUCCESSFUL;
        else if (!buffer)
            status = STATUS_INVALID_PARAMETER;
        else
            status = STATUS_SUCCESS;
        break;

    case ZtORCADINDEV_IOCTL_READ_DATA:
        if (!held || !fChannel || IsGone())
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlReadData(irp, &information);
        break;

    case ZtORCADINDEV_IOCTL_WRITE_DATA:
        if (IsGone() || !held || !fChannel)
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlWriteData(irp, &information);
        break;

    case ZtORCADINDEV_IOCTL_READ_MEMORY:
    case ZtORCADINDEV_IOCTL_WRITE_MEMORY:
        // Memory commands need a started device (the gate): a stopped or
        // powered-down device is not to be touched.
        if (IsGone() || !held)
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlMemory(irp, code == ZtORCADINDEV_IOCTL_WRITE_MEMORY, &information);
        break;

    case ZtORCADINDEV_IOCTL_GET_DEVICE_INFO:
        if (!held || !fChannel)
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlGetDeviceInfo(irp, &information);
        break;

    case ZtORCADINDEV_IOCTL_SET_PARAMETER:
        if (IsGone())
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlSetParameter(irp, &information);
        break;

    case ZtORCADINDEV_IOCTL_GET_PARAMETERS:
        if (IsGone())
            status = STATUS_UNSUCCESSFUL;
        else
            status = IoctlGetParameters(irp, &information);
        break;

    case ZtORCADINDEV_IOCTL_ABORT_READ:
        if (!held || !fChannel) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            fChannel->Abort();
            status = STATUS_SUCCESS;
        }
        break;

    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }

    if (held)
        fChannelGate.Release();
    if (!NT_SUCCESS(status))
        information = 0;
    return CompleteRequest(irp, status, information);
}

// --------------------------------------------------------------- workers
// Each runs at PASSIVE_LEVEL with the channel gate held where it uses the
// channel, checks the lengths before it touches the system buffer and
// reports only bytes it wrote.

NTSTATUS ZtOCDevice::IoctlReadData(PIRP irp, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    ULONG count = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const NTSTATUS status = fChannel->Read(buffer, &count, irp);
    if (NT_SUCCESS(status))
        *information = count;
    return status;
}

NTSTATUS ZtOCDevice::IoctlWriteData(PIRP irp, ULONG_PTR*)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR* buffer = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    return fChannel->Write(buffer, stack->Parameters.DeviceIoControl.InputBufferLength);
}

NTSTATUS ZtOCDevice::IoctlMemory(PIRP irp, bool write, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    // Both directions need the whole record: a shorter input would leave
    // system-buffer bytes the caller never wrote in the reply, a shorter
    // output cannot hold the reply.
    if (stack->Parameters.DeviceIoControl.InputBufferLength < kMemoryRequestSize ||
        stack->Parameters.DeviceIoControl.OutputBufferLength < kMemoryRequestSize)
        return STATUS_INVALID_PARAMETER;

    ZtORCADINDEV_MEMORY_REQUEST request;
    RtlCopyMemory(&request, buffer, kMemoryRequestSize);
    if (request.Length > ZtORCADINDEV_MEMORY_MAX)
        return STATUS_INVALID_PARAMETER;

    // The reply is composed whole by the driver: address, length, the data
    // (read or written; zero past Length), the rest zero.
    ZtORCADINDEV_MEMORY_REQUEST reply;
    RtlZeroMemory(&reply, sizeof(reply));
    reply.Address = request.Address;
    reply.Length = request.Length;
    NTSTATUS status;
    if (write) {
        RtlCopyMemory(reply.Data, request.Data, request.Length);
        status = WriteDeviceMemory(request.Address, request.Length, request.Data, &fUsb);
    } else {
        status = ReadDeviceMemory(request.Address, request.Length, reply.Data, &fUsb);
    }
    if (!NT_SUCCESS(status))
        return status;
    RtlCopyMemory(buffer, &reply, kMemoryRequestSize);
    *information = kMemoryRequestSize;
    return STATUS_SUCCESS;
}

NTSTATUS ZtOCDevice::IoctlGetDeviceInfo(PIRP irp, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    if (!fInfo)
        return STATUS_SUCCESS;  // No block to report (its allocation failed).
    ULONG n = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (n > kInfoSize)
        n = kInfoSize;
    kit::MutexGuard hold(fCommandLock);
    RefreshInfo();
    RtlCopyMemory(buffer, fInfo, n);
    *information = n;
    return STATUS_SUCCESS;
}

NTSTATUS ZtOCDevice::IoctlSetParameter(PIRP irp, ULONG_PTR*)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const void* buffer = irp->AssociatedIrp.SystemBuffer;
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ZtORCADINDEV_PARAMETER))
        return STATUS_INVALID_PARAMETER;
    ZtORCADINDEV_PARAMETER parameter;
    RtlCopyMemory(&parameter, buffer, sizeof(parameter));

    // Only a started device (the gate) has a channel to act on.
    const bool channel = fChannel && fChannelGate.Acquire();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (parameter.Id == ZtORCADINDEV_PARAM_BLOCKING_READ || parameter.Id == ZtORCADINDEV_PARAM_RESERVED)
        fParams[parameter.Id] = parameter.Value;
    if (parameter.Id == ZtORCADINDEV_PARAM_BLOCKING_READ) {
        if (channel && fChannel->IsReady() && (parameter.Value == 0 || parameter.Value == 1))
            fChannel->SetBlocking(parameter.Value == 1);
        status = STATUS_SUCCESS;
    } else if (parameter.Id == ZtORCADINDEV_PARAM_CHANNEL_CONTROL) {
        if (channel && parameter.Value == ZtORCADINDEV_CHANNEL_START)
            fChannel->Start();
        else if (channel && parameter.Value == ZtORCADINDEV_CHANNEL_STOP)
            fChannel->Stop();
        status = STATUS_SUCCESS;
    }
    // Id 1 is stored but has no action, and fails, as any other id does.
    if (channel)
        fChannelGate.Release();
    return status;
}

NTSTATUS ZtOCDevice::IoctlGetParameters(PIRP irp, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    ULONG n = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (n < 2)
        return STATUS_INVALID_PARAMETER;
    if (n > sizeof(fParams))
        n = sizeof(fParams);
    RtlCopyMemory(buffer, fParams, n);
    *information = n;
    return STATUS_SUCCESS;
}

// ------------------------------------------------------- device commands

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::VendorRequest(const UCHAR* setup, void* data, kit::UsbLowerDevice* lower)
{
    if (!lower || !setup)
        return STATUS_INVALID_PARAMETER;
    if (IsGone())
        return STATUS_DEVICE_REMOVED;
    const UCHAR length = setup[6];
    if (length != 0 && !data)
        return STATUS_INVALID_PARAMETER;
    URB* urb = static_cast<URB*>(kit::PoolAlloc(kit::UsbLowerDevice::UrbSize(), kit::NonPagedPoolType(), true));
    if (!urb)
        return STATUS_NO_MEMORY;
    const USHORT value = USHORT(setup[2] | (setup[3] << 8));
    const USHORT index = USHORT(setup[4] | (setup[5] << 8));
    kit::UsbLowerDevice::BuildVendorDeviceRequest(urb, (setup[0] & 0x80) != 0, setup[1], value, index, data, length);
    const NTSTATUS status = lower->SubmitUrb(urb, kControlTimeoutMs);
    kit::PoolFree(urb);
    return status;
}

NTSTATUS ZtOCDevice::Vendor(bool in, USHORT value, USHORT index, UCHAR length, void* data, kit::UsbLowerDevice* lower)
{
    const UCHAR setup[8] = {in ? kTypeVendorIn : kTypeVendorOut,
                            kVendorRequest,
                            UCHAR(value),
                            UCHAR(value >> 8),
                            UCHAR(index),
                            UCHAR(index >> 8),
                            length,
                            0};
    return VendorRequest(setup, data, lower);
}

// Caller holds fCommandLock. IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::PollCommandStatus(kit::UsbLowerDevice* lower)
{
    kit::Timer& timer = fPollTimer;
    timer.StartRelativeMs(kPollMs);
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    for (;;) {
        if (timer.HasFired()) {
            result = STATUS_UNSUCCESSFUL;  // Busy for a whole second.
            break;
        }
        UCHAR status = 0;
        const NTSTATUS sent = Vendor(true, kValueCommandStatus, 0, 1, &status, lower);
        if (!NT_SUCCESS(sent)) {
            result = sent;
            break;
        }
        if (status == kStatusBusy)
            continue;  // Ask again at once.
        result = status == kStatusFailed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
        break;
    }
    timer.Cancel();
    return result;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::ReadDeviceMemory(USHORT address, UCHAR n, UCHAR* out, kit::UsbLowerDevice* lower)
{
    if (n == 0)
        return STATUS_SUCCESS;
    if (!out || !lower || n > ZtORCADINDEV_MEMORY_MAX)
        return STATUS_INVALID_PARAMETER;
    if (IsGone())
        return STATUS_DEVICE_REMOVED;
    kit::MutexGuard hold(fCommandLock);  // Command, poll and fetch stay together.
    NTSTATUS status = Vendor(false, USHORT((n << 8) | kValueReadCommand), address, 0, nullptr, lower);
    if (!NT_SUCCESS(status))
        return status;
    status = PollCommandStatus(lower);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR result[ZtORCADINDEV_MEMORY_MAX] = {};
    status = Vendor(true, kValueReadResult, 0, n, result, lower);
    if (NT_SUCCESS(status))
        RtlCopyMemory(out, result, n);
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::WriteDeviceMemory(USHORT address, UCHAR n, const UCHAR* data, kit::UsbLowerDevice* lower)
{
    if (n == 0)
        return STATUS_SUCCESS;
    if (!data || !lower || n > ZtORCADINDEV_MEMORY_MAX)
        return STATUS_INVALID_PARAMETER;
    if (IsGone())
        return STATUS_DEVICE_REMOVED;
    kit::MutexGuard hold(fCommandLock);
    UCHAR bytes[ZtORCADINDEV_MEMORY_MAX];
    RtlCopyMemory(bytes, data, n);
    const NTSTATUS status = Vendor(false, kValueWriteCommand, address, n, bytes, lower);
    if (!NT_SUCCESS(status))
        return status;
    return PollCommandStatus(lower);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::ReadInfoHead(UCHAR* head, USHORT* word)
{
    if (!head || !word)
        return STATUS_INVALID_PARAMETER;
    UCHAR reply[3] = {};
    const NTSTATUS status = Vendor(true, kValueInfoHead, 0, sizeof(reply), reply, &fUsb);
    if (NT_SUCCESS(status)) {
        *head = reply[0];
        *word = USHORT(reply[1] | (reply[2] << 8));
    }
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::ReadInfoId(UCHAR* out)
{
    if (!out)
        return STATUS_INVALID_PARAMETER;
    return Vendor(true, kValueInfoId, 0, 8, out, &fUsb);
}

// Caller holds fCommandLock. IRQL: PASSIVE_LEVEL. Each part's failure
// leaves that part as it was.
void ZtOCDevice::RefreshInfo()
{
    UCHAR head = 0;
    USHORT word = 0;
    if (NT_SUCCESS(ReadInfoHead(&head, &word))) {
        fInfo[0] = head;
        fInfo[1] = UCHAR(word);
        fInfo[2] = UCHAR(word >> 8);
    }
    UCHAR id[8] = {};
    if (NT_SUCCESS(ReadInfoId(id)))
        RtlCopyMemory(fInfo + 3, id, sizeof(id));

    if (IsGone())
        return;
    UCHAR* text = static_cast<UCHAR*>(kit::PoolAlloc(kStringBufferSize, kit::NonPagedPoolType(), true));
    if (!text)
        return;
    ULONG got = 0;
    const NTSTATUS status =
        fUsb.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, kStringIndex, kStringLanguage, text, kStringBufferSize, &got);
    if (NT_SUCCESS(status) && got >= 2) {
        // bLength is the device's word: never past what arrived, never past
        // the block's text field, whole units only.
        ULONG length = text[0];
        if (length > got)
            length = got;
        ULONG bytes = length >= 2 ? length - 2 : 0;
        if (bytes > kTextMaxBytes)
            bytes = kTextMaxBytes;
        bytes &= ~ULONG(1);
        RtlZeroMemory(fInfo + kTextOffset, kTextMaxBytes + 2);
        RtlCopyMemory(fInfo + kTextOffset, text + 2, bytes);
    }
    kit::PoolFree(text);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::SendOutPacket(const UCHAR* data, ULONG n)
{
    if (IsGone())
        return STATUS_IO_DEVICE_ERROR;
    if (!data)
        return STATUS_INVALID_PARAMETER;
    if (n == 0)
        return STATUS_SUCCESS;
    if (n > kPacketSize)
        return STATUS_INVALID_PARAMETER;
    if (!fOutPipe.IsConfigured())
        return STATUS_IO_DEVICE_ERROR;
    URB* urb = static_cast<URB*>(kit::PoolAlloc(kit::UsbLowerDevice::UrbSize(), kit::NonPagedPoolType(), true));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The bytes go from a non-paged copy: the caller's may be its stack.
    UCHAR packet[kPacketSize];
    RtlCopyMemory(packet, data, n);
    fOutPipe.BuildTransfer(urb, packet, n, false);
    NTSTATUS status = fUsb.SubmitUrb(urb, kOutTimeoutMs);
    if (!NT_SUCCESS(status)) {
        RecoverOutPipe(urb);
        if (status == STATUS_TIMEOUT)
            status = STATUS_UNSUCCESSFUL;
    }
    kit::PoolFree(urb);
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS ZtOCDevice::RecoverOutPipe(URB* urb)
{
    if (urb && urb->UrbHeader.Status == USBD_STATUS_STALL_PID && !IsGone()) {
        // A stalled OUT endpoint: reading 0xFF0C brings the interface's
        // command side back in step. The command lock (taken inside) keeps
        // it from mixing with a user's memory access.
        UCHAR discard = 0;
        ReadDeviceMemory(kStallProbeAddress, 1, &discard, &fUsb);
    }
    USHORT endpointStatus = 0;
    fOutPipe.GetStatus(&endpointStatus);
    fOutPipe.Abort();
    return fOutPipe.Reset();
}
