// bus.cpp (host only): the USB bus driver behind every USB PDO: it takes
// URBs (IOCTL_INTERNAL_USB_SUBMIT_URB) and the port I/O controls from the
// function driver and turns them into transfers on the simulated device.
// Transfers complete from the device's thread, at DISPATCH_LEVEL, as a
// host controller's DPC completes them on Windows.
#include "../wdm_private.h"

#include <usbdlib.h>
#include <usbioctl.h>

namespace ztk {
namespace {

// One opened endpoint, handed to the driver as a USBD_PIPE_HANDLE equal to the Pipe's own address.
// valid turns false when its interface or the configuration is selected again, so the old handle
// is still found but refused.
struct Pipe {
    UCHAR endpoint;
    UCHAR interfaceNumber;
    USBD_PIPE_TYPE type;
    USHORT maxPacket;
    bool valid = true;
};

// Threads: fLock guards the pipes and the pending map; completions come
// on the device thread.
struct Bus {
    std::mutex lock;
    // Notified each time a transfer leaves the pending maps. ABORT_PIPE and BusDrain wait on it.
    std::condition_variable idle;
    std::vector<std::unique_ptr<Pipe>> pipes;  // Kept for the node's life: old handles stay checkable.
    struct Pending {
        uint64_t id = 0;      // 0 until the device has the transfer.
        bool cancel = false;  // Cancelled before the device had it.
    };
    // Keyed by IRP. An entry lives from just before the device is given the transfer until its
    // completion runs, and CancelRoutine finds the device's id here.
    std::map<PIRP, Pending> pending;
    // Holds the endpoint each pending IRP uses, with 0 for control transfers, so ABORT_PIPE waits
    // only for its own pipe.
    std::map<PIRP, UCHAR> pendingEndpoint;
    // Counts configurations selected so far and feeds the configuration handle's value. It returns
    // to 0 when the device is unconfigured.
    int configuration = 0;
};

Bus* BusOf(PnpNode* node)
{
    // node->bus holds the Bus made by BusAttach, and the cast relies on that.
    return static_cast<Bus*>(node->bus.get());
}

NTSTATUS Finish(PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS usbd)
{
    // Writes the USBD status into the URB header when there is one, completes the IRP, and returns
    // the status for the dispatch routine to pass up. The IRP must not be touched after this call.
    if (urb)
        urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS StatusOf(ztm::UsbOutcome outcome, USBD_STATUS* usbd)
{
    // A stall and a device error both fail with STATUS_UNSUCCESSFUL but differ in USBD code. Any
    // outcome not listed is treated as the device being gone.
    switch (outcome) {
    case ztm::UsbOutcome::Ack:
        *usbd = USBD_STATUS_SUCCESS;
        return STATUS_SUCCESS;
    case ztm::UsbOutcome::Stall:
        *usbd = USBD_STATUS_STALL_PID;
        return STATUS_UNSUCCESSFUL;
    case ztm::UsbOutcome::Error:
        *usbd = USBD_STATUS_DEV_NOT_RESPONDING;
        return STATUS_UNSUCCESSFUL;
    case ztm::UsbOutcome::Cancelled:
        *usbd = USBD_STATUS_CANCELED;
        return STATUS_CANCELLED;
    default:
        *usbd = USBD_STATUS_DEVICE_GONE;
        return STATUS_NO_SUCH_DEVICE;
    }
}

void CancelRoutine(PDEVICE_OBJECT pdo, PIRP irp)
{
    // The cancel spin lock is released before bus->lock is taken, so this routine never holds
    // both.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // A node goes only once its transfers are done, so a pending IRP's
    // node is there.
    PnpNode* node = NodeOfPdo(pdo);
    if (!node)
        return;
    Bus* bus = BusOf(node);
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(bus->lock);
        auto it = bus->pending.find(irp);
        if (it != bus->pending.end()) {
            id = it->second.id;
            // A nonzero id means the device has the transfer, so it is cancelled there. With id 0,
            // Submit has not stored the id yet, and the flag tells Submit to cancel after
            // submitting. No entry means the transfer already completed.
            it->second.cancel = id == 0;  // Submit cancels it once it has the id.
        }
    }
    if (id)
        node->device->Cancel(id);  // Completes (Cancelled) from the device thread.
}

void* BufferOf(PVOID buffer, PMDL mdl)
{
    // A direct buffer wins over an MDL. With neither, the result is null, and each caller decides
    // whether its length allows that.
    return buffer ? buffer : (mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr);
}

// Queues a transfer on the device; the IRP completes when it does.
NTSTATUS Submit(PnpNode* node, PIRP irp, PURB urb, bool control, const ztm::UsbSetup& setup, UCHAR endpoint,
                uint8_t* data, ULONG length, ULONG* lengthField, bool shortOk)
{
    Bus* bus = BusOf(node);
    // The order is required: mark pending, set the cancel routine, enter the pending maps, check
    // for an earlier cancel, and only then hand the transfer to the device. The id is stored
    // afterwards, under the lock.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    // The completion holds no reference to the device: the device keeps it,
    // and must not be the last owner of itself on its own thread.
    ztm::UsbDevice* device = node->device.get();
    // Runs on the device thread. It first removes the IRP from both maps and wakes waiters, then
    // completes the IRP at DISPATCH_LEVEL.
    auto done = [bus, irp, urb, lengthField, shortOk, length, control](ztm::UsbOutcome outcome, uint32_t moved) {
        {
            std::lock_guard<std::mutex> hold(bus->lock);
            bus->pending.erase(irp);
            bus->pendingEndpoint.erase(irp);
            bus->idle.notify_all();
        }
        AtIrql(DISPATCH_LEVEL, [&] {
            // Under the cancel spin lock: a cancel that already took the
            // routine is still reading the IRP until the routine releases it.
            KIRQL cancelIrql;
            IoAcquireCancelSpinLock(&cancelIrql);
            // Clearing the routine here keeps a later IoCancelIrp from calling CancelRoutine on an
            // IRP that is being completed.
            IoSetCancelRoutine(irp, nullptr);
            IoReleaseCancelSpinLock(cancelIrql);
            USBD_STATUS usbd;
            NTSTATUS status = StatusOf(outcome, &usbd);
            // lengthField points into the URB, so the driver sees the bytes actually moved even
            // when the transfer failed.
            if (lengthField)
                *lengthField = moved;
            // Only bulk and interrupt transfers enforce the length. A successful transfer that
            // moved fewer bytes than asked fails with USBD_STATUS_ERROR_SHORT_TRANSFER unless
            // USBD_SHORT_TRANSFER_OK was set. So 64 requested and 10 moved, without the flag,
            // gives STATUS_UNSUCCESSFUL.
            if (status == STATUS_SUCCESS && !control && moved < length && !shortOk) {
                usbd = USBD_STATUS_ERROR_SHORT_TRANSFER;
                status = STATUS_UNSUCCESSFUL;
            }
            // Information stays 0 because the byte count travels in the URB.
            irp->IoStatus.Information = 0;
            Finish(irp, urb, status, usbd);
        });
    };
    {
        std::lock_guard<std::mutex> hold(bus->lock);
        // The entry goes in before the device sees the transfer, so a completion or cancel that
        // races Submit finds it.
        bus->pending[irp] = Bus::Pending();
        bus->pendingEndpoint[irp] = control ? 0 : endpoint;
    }
    // IoCancelIrp sets Cancel on another thread (atomically, see iomgr.cpp).
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(irp, nullptr)) {
        // Cancelled before the routine was in place: never reaches the device.
        {
            std::lock_guard<std::mutex> hold(bus->lock);
            bus->pending.erase(irp);
            bus->pendingEndpoint.erase(irp);
        }
        irp->IoStatus.Information = 0;
        Finish(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        // STATUS_PENDING is still returned, because the IRP was marked pending even though it has
        // already completed.
        return STATUS_PENDING;
    }
    // From here the IRP may complete (and be freed) at any moment: it is
    // not touched again, only its key in the pending map.
    const uint64_t id =
        control ? device->SubmitControl(setup, data, done) : device->SubmitTransfer(endpoint, data, length, done);
    // If CancelRoutine ran after the submit but before the id was stored, it saw id 0 and set
    // cancel, so the device is told here instead.
    bool cancel = false;
    {
        std::lock_guard<std::mutex> hold(bus->lock);
        auto it = bus->pending.find(irp);
        // A missing entry means done already ran, and neither the id nor the flag is needed.
        if (it != bus->pending.end()) {
            it->second.id = id;
            cancel = it->second.cancel;
        }
    }
    if (cancel)
        device->Cancel(id);
    return STATUS_PENDING;
}

Pipe* PipeOf(Bus* bus, USBD_PIPE_HANDLE handle)
{
    std::lock_guard<std::mutex> hold(bus->lock);
    // The handle is matched by address against the node's pipes rather than cast. An unknown
    // handle gives null, and so does a pipe whose interface was selected again.
    for (const auto& pipe : bus->pipes)
        if (pipe.get() == handle)
            return pipe->valid ? pipe.get() : nullptr;
    return nullptr;
}

// Fills one USBD_INTERFACE_INFORMATION from the device's configuration
// descriptor. False when the interface or alternate setting is unknown or
// the record is too small for its pipes.
bool FillInterface(PnpNode* node, const std::vector<uint8_t>& config, PUSBD_INTERFACE_INFORMATION info)
{
    Bus* bus = BusOf(node);
    size_t pos = 0;
    const USB_INTERFACE_DESCRIPTOR* found = nullptr;
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    // Walks the descriptors by each one's bLength, stopping on a length below 2 or when fewer than
    // two bytes remain. Endpoints are collected only between the matching interface descriptor and
    // the next interface descriptor of any kind.
    while (pos + 2 <= config.size() && config[pos] >= 2) {
        const uint8_t type = config[pos + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            auto* d = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&config[pos]);
            if (found)
                break;
            if (d->bInterfaceNumber == info->InterfaceNumber && d->bAlternateSetting == info->AlternateSetting)
                found = d;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && found) {
            endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(&config[pos]));
        }
        pos += config[pos];
    }
    // The caller's record must hold every pipe. GET_USBD_INTERFACE_SIZE of the endpoint count
    // gives the bytes needed.
    if (!found || info->Length < GET_USBD_INTERFACE_SIZE(endpoints.size()))
        return false;
    info->Class = found->bInterfaceClass;
    info->SubClass = found->bInterfaceSubClass;
    info->Protocol = found->bInterfaceProtocol;
    // The interface handle is a fixed offset plus the interface number, so interface 2 gives
    // 0x1002.
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(uintptr_t(0x1000 + found->bInterfaceNumber));
    info->NumberOfPipes = ULONG(endpoints.size());
    std::lock_guard<std::mutex> hold(bus->lock);
    // The interface's old pipe handles stop working.
    for (auto& pipe : bus->pipes)
        if (pipe->interfaceNumber == info->InterfaceNumber)
            pipe->valid = false;
    // Each endpoint gets a new Pipe whose address becomes the handle. Pipes are not freed while
    // the node lives, so old handles stay comparable.
    for (size_t i = 0; i < endpoints.size(); ++i) {
        auto pipe = std::make_unique<Pipe>();
        pipe->endpoint = endpoints[i]->bEndpointAddress;
        pipe->interfaceNumber = info->InterfaceNumber;
        // The low two bits of bmAttributes are the USB transfer type, whose order control,
        // isochronous, bulk, interrupt matches USBD_PIPE_TYPE.
        pipe->type = USBD_PIPE_TYPE(endpoints[i]->bmAttributes & 3);
        pipe->maxPacket = endpoints[i]->wMaxPacketSize;
        PUSBD_PIPE_INFORMATION p = &info->Pipes[i];
        p->MaximumPacketSize = pipe->maxPacket;
        p->EndpointAddress = pipe->endpoint;
        p->Interval = endpoints[i]->bInterval;
        p->PipeType = pipe->type;
        p->PipeHandle = pipe.get();
        // MaximumTransferSize comes in from the driver, and only a 0 is replaced by the default.
        if (p->MaximumTransferSize == 0)
            p->MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        bus->pipes.push_back(std::move(pipe));
    }
    return true;
}

NTSTATUS SelectConfiguration(PnpNode* node, PIRP irp, PURB urb)
{
    auto& sel = urb->UrbSelectConfiguration;
    ztm::UsbDevice& device = *node->device;
    Bus* bus = BusOf(node);
    // A null ConfigurationDescriptor unconfigures the device: its value goes to 0 and every pipe
    // handle stops working.
    if (!sel.ConfigurationDescriptor) {
        device.SetConfigurationValue(0);
        std::lock_guard<std::mutex> hold(bus->lock);
        for (auto& pipe : bus->pipes)
            pipe->valid = false;
        bus->configuration = 0;
        return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    const std::vector<uint8_t> config = device.ConfigurationDescriptor();
    const UCHAR interfaces = sel.ConfigurationDescriptor->bNumInterfaces;
    auto* info = &sel.Interface;
    // end bounds the interface records within the URB, whose header Length gives its full size.
    auto* end = reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length;
    {
        std::lock_guard<std::mutex> hold(bus->lock);
        // All pipes are invalidated before the records are filled, so handles from the previous
        // configuration stop working even if this selection fails partway.
        for (auto& pipe : bus->pipes)
            pipe->valid = false;
    }
    for (UCHAR i = 0; i < interfaces; ++i) {
        // A record must have room at least for its header before it is read. FillInterface then
        // checks that it holds all its pipes.
        if (reinterpret_cast<uint8_t*>(info) + sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION) >
                end ||
            !FillInterface(node, config, info))
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR);
        // Each record is advanced past by its own Length, as the driver sized it.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(info) + info->Length);
    }
    device.SetConfigurationValue(sel.ConfigurationDescriptor->bConfigurationValue);
    // Only the first interface record's alternate setting is passed to the device.
    device.SetAlternateSetting(sel.Interface.AlternateSetting);
    // Each successful selection gets a new handle, the first being 0x2001.
    sel.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(uintptr_t(0x2000 + ++bus->configuration));
    return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

NTSTATUS HandleUrb(PnpNode* node, PIRP irp, PURB urb)
{
    Bus* bus = BusOf(node);
    // A gone node or detached device fails every URB before its function is looked at.
    if (node->gone || !node->device->IsAttached())
        return Finish(irp, urb, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
    ztm::UsbSetup setup;
    const USHORT function = urb->UrbHeader.Function;
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(node, irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE: {
        const std::vector<uint8_t> config = node->device->ConfigurationDescriptor();
        if (!FillInterface(node, config, &urb->UrbSelectInterface.Interface))
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        node->device->SetAlternateSetting(urb->UrbSelectInterface.Interface.AlternateSetting);
        return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_ABORT_PIPE: {
        if (ThreadIrql() != PASSIVE_LEVEL)
            Violation("URB_FUNCTION_ABORT_PIPE at IRQL %u (needs PASSIVE_LEVEL)", unsigned(ThreadIrql()));
        Pipe* pipe = PipeOf(bus, urb->UrbPipeRequest.PipeHandle);
        if (!pipe)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        const UCHAR ep = pipe->endpoint;
        // The wait below needs each transfer on ep to reach its done callback, which erases it
        // from pendingEndpoint and notifies idle.
        node->device->AbortEndpoint(ep);
        // The abort completes once every transfer on the pipe has.
        std::unique_lock<std::mutex> hold(bus->lock);
        // Blocks the caller's thread, which is why the IRQL check above expects PASSIVE_LEVEL. The
        // predicate scans every pending endpoint under bus->lock.
        bus->idle.wait(hold, [&] {
            for (const auto& entry : bus->pendingEndpoint)
                if (entry.second == ep)
                    return false;
            return true;
        });
        // The lock is dropped before Finish, so the completion does not run under bus->lock.
        hold.unlock();
        return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL: {
        if (ThreadIrql() != PASSIVE_LEVEL)
            Violation("pipe reset URB at IRQL %u (needs PASSIVE_LEVEL)", unsigned(ThreadIrql()));
        Pipe* pipe = PipeOf(bus, urb->UrbPipeRequest.PipeHandle);
        if (!pipe)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        // All three reset kinds become the same endpoint reset on the device.
        node->device->ResetEndpoint(pipe->endpoint);
        return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        // KeQueryInterruptTime counts 100 ns units, so dividing by 10000 gives milliseconds. An
        // interrupt time of 25,000,000 gives frame 2500.
        urb->UrbGetCurrentFrameNumber.FrameNumber = ULONG(KeQueryInterruptTime() / 10000);
        return Finish(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& t = urb->UrbBulkOrInterruptTransfer;
        Pipe* pipe = PipeOf(bus, t.PipeHandle);
        if (!pipe)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        auto* data = static_cast<uint8_t*>(BufferOf(t.TransferBuffer, t.TransferBufferMDL));
        // A null buffer is refused only when bytes are expected, so a zero-length transfer may go
        // without one.
        if (!data && t.TransferBufferLength)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        // The endpoint comes from the pipe, not the URB. t.TransferBufferLength is both the
        // request and, on completion, the bytes moved.
        return Submit(node, irp, urb, false, setup, pipe->endpoint, data, t.TransferBufferLength,
                      &t.TransferBufferLength, (t.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0);
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
        auto& d = urb->UrbControlDescriptorRequest;
        // 0x80 marks device-to-host, and the low bits name the recipient: 0 device, 1 interface, 2
        // endpoint.
        setup.bmRequestType = UCHAR(0x80 | (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE      ? 0
                                            : function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ? 1
                                                                                                     : 2));
        setup.bRequest = USB_REQUEST_GET_DESCRIPTOR;
        // The descriptor type goes in the high byte and the index in the low byte, so type 2 with
        // index 0 gives 0x0200.
        setup.wValue = USHORT((d.DescriptorType << 8) | d.Index);
        setup.wIndex = d.LanguageId;
        setup.wLength = USHORT(d.TransferBufferLength);
        auto* data = static_cast<uint8_t*>(BufferOf(d.TransferBuffer, d.TransferBufferMDL));
        return Submit(node, irp, urb, true, setup, 0, data, d.TransferBufferLength, &d.TransferBufferLength, true);
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
        auto& g = urb->UrbControlGetStatusRequest;
        // A status reply is exactly two bytes, so any other buffer length is refused.
        if (g.TransferBufferLength != 2)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        // The recipient is the function's offset from GET_STATUS_FROM_DEVICE. OTHER is then set
        // outright to 0x83, device-to-host with recipient 3.
        setup.bmRequestType = UCHAR(
            0x80 |
            (function - URB_FUNCTION_GET_STATUS_FROM_DEVICE == 3 ? 3 : function - URB_FUNCTION_GET_STATUS_FROM_DEVICE));
        if (function == URB_FUNCTION_GET_STATUS_FROM_OTHER)
            setup.bmRequestType = 0x83;
        setup.bRequest = USB_REQUEST_GET_STATUS;
        setup.wIndex = g.Index;
        setup.wLength = 2;
        auto* data = static_cast<uint8_t*>(BufferOf(g.TransferBuffer, g.TransferBufferMDL));
        return Submit(node, irp, urb, true, setup, 0, data, 2, &g.TransferBufferLength, true);
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
        auto& v = urb->UrbControlVendorClassRequest;
        UCHAR recipient, type;
        switch (function) {
        case URB_FUNCTION_VENDOR_DEVICE:
            recipient = 0;
            type = 0x40;
            break;
        case URB_FUNCTION_VENDOR_INTERFACE:
            recipient = 1;
            type = 0x40;
            break;
        case URB_FUNCTION_VENDOR_ENDPOINT:
            recipient = 2;
            type = 0x40;
            break;
        case URB_FUNCTION_VENDOR_OTHER:
            recipient = 3;
            type = 0x40;
            break;
        case URB_FUNCTION_CLASS_DEVICE:
            recipient = 0;
            type = 0x20;
            break;
        case URB_FUNCTION_CLASS_INTERFACE:
            recipient = 1;
            type = 0x20;
            break;
        case URB_FUNCTION_CLASS_ENDPOINT:
            recipient = 2;
            type = 0x20;
            break;
        default:
            recipient = 3;
            type = 0x20;
            break;
        }
        const bool in = USBD_TRANSFER_DIRECTION(v.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
        // ORs together the direction bit, the type (0x40 vendor or 0x20 class), the recipient and
        // the URB's reserved bits. An IN class request to an interface gives 0xA1.
        setup.bmRequestType = UCHAR((in ? 0x80 : 0) | type | recipient | v.RequestTypeReservedBits);
        setup.bRequest = v.Request;
        setup.wValue = v.Value;
        setup.wIndex = v.Index;
        setup.wLength = USHORT(v.TransferBufferLength);
        auto* data = static_cast<uint8_t*>(BufferOf(v.TransferBuffer, v.TransferBufferMDL));
        if (!data && v.TransferBufferLength)
            return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return Submit(node, irp, urb, true, setup, 0, data, v.TransferBufferLength, &v.TransferBufferLength, true);
    }
    case URB_FUNCTION_CONTROL_TRANSFER: {
        auto& c = urb->UrbControlTransfer;
        // The first setup byte is taken as given, and the direction bit is added below from
        // TransferFlags. wLength comes from the buffer length, not from the packet.
        memcpy(&setup.bmRequestType, &c.SetupPacket[0], 1);
        setup.bRequest = c.SetupPacket[1];
        // wValue and wIndex are little-endian in the setup packet.
        setup.wValue = USHORT(c.SetupPacket[2] | (c.SetupPacket[3] << 8));
        setup.wIndex = USHORT(c.SetupPacket[4] | (c.SetupPacket[5] << 8));
        setup.wLength = USHORT(c.TransferBufferLength);
        if (USBD_TRANSFER_DIRECTION(c.TransferFlags) == USBD_TRANSFER_DIRECTION_IN)
            setup.bmRequestType |= 0x80;
        auto* data = static_cast<uint8_t*>(BufferOf(c.TransferBuffer, c.TransferBufferMDL));
        return Submit(node, irp, urb, true, setup, 0, data, c.TransferBufferLength, &c.TransferBufferLength, true);
    }
    default:
        return Finish(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

}  // namespace

void BusAttach(PnpNode* node)
{
    // Each node gets a fresh Bus, with no pipes and empty pending maps.
    node->bus = std::make_shared<Bus>();
}

void BusDeviceGone(PnpNode* node)
{
    (void)node;  // The device completes its pending transfers with Gone.
}

void BusDrain(PnpNode* node)
{
    Bus* bus = BusOf(node);
    if (!bus)
        return;
    std::unique_lock<std::mutex> hold(bus->lock);
    // Blocks until every pending transfer on the node has completed. A node without a bus returns
    // at once.
    bus->idle.wait(hold, [&] { return bus->pending.empty(); });
}

NTSTATUS BusDispatchInternal(PDEVICE_OBJECT pdo, PIRP irp)
{
    PnpNode* node = NodeOfPdo(pdo);
    if (!node)  // The device was removed: its PDO answers nothing more.
        return Finish(irp, nullptr, STATUS_NO_SUCH_DEVICE, 0);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
        if (!urb)
            return Finish(irp, nullptr, STATUS_INVALID_PARAMETER, 0);
        return HandleUrb(node, irp, urb);
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        if (status)
            *status = (!node->gone && node->device->IsAttached()) ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return Finish(irp, nullptr, STATUS_SUCCESS, 0);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
        if (node->gone)
            return Finish(irp, nullptr, STATUS_NO_SUCH_DEVICE, 0);
        // Reset and cycle both become the same port reset. They succeed whenever the node is not
        // gone, even if the device is detached.
        node->device->ResetPort();
        return Finish(irp, nullptr, STATUS_SUCCESS, 0);
    default:
        return Finish(irp, nullptr, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// PnP IRPs that reach the PDO: start, stops and removals succeed;
// capabilities are filled; others keep their status.
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    (void)pdo;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Starting from the IRP's own status means minor codes not handled here pass back the status
    // the IRP came with.
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        // Without a capabilities buffer, the status stays as it came.
        if (caps) {
            caps->Removable = TRUE;
            caps->UniqueID = FALSE;
            caps->SurpriseRemovalOK = FALSE;
            caps->Address = 1;
            caps->UINumber = 1;
            // Sets D0 for the working state and D3 for every sleeping state from Sleeping1 up.
            caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            for (int s = PowerSystemSleeping1; s < POWER_SYSTEM_MAXIMUM; ++s)
                caps->DeviceState[s] = PowerDeviceD3;
            status = STATUS_SUCCESS;
        }
        break;
    }
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        status = STATUS_SUCCESS;
        // Only device power sets are recorded on the PDO's record; system power IRPs simply
        // succeed.
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
            RecordOf(pdo)->powerState = stack->Parameters.Power.State.DeviceState;
    }
    // PoStartNextPowerIrp is called before completion, letting the next power IRP for the device
    // start.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace ztk
