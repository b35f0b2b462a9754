// ZtKSDeviceCommands (user mode, both builds): the device command set over
// kernel streaming and the newer drivers' own operations.

#include "ztksdevicecommands.h"

#include <cstdio>
#include <cstring>

#include "ztdmwire.h"

namespace {

using ztdmwire::Get32;
using ztdmwire::Put32;

// Byte 0 of each exchange is a class and byte 1 the command: class 3 for the words, flags and
// configuration, class 0x0C for the info words and event blocks. An event exchange holds the class
// and command, a word at offset 4, and the block from offset 8.
const uint8_t kClass = 3;
const uint8_t kInfoClass = 0x0C;
const uint32_t kEventExchangeSize = 8 + kZtCmdEventBlockSize;  // 272.

}  // namespace

ZtKSDeviceCommands::ZtKSDeviceCommands()
{
    SetLinkName("ZtVelk");
}

ZtKSDeviceCommands::ZtKSDeviceCommands(const char* name) : ZtKSDrvIO(name) {}

ZtKSDeviceCommands::~ZtKSDeviceCommands()
{
    // The queue is stopped before the device path is dropped.
    fQueue.Stop(5000);
    Close();
}

uint32_t ZtKSDeviceCommands::Open(const char* name)
{
    SetLinkName(name);
    // The look-up waits for the next request, so Open succeeds even when no such device exists.
    ClearFound();
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::Close()
{
    ClearFound();
    return kZtCmdOK;
}

bool ZtKSDeviceCommands::SendFixed(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t* answered)
{
    // Passing the same buffer for input and output means the answer overwrites the request in
    // place. *answered stays 0 when the driver took the command without answering.
    return FixedExchange(code, buffer, buffer, length, answered);
}

bool ZtKSDeviceCommands::SendVariable(uint32_t code, uint8_t* buffer, uint32_t* length)
{
    // *length goes in as the request's length and comes back as the bytes the driver answered.
    return Exchange(code, buffer, length);
}

bool ZtKSDeviceCommands::SendSeparate(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                      uint32_t outLength)
{
    return ExchangeLarge(code, in, inLength, out, outLength);
}

uint32_t ZtKSDeviceCommands::GetStreamFormat2(ZtStreamFormat* format)
{
    return ReadStreamFormat(0xBC, 0xC2, format);
}

uint32_t ZtKSDeviceCommands::SetStreamFormat(const ZtStreamFormat* format)
{
    if (!format)
        return kZtCmdBadArgument;
    // Truncated to a whole number; NaN fails both tests.
    const double rate = double(format->sampleRate);
    if (!(rate > -1.0 && rate < 4294967296.0))
        return kZtCmdBadArgument;
    // If the rate fails, the bits are never sent. The bits' own result is returned as it is.
    if (CommandWord(kClass, 0x3C, uint32_t(rate)) != kZtCmdOK)
        return kZtCmdFailed;
    return CommandWord(kClass, 0x3E, format->bitsPerSample);
}

uint32_t ZtKSDeviceCommands::SetFlag(uint8_t on)
{
    // Any nonzero value is sent as 1.
    return CommandWord(kClass, 0x3D, on != 0);
}

uint32_t ZtKSDeviceCommands::GetFlag(uint8_t cmd, uint8_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    uint32_t word = 0;
    // On failure, *out is left as it was, and whatever ReadWord returned is reported as
    // kZtCmdFailed.
    if (ReadWord(kClass, cmd, &word) != kZtCmdOK)
        return kZtCmdFailed;
    *out = word != 0;
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::GetFlagBD(uint8_t* out)
{
    return GetFlag(0xBD, out);
}

uint32_t ZtKSDeviceCommands::GetFlagC0(uint8_t* out)
{
    return GetFlag(0xC0, out);
}

uint32_t ZtKSDeviceCommands::GetFlagC1(uint8_t* out)
{
    return GetFlag(0xC1, out);
}

uint32_t ZtKSDeviceCommands::GetConfigC3(uint8_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    *out = 0;
    uint32_t word = 0;
    // For example, a word of 300 fails and leaves *out at 0.
    if (ReadWord(kClass, 0xC3, &word) != kZtCmdOK || word > 255)
        return kZtCmdFailed;
    *out = uint8_t(word);
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::SetConfig3F(uint8_t v)
{
    return CommandWord(kClass, 0x3F, v);
}

uint32_t ZtKSDeviceCommands::GetConfigC4(uint8_t out[2])
{
    if (!out)
        return kZtCmdBadArgument;
    uint8_t request[32] = {kClass, 0xC4};
    // The answer comes back in the request buffer itself; out takes its bytes 4 and 5.
    if (!SendExchange(request, sizeof(request), 8))
        return kZtCmdFailed;
    std::printf("TEST %X", unsigned(Get32(request + 4)));
    out[0] = request[4];
    out[1] = request[5];
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::GetInfoWord(uint8_t cmd, uint16_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    uint8_t request[32] = {kInfoClass, cmd};
    if (!SendExchange(request, sizeof(request), 6))
        return kZtCmdFailed;
    *out = uint16_t(request[4] | request[5] << 8);
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::GetInfoWord24(uint16_t* out)
{
    return GetInfoWord(0x24, out);
}

uint32_t ZtKSDeviceCommands::GetInfoWord25(uint16_t* out)
{
    return GetInfoWord(0x25, out);
}

uint32_t ZtKSDeviceCommands::SetEventBlock(uint8_t cmd, uint32_t a, const uint8_t* block)
{
    if (!block)
        return kZtCmdBadArgument;
    uint8_t request[kEventExchangeSize] = {kInfoClass, cmd};
    Put32(request + 4, a);
    std::memcpy(request + 8, block, kZtCmdEventBlockSize);
    // No answer is expected, and nothing is read back.
    return SendExchange(request, sizeof(request), 0) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtKSDeviceCommands::SetEventBlock22(uint32_t a, const uint8_t block[kZtCmdEventBlockSize])
{
    return SetEventBlock(0x22, a, block);
}

uint32_t ZtKSDeviceCommands::SetEventBlock23(uint32_t a, const uint8_t block[kZtCmdEventBlockSize])
{
    return SetEventBlock(0x23, a, block);
}

uint32_t ZtKSDeviceCommands::GetEventBlock(uint8_t cmd, uint32_t a, uint8_t* block)
{
    if (!block)
        return kZtCmdBadArgument;
    uint8_t request[kEventExchangeSize] = {kInfoClass, cmd};
    Put32(request + 4, a);
    // The whole 272 bytes are exchanged, and the block is taken from offset 8 of the answer.
    if (!SendExchange(request, sizeof(request), kEventExchangeSize))
        return kZtCmdFailed;
    std::memcpy(block, request + 8, kZtCmdEventBlockSize);
    return kZtCmdOK;
}

uint32_t ZtKSDeviceCommands::GetEventBlock20(uint32_t a, uint8_t block[kZtCmdEventBlockSize])
{
    return GetEventBlock(0x20, a, block);
}

uint32_t ZtKSDeviceCommands::GetEventBlock21(uint32_t a, uint8_t block[kZtCmdEventBlockSize])
{
    return GetEventBlock(0x21, a, block);
}
