// power.cpp (host only): the power manager's calls a driver makes.
#include "../wdm_private.h"

using namespace ztk;

// PoCallDriver (ntoskrnl)
// As IoCallDriver; power IRPs are not serialised here (Windows serialises
// them per device until PoStartNextPowerIrp on older systems).
NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return IoCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP irp)
{
    (void)irp;
}

// PoSetPowerState (ntoskrnl)
// Records a device power state; returns the previous one. System states
// are accepted and not recorded.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state)
{
    POWER_STATE previous;
    previous.DeviceState = RecordOf(deviceObject)->powerState;
    if (type == DevicePowerState)
        RecordPowerState(deviceObject, state.DeviceState);
    return previous;
}

// PoRequestPowerIrp (ntoskrnl)
// Sends a new device power IRP to the top of deviceObject's stack from
// the kernel's worker; the completion function runs when it completes.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp)
{
    if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER)
        return STATUS_INVALID_PARAMETER_2;
    PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
    PIRP request = AllocateIrpInternal(CCHAR(top->StackSize + 1), false);
    if (irp)
        *irp = request;
    struct Context {
        PREQUEST_POWER_COMPLETE fn;
        PVOID context;
        PDEVICE_OBJECT device;
        UCHAR minor;
        POWER_STATE state;
    };
    auto* c = new Context{completionFunction, context, deviceObject, minorFunction, powerState};
    IoSetNextIrpStackLocation(request);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(request);
    own->DeviceObject = deviceObject;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = powerState;
    request->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoSetCompletionRoutine(
        request,
        [](PDEVICE_OBJECT, PIRP done, PVOID ctx) -> NTSTATUS {
            auto* c = static_cast<Context*>(ctx);
            if (c->fn)
                c->fn(c->device, c->minor, c->state, c->context, &done->IoStatus);
            delete c;
            FreeIrpInternal(done);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        c, TRUE, TRUE, TRUE);
    QueueSystemDpc([top, request] { AtIrql(PASSIVE_LEVEL, [&] { PoCallDriver(top, request); }); });
    return STATUS_PENDING;
}
