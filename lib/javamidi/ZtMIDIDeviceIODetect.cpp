// ZtMIDIDeviceIO: device detection by MIDI identity request and the
// maker's mode-pair messages (user mode).
//
// Detection itself (the identity request and its wait, the reply parser,
// the pairing step, targeted queries and the start-up messages) is not
// built yet: the operations below answer kZtErrNotImplemented, identity
// replies are not taken, and Start sends no start-up message.
#include "ZtMIDIDeviceIO.h"

#include "ztthread.h"

namespace {

const ZtUINT32 kModePairPauseMs = 4;

const ZtUINT8 kModeFirstOn[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7};
const ZtUINT8 kModeSecondOn[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x01, 0xF7};
const ZtUINT8 kModeFirstOff[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x00, 0xF7};
const ZtUINT8 kModeSecondOff[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x00, 0xF7};

}  // namespace

ZtResult ZtMIDIDeviceIO::DetectDevices(ZtUINT32, ZtUINT32, bool)
{
    IZtMIDIDevOut* out = GetOutDevice();
    if (!out || !out->IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    return kZtErrNotImplemented;
}

ZtResult ZtMIDIDeviceIO::IdentifyCurrentDevice(ZtUINT32)
{
    return kZtErrNotImplemented;
}

ZtResult ZtMIDIDeviceIO::QueryDevices(const ZtArray<unsigned int>& codes, _ZtMIDI_DEVICE&, ZtUINT32)
{
    if (codes.GetCount() == 0) {
        return kZtErrBadArgument;
    }
    return kZtErrNotImplemented;
}

void ZtMIDIDeviceIO::SendModePair(bool on)
{
    // The send results are not looked at: a unit that misses them simply
    // stays in its mode.
    SendSysex(on ? kModeFirstOn : kModeFirstOff, sizeof(kModeFirstOn), kSendTimeoutMs);
    ZtSleep(kModePairPauseMs);
    SendSysex(on ? kModeSecondOn : kModeSecondOff, sizeof(kModeSecondOn), kSendTimeoutMs);
    ZtSleep(kModePairPauseMs);
}

bool ZtMIDIDeviceIO::ParseIdentityReply(const ZtUINT8*, ZtUINT32, ZtUINT32)
{
    return false;
}

void ZtMIDIDeviceIO::SendStartupMessages()
{
}
