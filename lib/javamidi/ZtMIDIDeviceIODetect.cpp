// ZtMIDIDeviceIO: device detection by MIDI universal identity request, the
// identity-reply parser, the pairing of a unit with the guitar behind it,
// targeted queries and the start-up messages (user mode, both builds).
//
// Pairing: a unit of family 3 passes a guitar (family 7) through only in
// one mode, set by the mode pair F0 00 01 0C 03 0F v F7 / 03 10 v F7. On a
// port that is not one of the maker's own device ports, detection sees
// whichever of the two answers in the unit's present mode and asks for the
// other one by switching the mode round and sending a targeted query.
//
// The retry path for one old unit (a "VelkRavo" port that needs a wake-up
// message before it answers) is not built: no expected code can reach it
// and the bridge never asks for a retry.
//
// Threads: detection runs on a Java thread; replies are parsed on the input
// delivery thread. fDetectLock guards the lists and fFamily3Version and is
// never held over a send or the wait. AbandonDetection may come from any
// thread: it sets its flag before the event, and a detection tests the flag
// after it resets the event, so a wait never misses it.
#include "ZtMIDIDeviceIO.h"

#include "ztthread.h"

namespace {

const ZtUINT32 kModePairPauseMs = 4;
const ZtUINT32 kPairQueryMs = 1000;
// Units at or below this firmware cannot pass a guitar through.
const ZtUINT32 kPairingMinUnitVersion = 0x02030000;  // 2.03
const ZtUINT32 kIdentityReplyMinBytes = 16;
const ZtUINT32 kMakerManufacturer = 0x10C;  // 00 01 0C
const ZtUINT32 kNoVersion = 0xFFFFFFFFu;

const ZtUINT8 kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const ZtUINT8 kFamily3Startup[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x00, 0xF7};

const ZtUINT8 kModeFirstOn[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x01, 0xF7};
const ZtUINT8 kModeSecondOn[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x01, 0xF7};
const ZtUINT8 kModeFirstOff[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x10, 0x00, 0xF7};
const ZtUINT8 kModeSecondOff[] = {0xF0, 0x00, 0x01, 0x0C, 0x03, 0x0F, 0x00, 0xF7};

// The units and the guitars, in the order a targeted query asks for them.
const unsigned kFamily3Units[] = {0x30000, 0x30008, 0x30009};
const unsigned kFamily7Guitars[] = {0x70000, 0x70004, 0x70001, 0x70002, 0x70006, 0x70005};

ZtUINT32 FamilyOf(ZtUINT32 code)
{
    return (code >> 16) & 0x7F;
}

bool IsPairingUnit(ZtUINT32 code)
{
    for (unsigned c : kFamily3Units) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

template <size_t N>
void FillCodes(ZtArray<unsigned int>& codes, const unsigned (&list)[N])
{
    codes.Clear();
    for (unsigned c : list) {
        codes.Append(c);
    }
}

}  // namespace

bool ZtMIDIDeviceIO::ParseIdentityReplyBytes(const ZtUINT8* b, ZtUINT32 headerBytes, ZtUINT32 length,
                                             _ZtMIDI_DEVICE* out)
{
    // b0 (F0) and b2 (the device id) are not tested.
    if (!b || !out || length < kIdentityReplyMinBytes || headerBytes < kIdentityReplyMinBytes || b[1] != 0x7E ||
        b[3] != 0x06 || b[4] != 0x02 || b[5] != 0x00 || b[6] != 0x01 || b[7] != 0x0C) {
        return false;
    }
    _ZtMIDI_DEVICE dev;
    dev.manufacturer = kMakerManufacturer;
    // Family b8 (low), b9 (high); member b10 (low), b11 (high). Family 0
    // (or 0 with the high byte 0x40) puts the whole code in the member.
    if (b[8] == 0 && (b[9] == 0 || b[9] == 0x40)) {
        dev.productCode = (ZtUINT32(b[11]) << 8) | b[10];
    } else {
        dev.productCode = (ZtUINT32(b[9]) << 24) | (ZtUINT32(b[8]) << 16) | b[10];
    }
    dev.rawVersion = (ZtUINT32(b[13]) << 16) | (ZtUINT32(b[14]) << 8) | b[15];
    if (b[13] >= 0x30 && b[14] >= 0x30 && b[15] >= 0x30) {
        // ASCII digits, b12 the letter as it is.
        dev.version.Set(b[13] - 0x30, b[14] - 0x30, b[15] - 0x30, 0, char(b[12]));
    } else {
        // Binary digits; b12 1..0x40 counts the letter from 'a'.
        const ZtUINT8 letter = (b[12] >= 1 && b[12] <= 0x40) ? ZtUINT8(b[12] + 0x60) : b[12];
        dev.version.Set(b[13], b[14], b[15], 0, char(letter));
    }
    dev.deviceId = b[2];

    const ZtUINT32 v = dev.version.GetValue();
    if (FamilyOf(dev.productCode) == 7) {
        dev.flag = b[11] == 0x40;
        // Two guitars share member 1 and tell themselves apart by firmware.
        if (dev.productCode == 0x70001 && v == 0x01120062) {  // 1.12b
            dev.productCode = 0x70002;
        } else if (dev.productCode == 0x70001 && v == 0x01140062) {  // 1.14b
            dev.productCode = 0x70006;
        }
    }
    switch (dev.productCode) {
    case 0x30002:
    case 0x30005:
    case 0x3000A:
        dev.flag = v > 0 && v <= 0x01000000;  // up to 1.00
        break;
    case 0x30006:
    case 0x30007:
    case 0x3000B:
        dev.flag = v > 0 && v <= 0x00290000;  // up to 0.29
        break;
    case 0x30003:
        dev.flag = v > 0 && v < 0x01000000;
        break;
    default:
        break;
    }
    *out = dev;
    return true;
}

bool ZtMIDIDeviceIO::ParseIdentityReply(const ZtUINT8* header, ZtUINT32 headerBytes, ZtUINT32 length)
{
    _ZtMIDI_DEVICE dev;
    if (!ParseIdentityReplyBytes(header, headerBytes, length, &dev)) {
        return false;
    }
    bool wake = false;
    {
        ZtCriticalSectionLock hold(fDetectLock);
        try {
            fReplies.Append(dev);  // also when an equal record is there
        } catch (int) {
            return false;  // no memory on the delivery thread: the reply is lost
        }
        // On the maker's own port the first reply is the device; elsewhere
        // only a reply that a query waits for ends the wait early.
        wake = (fOutFlags & kZtMIDIPortMaker) != 0 || fWantedCodes.Find(dev.productCode) >= 0;
    }
    if (wake) {
        fDetectEvent.Set();
    }
    NotifyAppClients(kNotifyIdentityReply, kMakerManufacturer, dev.productCode, dev.version.GetValue(), 0.0f, 0.0f,
                     0.0f, 0, 0, 0, 0, 1);
    return true;
}

ZtResult ZtMIDIDeviceIO::DetectDevices(ZtUINT32 timeoutMs, ZtUINT32, bool)
{
    ResetDetected();
    ZtUINT32 outFlags = 0;
    {
        ZtCriticalSectionLock port(fPortLock);
        if (!fOutDevice || !fOutDevice->IsOpen()) {
            return kZtErrMIDINotOpen;
        }
        outFlags = fOutFlags;
    }
    {
        ZtCriticalSectionLock hold(fDetectLock);
        fReplies.Clear();
        fWantedCodes.Clear();
    }
    NotifyAppClients(kNotifyDetectStarted, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0, 0);

    fDetectEvent.Reset();
    if (IsDetectionAbandoned()) {
        return kZtErrMIDISendTimeout;  // nothing sent, nothing detected
    }
    const ZtResult result = SendSysex(kIdentityRequest, sizeof(kIdentityRequest), kSendTimeoutMs);
    if (ZtFailed(result)) {
        return result;
    }
    // Waited out whether or not a reply sets the event: on another port
    // every device answering within the time counts. AbandonDetection ends
    // the wait early.
    fDetectEvent.Wait(timeoutMs);
    {
        ZtCriticalSectionLock hold(fDetectLock);
        fDetected = fReplies;
    }

    if ((outFlags & kZtMIDIPortMaker) == 0 && !IsDetectionAbandoned()) {
        bool unit = false;
        bool guitar = false;
        ZtUINT32 unitVersion = kNoVersion;
        {
            ZtCriticalSectionLock hold(fDetectLock);
            for (ZtUINT32 i = 0; i < fDetected.GetCount(); ++i) {
                _ZtMIDI_DEVICE& d = fDetected[i];
                // A unit that reports no version is the older member 3.
                if (d.productCode == 0x30000 && d.version.GetValue() == 0) {
                    d.productCode = 0x30003;
                }
                if (IsPairingUnit(d.productCode)) {
                    unit = true;
                    unitVersion = d.version.GetValue();  // the last one wins
                } else if (FamilyOf(d.productCode) == 7) {
                    guitar = true;
                }
            }
            fFamily3Version = unitVersion;
        }
        ZtArray<unsigned int> codes(8, 8);
        _ZtMIDI_DEVICE found;
        if (unit && !guitar) {
            if (unitVersion != kNoVersion && unitVersion > kPairingMinUnitVersion) {
                // The unit answered itself: switch it to pass the guitar on,
                // ask for the guitar, and switch it back.
                SendModePair(true);
                FillCodes(codes, kFamily7Guitars);
                if (!ZtFailed(QueryDevices(codes, found, kPairQueryMs))) {
                    ZtCriticalSectionLock hold(fDetectLock);
                    fDetected.Append(found);
                }
                SendModePair(false);
            }
        } else if (guitar && !unit) {
            // The guitar answered through the unit: switch the unit to
            // answer itself, and back when it did.
            SendModePair(false);
            FillCodes(codes, kFamily3Units);
            if (!ZtFailed(QueryDevices(codes, found, kPairQueryMs))) {
                {
                    ZtCriticalSectionLock hold(fDetectLock);
                    fDetected.Append(found);
                }
                SendModePair(true);
            }
        }
    }

    ZtCriticalSectionLock hold(fDetectLock);
    return fDetected.GetCount() == 0 ? kZtErrMIDISendTimeout : result;
}

ZtResult ZtMIDIDeviceIO::QueryDevices(const ZtArray<unsigned int>& codes, _ZtMIDI_DEVICE& found, ZtUINT32 timeoutMs)
{
    if (codes.GetCount() == 0) {
        return kZtErrBadArgument;
    }
    {
        ZtCriticalSectionLock hold(fDetectLock);
        fReplies.Clear();
        fWantedCodes = codes;  // kept after the call
    }
    fDetectEvent.Reset();
    if (IsDetectionAbandoned()) {
        return kZtErrMIDISendTimeout;
    }
    const ZtResult sent = SendSysex(kIdentityRequest, sizeof(kIdentityRequest), kSendTimeoutMs);
    if (ZtFailed(sent)) {
        return sent;
    }
    if (!fDetectEvent.Wait(timeoutMs)) {
        return kZtErrMIDISendTimeout;
    }
    ZtCriticalSectionLock hold(fDetectLock);
    for (ZtUINT32 c = 0; c < codes.GetCount(); ++c) {
        for (ZtUINT32 r = 0; r < fReplies.GetCount(); ++r) {
            if (fReplies[r].productCode == codes[c]) {
                found = fReplies[r];
                return kZtOK;
            }
        }
    }
    return kZtErrMIDINoDevice;
}

ZtResult ZtMIDIDeviceIO::IdentifyCurrentDevice(ZtUINT32 timeoutMs)
{
    const _ZtMIDI_DEVICE current = GetCurrentDevice();
    if (current.manufacturer != kMakerManufacturer || current.productCode == 0xFFFFFFFFu) {
        return kZtErrBadArgument;
    }
    ZtArray<unsigned int> codes(8, 8);
    codes.Append(current.productCode);
    _ZtMIDI_DEVICE found;
    return QueryDevices(codes, found, timeoutMs);
}

void ZtMIDIDeviceIO::AbandonDetection()
{
    {
        ZtCriticalSectionLock hold(fDetectLock);
        fDetectAbandoned = true;
    }
    fDetectEvent.Set();
}

bool ZtMIDIDeviceIO::IsDetectionAbandoned()
{
    ZtCriticalSectionLock hold(fDetectLock);
    return fDetectAbandoned;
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

void ZtMIDIDeviceIO::SendStartupMessages()
{
    const _ZtMIDI_DEVICE current = GetCurrentDevice();
    ZtUINT32 unitVersion;
    {
        ZtCriticalSectionLock hold(fDetectLock);
        unitVersion = fFamily3Version;
    }
    if (IsPairingUnit(current.productCode)) {
        SendSysex(kFamily3Startup, sizeof(kFamily3Startup), kSendTimeoutMs);
    } else if (FamilyOf(current.productCode) == 7 && unitVersion != kNoVersion &&
               unitVersion > kPairingMinUnitVersion) {
        // A guitar found through a unit: put the unit back to passing it on.
        SendModePair(true);
    }
}
