// KitUsb.cpp (kernel): the USB lower device, interfaces, pipes and URBs.
#include "KitUsb.h"

namespace kit {

namespace {

// The largest configuration descriptor the kit reads.
constexpr ULONG kConfigBufferSize = 1024;

// Completion of a synchronous submission: wakes the waiter and keeps the
// IRP, which the submitter frees. IRQL: <= DISPATCH_LEVEL.
NTSTATUS SyncCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
    // SubmitUrb can still read IoStatus and free it with IoFreeIrp.
    static_cast<Event*>(context)->Set();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Walks the descriptors of a checked configuration copy: each step checks
// bLength against what is left, so a malformed length ends the walk.
class DescriptorWalk {
public:
    DescriptorWalk(const UCHAR* start, ULONG length) : fPos(start), fEnd(start + length) {}
    // The next descriptor, or null at the end or at a malformed one.
    const USB_COMMON_DESCRIPTOR* Next()
    {
        // Fewer than two bytes cannot hold bLength and bDescriptorType, so the walk ends.
        if (fEnd - fPos < 2)
            return nullptr;
        const USB_COMMON_DESCRIPTOR* d = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(fPos);
        // A length below 2 would never advance, and one past the end would run out of the copy;
        // e.g. with 9 bytes left a bLength of 7 is returned and leaves 2, and a following bLength
        // of 9 then ends the walk.
        if (d->bLength < 2 || d->bLength > fEnd - fPos)
            return nullptr;
        fPos += d->bLength;
        return d;
    }

private:
    const UCHAR* fPos;
    const UCHAR* fEnd;
};

// Endpoints that follow an interface descriptor, up to the next interface.
ULONG CountEndpoints(const UCHAR* config, ULONG length, const USB_INTERFACE_DESCRIPTOR* iface)
{
    // The walk starts just past the interface descriptor itself and runs to the end of the checked
    // length.
    const UCHAR* after = reinterpret_cast<const UCHAR*>(iface) + iface->bLength;
    DescriptorWalk walk(after, ULONG(config + length - after));
    ULONG n = 0;
    while (const USB_COMMON_DESCRIPTOR* d = walk.Next()) {
        // Any interface descriptor ends the count, including another alternate setting of the same
        // interface.
        if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        // Endpoint descriptors shorter than the standard structure are not counted; e.g. an
        // interface followed by a class-specific descriptor and two endpoints counts 2.
        if (d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE && d->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR))
            ++n;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- pipes

void UsbPipe::Initialize(UsbInterface* owner, UCHAR endpointAddress, ULONG maxTransfer)
{
    fOwner = owner;
    fEndpoint = endpointAddress;
    fMaxTransfer = maxTransfer;
    // The pipe has no handle until BindPipes finds its endpoint in a selected setting.
    fHandle = nullptr;
    // An interface that already holds kMaxPipes pipes ignores this one, which then never gets a
    // handle.
    if (owner)
        owner->AddPipe(this);
}

// IRQL: <= DISPATCH_LEVEL.
void UsbPipe::BuildTransfer(URB* urb, void* buffer, ULONG length, bool shortOk)
{
    // Every field not set below stays zero.
    RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    urb->UrbHeader.Length = USHORT(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = fHandle;
    ULONG flags = IsIn() ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
    // USBD_SHORT_TRANSFER_OK lets a transfer end with fewer bytes than length without an error.
    if (shortOk)
        flags |= USBD_SHORT_TRANSFER_OK;
    urb->UrbBulkOrInterruptTransfer.TransferFlags = flags;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = length;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = buffer;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbPipe::PipeRequest(USHORT function)
{
    // Only a bound pipe whose interface has a lower device can be aborted or reset.
    if (!fHandle || !fOwner || !fOwner->Device())
        return STATUS_INVALID_DEVICE_STATE;
    // The URB is taken from non-paged pool because the bus reads it; it is freed right after
    // SubmitUrb, which waits for completion.
    URB* urb = static_cast<URB*>(PoolAlloc(sizeof(_URB_PIPE_REQUEST), NonPagedPoolType(), true));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = USHORT(sizeof(_URB_PIPE_REQUEST));
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = fHandle;
    const NTSTATUS status = fOwner->Device()->SubmitUrb(urb);
    PoolFree(urb);
    return status;
}

NTSTATUS UsbPipe::Abort()
{
    // Ends the transfers pending on the pipe.
    return PipeRequest(URB_FUNCTION_ABORT_PIPE);
}
NTSTATUS UsbPipe::Reset()
{
    // Resets the pipe and clears a stall on its endpoint.
    return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbPipe::GetStatus(USHORT* status)
{
    if (!status)
        return STATUS_INVALID_PARAMETER;
    // No pipe handle is needed, because the request names the endpoint by its address.
    if (!fOwner || !fOwner->Device())
        return STATUS_INVALID_DEVICE_STATE;
    // The request and its two-byte reply share one non-paged block, so the transfer buffer lives
    // exactly as long as the URB.
    struct Block {
        _URB_CONTROL_GET_STATUS_REQUEST request;
        USHORT reply;
    };
    Block* block = static_cast<Block*>(PoolAlloc(sizeof(Block), NonPagedPoolType(), true));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    block->request.Hdr.Length = USHORT(sizeof(_URB_CONTROL_GET_STATUS_REQUEST));
    block->request.Hdr.Function = URB_FUNCTION_GET_STATUS_FROM_ENDPOINT;
    block->request.TransferBufferLength = sizeof(USHORT);
    block->request.TransferBuffer = &block->reply;
    block->request.Index = fEndpoint;
    const NTSTATUS result = fOwner->Device()->SubmitUrb(reinterpret_cast<URB*>(&block->request));
    *status = NT_SUCCESS(result) ? block->reply : 0;
    PoolFree(block);
    return result;
}

// ------------------------------------------------------------ interfaces

void UsbInterface::Initialize(UsbLowerDevice* device, UCHAR number, UCHAR alternate)
{
    fDevice = device;
    fNumber = number;
    fAlternate = alternate;
    // Pipes registered earlier are forgotten, so an interface must be initialized before its
    // pipes.
    fPipeCount = 0;
    if (device)
        device->AddInterface(this);
}

void UsbInterface::AddPipe(UsbPipe* pipe)
{
    // Pipes beyond kMaxPipes are dropped without notice.
    if (fPipeCount < kMaxPipes)
        fPipes[fPipeCount++] = pipe;
}

void UsbInterface::UnbindPipes()
{
    // The pipe objects stay registered and only their handles are cleared, so PipeRequest refuses
    // them until the next bind.
    for (ULONG i = 0; i < fPipeCount; ++i)
        fPipes[i]->fHandle = nullptr;
}

// Binds each pipe object to the endpoint of the same address in info.
void UsbInterface::BindPipes(const USBD_INTERFACE_INFORMATION* info, bool* allBound)
{
    // A pipe with no matching endpoint in info ends up unbound rather than keeping a handle from
    // an earlier setting.
    UnbindPipes();
    // NumberOfPipes is the bus's answer; trust it only as far as the
    // record's own length reaches.
    ULONG pipes = info->NumberOfPipes;
    // The record holds one pipe entry inside its own structure and each further entry after it;
    // e.g. Length = sizeof(USBD_INTERFACE_INFORMATION) + 2 * sizeof(USBD_PIPE_INFORMATION) gives
    // room 3, so a NumberOfPipes of 5 is cut to 3.
    const SIZE_T room = info->Length > sizeof(USBD_INTERFACE_INFORMATION)
                            ? 1 + (info->Length - sizeof(USBD_INTERFACE_INFORMATION)) / sizeof(USBD_PIPE_INFORMATION)
                            : 1;
    if (pipes > room)
        pipes = ULONG(room);
    for (ULONG p = 0; p < fPipeCount; ++p) {
        for (ULONG i = 0; i < pipes; ++i) {
            // Matching goes by endpoint address; the first entry with that address supplies the
            // handle.
            if (info->Pipes[i].EndpointAddress == fPipes[p]->fEndpoint) {
                fPipes[p]->fHandle = info->Pipes[i].PipeHandle;
                break;
            }
        }
        // *allBound is only ever cleared here, so callers start it at true.
        if (!fPipes[p]->fHandle)
            *allBound = false;
    }
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbInterface::SelectAlternateSetting(UCHAR alternate)
{
    // Refused unless the lower device reports itself configured.
    if (!fDevice || !fDevice->IsConfigured())
        return STATUS_INVALID_DEVICE_STATE;
    // The setting must be in the stored configuration copy; an unknown number or setting gives
    // STATUS_INVALID_PARAMETER.
    const USB_INTERFACE_DESCRIPTOR* desc = fDevice->FindInterface(fNumber, alternate);
    if (!desc)
        return STATUS_INVALID_PARAMETER;
    const ULONG endpoints =
        CountEndpoints(reinterpret_cast<const UCHAR*>(fDevice->fConfig), fDevice->fConfigLength, desc);
    // The request always has room for at least one pipe entry, so a setting without endpoints
    // still gets one, while NumberOfPipes stays 0.
    const SIZE_T size = GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints ? endpoints : 1);
    URB* urb = static_cast<URB*>(PoolAlloc(size, NonPagedPoolType(), true));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = fDevice->fConfigHandle;
    USBD_INTERFACE_INFORMATION* info = &urb->UrbSelectInterface.Interface;
    info->Length = USHORT(GET_USBD_INTERFACE_SIZE(endpoints ? endpoints : 1));
    info->InterfaceNumber = fNumber;
    info->AlternateSetting = alternate;
    info->NumberOfPipes = endpoints;
    for (ULONG i = 0; i < endpoints; ++i)
        info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    const NTSTATUS status = fDevice->SubmitUrb(urb);
    // On failure the previous alternate setting and pipe handles are kept; on success this
    // interface's pipes are rebound, and those absent from the new setting lose their handle.
    if (NT_SUCCESS(status)) {
        fAlternate = alternate;
        bool allBound = true;
        BindPipes(info, &allBound);
    }
    PoolFree(urb);
    return status;
}

// ---------------------------------------------------------- lower device

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbLowerDevice::Attach(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo)
{
    if (!fdo || !pdo)
        return STATUS_INVALID_PARAMETER;
    fFdo = fdo;
    fPdo = pdo;
    // IoAttachDeviceToDeviceStack returns the device that was on top of the stack, which is where
    // requests are sent; null means the attach failed.
    fLower = IoAttachDeviceToDeviceStack(fdo, pdo);
    return fLower ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// IRQL: PASSIVE_LEVEL.
void UsbLowerDevice::ReleaseResources()
{
    // Drops the configuration copy and the pipe handles without sending an unconfigure request,
    // unlike DeactivateConfiguration.
    for (ULONG i = 0; i < fInterfaceCount; ++i)
        fInterfaces[i]->UnbindPipes();
    PoolFree(fConfig);
    fConfig = nullptr;
    fConfigLength = 0;
    fConfigHandle = nullptr;
}

// IRQL: PASSIVE_LEVEL.
void UsbLowerDevice::Detach()
{
    if (fLower) {
        IoDetachDevice(fLower);
        // Cleared so that later submissions fail with STATUS_DEVICE_NOT_CONNECTED and a second
        // Detach does nothing.
        fLower = nullptr;
    }
}

void UsbLowerDevice::AddInterface(UsbInterface* iface)
{
    // Interfaces past kMaxInterfaces are ignored and so never take part in configuration.
    if (fInterfaceCount < kMaxInterfaces)
        fInterfaces[fInterfaceCount++] = iface;
}

const USB_INTERFACE_DESCRIPTOR* UsbLowerDevice::FindInterface(UCHAR number, UCHAR alternate) const
{
    if (!fConfig)
        return nullptr;
    DescriptorWalk walk(reinterpret_cast<const UCHAR*>(fConfig), fConfigLength);
    while (const USB_COMMON_DESCRIPTOR* d = walk.Next()) {
        // Short interface descriptors are skipped; the first descriptor matching both number and
        // setting is returned.
        if (d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE || d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            continue;
        const USB_INTERFACE_DESCRIPTOR* id = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
        if (id->bInterfaceNumber == number && id->bAlternateSetting == alternate)
            return id;
    }
    return nullptr;
}

bool UsbLowerDevice::HasEndpoint(UCHAR interfaceNumber, UCHAR endpointAddress) const
{
    if (!fConfig)
        return false;
    DescriptorWalk walk(reinterpret_cast<const UCHAR*>(fConfig), fConfigLength);
    // True while the walk is under an interface descriptor with the wanted number, in any
    // alternate setting, so an endpoint in any setting counts.
    bool inInterface = false;
    while (const USB_COMMON_DESCRIPTOR* d = walk.Next()) {
        if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE && d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            inInterface = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d)->bInterfaceNumber == interfaceNumber;
        } else if (inInterface && d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
                   d->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            if (reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(d)->bEndpointAddress == endpointAddress)
                return true;
        }
    }
    return false;
}

// IRQL: PASSIVE_LEVEL.
ConfigResult UsbLowerDevice::ActivateConfiguration(UCHAR configurationValue)
{
    // Without a lower device nothing can be read, so this is reported as a missing descriptor.
    if (!fLower)
        return kConfigNoDescriptor;
    // Any earlier configuration is unconfigured and its copy freed first.
    DeactivateConfiguration();

    UCHAR* buffer = static_cast<UCHAR*>(PoolAlloc(kConfigBufferSize, NonPagedPoolType(), true));
    if (!buffer)
        return kConfigNoMemory;
    ULONG got = 0;
    // Reads configuration descriptor index 0, at most kConfigBufferSize bytes.
    NTSTATUS status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer, kConfigBufferSize, &got);
    const USB_CONFIGURATION_DESCRIPTOR* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    // The first configuration must carry the requested bConfigurationValue; any other value is
    // refused.
    if (!NT_SUCCESS(status) || got < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        config->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        config->bConfigurationValue != configurationValue) {
        PoolFree(buffer);
        return kConfigNoDescriptor;
    }
    // The device's total length, cut to what actually arrived.
    ULONG length = config->wTotalLength;
    // E.g. a wTotalLength of 1200 with 1024 bytes received walks 1024 bytes, and descriptors past
    // that are never seen.
    if (length > got)
        length = got;
    // From here fConfig owns the buffer; failures below free it through DeactivateConfiguration,
    // which sends no unconfigure request while fConfigHandle is still null.
    fConfig = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    fConfigLength = length;

    // Every interface of the configuration is listed (the bus requires
    // it), in its registered alternate setting or else setting 0.
    struct Entry {
        const USB_INTERFACE_DESCRIPTOR* desc;
        ULONG endpoints;
    };
    Entry entries[kMaxInterfaces] = {};
    ULONG count = 0;
    // The select-configuration URB embeds one interface record; the base leaves it out, and each
    // listed interface adds its own record size.
    SIZE_T size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    {
        DescriptorWalk walk(buffer, length);
        while (const USB_COMMON_DESCRIPTOR* d = walk.Next()) {
            if (d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE || d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
                continue;
            const USB_INTERFACE_DESCRIPTOR* id = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
            // A registered interface with this number names the wanted setting; other interfaces
            // use setting 0.
            UCHAR wanted = 0;
            for (ULONG i = 0; i < fInterfaceCount; ++i)
                if (fInterfaces[i]->fNumber == id->bInterfaceNumber)
                    wanted = fInterfaces[i]->fAlternate;
            if (id->bAlternateSetting != wanted)
                continue;
            // Interfaces past kMaxInterfaces are left out of the request.
            if (count == kMaxInterfaces)
                break;
            entries[count].desc = id;
            entries[count].endpoints = CountEndpoints(buffer, length, id);
            // Each record has room for at least one pipe; e.g. interfaces with 2 and 0 endpoints
            // add GET_USBD_INTERFACE_SIZE(2) and GET_USBD_INTERFACE_SIZE(1).
            size += GET_USBD_INTERFACE_SIZE(entries[count].endpoints ? entries[count].endpoints : 1);
            ++count;
        }
    }
    // A configuration with no interface in its wanted setting is not selected.
    if (count == 0) {
        DeactivateConfiguration();
        return kConfigNoDescriptor;
    }

    URB* urb = static_cast<URB*>(PoolAlloc(size, NonPagedPoolType(), true));
    if (!urb) {
        DeactivateConfiguration();
        return kConfigNoMemory;
    }
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = fConfig;
    // Records are packed one after another, and the cursor steps by each record's Length.
    UCHAR* cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG i = 0; i < count; ++i) {
        USBD_INTERFACE_INFORMATION* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(cursor);
        const ULONG endpoints = entries[i].endpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(endpoints ? endpoints : 1));
        info->InterfaceNumber = entries[i].desc->bInterfaceNumber;
        info->AlternateSetting = entries[i].desc->bAlternateSetting;
        info->NumberOfPipes = endpoints;
        for (ULONG p = 0; p < endpoints; ++p)
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        cursor += info->Length;
    }
    status = SubmitUrb(urb);
    if (!NT_SUCCESS(status)) {
        PoolFree(urb);
        DeactivateConfiguration();
        return kConfigSelectFailed;
    }
    // Kept for SelectAlternateSetting, and tested by DeactivateConfiguration before it
    // unconfigures.
    fConfigHandle = urb->UrbSelectConfiguration.ConfigurationHandle;

    bool allBound = true;
    cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG i = 0; i < count; ++i) {
        const USBD_INTERFACE_INFORMATION* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(cursor);
        for (ULONG k = 0; k < fInterfaceCount; ++k)
            if (fInterfaces[k]->fNumber == info->InterfaceNumber)
                fInterfaces[k]->BindPipes(info, &allBound);
        // Steps by the same size used when the record was built, so each record lines up with its
        // entry.
        cursor += GET_USBD_INTERFACE_SIZE(entries[i].endpoints ? entries[i].endpoints : 1);
    }
    // Pipes need not be open in the setting selected now (a device may
    // keep its endpoints in another alternate setting, selected later), but
    // each must name an endpoint its interface has in some setting.
    (void)allBound;
    // A mismatch is reported, but the configuration stays selected and fConfig is kept.
    bool allKnown = true;
    for (ULONG k = 0; k < fInterfaceCount; ++k)
        for (ULONG p = 0; p < fInterfaces[k]->fPipeCount; ++p)
            if (!HasEndpoint(fInterfaces[k]->fNumber, fInterfaces[k]->fPipes[p]->fEndpoint))
                allKnown = false;
    PoolFree(urb);
    return allKnown ? kConfigOk : kConfigPipeMismatch;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbLowerDevice::DeactivateConfiguration()
{
    NTSTATUS status = STATUS_SUCCESS;
    // A configuration is unconfigured only if one was selected and the lower device is still
    // attached.
    if (fConfigHandle && fLower) {
        // A select-configuration request without a descriptor unconfigures.
        URB* urb = static_cast<URB*>(PoolAlloc(sizeof(_URB_SELECT_CONFIGURATION), NonPagedPoolType(), true));
        if (urb) {
            urb->UrbHeader.Length = USHORT(sizeof(_URB_SELECT_CONFIGURATION));
            urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
            urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
            status = SubmitUrb(urb);
            PoolFree(urb);
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Local state is cleared whatever the request's outcome, so even a failed unconfigure leaves
    // no handle or copy behind.
    for (ULONG i = 0; i < fInterfaceCount; ++i)
        fInterfaces[i]->UnbindPipes();
    fConfigHandle = nullptr;
    PoolFree(fConfig);
    fConfig = nullptr;
    fConfigLength = 0;
    return status;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbLowerDevice::SubmitUrb(URB* urb, ULONG timeoutMs)
{
    if (!urb)
        return STATUS_INVALID_PARAMETER;
    if (!fLower)
        return STATUS_DEVICE_NOT_CONNECTED;
    // IrpStackSize() sets the number of stack locations; no quota is charged.
    PIRP irp = IoAllocateIrp(IrpStackSize(), FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The event lives on this stack, which works because every path waits for the completion
    // routine before returning.
    Event done;
    done.Initialize(false);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PrepareUrbIrp(irp, urb, SyncCompletion, &done);

    // The returned status is not used; the final status is read from IoStatus once the completion
    // routine has run.
    NTSTATUS status = IoCallDriver(fLower, irp);
    bool timedOut = false;
    // A zero timeout waits without limit.
    if (timeoutMs == 0) {
        done.Wait();
    } else if (done.WaitMs(timeoutMs) == STATUS_TIMEOUT) {
        // Take the request back: the bus completes a cancelled URB, and
        // the IRP may not be freed before it has.
        timedOut = true;
        IoCancelIrp(irp);
        done.Wait();
    }
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // A timed-out request reports STATUS_TIMEOUT, whatever status the cancelled IRP finished with.
    if (timedOut)
        return STATUS_TIMEOUT;
    // The IRP can succeed while the URB's own status shows a USB failure; that case becomes
    // STATUS_UNSUCCESSFUL.
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

// IRQL: <= DISPATCH_LEVEL.
void UsbLowerDevice::PrepareUrbIrp(PIRP irp, URB* urb, PIO_COMPLETION_ROUTINE routine, PVOID context)
{
    // The next location is the one the lower driver reads.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->MinorFunction = 0;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The routine is called on success, error and cancel, so a waiter on its event is always
    // woken.
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

void UsbLowerDevice::BuildVendorDeviceRequest(URB* urb, bool in, UCHAR request, USHORT value, USHORT index,
                                              void* buffer, ULONG length)
{
    RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    urb->UrbHeader.Length = USHORT(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    urb->UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
    // IN requests accept fewer bytes than asked for; OUT requests send the whole buffer.
    r.TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    r.TransferBufferLength = length;
    // A zero length sends no buffer.
    r.TransferBuffer = length ? buffer : nullptr;
    r.Request = request;
    r.Value = value;
    r.Index = index;
}

void UsbLowerDevice::BuildGetDescriptor(URB* urb, UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length)
{
    // Fields not set below stay zero.
    RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Length = USHORT(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbControlDescriptorRequest.TransferBufferLength = length;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
    urb->UrbControlDescriptorRequest.Index = index;
    urb->UrbControlDescriptorRequest.DescriptorType = type;
    urb->UrbControlDescriptorRequest.LanguageId = language;
}

// IRQL: PASSIVE_LEVEL.
NTSTATUS UsbLowerDevice::GetDescriptor(UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length, ULONG* got)
{
    // Cleared first so that every failure reports 0 bytes.
    if (got)
        *got = 0;
    if (!buffer || !got)
        return STATUS_INVALID_PARAMETER;
    URB* urb = static_cast<URB*>(PoolAlloc(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), NonPagedPoolType(), true));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    BuildGetDescriptor(urb, type, index, language, buffer, length);
    const NTSTATUS status = SubmitUrb(urb);
    if (NT_SUCCESS(status)) {
        // On completion the bus leaves the number of transferred bytes in TransferBufferLength.
        const ULONG n = urb->UrbControlDescriptorRequest.TransferBufferLength;
        *got = n < length ? n : length;  // The bus's count, never past the buffer.
    }
    PoolFree(urb);
    return status;
}

}  // namespace kit
