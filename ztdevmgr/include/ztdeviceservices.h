// ztdeviceservices.h: the services that device controllers hand out by
// index, their abstract interfaces and the callback types they use (user
// mode, both builds). Implementations live with the controllers that
// build them. An operation without a default is pure; one with a default
// answers kZtDMErrNotImplemented (or false) unless the implementation
// overrides it.
//
// Threads: as each implementation says; the interfaces add nothing.
#ifndef ZTDEVICESERVICES_H
#define ZTDEVICESERVICES_H

#include <cstdint>

#include "ztdmresults.h"
#include "ztversion.h"

// Service index numbers.
enum : uint32_t {
    kZtServiceSelvo = 0,             // ZtSelvoService: device registers, firmware
    kZtServiceDirectMidi = 1,        // ZtDirectMidiService
    kZtServicePLAudio = 2,           // ZtPLAudioService
    kZtServiceSP = 3,                // ZtSPService
    kZtServiceStudioVelkConfig = 4,  // ZtStudioVelkConfigService
    kZtServiceMeterSystem = 5,       // ZtMeterSystemService
    kZtServiceKEv = 6,               // ZtKEvService
    kZtServiceSPFactory = 7,         // ZtSPFactoryService
    kZtServiceASIO = 8,              // ZtASIOService
    kZtServiceDebug = 9,             // ZtDebugService
    kZtServiceDriverMessage = 11,    // ZtDriverMessageService
    kZtServiceSlots = 12,            // Size of a controller's service table.
};

// Direct-MIDI input, called on a thread of the service with the context
// given to OpenMidiIn. packed: status in bits 24-31, first data byte in
// 16-23, second in 8-15 (0 for one data byte).
typedef void (*ZtMidiShortMsgCallback)(uint32_t packed, void* context);
// One whole system-exclusive message; data valid during the call only.
typedef void (*ZtMidiSysexCallback)(const uint8_t* data, uint32_t length, void* context);

// A driver message to a listener: params[i] points to parameter i of
// sizes[i] bytes; both arrays and the data are valid during the call only.
typedef void (*ZtDrvMsgListener)(uint32_t code, void* context, uint32_t count, uint8_t** params, uint32_t* sizes);

// A block from the driver's debug channel; valid during the call only.
typedef void (*ZtDebugServiceCallback)(const uint8_t* data, uint32_t length);

// Stream format of the maker's audio drivers.
struct ZtStreamFormat {
    float sampleRate;
    uint32_t channels;  // Always 2.
    uint32_t bitsPerSample;
    uint32_t bytesPerFrame;  // 4 for 16 bits, else 6.
    uint32_t reserved1;      // Always 1.
    uint32_t reserved2;      // Always 1.
};
static_assert(sizeof(ZtStreamFormat) == 24, "stream format record");

// One level meter: a flag, three reserved bytes and the level.
struct ZtMeterEntry {
    uint8_t flag;
    uint8_t reserved[3];
    float level;
};
static_assert(sizeof(ZtMeterEntry) == 8, "meter entry");

class ZtSP_DMZ;  // The thirteen values a signal-processing instance answers on creation.

// Every service: deletable through any interface pointer.
class ZtBaseService {
public:
    virtual ~ZtBaseService() {}
};

// Service 0: device registers (1 to 8 bytes per access), firmware status
// and version.
class ZtSelvoService : public ZtBaseService {
public:
    virtual uint32_t Read(uint16_t address, uint8_t* buffer, uint32_t* length) = 0;
    virtual uint32_t Write(uint16_t address, const uint8_t* buffer, uint32_t* length) = 0;
    virtual uint32_t GetFirmwareStatus(uint8_t* status)
    {
        (void)status;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t GetFirmwareVersion(uint16_t* version)
    {
        (void)version;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t GetInfoWord24(uint16_t* value)
    {
        (void)value;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t GetInfoWord25(uint16_t* value)
    {
        (void)value;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t Reserved() { return kZtDMErrNotImplemented; }
};

// Service 1: MIDI to and from the device without the system's MIDI ports.
class ZtDirectMidiService : public ZtBaseService {
public:
    virtual uint32_t OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context) = 0;
    virtual uint32_t OpenMidiOut() = 0;
    virtual uint32_t CloseMidiIn() = 0;
    virtual uint32_t CloseMidiOut() = 0;
    virtual uint32_t SendMidi(const uint8_t* data, uint32_t length) = 0;
};

// Service 2: audio interface settings and firmware download.
class ZtPLAudioService : public ZtBaseService {
public:
    virtual uint32_t SendCommand8(uint8_t value, uint32_t argument) = 0;
    virtual uint32_t SendCommand9() = 0;
    virtual uint32_t GetStreamFormat(ZtStreamFormat* format) = 0;
    // The buffer receives the device's answer.
    virtual uint32_t DownloadData(uint8_t* buffer, uint32_t length) = 0;
    virtual uint32_t GetBufferSetting(uint32_t* setting) = 0;
    virtual uint32_t SetBufferSetting(uint32_t setting) = 0;  // 1..20
    virtual uint32_t GetTimeForSetting(uint32_t setting, float* time) = 0;
    virtual uint32_t GetDriverLoad(float* load) = 0;
    virtual uint32_t SetSwitch(uint8_t on, int32_t which) = 0;
    virtual uint32_t SetLevelPair(float left, float right, uint32_t which) = 0;
    virtual uint32_t SetValue(uint8_t value, int32_t which) = 0;
    virtual uint32_t GetValue(uint8_t* value, int32_t which) = 0;
    virtual uint32_t SetLevelPair2(float left, float right, uint32_t which) = 0;
    virtual uint32_t SetValue2(uint8_t value, uint32_t which) = 0;
    virtual uint32_t SetStreamFormat(const ZtStreamFormat* format) = 0;
    virtual uint32_t GetStreamFormat2(ZtStreamFormat* format) = 0;
    virtual uint32_t SetFlag(uint8_t flag) = 0;
    virtual uint32_t GetFlagBD(uint8_t* flag) = 0;
    virtual uint32_t GetFlagC0(uint8_t* flag) = 0;
    virtual uint32_t GetFlagC1(uint8_t* flag) = 0;
};

// Service 3: signal-processor version and data.
class ZtSPService : public ZtBaseService {
public:
    virtual ZtVersion GetSPVersion() = 0;
    virtual uint32_t WriteSPValues(uint32_t a, uint32_t b) = 0;
    virtual uint32_t WriteSPData(const uint8_t* data, uint32_t length) = 0;
};

// Service 4: configuration values of the studio audio devices.
class ZtStudioVelkConfigService : public ZtBaseService {
public:
    virtual uint32_t SetConfigA9(uint8_t value) = 0;
    virtual uint32_t GetConfigC3(uint8_t* value) = 0;
    virtual uint32_t SetConfigB2(uint8_t value) = 0;
    virtual uint32_t SetConfig3F(uint8_t value) = 0;
    virtual uint32_t SetConfigB3(uint8_t a, uint8_t b) = 0;
    virtual uint32_t GetConfigC4(uint8_t* record) = 0;  // Two bytes.
};

// Service 5: level meters.
class ZtMeterSystemService : public ZtBaseService {
public:
    virtual uint32_t GetMeter(uint32_t index, ZtMeterEntry* out) = 0;
    virtual uint32_t ResetMeters() = 0;
};

// Service 6: event blocks kept by the driver.
class ZtKEvService : public ZtBaseService {
public:
    virtual uint32_t SetEventBlock22(uint32_t a, uint32_t* block)
    {
        (void)a;
        (void)block;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t GetEventBlock20(uint32_t a, uint32_t* block)
    {
        (void)a;
        (void)block;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t SetEventBlock23(uint32_t a, uint32_t* block)
    {
        (void)a;
        (void)block;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t GetEventBlock21(uint32_t a, uint32_t* block)
    {
        (void)a;
        (void)block;
        return kZtDMErrNotImplemented;
    }
};

// A signal-processing instance that service 7 created; the caller owns
// it, and deleting it tells the driver to destroy the instance.
class ZtSPFactorySubService : public ZtBaseService {
public:
    // Sets the instance up with sixteen values (values: 16 words); its
    // thirteen answer values are then kept (GetDMZ).
    virtual uint32_t Create(const uint32_t* values) = 0;
    virtual uint32_t Close() = 0;
    virtual ZtVersion GetVersion() = 0;
    virtual uint32_t SendOp2(uint32_t a, uint32_t b) = 0;
    virtual uint32_t Upload(const uint8_t* data, uint32_t length) = 0;
    virtual uint32_t SendOp5(uint32_t a) = 0;
    // *out: the instance's answer values, owned by the instance.
    virtual uint32_t GetDMZ(ZtSP_DMZ** out) = 0;
    virtual uint32_t Get8Bytes(uint32_t a, uint8_t* out) = 0;  // out: 8 bytes.
    virtual uint32_t SendOp7() = 0;
};

// Service 7: creation of signal-processing sub-services.
class ZtSPFactoryService : public ZtBaseService {
public:
    // *out receives a new sub-service. Caller deletes.
    virtual uint32_t Create(ZtSPFactorySubService** out) = 0;
};

// Service 8: settings of the maker's ASIO driver.
class ZtASIOService : public ZtBaseService {
public:
    virtual uint32_t GetString(char* buffer, uint32_t size) = 0;
    virtual uint32_t GetPair(uint32_t* a, uint32_t* b) = 0;
    virtual uint32_t SetPair(uint32_t a, uint32_t b) = 0;
    virtual uint32_t SetFlag(uint8_t flag) = 0;
};

// Service 9: debug channel to the driver.
class ZtDebugService : public ZtBaseService {
public:
    virtual uint32_t Open(ZtDebugServiceCallback callback)
    {
        (void)callback;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t Close() { return kZtDMErrNotImplemented; }
    virtual uint32_t Send(const uint8_t* buffer, uint32_t length)
    {
        (void)buffer;
        (void)length;
        return kZtDMErrNotImplemented;
    }
};

// Service 11: generic driver messages with listeners.
class ZtDriverMessageService : public ZtBaseService {
public:
    virtual bool Ping() { return false; }
    virtual uint32_t Open(ZtDrvMsgListener listener)
    {
        (void)listener;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t Close() { return kZtDMErrNotImplemented; }
    virtual uint32_t PostDriverMessage(uint32_t code, uint32_t count, const uint8_t** params, const uint32_t* sizes)
    {
        (void)code;
        (void)count;
        (void)params;
        (void)sizes;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t SendDriverMessage(uint32_t code, uint32_t count, const uint8_t** params, const uint32_t* sizes,
                                       uint8_t* reply, uint32_t replySize)
    {
        (void)code;
        (void)count;
        (void)params;
        (void)sizes;
        (void)reply;
        (void)replySize;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t AddListener(ZtDrvMsgListener listener, void* context, uint8_t flag)
    {
        (void)listener;
        (void)context;
        (void)flag;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t RemoveListener(ZtDrvMsgListener listener, void* context, uint8_t flag)
    {
        (void)listener;
        (void)context;
        (void)flag;
        return kZtDMErrNotImplemented;
    }
    virtual uint32_t Reserved(uint32_t a, uint32_t b)
    {
        (void)a;
        (void)b;
        return kZtDMErrNotImplemented;
    }
};

#endif  // ZTDEVICESERVICES_H
