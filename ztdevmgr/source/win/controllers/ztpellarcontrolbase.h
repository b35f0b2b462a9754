// ztpellarcontrolbase.h: ZtPellarControlBase, what the guitar-interface
// controllers share (user mode, both builds): the controller itself serves
// register access (0), audio control (2), signal processing (3), studio
// configuration (4) and kernel events (6) over a device command set (the
// derived controller's command layer), opened on the first acquisition of
// one of these services and closed on the last release; the derived
// controller builds the kernel-streaming services (direct MIDI 1, meters
// 5, ...) and says which services it offers.
//
// Operations that the older driver's layer lacks answer
// kZtDMErrNotImplemented here; a controller whose layer has them
// overrides them.
//
// Threads: acquisition and release come from the thread that calls the
// device description. fLinkLock (re-entrant) guards fLinkOpenCount and
// every command over the link except DownloadData and GetDriverLoad; the
// ping loop holds it for up to kPingTries x kPingPauseMs. fDownloadRunning
// is shared through the interlocked functions.
#ifndef ZTPELLARCONTROLBASE_H
#define ZTPELLARCONTROLBASE_H

#include <cstdint>

#include "ztdevicecommandset.h"
#include "ztdevicecontrolbase.h"
#include "ztdeviceservices.h"
#include "ztdmcriticalsection.h"

class ZtRavoMIDISvcImpl;
class ZtMeterIO;

class ZtPellarControlBase : public ZtDeviceControlBase,
                            public ZtSelvoService,
                            public ZtPLAudioService,
                            public ZtSPService,
                            public ZtStudioVelkConfigService,
                            public ZtKEvService {
public:
    static const uint32_t kPingTries = 20;
    static const uint32_t kPingPauseMs = 50;
    static const uint32_t kNameSize = 256;
    static const uint16_t kSerialRegister = 0x80D0;

    // Services 0, 2, 3, 4 and 6 := the controller's own interfaces.
    explicit ZtPellarControlBase(uint16_t productId);
    ~ZtPellarControlBase() override;

    // The base acquisition; then service 5 opens its meters (failing:
    // released again, null and kZtDMErrServiceUnavailable), and services 0,
    // 2, 3, 4 and 6 open the link on their first acquisition (failing:
    // released again, null and kZtDMErrLinkOpenFailed) and ping it up to
    // kPingTries times, kPingPauseMs apart; the service is handed out even
    // when every ping failed.
    ZtBaseService* AcquireService(uint32_t serviceId, uint32_t* result) override;
    // Service 1 closes its driver link unless it is already stopping,
    // service 5 closes its meters, services 0, 2, 3, 4 and 6 close the link
    // on their last release; then the base release. Always 0.
    uint32_t ReleaseService(uint32_t serviceId) override;
    // The serial register (4 bytes at kSerialRegister, little-endian) as
    // eight upper-case hexadecimal digits; text holds 9 characters.
    // text[0] := NUL first; a null text gives kZtDMErrBadArgument; else the
    // acquisition's code or the read's result.
    uint32_t GetSerialNumberText(char* text) override;

    // How many acquired services use the link.
    int32_t GetLinkOpenCount();
    const char* GetLinkName() const { return fName; }
    uint16_t GetProductId() const { return fProductId; }

    // --- ZtSelvoService -------------------------------------------------------
    // Null or above 8 *length (reported in the debug configuration), or
    // null data: kZtDMErrBadArgument without a request. A failed request:
    // kZtDMErrDeviceRead / kZtDMErrDeviceWrite.
    uint32_t Read(uint16_t address, uint8_t* buffer, uint32_t* length) override;
    uint32_t Write(uint16_t address, const uint8_t* buffer, uint32_t* length) override;
    // The firmware query {0xA1, 0x80} answered with at least 3 bytes:
    // status byte 2, version bytes 0-1 (little-endian). Failing: the output
    // 0, a log line (level 2) and kZtDMErrDeviceRead. Null output:
    // kZtDMErrBadArgument.
    uint32_t GetFirmwareStatus(uint8_t* status) override;
    uint32_t GetFirmwareVersion(uint16_t* version) override;

    // --- ZtPLAudioService -----------------------------------------------------
    // A failing command gives kZtDMErrCommandFailed (classes 8, 9) or
    // kZtDMErrOperationFailed; a null pointer kZtDMErrBadArgument.
    uint32_t SendCommand8(uint8_t value, uint32_t argument) override;
    uint32_t SendCommand9() override;
    uint32_t GetStreamFormat(ZtStreamFormat* format) override;
    // Without the link lock; the SP writes are skipped meanwhile. Null data
    // or length 0: kZtDMErrBadArgument.
    uint32_t DownloadData(uint8_t* buffer, uint32_t length) override;
    uint32_t GetBufferSetting(uint32_t* setting) override;
    uint32_t SetBufferSetting(uint32_t setting) override;
    // *time := the buffer time of the setting (0.0 when the format cannot
    // be read); 0.
    uint32_t GetTimeForSetting(uint32_t setting, float* time) override;
    // Without the link lock. *load := the driver's load in percent;
    // a failed query gives kZtDMErrOperationFailed (*load 0.0).
    uint32_t GetDriverLoad(float* load) override;
    uint32_t SetSwitch(uint8_t on, int32_t which) override;
    // Levels from -1.0 (full cut) to 0.0, sent as level x 65535 truncated
    // to a signed integer, channel 0 then channel 1 under one hold of the
    // lock. A level above 0.0, below -1.0 or NaN: kZtDMErrNotImplemented
    // before any request.
    uint32_t SetLevelPair(float left, float right, uint32_t which) override;
    uint32_t SetValue(uint8_t value, int32_t which) override;
    uint32_t GetValue(uint8_t* value, int32_t which) override;
    uint32_t SetLevelPair2(float left, float right, uint32_t which) override;
    uint32_t SetValue2(uint8_t value, uint32_t which) override;
    // The older driver has none of these: kZtDMErrNotImplemented.
    uint32_t SetStreamFormat(const ZtStreamFormat* format) override;
    uint32_t GetStreamFormat2(ZtStreamFormat* format) override;
    uint32_t SetFlag(uint8_t flag) override;
    uint32_t GetFlagBD(uint8_t* flag) override;
    uint32_t GetFlagC0(uint8_t* flag) override;
    uint32_t GetFlagC1(uint8_t* flag) override;

    // --- ZtSPService ----------------------------------------------------------
    // The version word: 0x2500000 or more is a packed ZtVersion, a smaller
    // one its four bytes as major, minor tens, minor units and build. A
    // failed request gives the word 0.
    ZtVersion GetSPVersion() override;
    // 0 without a request while a download runs; else the layer's result
    // unchanged (the driver's status word, or 5).
    uint32_t WriteSPValues(uint32_t id, uint32_t value) override;
    // Null data or length 0: kZtDMErrBadArgument; else as WriteSPValues.
    uint32_t WriteSPData(const uint8_t* data, uint32_t length) override;

    // --- ZtStudioVelkConfigService ---------------------------------------------
    // A failing command: kZtDMErrOperationFailed. C3, 3F and C4 are not in
    // the older driver's layer: kZtDMErrNotImplemented.
    uint32_t SetConfigA9(uint8_t value) override;
    uint32_t GetConfigC3(uint8_t* value) override;
    uint32_t SetConfigB2(uint8_t value) override;
    uint32_t SetConfig3F(uint8_t value) override;
    uint32_t SetConfigB3(uint8_t a, uint8_t b) override;
    uint32_t GetConfigC4(uint8_t* record) override;

protected:
    // The derived controller's command layer.
    virtual ZtDeviceCommandSet& Link() = 0;
    // Opens the command layer; a layer result (0 success).
    virtual uint32_t OpenLink() = 0;
    virtual void CloseLink() = 0;
    // The firmware query of *length bytes in place; *length := bytes
    // answered.
    virtual bool FirmwareExchange(uint8_t* request, uint32_t* length) = 0;

    // Acquisition and release of a service that uses the link.
    static bool UsesLink(uint32_t serviceId);
    ZtBaseService* AcquireLinkService(uint32_t serviceId, ZtBaseService* service, uint32_t* code);
    void ReleaseLinkService();
    // Deletes services 1 and 5, each stopping its own driver link first.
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

    ZtDMCriticalSection fLinkLock;
    int32_t fLinkOpenCount;    // Guarded by fLinkLock.
    char fName[kNameSize];     // Link name of the kernel-streaming services.
    int32_t fDownloadRunning;  // Interlocked: a DownloadData is under way.
    uint16_t fProductId;
    ZtRavoMIDISvcImpl* fDirectMidi;  // Owned through fServices[1]; null when none.
    ZtMeterIO* fMeter;               // Owned through fServices[5]; null when none.

private:
    uint32_t FirmwareQuery(uint8_t answer[3], const char* failureText);
    uint32_t SetLevels(float first, float second, uint32_t which, bool secondSet);
};

#endif  // ZTPELLARCONTROLBASE_H
