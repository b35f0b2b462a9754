// ztpellarcontrolbase.h: ZtPellarControlBase, what the guitar-interface
// controllers share (user mode, both builds): besides the audio-control
// service of ZtAudioControlBase, the controller itself serves register
// access (0), signal processing (3), studio configuration (4) and kernel
// events (6) over the derived controller's command layer; these and
// service 2 open the link. The derived controller builds the
// kernel-streaming services and says which services it offers.
//
// Operations that the older driver's layer lacks answer
// kZtDMErrNotImplemented here; a controller whose layer has them
// overrides them.
//
// Threads: as ZtAudioControlBase.
#ifndef ZTPELLARCONTROLBASE_H
#define ZTPELLARCONTROLBASE_H

#include <cstdint>

#include "ztaudiocontrolbase.h"
#include "ztdeviceservices.h"

class ZtPellarControlBase : public ZtAudioControlBase,
                            public ZtSelvoService,
                            public ZtSPService,
                            public ZtStudioVelkConfigService,
                            public ZtKEvService {
public:
    // Services 0, 3, 4 and 6 := the controller's own interfaces (2 is
    // the audio base's).
    explicit ZtPellarControlBase(uint16_t productId);
    ~ZtPellarControlBase() override;

    // The serial register as eight upper-case hexadecimal digits through
    // service 0, acquired for the read; text holds 9 characters. text[0]
    // := NUL first; a null text gives kZtDMErrBadArgument; else the
    // acquisition's code or the read's result.
    uint32_t GetSerialNumberText(char* text) override;

    uint16_t GetProductId() const { return fProductId; }

    // --- ZtSelvoService -------------------------------------------------------
    // Null or above 8 *length (reported in the debug configuration), or
    // null data: kZtDMErrBadArgument without a request. A failed request:
    // kZtDMErrDeviceRead / kZtDMErrDeviceWrite.
    uint32_t Read(uint16_t address, uint8_t* buffer, uint32_t* length) override;
    uint32_t Write(uint16_t address, const uint8_t* buffer, uint32_t* length) override;
    // The layer's firmware query: status byte 2, version bytes 0-1
    // (little-endian). Failing: the output 0, a log line (level 2) and
    // kZtDMErrDeviceRead. Null output: kZtDMErrBadArgument.
    uint32_t GetFirmwareStatus(uint8_t* status) override;
    uint32_t GetFirmwareVersion(uint16_t* version) override;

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
    // Services 0, 2, 3, 4 and 6.
    bool UsesLink(uint32_t serviceId) override;

    uint16_t fProductId;
};

#endif  // ZTPELLARCONTROLBASE_H
