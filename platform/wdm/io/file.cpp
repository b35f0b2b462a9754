// file.cpp (host only): the I/O manager's side of user-mode file handles
// on devices: CreateFile on a device path sends IRP_MJ_CREATE,
// DeviceIoControl sends IRP_MJ_DEVICE_CONTROL (buffers copied per the
// code's transfer method), closing sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE.
#include "../wdm_private.h"

#include <algorithm>
#include <list>

namespace ztk {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNoSystemResources = 1450;

// Threads: any user thread calls in; fLock guards fPending and fCleaned.
// The IRPs in fPending stay allocated until their issuing thread frees
// them, so a cancel never touches a freed IRP.
class FileRecord : public ztm::DeviceFile {
public:
    // Takes over a reference to each device, and the count of the file on
    // named (AdmitOpen); both go with the file, as a file object keeps its
    // device object on Windows.
    FileRecord(PDEVICE_OBJECT named, PDEVICE_OBJECT top) : fNamed(named)
    {
        fTop = top;
        fFile.Type = 5;
        fFile.Size = sizeof(FILE_OBJECT);
        fFile.DeviceObject = named;
        fFile.HostFile = this;
    }

    ~FileRecord() override
    {
        // IRP_MJ_CLOSE: the last reference to the file is gone. A failed
        // create gets none, as on Windows.
        if (opened)
            AtIrql(PASSIVE_LEVEL, [&] { Send(IRP_MJ_CLOSE); });
        ObDereferenceObject(fTop);
        const bool last = --RecordOf(fNamed)->openFiles == 0;
        if (last && RemovesWhenClosed(fNamed))
            OnLastFileClosed(fNamed);
        ObDereferenceObject(fNamed);
    }

    bool opened = false;  // IRP_MJ_CREATE succeeded.

    NTSTATUS Create(uint32_t access, uint32_t share)
    {
        fFile.ReadAccess = (access & 0x80000000u) != 0;
        fFile.WriteAccess = (access & 0x40000000u) != 0;
        fFile.SharedRead = (share & 1) != 0;
        fFile.SharedWrite = (share & 2) != 0;
        return Send(IRP_MJ_CREATE,
                    [&](PIO_STACK_LOCATION stack) { stack->Parameters.Create.ShareAccess = USHORT(share); });
    }

    uint32_t DeviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* returned) override
    {
        *returned = 0;
        KIRQL& irql = ThreadIrql();
        irql = PASSIVE_LEVEL;
        PIRP irp = AllocateIrpInternal(fTop->StackSize, false);
        auto* request = new IoRequest();
        request->userRequest = true;
        request->method = METHOD_FROM_CTL_CODE(code);
        request->outBuffer = out;
        request->outLength = outLength;
        request->thread = ThreadToken();
        irp->HostIrp = request;
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = &fFile;
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        stack->FileObject = &fFile;
        stack->Parameters.DeviceIoControl.IoControlCode = code;
        stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
        stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
        switch (request->method) {
        case METHOD_BUFFERED: {
            // One system buffer of max(in, out) bytes, the input copied in,
            // as Windows does; NULL when both lengths are 0.
            const uint32_t size = std::max(inLength, outLength);
            if (size) {
                request->systemBuffer = calloc(1, size);
                if (in && inLength)
                    memcpy(request->systemBuffer, in, inLength);
                irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
                irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outLength ? IRP_INPUT_OPERATION : 0);
            }
            irp->UserBuffer = out;
            break;
        }
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            if (inLength) {
                request->systemBuffer = malloc(inLength);
                memcpy(request->systemBuffer, in, inLength);
                irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
            }
            if (outLength) {
                request->mdl = static_cast<PMDL>(calloc(1, sizeof(MDL)));
                request->mdl->StartVa = out;
                request->mdl->MappedSystemVa = out;
                request->mdl->ByteCount = outLength;
                irp->MdlAddress = request->mdl;
            }
            break;
        default:
            stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
            irp->UserBuffer = out;
            break;
        }
        {
            std::lock_guard<std::mutex> hold(fLock);
            if (fCleaned) {
                Release(irp);
                return 6;  // ERROR_INVALID_HANDLE: the handle is closing.
            }
            fPending.push_back(irp);
        }
        const NTSTATUS dispatched = IoCallDriver(fTop, irp);
        IO_STATUS_BLOCK result;
        {
            std::unique_lock<std::mutex> hold(request->lock);
            request->done.wait(hold, [&] { return request->completed; });
            result = request->result;
        }
        if (dispatched == STATUS_PENDING && !irp->PendingReturned)
            Violation("dispatch returned STATUS_PENDING without IoMarkIrpPending");
        if (dispatched != STATUS_PENDING && dispatched != result.Status)
            Violation("dispatch returned 0x%08X but completed the IRP with 0x%08X", unsigned(dispatched),
                      unsigned(result.Status));
        {
            std::lock_guard<std::mutex> hold(fLock);
            fPending.remove(irp);
        }
        Release(irp);
        *returned = uint32_t(result.Information);
        return NT_SUCCESS(result.Status) ? 0 : RtlNtStatusToDosError(result.Status);
    }

    uint32_t CancelIo(bool callingThreadOnly) override
    {
        const uintptr_t self = ThreadToken();
        uint32_t count = 0;
        std::lock_guard<std::mutex> hold(fLock);
        for (PIRP irp : fPending) {
            auto* request = static_cast<IoRequest*>(irp->HostIrp);
            if (callingThreadOnly && request->thread != self)
                continue;
            bool done;
            {
                std::lock_guard<std::mutex> h(request->lock);
                done = request->completed;
            }
            if (!done) {
                ++count;
                AtIrql(PASSIVE_LEVEL, [&] { IoCancelIrp(irp); });
            }
        }
        return count;
    }

    void Cleanup() override
    {
        {
            std::lock_guard<std::mutex> hold(fLock);
            fCleaned = true;
        }
        AtIrql(PASSIVE_LEVEL, [&] { Send(IRP_MJ_CLEANUP); });
        // Host only: the I/O manager also cancels the file's requests that
        // are still pending (on Windows the driver's cleanup routine should,
        // and a driver without one leaves a blocked request waiting).
        CancelIo(false);
    }

private:
    NTSTATUS Send(UCHAR major, const std::function<void(PIO_STACK_LOCATION)>& more = nullptr)
    {
        return SendSynchronousIrp(fTop, [&](PIO_STACK_LOCATION stack) {
            stack->MajorFunction = major;
            stack->FileObject = &fFile;
            if (more)
                more(stack);
        });
    }

    static void Release(PIRP irp)
    {
        auto* request = static_cast<IoRequest*>(irp->HostIrp);
        free(request->systemBuffer);
        free(request->mdl);
        delete request;
        irp->HostIrp = nullptr;
        FreeIrpInternal(irp);
    }

public:
    PDEVICE_OBJECT Top() const { return fTop; }

private:
    PDEVICE_OBJECT fNamed;  // Referenced; the device the path named.
    PDEVICE_OBJECT fTop;    // Referenced; the top of its stack at open.
    FILE_OBJECT fFile = {};
    std::mutex fLock;
    std::list<PIRP> fPending;
    bool fCleaned = false;
};

}  // namespace

std::shared_ptr<ztm::DeviceFile> OpenDeviceFile(const std::string& path, uint32_t access, uint32_t share,
                                                uint32_t* error)
{
    *error = kErrorFileNotFound;
    if (path.size() < 5 || path[0] != '\\' || path[1] != '\\' || (path[2] != '.' && path[2] != '?') || path[3] != '\\')
        return nullptr;
    // The device found is referenced, so a removal running meanwhile cannot
    // free it under this open.
    PDEVICE_OBJECT named = nullptr;
    bool disabled = false;
    if (path[2] == '?')
        named = FindInterfaceTarget(path, &disabled);
    if (!named) {
        const std::string target = SymbolicLinkTarget(path.substr(4));
        if (!target.empty())
            named = FindDeviceByName(target);
    }
    if (!named)
        return nullptr;
    const NTSTATUS admitted = disabled ? STATUS_NO_SUCH_DEVICE : AdmitOpen(named);
    if (!NT_SUCCESS(admitted)) {
        // A device in an orderly removal refuses opens with
        // STATUS_DELETE_PENDING (ERROR_ACCESS_DENIED), as Windows does.
        if (admitted != STATUS_NO_SUCH_DEVICE)
            *error = RtlNtStatusToDosError(admitted);
        ObDereferenceObject(named);
        return nullptr;
    }
    auto file = std::make_shared<FileRecord>(named, IoGetAttachedDeviceReference(named));
    if (file->Top()->Flags & DO_DEVICE_INITIALIZING)
        return nullptr;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    AtIrql(PASSIVE_LEVEL, [&] { status = file->Create(access, share); });
    if (!NT_SUCCESS(status)) {
        *error = RtlNtStatusToDosError(status);
        if (*error == 0)
            *error = kErrorNoSystemResources;
        return nullptr;
    }
    file->opened = true;
    *error = 0;
    return file;
}

}  // namespace ztk
