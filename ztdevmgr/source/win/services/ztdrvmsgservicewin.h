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
// fNextToken and the call under way (fCallToken, fCallThread); fOpen is
// shared through the interlocked functions. Close removes the listeners
// and stops the link thread, so no listener is called after Close or
// destruction has returned. When they keep the link for its sharer
// (below), Close and the controller's release return once no call of a
// listener they removed is under way instead.
//
// Direct MIDI of the same device (the link sharer) sends and listens
// through this service's link. While it has input or output open, Close
// and the controller's release keep the link and remove every other
// listener: another user letting go of the service does not silence it.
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

class ZtRavoMIDISvcImpl;

class ZtDrvMsgService_Win : public ZtKMsgClient, public ZtDriverMessageService {
public:
    // Copies name (up to 127 characters), looks the filter up.
    ZtDrvMsgService_Win(const char* name, const GUID& propertySet, uint32_t appId);
    // Close, then stops a link thread that still runs (CloseDrvLink2).
    ~ZtDrvMsgService_Win() override;

    bool Ping() override;
    // Sets up and enables the link, registers the client and adds listener
    // (null: none). 0 when all of it succeeded, else kZtDMErrOpenFailed;
    // kZtDMErrLinkNotFound when the filter is not found. A refused
    // registration or listener closes the service again (Close); a link set
    // up but not enabled stays until Close or destruction. On a service
    // already open the client stays as registered: a driver may answer a
    // second registration with a new id and forget the first one's
    // listeners, which another user of the service added.
    uint32_t Open(ZtDrvMsgListener listener) override;
    // Removes the listeners, disables and closes the link; while the link
    // sharer uses it, removes the other listeners only (see above).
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
    // again. While the link sharer uses the link, removes the other
    // listeners only (see above).
    void CloseLinkOnRelease();
    // Borrowed: direct MIDI of the same device, which withdraws itself
    // (null) before it goes. Null: none.
    void SetLinkSharer(ZtRavoMIDISvcImpl* sharer) { fSharer = sharer; }

    uint32_t ClientId() const { return fClientId; }
    // Open succeeded in setting up and enabling the link, and Close has
    // not been called since.
    bool IsOpen();

protected:
    void OnLinkEvent() override;
    void OnLinkWake() override {}
    uint32_t GetLinkParamA() override { return fClientId; }
    uint32_t GetLinkParamB() override { return fAppId; }

private:
    struct Listener {
        uint32_t token;
        ZtDrvMsgListener function;
        void* context;
        uint8_t flag;
    };

    uint32_t PostListener(uint32_t code, uint32_t token, uint8_t flag);
    // Close's steps past the filter check: listeners removed, link
    // disabled and closed.
    void CloseLink();
    // When the link sharer has input or output open over the open link:
    // removes every listener but the sharer's and returns true once no
    // call of a removed one is under way (unless on the link thread
    // itself). Otherwise false, and nothing changes.
    bool KeepLinkForSharer();
    void RemoveAllListeners();
    // Posts the removal of each of gone (taken out of fListeners already).
    void PostRemovals(const std::vector<Listener>& gone);

    char fDeviceName[128];
    bool fLinkOpen;
    bool fEnabled;
    int32_t fOpen;  // Interlocked: listeners are called only while set.
    uint32_t fSharedBuffer;
    uint32_t fClientId;
    uint32_t fAppId;
    ZtRavoMIDISvcImpl* fSharer;  // Borrowed; owner's thread.
    ZtDMCriticalSection fListenerLock;
    std::vector<Listener> fListeners;  // Guarded by fListenerLock.
    uint32_t fNextToken;               // Guarded by fListenerLock; never 0.
    uint32_t fCallToken;               // Guarded by fListenerLock: the listener being called, 0 none.
    uint32_t fCallThread;              // Guarded by fListenerLock: the thread calling it.
    ZtDMEvent fCallEnded;              // Set each time a listener call returns.
};

#endif  // ZTDRVMSGSERVICEWIN_H
