// ZtPLControl (Win32 caller; user mode, both builds): the older audio
// driver's command layer over I/O controls, and its event notification.

#include "ztplcontrol.h"

#include <new>

#include "ztdmwire.h"

namespace {

const char kDevicePath[] = "\\\\.\\PCI860";

}  // namespace

ZtPLControl::ZtPLControl() : ZtDeviceControl(kDevicePath), fpNotifier(nullptr)
{
    fQueue.Create(&ZtPLControl::QueueHandler, this);
    fQueue.Start();
    fpNotifier = new (std::nothrow) ZtPLEventNotifier(this);
}

ZtPLControl::~ZtPLControl()
{
    // The notifier's loop runs on the queue's worker: it leaves first, and
    // the worker is waited for without limit before the notifier goes, so
    // a callback still running can never return into a freed notifier.
    if (fpNotifier)
        fpNotifier->Shutdown();
    fQueue.Stop(0xFFFFFFFFu);
    delete fpNotifier;
    fpNotifier = nullptr;
    Close();
}

uint32_t ZtPLControl::OpenForProduct(uint16_t productId)
{
    if (!Open())
        return kZtCmdFailed;
    SetProxyDevice(productId);
    return kZtCmdOK;
}

uint32_t ZtPLControl::Close()
{
    return ZtDeviceControl::Close() ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtPLControl::RegisterEvents(void* stop, void* event1, void* event2, void* event3, void* event4)
{
    void* const handles[5] = {stop, event1, event2, event3, event4};
    uint8_t request[20];
    for (int i = 0; i < 5; ++i) {
        uint32_t word = 0;
        if (!ztdmwire::HandleWord(handles[i], &word))
            return kZtCmdFailed;
        ztdmwire::Put32(request + 4 * i, word);
    }
    uint32_t length = sizeof(request);
    return IoctlInPlaceLen(kZtCmdIoctlRegisterEvents, request, &length) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtPLControl::UnregisterEvents()
{
    return IoctlCommand(kZtCmdIoctlUnregisterEvents) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtPLControl::StartEventNotification(ZtPLEventCallback callback, void* context)
{
    if (!callback)
        return kZtCmdBadArgument;
    if (!fpNotifier)
        return kZtCmdFailed;
    fpNotifier->SetCallback(callback, context);
    fQueue.Post(kZtPLMsgEventLoop, kZtPLMsgEventLoopKey, 0);
    return kZtCmdOK;
}

void ZtPLControl::StopEventNotification()
{
    if (fpNotifier)
        fpNotifier->Stop();
}

void ZtPLControl::QueueHandler(void* context, uint32_t message, uint32_t param1, uint32_t)
{
    ZtPLControl* self = static_cast<ZtPLControl*>(context);
    if (message == kZtPLMsgEventLoop && param1 == kZtPLMsgEventLoopKey && self->fpNotifier)
        self->fpNotifier->WaitLoop();
}

bool ZtPLControl::SendFixed(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t* answered)
{
    uint32_t got = length;
    if (!IoctlInPlaceLen(code, buffer, &got))
        return false;
    *answered = got;
    return true;
}

bool ZtPLControl::SendVariable(uint32_t code, uint8_t* buffer, uint32_t* length)
{
    return IoctlInPlaceLen(code, buffer, length);
}

bool ZtPLControl::SendSeparate(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength)
{
    return IoctlInOut(code, in, inLength, out, outLength);
}
