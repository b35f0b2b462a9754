// ZtDrvMsgService_Win (user mode, both builds): driver messages over the
// kernel-streaming driver link, client registration, listeners and the
// data-event path through the shared buffer.

#include "ztdrvmsgservicewin.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "ztdminterlocked.h"
#include "ztdmresults.h"
#include "ztdmwire.h"
#include "ztdmthread.h"

namespace {

using ztdmwire::Get32;
using ztdmwire::Put32;

// A message buffer of the length GetDriverMessageSize gives, or null.
std::unique_ptr<uint8_t[]> MessageBuffer(uint32_t length)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[length ? length : 1]);
}

}  // namespace

ZtDrvMsgService_Win::ZtDrvMsgService_Win(const char* name, const GUID& propertySet, uint32_t appId)
    : fLinkOpen(false),
      fEnabled(0),
      fOpen(0),
      fSharedBuffer(0),
      fClientId(0),
      fAppId(appId),
      fSharerListener(nullptr),
      fSharerContext(nullptr),
      fSharerUses(false),
      fLetGo(kNoLetGo),
      fLetGoDue(false),
      fNextToken(1),
      fCallToken(0),
      fCallThread(0)
{
    fCallEnded.Create(false, 0, false);
    size_t n = 0;
    if (name)
        for (; n < sizeof(fDeviceName) - 1 && name[n]; ++n)
            fDeviceName[n] = name[n];
    fDeviceName[n] = 0;
    SetLinkName(fDeviceName, propertySet);
}

ZtDrvMsgService_Win::~ZtDrvMsgService_Win()
{
    // The listeners' owners may go next: nothing is kept for a sharer.
    SetLinkSharer(nullptr, nullptr);
    Close();
    // A link that was set up but never enabled still has its thread, which
    // calls into this object: stop it before the object goes.
    if (HasLinkThread())
        CloseDrvLink2();
    fSharedBuffer = 0;
}

bool ZtDrvMsgService_Win::Ping()
{
    uint32_t answer = 0;
    return PingLink(&answer) && answer == kZtDrvMsgPingAnswer;
}

uint32_t ZtDrvMsgService_Win::ClientId()
{
    return uint32_t(ZtDMInterlockedRead(&fClientId));
}

uint32_t ZtDrvMsgService_Win::Open(ZtDrvMsgListener listener)
{
    FinishPutOffClose();
    if (!IsFound() && !Reinit())
        return kZtDMErrLinkNotFound;
    if (!fLinkOpen) {
        fLinkOpen = InitDrvLink2(&fSharedBuffer, kZtDrvMsgSharedBufferSize);
        SetLinkThreadPriority(kZtDMPriorityHighest);
    }
    // Only a link can be enabled (see ZtRavoMIDISvcImpl::OpenLink).
    if (!ZtDMInterlockedRead(&fEnabled) && fLinkOpen)
        ZtDMInterlockedExchange(&fEnabled, EnableLink2() ? 1 : 0);
    if (!fLinkOpen || !ZtDMInterlockedRead(&fEnabled)) {
        ZtDMInterlockedExchange(&fOpen, 0);
        return kZtDMErrOpenFailed;
    }
    // Registered on every Open: on a link that another user keeps, a
    // registration that fails (a file dead since an unplug) tells that the
    // link does not work. Without a client id the driver cannot address
    // this process, and a listener it does not know is never called:
    // either failing fails Open, which then closes the service (put off
    // while the sharer uses the link).
    uint8_t id[4] = {0, 0, 0, 0};
    if (ZtDMFailed(SendDriverMessage(kZtDrvMsgRegisterClient, 0, nullptr, nullptr, id, sizeof(id)))) {
        HolderLetsGo(kLetGoClose);
        return kZtDMErrOpenFailed;
    }
    const uint32_t clientId = Get32(id);
    if (ZtDMInterlockedExchange(&fClientId, int32_t(clientId)) != int32_t(clientId)) {
        // A new client: the driver forgot the old one's listeners.
        std::vector<Listener> held;
        {
            ZtDMLock lock(fListenerLock);
            held = fListeners;
        }
        for (const Listener& entry : held)
            if (ZtDMFailed(PostListener(kZtDrvMsgAddListener, entry.token, entry.flag))) {
                HolderLetsGo(kLetGoClose);
                return kZtDMErrOpenFailed;
            }
    }
    {
        // A holder has the link again: nothing is put off any longer.
        ZtDMLock lock(fListenerLock);
        fLetGo = kNoLetGo;
        fLetGoDue = false;
    }
    if (listener && ZtDMFailed(AddListener(listener, nullptr, 0))) {
        HolderLetsGo(kLetGoClose);
        return kZtDMErrOpenFailed;
    }
    ZtDMInterlockedExchange(&fOpen, 1);
    return kZtDMOK;
}

bool ZtDrvMsgService_Win::IsOpen()
{
    return ZtDMInterlockedRead(&fOpen) != 0;
}

uint32_t ZtDrvMsgService_Win::Close()
{
    FinishPutOffClose();
    if (!IsFound())
        return kZtDMErrLinkNotFound;
    HolderLetsGo(kLetGoClose);
    return kZtDMOK;
}

void ZtDrvMsgService_Win::CloseLinkOnRelease()
{
    FinishPutOffClose();
    HolderLetsGo(kLetGoRelease);
}

void ZtDrvMsgService_Win::HolderLetsGo(LetGo how)
{
    ZtDMInterlockedExchange(&fOpen, 0);
    bool putOff = false;
    std::vector<Listener> gone;
    {
        ZtDMLock lock(fListenerLock);
        // Decided under the lock the sharer's stop takes: a sharer that
        // stops after this finds the close put off and completes it.
        putOff = fSharerUses && ZtDMInterlockedRead(&fEnabled);
        if (putOff) {
            // The sharer keeps the link: the holders' listeners go now,
            // the link when the sharer stops.
            if (fLetGo == kNoLetGo)
                fLetGo = how;
            std::vector<Listener> kept;
            for (const Listener& entry : fListeners)
                (entry.function == fSharerListener && entry.context == fSharerContext ? kept : gone).push_back(entry);
            fListeners.swap(kept);
        }
    }
    if (!putOff) {
        CloseLinkAs(how);
        return;
    }
    PostRemovals(gone);
    // The link thread goes on: a call of a removed listener under way must
    // return first, as its owner may free the context once this returns.
    WaitForCallsOf(gone);
    // The sharer may have stopped inside that call.
    FinishPutOffClose();
}

void ZtDrvMsgService_Win::CloseLink()
{
    ZtDMInterlockedExchange(&fOpen, 0);
    if (ZtDMInterlockedRead(&fEnabled)) {
        // The driver must not keep tokens of a service that may go away.
        RemoveAllListeners();
        DisableLink2();
        if (HasLinkThread())
            CloseDrvLink2();
        // The link is gone whatever the driver answered to its closing
        // (its thread stopped, its handle closed): the next Open sets up a
        // new one.
        fLinkOpen = HasLinkThread();
        ZtDMInterlockedExchange(&fEnabled, 0);
    }
}

void ZtDrvMsgService_Win::ReleaseLink()
{
    // A link already stopping, or none, has nothing to close toward the
    // driver; the service's state is cleared all the same.
    if (!IsLinkStopping())
        CloseDrvLink2();
    // Gone whatever the driver answered, and the driver's enabling, client
    // and listeners with it.
    fLinkOpen = HasLinkThread();
    ZtDMInterlockedExchange(&fOpen, 0);
    ZtDMInterlockedExchange(&fEnabled, 0);
    ZtDMLock lock(fListenerLock);
    fListeners.clear();
}

void ZtDrvMsgService_Win::SetLinkSharer(ZtDrvMsgListener listener, void* context)
{
    {
        ZtDMLock lock(fListenerLock);
        fSharerListener = listener;
        fSharerContext = listener ? context : nullptr;
    }
    // A sharer that goes uses the link no more.
    if (!listener)
        SetSharerUsesLink(false);
}

uint32_t ZtDrvMsgService_Win::OpenForSharer(bool* opened)
{
    FinishPutOffClose();
    *opened = !fLinkOpen || !ZtDMInterlockedRead(&fEnabled);
    return *opened ? Open(nullptr) : kZtDMOK;
}

void ZtDrvMsgService_Win::SetSharerUsesLink(bool uses)
{
    {
        ZtDMLock lock(fListenerLock);
        fSharerUses = uses && fSharerListener;
        if (!fSharerUses && fLetGo != kNoLetGo)
            fLetGoDue = true;
    }
    FinishPutOffClose();
}

bool ZtDrvMsgService_Win::OnCallingThread() const
{
    return fCallToken != 0 && fCallThread == GetCurrentThreadId();
}

void ZtDrvMsgService_Win::FinishPutOffClose()
{
    LetGo how = kNoLetGo;
    {
        ZtDMLock lock(fListenerLock);
        // Closing the link stops the link thread, which cannot wait for
        // itself: the owner's thread finishes it.
        if (!fLetGoDue || OnCallingThread())
            return;
        how = fLetGo;
        fLetGo = kNoLetGo;
        fLetGoDue = false;
    }
    CloseLinkAs(how);
}

void ZtDrvMsgService_Win::CloseLinkAs(LetGo how)
{
    if (how == kLetGoClose)
        CloseLink();
    else if (how == kLetGoRelease)
        ReleaseLink();
}

void ZtDrvMsgService_Win::WaitForCallsOf(const std::vector<Listener>& gone)
{
    for (;;) {
        {
            ZtDMLock lock(fListenerLock);
            bool removedCalled = false;
            for (const Listener& entry : gone)
                removedCalled = removedCalled || entry.token == fCallToken;
            if (!removedCalled || OnCallingThread())
                return;
            // Reset under the lock: a call that ends after this sets it.
            fCallEnded.Reset();
        }
        fCallEnded.Wait(INFINITE);
    }
}

uint32_t ZtDrvMsgService_Win::GetDriverMessageSize(uint32_t code, uint32_t count, const uint8_t** params,
                                                   const uint32_t* sizes)
{
    (void)code;
    if (count && (!params || !sizes))
        return 0;
    uint64_t length = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (sizes[i] && !params[i])
            return 0;
        length += 4 + uint64_t(sizes[i]);
        if (length > 0xFFFFFFFFu)
            return 0;
    }
    return uint32_t(length);
}

uint32_t ZtDrvMsgService_Win::WriteDriverMessage(uint8_t* buffer, uint32_t code, uint32_t count, const uint8_t** params,
                                                 const uint32_t* sizes)
{
    if (!buffer)
        return kZtDMErrBadArgument;
    uint8_t* p = buffer;
    Put32(p, code);
    Put32(p + 4, count);
    p += 8;
    for (uint32_t i = 0; i < count; ++i) {
        Put32(p, sizes[i]);
        p += 4;
        if (sizes[i])
            std::memcpy(p, params[i], sizes[i]);
        p += sizes[i];
    }
    return uint32_t(p - buffer);
}

uint32_t ZtDrvMsgService_Win::ReadDriverMessage(const uint8_t* message, uint32_t length, uint32_t* code,
                                                uint32_t* count, uint8_t*** params, uint32_t** sizes)
{
    if (!code || !count || !params || !sizes)
        return 0;
    *code = 0;
    *count = 0;
    *params = nullptr;
    *sizes = nullptr;
    if (!message || length < 8)
        return 0;
    const uint32_t n = Get32(message + 4);
    // Each parameter takes at least its size word.
    if (n > (length - 8) / 4)
        return 0;
    std::unique_ptr<uint8_t*[]> places(new (std::nothrow) uint8_t*[n ? n : 1]);
    std::unique_ptr<uint32_t[]> lengths(new (std::nothrow) uint32_t[n ? n : 1]);
    if (!places || !lengths)
        return 0;
    uint32_t offset = 8;
    for (uint32_t i = 0; i < n; ++i) {
        if (length - offset < 4)
            return 0;
        const uint32_t size = Get32(message + offset);
        offset += 4;
        if (size > length - offset)
            return 0;
        places[i] = const_cast<uint8_t*>(message + offset);
        lengths[i] = size;
        offset += size;
    }
    *code = Get32(message);
    *count = n;
    *params = places.release();
    *sizes = lengths.release();
    return offset;
}

uint32_t ZtDrvMsgService_Win::PostDriverMessage(uint32_t code, uint32_t count, const uint8_t** params,
                                                const uint32_t* sizes)
{
    const uint32_t length = GetDriverMessageSize(code, count, params, sizes);
    if (length == 0)
        return kZtDMErrBadArgument;
    std::unique_ptr<uint8_t[]> message = MessageBuffer(length);
    if (!message)
        return kZtDMErrNoMemory;
    if (ZtDMInterlockedRead(&fEnabled) && WriteDriverMessage(message.get(), code, count, params, sizes) == length &&
        PostLinkMessage(message.get(), length, ClientId()))
        return kZtDMOK;
    return kZtDMErrLinkNotFound;
}

uint32_t ZtDrvMsgService_Win::SendDriverMessage(uint32_t code, uint32_t count, const uint8_t** params,
                                                const uint32_t* sizes, uint8_t* reply, uint32_t replySize)
{
    if (replySize > kZtDrvMsgReplyLimit)
        return kZtDMErrNoMemory;
    const uint32_t length = GetDriverMessageSize(code, count, params, sizes);
    if (length == 0)
        return kZtDMErrBadArgument;
    std::unique_ptr<uint8_t[]> message = MessageBuffer(length);
    std::unique_ptr<uint8_t[]> linkReply(new (std::nothrow) uint8_t[kZtKMsgReplySize]);
    if (!message || !linkReply)
        return kZtDMErrNoMemory;
    if (ZtDMInterlockedRead(&fEnabled) && WriteDriverMessage(message.get(), code, count, params, sizes) == length &&
        SendLinkMessage(message.get(), length, linkReply.get(), ClientId())) {
        if (reply && replySize)
            std::memcpy(reply, linkReply.get() + kZtKMsgReplyData, replySize);
        return kZtDMOK;
    }
    return kZtDMErrSendFailed;
}

uint32_t ZtDrvMsgService_Win::PostListener(uint32_t code, uint32_t token, uint8_t flag)
{
    uint8_t tokenBytes[4];
    uint8_t contextBytes[4];
    Put32(tokenBytes, token);
    // The context word carries the token too: the driver echoes it, and the
    // registered context is looked up with the token.
    Put32(contextBytes, token);
    const uint8_t* params[3] = {tokenBytes, contextBytes, &flag};
    const uint32_t sizes[3] = {4, 4, 1};
    return PostDriverMessage(code, 3, params, sizes);
}

uint32_t ZtDrvMsgService_Win::AddListener(ZtDrvMsgListener listener, void* context, uint8_t flag)
{
    uint32_t token = 0;
    {
        ZtDMLock lock(fListenerLock);
        for (const Listener& entry : fListeners)
            if (entry.function == listener && entry.context == context && entry.flag == flag)
                return kZtDMOK;
        token = fNextToken++;
        if (fNextToken == 0)
            fNextToken = 1;
        fListeners.push_back(Listener{token, listener, context, flag});
    }
    const uint32_t result = PostListener(kZtDrvMsgAddListener, token, flag);
    if (ZtDMFailed(result)) {
        ZtDMLock lock(fListenerLock);
        for (size_t i = 0; i < fListeners.size(); ++i)
            if (fListeners[i].token == token) {
                fListeners.erase(fListeners.begin() + long(i));
                break;
            }
    }
    return result;
}

uint32_t ZtDrvMsgService_Win::RemoveListener(ZtDrvMsgListener listener, void* context, uint8_t flag)
{
    uint32_t token = 0;
    {
        ZtDMLock lock(fListenerLock);
        for (size_t i = 0; i < fListeners.size(); ++i)
            if (fListeners[i].function == listener && fListeners[i].context == context && fListeners[i].flag == flag) {
                token = fListeners[i].token;
                fListeners.erase(fListeners.begin() + long(i));
                break;
            }
    }
    // An unknown listener was never given to the driver: the removal is
    // posted with token 0, which names no listener.
    return PostListener(kZtDrvMsgRemoveListener, token, flag);
}

void ZtDrvMsgService_Win::RemoveAllListeners()
{
    std::vector<Listener> listeners;
    {
        ZtDMLock lock(fListenerLock);
        listeners.swap(fListeners);
    }
    PostRemovals(listeners);
}

void ZtDrvMsgService_Win::PostRemovals(const std::vector<Listener>& gone)
{
    for (const Listener& entry : gone)
        PostListener(kZtDrvMsgRemoveListener, entry.token, entry.flag);
}

uint32_t ZtDrvMsgService_Win::Reserved(uint32_t a, uint32_t b)
{
    (void)a;
    (void)b;
    return kZtDMErrNotImplemented;
}

void ZtDrvMsgService_Win::OnLinkEvent()
{
    uint8_t* buffer = SharedBuffer();
    const uint32_t size = SharedBufferSize();
    if (!buffer || size < kZtDrvMsgBufferMessage)
        return;
    if (ZtDMInterlockedRead(&fEnabled)) {
        const uint32_t token = Get32(buffer);
        ZtDrvMsgListener function = nullptr;
        void* context = nullptr;
        if (token != 0) {
            ZtDMLock lock(fListenerLock);
            for (const Listener& entry : fListeners)
                if (entry.token == token) {
                    function = entry.function;
                    context = entry.context;
                    // Counted as under way until it returns.
                    fCallToken = token;
                    fCallThread = GetCurrentThreadId();
                    break;
                }
        }
        uint32_t code = 0;
        uint32_t count = 0;
        uint8_t** params = nullptr;
        uint32_t* sizes = nullptr;
        if (function && ReadDriverMessage(buffer + kZtDrvMsgBufferMessage, size - kZtDrvMsgBufferMessage, &code, &count,
                                          &params, &sizes))
            function(code, context, count, params, sizes);
        delete[] params;
        delete[] sizes;
        if (function) {
            ZtDMLock lock(fListenerLock);
            fCallToken = 0;
            fCallThread = 0;
            fCallEnded.Set();
        }
    }
    std::memset(buffer, 0, size < kZtDrvMsgClearSize ? size : kZtDrvMsgClearSize);
}
