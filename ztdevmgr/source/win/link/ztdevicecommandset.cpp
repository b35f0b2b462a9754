// ZtDeviceCommandSet (user mode, both builds): the device command set's
// requests and answers over any transport (see ztdevicecommandset.h).

#include "ztdevicecommandset.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "ztdmwire.h"

namespace {

using ztdmwire::Get32;
using ztdmwire::Put32;

// Byte 0 of each exchange in this file except the command forms built by Command and SendCommand8,
// the registers and firmware requests (0xA1), GetValue84 (0x84), SendCommand4 (4),
// GetCommandBlock5 (5) and DownloadData (0x0A).
const uint8_t kClass = 3;  // The class of most exchanges.

// Proxy codes of SetProxyDevice.
struct ProxyEntry {
    uint16_t productId;
    uint32_t code;
};
// Searched by SetProxyDevice; a product id missing here gives code 0.
const ProxyEntry kProxyCodes[] = {{0x4750, 0x100000}, {0x4141, 0x200000}, {0x4142, 0x300000}};

// Buffer-time offset in milliseconds: the driver's fixed latency, which
// differs at 44.1 kHz.
float BufferTimeOffset(float sampleRate)
{
    // An exact float compare: only a rate read back as exactly 44100 takes 1.383; 48000 or 44099
    // take 1.268.
    return sampleRate == 44100.0f ? 1.383f : 1.268f;
}

float BufferTime(uint32_t setting, float sampleRate)
{
    // Milliseconds from the device's 1-to-20 setting: three per step, plus 2, plus the driver
    // offset. Example: setting 4 at 48000 Hz gives 4*3 + 2 + 1.268 = 15.268; at 44100 Hz it gives
    // 15.383.
    return float(setting) * 3.0f + 2.0f + BufferTimeOffset(sampleRate);
}

}  // namespace

// fLastTicks starts at 0, so the first TicksSinceLast returns the raw low 32 bits of the counter.
ZtDeviceCommandSet::ZtDeviceCommandSet() : fLastTicks(0) {}

ZtDeviceCommandSet::~ZtDeviceCommandSet() {}

// --- Helpers -------------------------------------------------------------------

bool ZtDeviceCommandSet::SendExchange(uint8_t* request, uint32_t size, uint32_t need)
{
    // SendVariable takes the buffer size in and gives back the bytes answered, so need is checked
    // against the answer and not the request. A need of 0 accepts any answer, including none.
    uint32_t answered = size;
    return SendVariable(kZtCmdIoctlCommand, request, &answered) && answered >= need;
}

uint32_t ZtDeviceCommandSet::Command(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // The four given bytes fill the front of the 8-byte command and the rest stay zero.
    uint8_t request[8] = {b0, b1, b2, b3, 0, 0, 0, 0};
    return SendCommand(request);
}

uint32_t ZtDeviceCommandSet::CommandWord(uint8_t cls, uint8_t cmd, uint32_t v)
{
    uint8_t request[8] = {cls, cmd, 0, 0, 0, 0, 0, 0};
    // v sits at offset 4, after the class, the command and two zero bytes.
    Put32(request + 4, v);
    return SendCommand(request);
}

uint32_t ZtDeviceCommandSet::SetWordAt(uint8_t cmd, uint32_t at, uint32_t value)
{
    // Only the class and command are set; the rest is zero until the value is put. at plus 4 must
    // stay within the 32 bytes; every caller here passes 4.
    uint8_t request[32] = {kClass, cmd};
    Put32(request + at, value);
    // The answer, if any, is not read; any answered count succeeds.
    return SendExchange(request, sizeof(request), 0) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::ReadWord(uint8_t cls, uint8_t cmd, uint32_t* word, uint32_t size)
{
    uint8_t request[32] = {cls, cmd};
    // size is checked first so the exchange never claims more than the 32-byte buffer. The 8
    // needed bytes make the answer cover the word at 4, which would otherwise still hold the zero
    // request bytes.
    if (size > sizeof(request) || !SendExchange(request, size, 8))
        return kZtCmdFailed;
    *word = Get32(request + 4);
    return kZtCmdOK;
}

// A zeroed 32-byte exchange {3, cmd} with value at at, sent fixed. answer:
// 32 bytes for the answer, or null.
uint32_t ZtDeviceCommandSet::Zeroed32(uint8_t cmd, uint32_t at, uint32_t value, uint32_t* answered, uint8_t* answer)
{
    uint8_t request[32] = {kClass, cmd};
    // An at of 0 puts nothing, so the class and command at 0 to 3 stay intact; GetFlagA6 relies on
    // this.
    if (at)
        Put32(request + at, value);
    uint32_t got = 0;
    // SendFixed answers in place, so request holds the answer afterward and is copied out whole.
    if (!SendFixed(kZtCmdIoctlCommand, request, sizeof(request), &got))
        return kZtCmdFailed;
    if (answered)
        *answered = got;
    if (answer)
        std::memcpy(answer, request, sizeof(request));
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::ReadPair(uint8_t cmd, uint32_t size, uint32_t* a, uint32_t* b)
{
    uint8_t request[32] = {kClass, cmd};
    // Needs 12 bytes so both words at 4 and 8 come from the answer. size may be 16 or 32, within
    // the buffer.
    if (!SendExchange(request, size, 12))
        return kZtCmdFailed;
    *a = Get32(request + 4);
    *b = Get32(request + 8);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::ReadTriple(uint8_t cmd, bool emptyIsZero, uint32_t* a, uint32_t* b, uint32_t* c)
{
    // c alone may be null; it then drops the needed size from 16 to 12.
    if (!a || !b)
        return kZtCmdFailed;
    uint8_t request[32] = {kClass, cmd};
    uint32_t answered = sizeof(request);
    if (!SendVariable(kZtCmdIoctlCommand, request, &answered))
        return kZtCmdFailed;
    // With emptyIsZero, a request taken without answer bytes reads as all zeros. Without it, a
    // 0-byte answer fails the size test below.
    if (emptyIsZero && answered == 0) {
        *a = 0;
        *b = 0;
        if (c)
            *c = 0;
        return kZtCmdOK;
    }
    if (answered < (c ? 16u : 12u))
        return kZtCmdFailed;
    *a = Get32(request + 4);
    *b = Get32(request + 8);
    if (c)
        *c = Get32(request + 12);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::ReadStreamFormat(uint8_t rateCommand, uint8_t bitsCommand, ZtStreamFormat* format)
{
    if (!format)
        return kZtCmdBadArgument;
    uint32_t rate = 0;
    uint32_t bits = 0;
    // Two exchanges in order: rate first, then bits. If either fails, format is left as it was.
    if (ReadWord(kClass, rateCommand, &rate) != kZtCmdOK || ReadWord(kClass, bitsCommand, &bits) != kZtCmdOK)
        return kZtCmdFailed;
    format->sampleRate = float(rate);
    format->channels = 2;
    format->bitsPerSample = bits;
    // The channel count is fixed at 2, so 16-bit samples give 2*2 = 4 bytes a frame; any other bit
    // depth is taken as 24-bit, giving 2*3 = 6.
    format->bytesPerFrame = bits == 16 ? 4 : 6;
    format->reserved1 = 1;
    format->reserved2 = 1;
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::Parameter(const uint8_t* in, uint32_t inLength)
{
    // The status is returned as the driver wrote it, not mapped onto the layer's codes; only a
    // failed send gives 5.
    uint8_t status[4] = {0, 0, 0, 0};  // 0 when the driver writes none.
    if (!SendSeparate(kZtCmdIoctlParameter, in, inLength, status, sizeof(status)))
        return kZtCmdParamFailed;
    return Get32(status);
}

uint32_t ZtDeviceCommandSet::ReadBuildInfo(uint8_t out[kZtCmdBuildInfoSize])
{
    // Cleared first, so bytes the driver does not write read as zero for GetBuildNumber and
    // GetBuildInfoText.
    std::memset(out, 0, kZtCmdBuildInfoSize);
    return SendSeparate(kZtCmdIoctlBuildInfo, nullptr, 0, out, kZtCmdBuildInfoSize) ? kZtCmdOK : kZtCmdFailed;
}

// --- Management -------------------------------------------------------------

uint32_t ZtDeviceCommandSet::SetProxyDevice(uint16_t productId)
{
    uint32_t code = 0;
    // There is no break, so the last match wins; with the distinct ids in the table, that is the
    // only match.
    for (const ProxyEntry& entry : kProxyCodes)
        if (entry.productId == productId)
            code = entry.code;
    uint8_t request[4];
    // A 4-byte request exchanged in place; its answer is not read.
    Put32(request, code);
    uint32_t length = sizeof(request);
    return SendVariable(kZtCmdIoctlProxyDevice, request, &length) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::SendCommand(const uint8_t request[8])
{
    if (!request)
        return kZtCmdBadArgument;
    // SendFixed writes the answer in place, so the caller's const request is copied to a local
    // buffer first.
    uint8_t buffer[8];
    std::memcpy(buffer, request, sizeof(buffer));
    uint32_t answered = 0;
    return SendFixed(kZtCmdIoctlCommand, buffer, sizeof(buffer), &answered) ? kZtCmdOK : kZtCmdFailed;
}

bool ZtDeviceCommandSet::Ping()
{
    uint32_t ticks = 0;
    return PingTimed(&ticks) == kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::PingTimed(uint32_t* ticks)
{
    if (!ticks)
        return kZtCmdBadRegister;
    *ticks = 0;
    // This first call only resets fLastTicks to now, so the second call measures just the command.
    // Example: a counter low word of 1000 before and 1350 after gives *ticks = 350.
    TicksSinceLast();
    if (Command(0x01, 0, 0, 0) != kZtCmdOK)
        return kZtCmdFailed;
    *ticks = TicksSinceLast();
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::TicksSinceLast()
{
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    const uint32_t low = uint32_t(uint64_t(now.QuadPart));
    // Unsigned subtraction wraps modulo 2^32: last 0xFFFFFFF0 and now 0x10 give 0x20. Only
    // differences shorter than one 2^32-tick wrap are meaningful.
    const uint32_t since = low - fLastTicks;
    fLastTicks = low;
    return since;
}

// --- Commands -------------------------------------------------------------------

uint32_t ZtDeviceCommandSet::SendCommand9()
{
    return Command(0x09, 0, 0, 0);
}

uint32_t ZtDeviceCommandSet::SendCommand8(uint8_t a, uint32_t b)
{
    uint8_t request[8] = {0x08, a};
    // Unlike the other commands, b starts at offset 2, right after the command byte and a, filling
    // bytes 2 to 5.
    Put32(request + 2, b);
    return SendCommand(request);
}

uint32_t ZtDeviceCommandSet::SendCommand12(uint8_t a, uint8_t b)
{
    return Command(0x0C, a, b, 0);
}

uint32_t ZtDeviceCommandSet::SetPair11(uint8_t a, uint8_t b)
{
    // a and b go to bytes 4 and 5 as single bytes, not as a u32.
    const uint8_t request[8] = {kClass, 0x11, 0, 0, a, b, 0, 0};
    return SendCommand(request);
}

uint32_t ZtDeviceCommandSet::SetConfigA9(uint8_t v)
{
    // v is widened to the u32 at offset 4.
    return CommandWord(kClass, 0xA9, v);
}

uint32_t ZtDeviceCommandSet::SetConfigB2(uint8_t v)
{
    return CommandWord(kClass, 0xB2, v);
}

uint32_t ZtDeviceCommandSet::SetConfigB3(uint8_t a, uint8_t b)
{
    const uint8_t request[8] = {kClass, 0xB3, 0, 0, a, b, 0, 0};
    return SendCommand(request);
}

uint32_t ZtDeviceCommandSet::SendCommand1F()
{
    return Command(kClass, 0x1F, 0, 0);
}

uint32_t ZtDeviceCommandSet::SendCommand20()
{
    return Command(kClass, 0x20, 0, 0);
}

uint32_t ZtDeviceCommandSet::SendCommand21()
{
    return Command(kClass, 0x21, 0, 0);
}

// --- Exchanges ------------------------------------------------------------------

uint32_t ZtDeviceCommandSet::GetStreamFormat(ZtStreamFormat* format)
{
    return ReadStreamFormat(0x8B, 0x8C, format);
}

uint32_t ZtDeviceCommandSet::GetBufferSetting(uint32_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    *out = 0;
    uint32_t setting = 0;
    // A value outside 1 to 20 is treated as a failed read and *out stays 0.
    if (ReadWord(kClass, 0x8A, &setting) != kZtCmdOK || setting < 1 || setting > 20)
        return kZtCmdFailed;
    *out = setting;
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::SetBufferSetting(uint32_t v)
{
    // Rejected before any request, with the same range GetBufferSetting accepts.
    if (v < 1 || v > 20)
        return kZtCmdBadArgument;
    return SetWordAt(0x0A, 4, v);
}

uint32_t ZtDeviceCommandSet::GetBufferTime(float* out)
{
    if (!out)
        return kZtCmdBadArgument;
    *out = 0.0f;
    ZtStreamFormat format;
    uint32_t setting = 0;
    // Three exchanges: rate and bits, then the buffer setting. Any failure leaves *out at 0.0.
    if (GetStreamFormat(&format) != kZtCmdOK || GetBufferSetting(&setting) != kZtCmdOK)
        return kZtCmdFailed;
    *out = BufferTime(setting, format.sampleRate);
    return kZtCmdOK;
}

float ZtDeviceCommandSet::GetTimeForSetting(uint32_t setting)
{
    ZtStreamFormat format;
    // Gives 0.0 when the format read fails. setting is not range-checked, so values outside 1 to
    // 20 still yield a time.
    if (GetStreamFormat(&format) != kZtCmdOK)
        return 0.0f;
    return BufferTime(setting, format.sampleRate);
}

uint32_t ZtDeviceCommandSet::GetDriverLoad(float* out)
{
    if (!out)
        return kZtCmdBadArgument;
    *out = 0.0f;
    uint32_t between = 0;
    uint32_t process = 0;
    uint32_t count = 0;
    if (GetTxDoneTiming(&between, &process, &count) != kZtCmdOK)
        return kZtCmdFailed;
    // In double: the sum of two u32 times may not fit a u32.
    if (between != 0 && process != 0)
        *out = float(double(process) / (double(process) + double(between)) * 100.0);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::GetTxDoneTiming(uint32_t* timeBetweenTxDone, uint32_t* txDoneProcessTime, uint32_t* count)
{
    if (!timeBetweenTxDone || !txDoneProcessTime || !count)
        return kZtCmdFailed;
    uint8_t request[64] = {kClass, 0xA8};
    // A 64-byte exchange that needs 16 bytes, so all three words at 4, 8 and 12 come from the
    // answer.
    if (!SendExchange(request, sizeof(request), 16))
        return kZtCmdFailed;
    *timeBetweenTxDone = Get32(request + 4);
    *txDoneProcessTime = Get32(request + 8);
    *count = Get32(request + 12);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::SetSwitch(uint8_t on, int32_t which)
{
    // on is reduced to 0 or 1 before it is put at offset 8. which picks 0x39, else 0x26.
    return Zeroed32(which ? 0x39 : 0x26, 8, on != 0, nullptr, nullptr);
}

uint32_t ZtDeviceCommandSet::SetInverted26(uint32_t on)
{
    // Writes the opposite of SetSwitch with which 0: on 0 sends 1, any nonzero on sends 0.
    return Zeroed32(0x26, 8, on == 0, nullptr, nullptr);
}

uint32_t ZtDeviceCommandSet::SetLevel(uint32_t channel, uint32_t value, int32_t which)
{
    if (channel > 1)
        return kZtCmdBadArgument;
    // Four commands: which picks the pair, channel 0 or 1 picks within it. For example, which 1
    // and channel 0 give 0x34.
    const uint8_t cmd = which ? (channel ? 0x35 : 0x34) : (channel ? 0x2B : 0x2A);
    return SetWordAt(cmd, 4, value);
}

uint32_t ZtDeviceCommandSet::SetLevel2A(uint32_t channel, uint32_t value)
{
    return SetLevel(channel, value, 0);
}

uint32_t ZtDeviceCommandSet::SetLevel2(uint32_t channel, uint32_t value, int32_t which)
{
    if (channel > 1)
        return kZtCmdBadArgument;
    // Same selection as SetLevel over a second set of four commands.
    const uint8_t cmd = which ? (channel ? 0x37 : 0x36) : (channel ? 0x2F : 0x2E);
    return SetWordAt(cmd, 4, value);
}

uint32_t ZtDeviceCommandSet::SetValue(uint8_t v, int32_t which)
{
    return SetWordAt(which ? 0x38 : 0x31, 4, v);
}

uint32_t ZtDeviceCommandSet::SetValue31(uint32_t v)
{
    return SetWordAt(0x31, 4, v);
}

uint32_t ZtDeviceCommandSet::GetValue(uint8_t* out, int32_t which)
{
    if (!out)
        return kZtCmdBadArgument;
    uint32_t word = 0;
    if (ReadWord(kClass, which ? 0xB8 : 0xB1, &word) != kZtCmdOK)
        return kZtCmdFailed;
    *out = word != 0;
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::GetValueB1(uint32_t* out)
{
    return out ? ReadWord(kClass, 0xB1, out) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::SetValue2(uint8_t v, uint32_t which)
{
    return SetWordAt(which ? 0x3B : 0x3A, 4, v);
}

uint32_t ZtDeviceCommandSet::SetFixed15(float v)
{
    // Signed 16.16: the product must fit an i32 (NaN fails both tests).
    const double fixed = double(v) * 65536.0;
    // Written as a negated range test so NaN, which fails every comparison, is rejected. Example:
    // 1.5 gives 98304 (0x18000). -32768.0 gives exactly -2^31 and passes; 32768.0 fails.
    if (!(fixed >= -2147483648.0 && fixed < 2147483648.0))
        return kZtCmdBadArgument;
    const uint32_t word = uint32_t(int32_t(fixed));
    if (SetWordAt(0x15, 4, word) != kZtCmdOK)
        return kZtCmdFailed;
    // The same word goes to 0x15 and then 0x16. If the first fails, the second is not sent.
    return SetWordAt(0x16, 4, word);
}

uint32_t ZtDeviceCommandSet::GetFixed95(uint32_t which, float* out)
{
    uint32_t word = 0;
    if (!out || ReadWord(kClass, which ? 0x96 : 0x95, &word) != kZtCmdOK)
        return kZtCmdFailed;
    *out = float(double(int32_t(word)) / 65536.0);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::SetPair1E(uint32_t a, uint32_t b)
{
    uint8_t request[32] = {kClass, 0x1E};
    // This exchange puts a and b at offsets 8 and 12, sent fixed with its answer ignored.
    // SetPair24 below puts them at 4 and 8.
    Put32(request + 8, a);
    Put32(request + 12, b);
    uint32_t answered = 0;
    return SendFixed(kZtCmdIoctlCommand, request, sizeof(request), &answered) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::SetPair24(uint32_t a, uint32_t b)
{
    uint8_t request[32] = {kClass, 0x24};
    Put32(request + 4, a);
    Put32(request + 8, b);
    return SendExchange(request, sizeof(request), 0) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::GetPairA3(ZtCmdPair* out)
{
    return out ? ReadPair(0xA3, 16, &out->first, &out->second) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::GetPairA5(ZtCmdPair* out)
{
    return out ? ReadPair(0xA5, 16, &out->first, &out->second) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::GetPairA4(uint32_t* a, uint32_t* b)
{
    // Unlike GetPairA3 and A5, null pointers give 1, not 4, and the exchange is 32 bytes rather
    // than 16.
    return (a && b) ? ReadPair(0xA4, 32, a, b) : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::GetTriple97(uint32_t* a, uint32_t* b, uint32_t* c)
{
    return ReadTriple(0x97, true, a, b, c);
}

uint32_t ZtDeviceCommandSet::GetTripleAC(uint32_t* a, uint32_t* b, uint32_t* c)
{
    return ReadTriple(0xAC, true, a, b, c);
}

uint32_t ZtDeviceCommandSet::GetTripleAD(uint32_t* a, uint32_t* b, uint32_t* c)
{
    // No zero fallback here: an empty answer fails, because 0 is below the needed 12 or 16 bytes.
    return ReadTriple(0xAD, false, a, b, c);
}

uint32_t ZtDeviceCommandSet::GetFlagA6(uint32_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    uint32_t answered = 0;
    uint8_t answer[32];
    if (Zeroed32(0xA6, 0, 0, &answered, answer) != kZtCmdOK)
        return kZtCmdFailed;
    // Taken without an answer: the flag is not set.
    if (answered == 0) {
        *out = 0;
        return kZtCmdOK;
    }
    // A nonzero answer must reach the word at 4; otherwise the bytes read would be the zeroed
    // request.
    if (answered < 8)
        return kZtCmdFailed;
    *out = Get32(answer + 4) == 1;
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::GetValue84(uint32_t* out)
{
    // Here the class byte is 0x84 with command 0, in a 16-byte exchange.
    return out ? ReadWord(0x84, 0x00, out, 16) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::GetSPVersionWord(uint32_t* out)
{
    return out ? ReadWord(kClass, 0x9B, out, 16) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::SendText22(const char* text)
{
    if (!text)
        return kZtCmdBadArgument;
    const size_t textLength = std::strlen(text);
    // Guards the u32 size below against wrapping: four header bytes, the text, and its terminating
    // zero.
    if (textLength > 0xFFFFFFFFu - 5)
        return kZtCmdBadArgument;
    // Example: "abc" gives 3 + 5 = 8 bytes: {3, 0x22, 0, 0, 'a', 'b', 'c', 0}.
    const uint32_t size = uint32_t(textLength) + 5;
    std::unique_ptr<uint8_t[]> request(new (std::nothrow) uint8_t[size]);
    if (!request)
        return kZtCmdFailed;
    std::memset(request.get(), 0, 4);
    request[0] = kClass;
    request[1] = 0x22;
    // textLength + 1 copies the terminator, filling the buffer exactly.
    std::memcpy(request.get() + 4, text, textLength + 1);
    uint32_t answered = 0;
    return SendFixed(kZtCmdIoctlCommand, request.get(), size, &answered) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::SendCommand4(uint8_t buffer[64])
{
    if (!buffer)
        return kZtCmdBadArgument;
    // Only byte 0 is set. The rest of the 64 bytes are sent as the caller left them, and the
    // answer replaces them in the caller's buffer.
    buffer[0] = 4;
    return SendExchange(buffer, 64, 0) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::GetCommandBlock5(uint8_t out[kZtCmdBlock5Size])
{
    if (!out)
        return kZtCmdBadArgument;
    uint8_t request[304] = {0x05};
    uint32_t answered = sizeof(request);
    // The buffer holds 304 bytes, but answers above kZtCmdBlock5Size (300) fail so the copy fits
    // out.
    if (!SendVariable(kZtCmdIoctlCommand, request, &answered) || answered > kZtCmdBlock5Size)
        return kZtCmdFailed;
    // Only the answered bytes are copied; the rest of out is left untouched.
    std::memcpy(out, request, answered);
    return kZtCmdOK;
}

// --- Registers -----------------------------------------------------------------

uint32_t ZtDeviceCommandSet::ReadRegisters(uint16_t address, uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtCmdBadRegister;
    // Byte 4 holds the requested length, at most 8, so it fits one byte; the address goes high
    // byte first.
    uint8_t request[32] = {0xA1, 0x81, uint8_t(address >> 8), uint8_t(address), uint8_t(*length)};
    uint32_t answered = sizeof(request);
    // The answer must reach byte 4, where the driver gives the length it actually read.
    if (!SendVariable(kZtCmdIoctlCommand, request, &answered) || answered < 5)
        return kZtCmdFailed;
    *length = request[4];
    // The driver's length is checked again, and the answer must cover the data from offset 8.
    // Example: a length of 3 needs at least 11 answered bytes.
    if (*length > 8 || answered < 8 + *length)
        return kZtCmdFailed;
    std::memcpy(data, request + 8, *length);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::WriteRegisters(uint16_t address, const uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtCmdBadRegister;
    uint8_t request[32] = {0xA1, 0x04, uint8_t(address >> 8), uint8_t(address), uint8_t(*length)};
    // *length bytes (at most 8) fit at 8 to 15 of the 32-byte request.
    std::memcpy(request + 8, data, *length);
    uint32_t answered = sizeof(request);
    if (!SendVariable(kZtCmdIoctlCommand, request, &answered) || answered < 5)
        return kZtCmdFailed;
    *length = request[4];
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::GetFirmwareInfo(uint8_t answer[kZtCmdFirmwareInfoSize])
{
    if (!answer)
        return kZtCmdBadArgument;
    uint8_t request[32] = {0xA1, 0x80};
    // Only 3 bytes are offered, although the buffer holds 32. SendVariable fails on longer
    // answers, so success means exactly 3 bytes answered.
    uint32_t answered = kZtCmdFirmwareInfoSize;
    if (!SendVariable(kZtCmdIoctlCommand, request, &answered) || answered < kZtCmdFirmwareInfoSize)
        return kZtCmdFailed;
    std::memcpy(answer, request, kZtCmdFirmwareInfoSize);
    return kZtCmdOK;
}

// --- Separate output ------------------------------------------------------------

uint32_t ZtDeviceCommandSet::DownloadData(uint8_t* data, uint32_t length)
{
    if (!data || length > kZtCmdDownloadLimit)
        return kZtCmdBadArgument;
    // The 8-byte request goes in; data is the output buffer, filled with up to length bytes.
    const uint8_t request[8] = {0x0A, 0xA7};
    return SendSeparate(kZtCmdIoctlCommand, request, sizeof(request), data, length) ? kZtCmdOK : kZtCmdFailed;
}

uint32_t ZtDeviceCommandSet::SendParameter(uint32_t id, uint32_t value)
{
    uint8_t request[8];
    // id at 0 and value at 4 form the 8-byte parameter block.
    Put32(request, id);
    Put32(request + 4, value);
    return Parameter(request, sizeof(request));
}

uint32_t ZtDeviceCommandSet::SendData(const uint8_t* data, uint32_t length)
{
    // data goes to the driver as its own block of length bytes, with no id framing.
    return data ? Parameter(data, length) : kZtCmdBadArgument;
}

uint32_t ZtDeviceCommandSet::SendParameterFlag(uint8_t on)
{
    // An on of 0 sends 1, and any nonzero on sends 0.
    return SendParameter(0x10020000, on == 0 ? 1 : 0);
}

uint32_t ZtDeviceCommandSet::GetBuildNumber(uint32_t* out)
{
    if (!out)
        return kZtCmdBadArgument;
    uint8_t info[kZtCmdBuildInfoSize];
    if (ReadBuildInfo(info) != kZtCmdOK)
        return kZtCmdFailed;
    *out = Get32(info);
    return kZtCmdOK;
}

uint32_t ZtDeviceCommandSet::GetBuildInfoText(char out[64])
{
    if (!out)
        return kZtCmdBadArgument;
    uint8_t info[kZtCmdBuildInfoSize];
    if (ReadBuildInfo(info) != kZtCmdOK)
        return kZtCmdFailed;
    // The 64 text bytes after the build number are copied as received, zero where the driver wrote
    // none.
    std::memcpy(out, info + 4, 64);
    return kZtCmdOK;
}
