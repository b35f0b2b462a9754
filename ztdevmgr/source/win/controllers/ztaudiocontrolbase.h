// ztaudiocontrolbase.h: ZtAudioControlBase, what the controllers of the
// maker's audio drivers share (user mode, both builds):
// - the audio-control service (2), served by the controller itself over
//   the derived controller's command layer, whose link is opened on the
//   first acquisition of a service that uses it (pinged up to kPingTries
//   times, kPingPauseMs apart) and closed on the last release;
// - the kernel-streaming services on the controller's link name (direct
//   MIDI 1, meters 5, signal-processing factory 7, ASIO 8, debug 9, driver
//   messages 11): the derived controller builds those it has with the
//   Add... helpers; they are handed out, opened (meters) and released
//   here, and deleted by DeleteKsServices.
// The derived controller says which services it offers and which of them
// use the link.
//
// Threads: acquisition and release come from the thread that calls the
// device description. fLinkLock (re-entrant) guards fLinkOpenCount and
// every command over the link except DownloadData and GetDriverLoad, which
// the command layers let run beside the others (the kernel-streaming one
// takes its large exchanges one at a time on a lock of its own and keeps
// its look-up safe for several callers); the ping loop holds it for up to
// kPingTries x kPingPauseMs. fDownloadRunning is shared through the
// interlocked functions.
#ifndef ZTAUDIOCONTROLBASE_H
#define ZTAUDIOCONTROLBASE_H

#include <cstdint>

#include "ztdevicecommandset.h"
#include "ztdevicecontrolbase.h"
#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"

class ZtASIOSvcImpl;
class ZtDebugSvcImpl;
class ZtDrvMsgService_Win;
class ZtKSDeviceCommands;
class ZtMeterIO;
class ZtRavoMIDISvcImpl;
class ZtSPFactoryServiceImpl;

class ZtAudioControlBase : public ZtDeviceControlBase, public ZtPLAudioService {
public:
    static const uint32_t kPingTries = 20;
    static const uint32_t kPingPauseMs = 50;
    static const uint32_t kNameSize = 256;
    static const uint16_t kSerialRegister = 0x80D0;

    // Service 2 := the controller's own audio-control interface.
    ZtAudioControlBase();
    ~ZtAudioControlBase() override;

    // The base acquisition; then service 5 opens its meters (failing:
    // released again, null and kZtDMErrServiceUnavailable), and a service
    // that uses the link opens it on its first acquisition (failing:
    // released again, null and kZtDMErrLinkOpenFailed) and pings it; the
    // service is handed out even when every ping failed.
    ZtBaseService* AcquireService(uint32_t serviceId, uint32_t* result) override;
    // Each service closes what its use opened: 1 its driver link unless it
    // is already stopping, 5 its meters, 7 the factory's handle, 9 its
    // link, 11 its link (only where service 11 is offered: elsewhere it is
    // direct MIDI's, and closed by it); a service that uses the link closes
    // it on its last release. Then the base release. Always 0.
    uint32_t ReleaseService(uint32_t serviceId) override;

    // How many acquired services use the link.
    int32_t GetLinkOpenCount();
    const char* GetLinkName() const { return fName; }

    // --- ZtPLAudioService -----------------------------------------------------
    // A failing command gives kZtDMErrCommandFailed (classes 8, 9) or
    // kZtDMErrOperationFailed; a null pointer kZtDMErrBadArgument, except
    // where said otherwise.
    uint32_t SendCommand8(uint8_t value, uint32_t argument) override;
    uint32_t SendCommand9() override;
    uint32_t GetStreamFormat(ZtStreamFormat* format) override;
    // Without the link lock; DownloadRunning meanwhile. Null data or
    // length 0: kZtDMErrBadArgument.
    uint32_t DownloadData(uint8_t* buffer, uint32_t length) override;
    // A null setting is refused by the command layer without a request:
    // kZtDMErrOperationFailed, as any failed read.
    uint32_t GetBufferSetting(uint32_t* setting) override;
    uint32_t SetBufferSetting(uint32_t setting) override;
    // *time := the buffer time of the setting (0.0 when the format cannot
    // be read); 0.
    uint32_t GetTimeForSetting(uint32_t setting, float* time) override;
    // Without the link lock. *load := the driver's load in percent;
    // a failed query gives kZtDMErrOperationFailed (*load 0.0).
    uint32_t GetDriverLoad(float* load) override;
    uint32_t SetSwitch(uint8_t on, int32_t which) override;
    // Levels of 0.0 and below (-1.0 is full cut), sent as level x 65535
    // (in double) truncated to a signed 32-bit integer, channel 0 then
    // channel 1 under one hold of the lock. A level above 0.0, NaN, or one
    // whose scaled value does not fit 32 bits (below -32768.5):
    // kZtDMErrNotImplemented before any request.
    uint32_t SetLevelPair(float left, float right, uint32_t which) override;
    uint32_t SetValue(uint8_t value, int32_t which) override;
    // As GetBufferSetting: a null value gives kZtDMErrOperationFailed.
    uint32_t GetValue(uint8_t* value, int32_t which) override;
    uint32_t SetLevelPair2(float left, float right, uint32_t which) override;
    uint32_t SetValue2(uint8_t value, uint32_t which) override;
    // Only the newer drivers' layer (KsLink) has these; without it
    // kZtDMErrNotImplemented. A failing command (a null output included):
    // kZtDMErrOperationFailed; a null format: kZtDMErrBadArgument.
    uint32_t SetStreamFormat(const ZtStreamFormat* format) override;
    uint32_t GetStreamFormat2(ZtStreamFormat* format) override;
    uint32_t SetFlag(uint8_t flag) override;
    uint32_t GetFlagBD(uint8_t* flag) override;
    uint32_t GetFlagC0(uint8_t* flag) override;
    uint32_t GetFlagC1(uint8_t* flag) override;

protected:
    // The derived controller's command layer.
    virtual ZtDeviceCommandSet& Link() = 0;
    // The same layer when it is the newer drivers' one; null otherwise.
    virtual ZtKSDeviceCommands* KsLink() { return nullptr; }
    // Opens the command layer; a layer result (0 success).
    virtual uint32_t OpenLink() = 0;
    virtual void CloseLink() = 0;
    // Whether acquiring the service opens the link.
    virtual bool UsesLink(uint32_t serviceId) = 0;

    // Builders of the kernel-streaming services for fName, one service
    // each, called in the order the derived controller builds them (each
    // service looks its device up as it is built); a failed allocation
    // leaves the entry empty. Service 1 := directMidi (owned); it sends its
    // output through service 11, when that is built already and
    // sendsDriverMessages.
    void AddDirectMidi(ZtRavoMIDISvcImpl* directMidi, bool sendsDriverMessages);
    void AddMeter();                         // 5
    void AddDriverMessages(uint32_t appId);  // 11
    void AddDebug();                         // 9
    void AddASIO();                          // 8
    void AddFactory();                       // 7
    // Closes service 11 (whose link thread calls direct MIDI's listener)
    // before any service goes, then deletes every kernel-streaming service.
    void DeleteKsServices();
    // Deletes a service the controller owns and empties its entry.
    template <class Service>
    void DeleteService(Service*& service, uint32_t serviceId)
    {
        delete service;
        service = nullptr;
        fServices[serviceId] = nullptr;
    }

    // kZtDMErrOperationFailed for a failed layer result, else kZtDMOK.
    static uint32_t OperationResult(uint32_t layerResult);
    bool DownloadRunning();
    // The serial register (4 bytes at kSerialRegister, little-endian) read
    // through selvo and written as eight upper-case hexadecimal digits
    // into text (9 characters) when the read succeeds; the read's result.
    static uint32_t ReadSerialNumberText(ZtSelvoService& selvo, char* text);

    ZtDMCriticalSection fLinkLock;
    int32_t fLinkOpenCount;    // Guarded by fLinkLock.
    char fName[kNameSize];     // Link name of the kernel-streaming services.
    int32_t fDownloadRunning;  // Interlocked: a DownloadData is under way.
    // Owned through fServices; null when none.
    ZtRavoMIDISvcImpl* fDirectMidi;
    ZtMeterIO* fMeter;
    ZtDrvMsgService_Win* fDrvMsg;
    ZtDebugSvcImpl* fDebug;
    ZtASIOSvcImpl* fASIO;
    ZtSPFactoryServiceImpl* fFactory;

private:
    ZtBaseService* AcquireLinkService(uint32_t serviceId, ZtBaseService* service, uint32_t* code);
    void ReleaseLinkService();
    uint32_t SetLevels(float first, float second, uint32_t which, bool secondSet);
    // operation (ZtKSDeviceCommands&) -> layer result under fLinkLock, as
    // a result code; kZtDMErrNotImplemented without the newer layer.
    template <class Operation>
    uint32_t NewerDriverCommand(Operation operation);
};

#endif  // ZTAUDIOCONTROLBASE_H
