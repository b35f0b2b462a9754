// ztdevicecommandset.h: ZtDeviceCommandSet, the device command set of the
// maker's audio drivers (user mode, both builds): how each request is
// built and how its answer is read, written once for both transports. The
// older driver takes the requests as I/O controls to "\\.\PCI860"
// (ZtPLControl); the newer ones take the same bytes as kernel-streaming
// property requests (ZtKSDeviceCommands). A transport only moves bytes.
//
// Requests (little-endian; bytes a request does not name are zero):
//   command   8 bytes: class, command or first argument, arguments;
//   exchange  16, 32, 64, 272 or 304 bytes: class (3 for most), command,
//             u32 arguments and answers at 4, 8 and 12; the answer
//             replaces the request in the same buffer;
//   register  32 bytes: 0xA1, 0x81 read / 0x04 write, address high and
//             low byte, length (at most 8) at 4, data from 8;
//   parameter 8 bytes {id, value} or a data block in, a u32 status out.
//
// Answers: the transport reports how many bytes the driver answered (0
// when it took the request without answering, which a plain command
// counts as success). A field is read only when the answer covers it:
// bytes beyond the answered count still hold the request, and reading them
// would take the echoed request for the driver's answer. An answer longer
// than its request buffer fails in the transport.
//
// Layer results: kZtCmdOK 0; kZtCmdFailed 1 (request failed, answer short
// or too long, or an answer value out of range); kZtCmdBadRegister 2 (bad
// register arguments); kZtCmdBadArgument 4 (a null pointer or an argument
// out of range); kZtCmdParamFailed 5 (a parameter or data request failed).
// Outputs are written only where an operation says so before its request,
// and on success.
//
// Threads: no lock; the controllers hold their link lock around each call.
#ifndef ZTDEVICECOMMANDSET_H
#define ZTDEVICECOMMANDSET_H

#include <cstdint>

#include "ztdeviceservices.h"  // ZtStreamFormat: filled by GetStreamFormat, read by SetStreamFormat.

enum : uint32_t {
    kZtCmdOK = 0,
    kZtCmdFailed = 1,
    kZtCmdBadRegister = 2,
    kZtCmdBadArgument = 4,
    kZtCmdParamFailed = 5,
};

// The older driver's I/O-control codes; the kernel-streaming transport
// turns each into a property id.
enum : uint32_t {
    kZtCmdIoctlParameter = 0x22200C,
    kZtCmdIoctlCommand = 0x222010,
    kZtCmdIoctlBuildInfo = 0x222020,
    kZtCmdIoctlRegisterEvents = 0x222040,
    kZtCmdIoctlUnregisterEvents = 0x222044,
    kZtCmdIoctlProxyDevice = 0x22204C,
};

enum : uint32_t {
    kZtCmdDownloadLimit = 0x40F00,  // Largest DownloadData.
    kZtCmdBuildInfoSize = 68,       // u32 build number, 64 bytes of text.
    kZtCmdEventBlockSize = 264,
    kZtCmdBlock5Size = 300,
    kZtCmdFirmwareInfoSize = 3,  // Firmware version (2 bytes, little-endian), status.
};

struct ZtCmdPair {
    uint32_t first;
    uint32_t second;
};

class ZtDeviceCommandSet {
public:
    ZtDeviceCommandSet();
    virtual ~ZtDeviceCommandSet();

    // --- Management ---------------------------------------------------------
    // Proxy code 0x100000 for product 0x4750, 0x200000 for 0x4141, 0x300000
    // for 0x4142, else 0; 0/1.
    uint32_t SetProxyDevice(uint16_t productId);
    // The 8-byte command; 0/1.
    uint32_t SendCommand(const uint8_t request[8]);
    bool Ping();
    // null -> 2 without a request; *ticks := 0, then the command {0x01};
    // on success *ticks := performance-counter ticks it took; 0/1.
    uint32_t PingTimed(uint32_t* ticks);
    // Low 32 bits of the performance counter less those of the last call
    // (modulo 2^32); stores the new value.
    uint32_t TicksSinceLast();

    // --- The command set ------------------------------------------------------
    uint32_t SendCommand9();
    uint32_t SendCommand8(uint8_t a, uint32_t b);
    uint32_t SendCommand12(uint8_t a, uint8_t b);
    uint32_t SetPair11(uint8_t a, uint8_t b);
    uint32_t SetConfigA9(uint8_t v);
    uint32_t SetConfigB2(uint8_t v);
    uint32_t SetConfigB3(uint8_t a, uint8_t b);
    uint32_t SendCommand1F();
    uint32_t SendCommand20();
    uint32_t SendCommand21();
    uint32_t GetStreamFormat(ZtStreamFormat* format);
    uint32_t GetBufferSetting(uint32_t* out);  // *out := 0 first; 1 to 20.
    uint32_t SetBufferSetting(uint32_t v);     // v outside 1 to 20 -> 4.
    uint32_t GetBufferTime(float* out);        // *out := 0.0 first.
    float GetTimeForSetting(uint32_t setting);
    uint32_t GetDriverLoad(float* out);  // *out := 0.0 first; percent.
    uint32_t GetTxDoneTiming(uint32_t* timeBetweenTxDone, uint32_t* txDoneProcessTime, uint32_t* count);
    uint32_t SetSwitch(uint8_t on, int32_t which);
    uint32_t SetInverted26(uint32_t on);
    uint32_t SetLevel(uint32_t channel, uint32_t value, int32_t which);
    uint32_t SetLevel2A(uint32_t channel, uint32_t value);
    uint32_t SetLevel2(uint32_t channel, uint32_t value, int32_t which);
    uint32_t SetValue(uint8_t v, int32_t which);
    uint32_t SetValue31(uint32_t v);
    uint32_t GetValue(uint8_t* out, int32_t which);
    uint32_t GetValueB1(uint32_t* out);
    uint32_t SetValue2(uint8_t v, uint32_t which);
    // v as signed 16.16 fixed point: NaN, infinities and values outside
    // [-32768, 32768) -> 4 without a request.
    uint32_t SetFixed15(float v);
    uint32_t GetFixed95(uint32_t which, float* out);
    uint32_t SetPair1E(uint32_t a, uint32_t b);
    uint32_t SetPair24(uint32_t a, uint32_t b);
    uint32_t GetPairA3(ZtCmdPair* out);
    uint32_t GetPairA5(ZtCmdPair* out);
    uint32_t GetPairA4(uint32_t* a, uint32_t* b);
    // c may be null. An answer of 0 bytes gives 0, 0, 0.
    uint32_t GetTriple97(uint32_t* a, uint32_t* b, uint32_t* c);
    uint32_t GetTripleAC(uint32_t* a, uint32_t* b, uint32_t* c);
    uint32_t GetTripleAD(uint32_t* a, uint32_t* b, uint32_t* c);
    // *out := (u32 at 4 == 1); an answer of 0 bytes gives *out 0.
    uint32_t GetFlagA6(uint32_t* out);
    uint32_t GetValue84(uint32_t* out);
    uint32_t GetSPVersionWord(uint32_t* out);
    uint32_t SendText22(const char* text);
    uint32_t SendCommand4(uint8_t buffer[64]);
    uint32_t GetCommandBlock5(uint8_t out[kZtCmdBlock5Size]);
    // data null or *length above 8 -> 2 without a request.
    uint32_t ReadRegisters(uint16_t address, uint8_t* data, uint32_t* length);
    uint32_t WriteRegisters(uint16_t address, const uint8_t* data, uint32_t* length);
    // The firmware query {0xA1, 0x80}: a zeroed 32-byte request exchanged
    // with kZtCmdFirmwareInfoSize bytes; answer := those bytes when the
    // answer covers them (else 1, answer untouched). null -> 4.
    uint32_t GetFirmwareInfo(uint8_t answer[kZtCmdFirmwareInfoSize]);
    uint32_t DownloadData(uint8_t* data, uint32_t length);
    // The driver's status word (0 when it wrote none); 5 when the request
    // failed.
    uint32_t SendParameter(uint32_t id, uint32_t value);
    uint32_t SendData(const uint8_t* data, uint32_t length);
    uint32_t SendParameterFlag(uint8_t on);
    uint32_t GetBuildNumber(uint32_t* out);
    uint32_t GetBuildInfoText(char out[64]);
    // No effect.
    uint32_t IgnoreValue(uint32_t) { return kZtCmdOK; }
    uint32_t IgnorePairA(uint32_t, uint32_t) { return kZtCmdFailed; }
    uint32_t IgnorePairB(uint32_t, uint32_t) { return kZtCmdFailed; }

protected:
    // --- The transport ----------------------------------------------------------
    // A command or zeroed 32-byte exchange of length bytes in place;
    // *answered := bytes the driver answered (at most length).
    virtual bool SendFixed(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t* answered) = 0;
    // An exchange of *length bytes in place; *length := bytes answered
    // (false when the driver answered more than *length).
    virtual bool SendVariable(uint32_t code, uint8_t* buffer, uint32_t* length) = 0;
    // inLength bytes in, outLength bytes out to a buffer of its own.
    virtual bool SendSeparate(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t outLength) = 0;

    // For the operations of a layer: an exchange of size bytes (the class
    // and command set, arguments put) that succeeds only when the answer
    // covers need bytes.
    bool SendExchange(uint8_t* request, uint32_t size, uint32_t need);
    // A zeroed command {cls, cmd, v at 4} sent fixed; 0/1.
    uint32_t CommandWord(uint8_t cls, uint8_t cmd, uint32_t v);
    // An exchange {cls, cmd} of size bytes (32 unless given) whose u32 at
    // 4 goes to *word; 0/1.
    uint32_t ReadWord(uint8_t cls, uint8_t cmd, uint32_t* word, uint32_t size = 32);
    // The two exchanges of a stream format read.
    uint32_t ReadStreamFormat(uint8_t rateCommand, uint8_t bitsCommand, ZtStreamFormat* format);

private:
    uint32_t Command(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    uint32_t SetWordAt(uint8_t cmd, uint32_t at, uint32_t value);
    uint32_t Zeroed32(uint8_t cmd, uint32_t at, uint32_t value, uint32_t* answered, uint8_t* answer);
    uint32_t ReadPair(uint8_t cmd, uint32_t size, uint32_t* a, uint32_t* b);
    uint32_t ReadTriple(uint8_t cmd, bool emptyIsZero, uint32_t* a, uint32_t* b, uint32_t* c);
    uint32_t Parameter(const uint8_t* in, uint32_t inLength);
    uint32_t ReadBuildInfo(uint8_t out[kZtCmdBuildInfoSize]);

    uint32_t fLastTicks;  // Low 32 bits of the counter at the last TicksSinceLast.
};

#endif  // ZTDEVICECOMMANDSET_H
