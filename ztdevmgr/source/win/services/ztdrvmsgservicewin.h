// ztdrvmsgservicewin.h: ZtDrvMsgService_Win, the driver message service
// (service 11) of the devices whose kernel-streaming driver takes generic
// driver messages (user mode, both builds).
//
// A driver message is u32 code, u32 count, then count parameters of (u32
// size, size bytes), little-endian without padding. The service registers
// the process as a client of the driver (code 0xA0001, sent with reply),
// posts messages (link message 17) or sends them and waits for the reply
// (link message 18), and adds listeners (code 0) that the driver calls
// back through the link's shared buffer:
//   +0 listener word, +16 context word, +20 a driver message.
// The listener word on the wire is a token this service issued, never a
// function address: the link thread looks it up in the service's table and
// calls the function and context registered with it; an unknown token
// calls nothing. Every length read from the shared buffer is checked
// against the buffer before use.
//
// Threads: Open, Close, posts and sends come from the owner's thread (the
// controller, or the editor's thread through the direct-MIDI service); the
// owner serialises them. OnLinkEvent and the listeners run on the link
// thread, without fListenerLock held. fListenerLock guards fListeners,
// fNextToken, the call under way (fCallToken, fCallThread) and what is
// known of the link's users (the fSharer... and fLetGo... fields); fOpen,
// fEnabled and fClientId are shared through the interlocked functions.
// The sharer may stop on the link thread (closed from inside a listener):
// that reaches only the listener table, posts and the fields under the
// lock. No listener is called after Close, the controller's release or
// destruction has returned: the listeners are removed first, and a call
// under way on another thread is waited for.
//
// The link has two kinds of users: the holders of the service (from their
// Open to a Close or the controller's release), and the link sharer,
// direct MIDI of the same device, which sends and listens through this
// link while it has input or output open and tells the service when it
// starts and stops (SetSharerUsesLink, from any thread). While the sharer
// uses the link, a holder's Close or release takes effect for the holders
// at once (their listeners removed, the service reads closed) and is put
// off for the link: it is completed, with the requests it would have sent,
// when the sharer stops, unless a holder's Open comes first. A completion
// that falls on the link thread (the sharer closed from inside a listener)
// is left to the owner's next call, or to the step that waits for that
// listener call.
#ifndef ZTDRVMSGSERVICEWIN_H
#define ZTDRVMSGSERVICEWIN_H

#include <cstdint>
#include <vector>

#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"
#include "ztdmevent.h"
#include "ztkmsgclient.h"

// Driver message codes.
enum : uint32_t {
    kZtDrvMsgAddListener = 0,
    kZtDrvMsgRemoveListener = 4,
    kZtDrvMsgMidiBytes = 0x70002,
    kZtDrvMsgRegisterClient = 0xA0001,
};

enum : uint32_t {
    kZtDrvMsgSharedBufferSize = 0x20008,
    kZtDrvMsgBufferMessage = 20,   // Offset of the driver message in the shared buffer.
    kZtDrvMsgBufferContext = 16,   // Offset of the context word.
    kZtDrvMsgClearSize = 0x20004,  // Bytes cleared after each data event.
    kZtDrvMsgReplyLimit = 512,
    kZtDrvMsgPingAnswer = 0x5A4B5350,  // The drivers' fixed answer to a ping.
};

class ZtDrvMsgService_Win : public ZtKMsgClient, public ZtDriverMessageService {
public:
    // Copies name (up to 127 characters), looks the filter up.
    ZtDrvMsgService_Win(const char* name, const GUID& propertySet, uint32_t appId);
    // Close, then stops a link thread that still runs (CloseDrvLink2).
    ~ZtDrvMsgService_Win() override;

    bool Ping() override;
    // Sets up and enables the link unless it is, registers the client and
    // adds listener (null: none). 0 when all of it succeeded, else
    // kZtDMErrOpenFailed; kZtDMErrLinkNotFound when the filter is not
    // found. A refused registration or listener closes the service again
    // (Close); a link set up but not enabled stays until Close or
    // destruction. When the driver answers the registration with another
    // client id (a driver may give each registration a new one and forget
    // the old one's listeners), the listeners the service holds are added
    // again under it. Cancels a close or release put off for the sharer.
    uint32_t Open(ZtDrvMsgListener listener) override;
    // Removes the listeners, disables and closes the link; while the link
    // sharer uses it, removes the holders' listeners and puts the rest off
    // (see above).
    uint32_t Close() override;
    uint32_t PostDriverMessage(uint32_t code, uint32_t count, const uint8_t** params, const uint32_t* sizes) override;
    uint32_t SendDriverMessage(uint32_t code, uint32_t count, const uint8_t** params, const uint32_t* sizes,
                               uint8_t* reply, uint32_t replySize) override;
    // Registers (listener, context, flag) under a token and posts it; a
    // listener already registered with the same context and flag is not
    // posted again.
    uint32_t AddListener(ZtDrvMsgListener listener, void* context, uint8_t flag) override;
    // Posts the removal of a registered listener and forgets its token.
    uint32_t RemoveListener(ZtDrvMsgListener listener, void* context, uint8_t flag) override;
    uint32_t Reserved(uint32_t a, uint32_t b) override;

    // The message's length: 8 + the sum of (4 + size); 0 when it does not
    // fit 32 bits or a parameter is missing.
    static uint32_t GetDriverMessageSize(uint32_t code, uint32_t count, const uint8_t** params, const uint32_t* sizes);
    // Writes the message into buffer (GetDriverMessageSize bytes); returns
    // the bytes written, kZtDMErrBadArgument for a null buffer.
    static uint32_t WriteDriverMessage(uint8_t* buffer, uint32_t code, uint32_t count, const uint8_t** params,
                                       const uint32_t* sizes);
    // Reads a message of at most length bytes: *params[i] points into
    // message, *sizes[i] is its size. Returns the bytes walked; 0 when the
    // message (its count or a size) runs past length or on no memory, with
    // the outputs cleared. The arrays are the caller's (delete[]).
    static uint32_t ReadDriverMessage(const uint8_t* message, uint32_t length, uint32_t* code, uint32_t* count,
                                      uint8_t*** params, uint32_t** sizes);

    // The controller's release: unless the link is already stopping,
    // closes it. The link is gone whatever the driver answers (its thread
    // stopped, its handle closed), and the enabling and the driver's
    // listeners with it, so the next Open sets up, enables and adds them
    // again. While the link sharer uses the link, removes the holders'
    // listeners and puts the rest off (see above).
    void CloseLinkOnRelease();

    // --- The link sharer (owner's thread unless said otherwise) ---------------
    // The sharer's listener (function and context), which a holder's close
    // or release leaves; null: no sharer. A sharer withdraws (null) before
    // it goes, which ends its use of the link.
    void SetLinkSharer(ZtDrvMsgListener listener, void* context);
    // The sharer's open: a link that is up and enabled is used as it is
    // (the sharer's open is no holder's Open), otherwise Open (null), and
    // *opened tells so. Open's result.
    uint32_t OpenForSharer(bool* opened);
    // The sharer uses the link from now on, or has stopped using it, which
    // completes a close or release put off for it. Any thread; on the link
    // thread the completion is left to the owner's thread.
    void SetSharerUsesLink(bool uses);

    uint32_t ClientId();
    // Open succeeded in setting up and enabling the link, and no Close or
    // release has come since.
    bool IsOpen();

protected:
    void OnLinkEvent() override;
    void OnLinkWake() override {}
    uint32_t GetLinkParamA() override { return ClientId(); }
    uint32_t GetLinkParamB() override { return fAppId; }

private:
    struct Listener {
        uint32_t token;
        ZtDrvMsgListener function;
        void* context;
        uint8_t flag;
    };

    // How a holder lets go of the service: Close or the controller's
    // release. The link is closed with the requests of the one put off
    // first.
    enum LetGo { kNoLetGo, kLetGoClose, kLetGoRelease };

    uint32_t PostListener(uint32_t code, uint32_t token, uint8_t flag);
    // A holder lets go: the link closed as how says, or, while the sharer
    // uses it, the holders' listeners removed and the close put off.
    void HolderLetsGo(LetGo how);
    // Close's steps past the filter check: listeners removed, link
    // disabled and closed.
    void CloseLink();
    // The release's steps: the link closed unless it is already stopping,
    // the state cleared.
    void ReleaseLink();
    // CloseLink for a close, ReleaseLink for a release; nothing for none.
    void CloseLinkAs(LetGo how);
    // Completes a close or release put off for the sharer once the sharer
    // stopped; not on the link thread.
    void FinishPutOffClose();
    // Returns once no call of a listener in gone is under way, unless on
    // the link thread itself.
    void WaitForCallsOf(const std::vector<Listener>& gone);
    // Whether the calling thread is the link thread calling a listener.
    // Caller holds fListenerLock.
    bool OnCallingThread() const;
    void RemoveAllListeners();
    // Posts the removal of each of gone (taken out of fListeners already).
    void PostRemovals(const std::vector<Listener>& gone);

    char fDeviceName[128];
    bool fLinkOpen;
    int32_t fEnabled;  // Interlocked: link message 15 succeeded; listeners are called only while set.
    int32_t fOpen;     // Interlocked: what IsOpen tells.
    uint32_t fSharedBuffer;
    int32_t fClientId;  // Interlocked: the registered client id.
    uint32_t fAppId;
    ZtDMCriticalSection fListenerLock;
    ZtDrvMsgListener fSharerListener;  // Guarded by fListenerLock: the sharer's listener, null none.
    void* fSharerContext;              // Guarded by fListenerLock; borrowed (the sharer).
    bool fSharerUses;                  // Guarded by fListenerLock: the sharer uses the link.
    LetGo fLetGo;                      // Guarded by fListenerLock: a close or release put off for the sharer.
    bool fLetGoDue;                    // Guarded by fListenerLock: the sharer stopped; fLetGo is to be completed.
    std::vector<Listener> fListeners;  // Guarded by fListenerLock.
    uint32_t fNextToken;               // Guarded by fListenerLock; never 0.
    uint32_t fCallToken;               // Guarded by fListenerLock: the listener being called, 0 none.
    uint32_t fCallThread;              // Guarded by fListenerLock: the thread calling it.
    ZtDMEvent fCallEnded;              // Set each time a listener call returns.
};

#endif  // ZTDRVMSGSERVICEWIN_H
