// ztksdevicecommands.h: ZtKSDeviceCommands, the device command set over
// kernel streaming (user mode, both builds): the requests of
// ztdevicecommandset.h through ZtKSDrvIO, plus the operations only the
// newer drivers have. Commands and the zeroed 32-byte exchanges go as
// fixed exchanges, the other exchanges and register requests as variable
// ones, parameter, data, download and build-information requests as large
// ones (the last always fail: they have no input). SetProxyDevice has no
// property id and fails without a request. No event notification.
//
// Threads: the controllers hold their link lock around each call but
// downloads, the driver load and the kernel-event blocks. Those may run
// beside it: the look-up is safe for several callers, and the large
// exchanges (parameters, data, downloads) hold the transport's lock for
// its shared buffers (ztksdrvio.h).
#ifndef ZTKSDEVICECOMMANDS_H
#define ZTKSDEVICECOMMANDS_H

#include <cstdint>

#include "ztdevicecommandset.h"
#include "ztdmthreadmsgqueue.h"
#include "ztksdrvio.h"

class ZtKSDeviceCommands : public ZtKSDrvIO, public ZtDeviceCommandSet {
public:
    // Link name "ZtVelk", looked up.
    ZtKSDeviceCommands();
    // Link name name (at most 255 characters), looked up.
    explicit ZtKSDeviceCommands(const char* name);
    ~ZtKSDeviceCommands() override;

    // Takes name as the link name and defers the look-up to the next
    // request; 0 in every case.
    uint32_t Open(const char* name);
    // Drops the device path; 0.
    uint32_t Close();

    uint32_t GetStreamFormat2(ZtStreamFormat* format);
    // The rate as a whole number (NaN, infinities and rates outside the
    // u32 range -> 4), then the bits; 0/1.
    uint32_t SetStreamFormat(const ZtStreamFormat* format);
    uint32_t SetFlag(uint8_t on);
    uint32_t GetFlagBD(uint8_t* out);
    uint32_t GetFlagC0(uint8_t* out);
    uint32_t GetFlagC1(uint8_t* out);
    uint32_t GetConfigC3(uint8_t* out);  // *out := 0 first; above 255 -> 1.
    uint32_t SetConfig3F(uint8_t v);
    uint32_t GetConfigC4(uint8_t out[2]);
    uint32_t GetInfoWord24(uint16_t* out);
    uint32_t GetInfoWord25(uint16_t* out);
    uint32_t SetEventBlock22(uint32_t a, const uint8_t block[kZtCmdEventBlockSize]);
    uint32_t SetEventBlock23(uint32_t a, const uint8_t block[kZtCmdEventBlockSize]);
    uint32_t GetEventBlock20(uint32_t a, uint8_t block[kZtCmdEventBlockSize]);
    uint32_t GetEventBlock21(uint32_t a, uint8_t block[kZtCmdEventBlockSize]);

protected:
    bool SendFixed(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t* answered) override;
    bool SendVariable(uint32_t code, uint8_t* buffer, uint32_t* length) override;
    bool SendSeparate(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) override;

private:
    uint32_t GetFlag(uint8_t cmd, uint8_t* out);
    uint32_t GetInfoWord(uint8_t cmd, uint16_t* out);
    uint32_t SetEventBlock(uint8_t cmd, uint32_t a, const uint8_t* block);
    uint32_t GetEventBlock(uint8_t cmd, uint32_t a, uint8_t* block);

    ZtDMThreadMsgQueue fQueue;  // Never created or started; stopped on destruction.
};

#endif  // ZTKSDEVICECOMMANDS_H
