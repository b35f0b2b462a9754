// ztravomidisvcimpl.h: direct MIDI (service 1) over the maker's
// kernel-streaming driver link (user mode, both builds).
//
// ZtRavoMIDISvcImpl serves the amp modellers and audio interfaces: it opens
// and enables its own link, sends MIDI bytes as driver message 0x70002
// through the device's driver message service (linked in by the controller)
// and receives MIDI input as driver messages to its listener.
// ZtRavoHarlixMIDISvcImpl serves the guitar behind such a device: it sends
// with link message 7 and frames the raw bytes the driver puts into its
// link's shared buffer (a u32 count, then the bytes) with a
// ZtMIDIStreamParser.
//
// Threads: opens, closes and sends come from the editor's thread (the MIDI
// bridge serialises them). Input callbacks run on the driver message
// service's link thread (ZtRavoMIDISvcImpl) or on this link's thread
// (ZtRavoHarlixMIDISvcImpl), without fDeliveryLock held. fDeliveryLock
// guards the stored callbacks, fDelivering and fCallThreads: a call counts
// itself in under the lock, calls out without it and counts itself out.
// CloseMidiIn, the controller's release (CloseLinkOnRelease) and
// destruction end delivery and wait until the calls under way on other
// threads have returned, so none is running or starts once they return
// (the caller may then free what the callbacks' context points to). A
// close from inside a callback does not wait for its own call; it tells
// the driver message service that the link's use ended from that thread,
// which the service allows. Teardown removes this service's listener and
// stops every link thread that calls into it before any of its fields go.
#ifndef ZTRAVOMIDISVCIMPL_H
#define ZTRAVOMIDISVCIMPL_H

#include <cstdint>
#include <vector>

#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"
#include "ztdmevent.h"
#include "ztkmsgclient.h"
#include "ztmidimessage.h"
#include "ztmidistreamparser.h"

class ZtDrvMsgService_Win;

class ZtRavoMIDISvcImpl : public ZtKMsgClient, public ZtDirectMidiService {
public:
    static const uint32_t kSharedBufferSize = 512;

    // Copies name (up to 127 characters) and the property set and looks the
    // filter up.
    ZtRavoMIDISvcImpl(const char* name, const GUID& propertySet, uint32_t appId);
    // Closes both directions, removes the listener, closes the driver
    // message service when open (stopping its link thread) and closes this
    // link when its thread still runs.
    ~ZtRavoMIDISvcImpl() override;

    // Borrowed; outlives this (it belongs to the controller). Null: none.
    // This service becomes the service's link sharer (its listener kept
    // when a holder of the service lets go), and withdraws from the one it
    // had. It tells the service when it starts and stops using the link:
    // with input or output open, until the last close or the controller's
    // release.
    void SetDrvMsgService(ZtDrvMsgService_Win* service);

    // 0, kZtDMErrLinkNotFound, or kZtDMErrOpenFailed: the link did not open
    // or enable, or the driver message service could not be opened (client
    // registration) or would not take the listener.
    uint32_t OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context) override;
    // 0, kZtDMErrLinkNotFound, or kZtDMErrOpenFailed: the link did not
    // open, or the driver message service (which carries the output) could
    // not be opened. A refused listener fails only OpenMidiIn.
    uint32_t OpenMidiOut() override;
    // 0, kZtDMErrLinkNotFound, or kZtDMErrCloseFailed when disabling the
    // link failed (the flags are cleared all the same). CloseMidiIn returns
    // once no input callback runs (see Threads).
    uint32_t CloseMidiIn() override;
    uint32_t CloseMidiOut() override;
    // Not found or no driver message service: kZtDMErrLinkNotFound; output
    // not open: kZtDMErrNotOpen; null data or length 0: kZtDMErrBadArgument;
    // else the driver message service's result.
    uint32_t SendMidi(const uint8_t* data, uint32_t length) override;

    // One message to the callbacks: a short message (2 or 3 bytes) packed,
    // a block starting with F0 whole. Anything else is dropped.
    virtual void OnMidiData(const uint8_t* data, uint32_t length);
    // The driver message listener: context is the service; exactly one
    // parameter goes to OnMidiData.
    static void OnDriverMessage(uint32_t code, void* context, uint32_t count, uint8_t** params, uint32_t* sizes);

    // The controller's release: ends input delivery (as CloseMidiIn
    // does); then, unless the link is already stopping, closes it. The
    // link is gone whatever the driver answers (its thread stopped, its
    // handle closed), and the driver's enabling with it: the next open
    // sets up and enables a new one. Both directions end, and with them,
    // as with a last close, the listener and the use of the driver message
    // link.
    void CloseLinkOnRelease();
    bool IsMidiInOpen() const { return fMidiInOpen; }
    bool IsMidiOutOpen() const { return fMidiOutOpen; }

protected:
    // A data event of this link: its input arrives through the listener,
    // so nothing is delivered here.
    void OnLinkEvent() override {}
    void OnLinkWake() override {}

    // The stored callbacks, copied for one delivery.
    struct Callbacks {
        ZtMidiShortMsgCallback shortFn;
        void* shortContext;
        ZtMidiSysexCallback sysexFn;
        void* sysexContext;
    };

    // Steps 1-3 of both opens: found, link set up, enabled. false when not
    // found. *opened: this call set the link up.
    bool OpenLink(bool* opened);
    // Input delivery (any thread). A delivery calls EnterCall: false when
    // input is not delivered; otherwise *callbacks holds the callbacks, the
    // call is counted as under way, and LeaveCall must follow once the
    // callbacks have returned.
    void StartDelivery();
    bool EnterCall(Callbacks* callbacks);
    void LeaveCall();
    // No call starts after this; returns once every call under way on
    // another thread has returned (on the calling thread, a call under
    // way is the caller's own: it is not waited for).
    void StopDelivery();
    // The opens' steps; OpenMidiIn and OpenMidiOut tell the link's use
    // after them.
    uint32_t OpenInput(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context);
    uint32_t OpenOutput();
    // What both closes do once their direction is closed: on the last
    // close the listener removed, the link closed and the end of the use
    // told.
    uint32_t CloseDirection();
    // Tells the driver message service whether this service uses its link
    // (input or output open).
    void TellLinkUse();
    // Opens the driver message service for this service when there is one
    // and its link is not up (a failed open closes it again); *opened: it
    // was opened. kZtDMOK or kZtDMErrOpenFailed.
    uint32_t OpenDrvMsgService(bool* opened);
    // Opens the driver message service for this service (as
    // OpenDrvMsgService) and adds the listener unless the service holds it
    // already (a close of its link forgets it). kZtDMOK or
    // kZtDMErrOpenFailed.
    uint32_t AttachDrvMsgService();
    // Removes the listener from the driver message service.
    void RemoveDrvMsgListener();
    // Message 4 and the link closed; whether message 4 was accepted.
    bool CloseLinkNow();
    // What the destructors share: both directions closed, the listener
    // removed, every link thread that calls into this object stopped.
    void Shutdown();

    ZtMidiShortMsgCallback fShortFn;  // fShortFn to fSysexContext: guarded by fDeliveryLock.
    void* fShortContext;
    ZtMidiSysexCallback fSysexFn;
    void* fSysexContext;
    char fDeviceName[128];
    GUID fPropertySet;
    bool fFound;
    bool fLinkOpen;
    bool fEnabled;
    bool fMidiInOpen;
    bool fMidiOutOpen;
    uint32_t fSharedBuffer;  // Borrowed from the driver while linked.
    uint32_t fSharedBufferSize;
    ZtDrvMsgService_Win* fDrvMsgService;  // Borrowed; the controller's.
    bool fListening;                      // The listener is registered.
    uint32_t fAppId;
    ZtDMCriticalSection fDeliveryLock;
    bool fDelivering;                    // Guarded by fDeliveryLock: input open, callbacks stored.
    std::vector<uint32_t> fCallThreads;  // Guarded by fDeliveryLock: the thread of each call under way.
    ZtDMEvent fCallEnded;                // Set each time a call under way returns.
};

class ZtRavoHarlixMIDISvcImpl : public ZtRavoMIDISvcImpl {
public:
    // The raw-byte count's limit: the shared buffer less its count word.
    static const uint32_t kMaxRawBytes = kSharedBufferSize - 4;
    // The pause after the open that set the link up, for the driver to
    // start the guitar's stream.
    static const uint32_t kLinkSettleMs = 250;

    ZtRavoHarlixMIDISvcImpl(const char* name, const GUID& propertySet);
    // Closes both directions and stops the link thread before the parser
    // and its record go.
    ~ZtRavoHarlixMIDISvcImpl() override;

    uint32_t OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context) override;
    uint32_t OpenMidiOut() override;
    // Not found: kZtDMErrLinkNotFound; output not open: kZtDMErrNotOpen;
    // null data or length 0: kZtDMErrBadArgument; the bytes not sent
    // (more than 512, or refused): kZtDMErrWriteFailed.
    uint32_t SendMidi(const uint8_t* data, uint32_t length) override;

    // The raw bytes in a shared buffer of size bytes: their count, clamped
    // to kMaxRawBytes and to what the buffer holds behind the count word;
    // *bytes points behind it. 0 for a null or too small buffer.
    static uint32_t ReadRawBytes(const uint8_t* buffer, uint32_t size, const uint8_t** bytes);

protected:
    void OnLinkEvent() override;

private:
    ZtMIDIMessage fMessage;
    ZtMIDIStreamParser fParser;  // Link thread while input is open.
};

#endif  // ZTRAVOMIDISVCIMPL_H
