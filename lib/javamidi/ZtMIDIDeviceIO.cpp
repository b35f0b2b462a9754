// ZtMIDIDeviceIO: ports, the sysex ring, client dispatch and sending (user
// mode). Detection is in ZtMIDIDeviceIODetect.cpp.
#include "ZtMIDIDeviceIO.h"

#include <stdlib.h>

#include <new>

#include "mme/ZtMIDISys_MME.h"
#include "ztfile.h"
#include "ztthread.h"
#include "zttrace.h"

namespace {

// Wait between attempts while the output reports kZtMIDIBusy; SendSysex subtracts it from the
// remaining time after each sleep.
const ZtUINT32 kRetryMs = 10;
// ParseSysex copies at most this many bytes of a message out of the ring. Clients reach the rest
// through the start and length they are given.
const ZtUINT32 kHeaderBytes = 20;  // bytes of a span that ParseSysex examines

}  // namespace

// ringBytes sizes the sysex ring. Below 2, or when calloc fails, fRing stays null with fRingSize
// 0, and OnSysexRx then reports an overflow for any sysex data it is given.
ZtMIDIDeviceIO::ZtMIDIDeviceIO(ZtUINT32 ringBytes)
    : fLogFile(nullptr),
      fOutDevice(nullptr),
      fInDevice(nullptr),
      fOwnsOut(false),
      fOwnsIn(false),
      fOutFlags(0),
      fCurrentIndex(0),
      fDetected(8, 8),
      fReplies(8, 8),
      fWantedCodes(8, 8),
      fFamily3Version(0xFFFFFFFFu),
      fDetectAbandoned(false),
      fSysexClients(8, 8),
      fEventClients(8, 8),
      fAppClients(8, 8),
      fRing(nullptr),
      fRingSize(0),
      fRingWrite(0),
      fMsgStart(0),
      fInMessage(false)
{
    // fDefaultDevice is what GetDetectedDevice and GetCurrentDevice return for an index past the
    // detected list. Its product code is the same all-ones value that ResetDetected gives
    // fFamily3Version.
    fDefaultDevice.productCode = 0xFFFFFFFFu;
    ResetDetected();
    // A ring needs two bytes to hold a message apart from its own end.
    if (ringBytes >= 2) {
        fRing = static_cast<ZtUINT8*>(calloc(ringBytes, 1));
        fRingSize = fRing ? ringBytes : 0;
    }
    fDetectEvent.Create(false, 0, false);
}

ZtMIDIDeviceIO::~ZtMIDIDeviceIO()
{
    // Closing the ports stops input before the ring it writes into is freed.
    CloseDevices();
    CloseSysexLog();
    free(fRing);
}

// --- Ports ---------------------------------------------------------------

void ZtMIDIDeviceIO::SetOutFlags(ZtUINT32 flags)
{
    // fOutFlags is guarded by fDetectLock, not fPortLock, so it can be read under the detection
    // lock alone.
    ZtCriticalSectionLock hold(fDetectLock);
    fOutFlags = flags;
}

// Closes the output and hands it back to the MIDI system only when this object opened it
// (OpenDevices). A port given through SetDevices is only closed and stays the caller's.
void ZtMIDIDeviceIO::ReleaseOut()
{
    if (!fOutDevice) {
        return;
    }
    fOutDevice->MIDICloseOutputDevice();
    if (fOwnsOut) {
        IZtMIDISys* sys = GetMIDISys();
        sys->CloseOutDevice(fOutDevice);
        ReleaseMIDISys(sys);
    }
    fOutDevice = nullptr;
    fOwnsOut = false;
    SetOutFlags(0);
}

// Input is stopped before the port is closed; an owned port is then returned to the MIDI system.
void ZtMIDIDeviceIO::ReleaseIn()
{
    if (!fInDevice) {
        return;
    }
    fInDevice->MIDIStopInput();
    fInDevice->MIDICloseInputDevice();
    if (fOwnsIn) {
        IZtMIDISys* sys = GetMIDISys();
        sys->CloseInDevice(fInDevice);
        ReleaseMIDISys(sys);
    }
    fInDevice = nullptr;
    fOwnsIn = false;
}

// Every caller holds fPortLock. The old ports are released before the new ones are stored, and an
// ownership flag is never set for a null port.
void ZtMIDIDeviceIO::ReplacePorts(IZtMIDIDevOut* out, bool ownsOut, IZtMIDIDevIn* in, bool ownsIn)
{
    ReleaseOut();
    ReleaseIn();
    fOutDevice = out;
    fOwnsOut = out && ownsOut;
    SetOutFlags(out ? out->GetFlags() : 0);
    fInDevice = in;
    fOwnsIn = in && ownsIn;
    {
        // The old input is closed: an unfinished message from it is dropped.
        ZtCriticalSectionLock ring(fRingLock);
        fInMessage = false;
    }
}

// Always returns kZtOK. A port that is not there is only visible through GetOutDevice, GetInDevice
// or the result of Start. The ports are only opened here, not started. The detected list is
// cleared because the devices behind the new ports may differ.
ZtResult ZtMIDIDeviceIO::OpenDevices(const ZtStringEx& outName, const ZtStringEx& inName)
{
    ZtCriticalSectionLock hold(fPortLock);
    IZtMIDISys* sys = GetMIDISys();
    // An empty name asks for no port (it would otherwise match a device
    // whose capabilities could not be read).
    IZtMIDIDevOut* out = outName.IsEmpty() ? nullptr : sys->OpenOutDevice(outName);
    IZtMIDIDevIn* in = inName.IsEmpty() ? nullptr : sys->OpenInDevice(inName);
    ReleaseMIDISys(sys);
    ReplacePorts(out, true, in, true);
    ResetDetected();
    return kZtOK;
}

ZtResult ZtMIDIDeviceIO::SetDevices(IZtMIDIDevOut* out, IZtMIDIDevIn* in)
{
    ZtCriticalSectionLock hold(fPortLock);
    ReplacePorts(out, false, in, false);
    ResetDetected();
    return kZtOK;
}

ZtResult ZtMIDIDeviceIO::CloseDevices()
{
    ZtCriticalSectionLock hold(fPortLock);
    ReplacePorts(nullptr, false, nullptr, false);
    ResetDetected();
    return kZtOK;
}

IZtMIDIDevIn* ZtMIDIDeviceIO::GetInDevice()
{
    ZtCriticalSectionLock hold(fPortLock);
    return fInDevice;
}

IZtMIDIDevOut* ZtMIDIDeviceIO::GetOutDevice()
{
    ZtCriticalSectionLock hold(fPortLock);
    return fOutDevice;
}

// Stop runs first, under the same fPortLock (the lock is re-entrant), so a second Start reopens
// cleanly. An output failure wins over the input's result. Example: output opens and there is no
// input port, so the call returns kZtErrMIDINoDevice even though sending works. Start-up messages
// go out only when the output opened.
ZtResult ZtMIDIDeviceIO::Start()
{
    ZtCriticalSectionLock hold(fPortLock);
    Stop();
    const ZtResult outResult = fOutDevice ? fOutDevice->MIDIOpenOutputDevice() : kZtErrMIDINoDevice;
#ifdef _DEBUG
    if (ZtFailed(outResult)) {
        Trace(kZtTraceError, "MIDI Out Open failed: %d\n", int(outResult));
    }
#endif
    ZtResult inResult = kZtErrMIDINoDevice;
    if (fInDevice) {
        inResult = fInDevice->MIDIOpenInputDevice(this);
        if (!ZtFailed(inResult)) {
            inResult = fInDevice->MIDIStartInput();
        }
    }
#ifdef _DEBUG
    if (ZtFailed(inResult)) {
        Trace(kZtTraceError, "MIDI In Open failed: %d\n", int(inResult));
    }
#endif
    if (!ZtFailed(outResult)) {
        SendStartupMessages();
    }
    return ZtFailed(outResult) ? outResult : inResult;
}

// Closes the ports but keeps them, so a later Start can reopen the same ports.
ZtResult ZtMIDIDeviceIO::Stop()
{
    ZtCriticalSectionLock hold(fPortLock);
    if (fOutDevice) {
        fOutDevice->MIDICloseOutputDevice();
    }
    if (fInDevice) {
        fInDevice->MIDIStopInput();
        fInDevice->MIDICloseInputDevice();
    }
    return kZtOK;
}

// --- Receiving -----------------------------------------------------------

ZtResult ZtMIDIDeviceIO::OnSysexRx(IZtMIDIDevIn* port, const ZtUINT8* data, ZtUINT32 length)
{
    if (!data || length == 0) {
        return kZtOK;
    }
#ifdef _DEBUG
    TraceHexDump("MIDIDevIO Syx Rx:", data, length);
#endif
    // Each pass stores bytes until one complete message ends, a real-time byte appears, or data
    // runs out, then dispatches outside the ring lock. fInMessage and fMsgStart persist across
    // calls, so a message may arrive in pieces. Example: F0 43 F8 10 F7 gives two passes. The
    // first stores F0 43 and sends F8 to the event clients. The second stores 10 F7 and parses the
    // span F0 43 10 F7.
    ZtUINT32 i = 0;
    while (i < length) {
        // Store up to the next message end or real-time byte under the ring
        // lock; parse and dispatch without it.
        bool cut = false;
        bool overflow = false;
        int realTime = -1;
        ZtUINT32 spanStart = 0;
        ZtUINT32 spanLength = 0;
        {
            ZtCriticalSectionLock ring(fRingLock);
            // With no ring, any sysex data counts as an overflow.
            if (!fRing) {
                overflow = true;
            }
            for (; i < length && !overflow; ++i) {
                const ZtUINT8 b = data[i];
                if (b >= 0xF8) {
                    // Real time may sit inside sysex data; it is a message of
                    // its own, not part of the sysex.
                    realTime = b;
                    ++i;
                    break;
                }
                if (b == 0xF0) {
                    // A new message: an unfinished one before it is dropped.
                    fMsgStart = fRingWrite;
                    fInMessage = true;
                } else if (!fInMessage) {
                    continue;  // outside any message
                } else if (b > 0xF0 && b != 0xF7) {
                    fInMessage = false;  // a status byte cuts the message short
                    continue;
                }
                const ZtUINT32 at = fRingWrite;
                fRing[at] = b;
                fRingWrite = RingNext(at);
                // The write position caught up with the current message's start. The rest of this
                // call's data is dropped, and app clients receive kNotifyRingOverflow.
                if (fRingWrite == fMsgStart) {
                    // Full: the message is lost; later bytes overwrite the ring
                    // from its start.
                    fInMessage = false;
                    overflow = true;
                    break;
                }
                // A complete message: its span is recorded and fMsgStart moves past it. Earlier
                // messages stay readable in the ring until they are overwritten.
                if (b == 0xF7) {
                    spanStart = fMsgStart;
                    spanLength = SpanLength(fMsgStart, at);
                    fMsgStart = fRingWrite;
                    fInMessage = false;
                    cut = true;
                    ++i;
                    break;
                }
            }
        }
        if (overflow) {
            // An overflow notice carries only its kind; every other argument is zero.
            NotifyAppClients(kNotifyRingOverflow, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0, 0);
            return kZtErrMIDIRingOverflow;
        }
        if (realTime >= 0) {
            const ZtUINT8 bytes[3] = {ZtUINT8(realTime), 0, 0};
            OnEventRx(port, bytes);
        }
        if (cut) {
            ParseSysex(spanStart, spanLength);
        }
    }
    return kZtOK;
}

ZtResult ZtMIDIDeviceIO::OnEventRx(IZtMIDIDevIn*, const ZtUINT8* bytes)
{
    if (!bytes) {
        return kZtOK;
    }
    // Real-time bytes forwarded by OnSysexRx arrive here with two zero data bytes.
    const ZtUINT8 message[3] = {bytes[0], bytes[1], bytes[2]};
    // Only status bytes that start a short message; F0 and F7 belong to
    // sysex and never reach the event clients.
    if (message[0] < 0x80 || message[0] == 0xF0 || message[0] == 0xF7) {
        return kZtOK;
    }
#ifdef _DEBUG
    Trace(kZtTraceNote, "MIDIDevIO Event Rx: %02X %02X %02X\n", message[0], message[1], message[2]);
#endif
    ZtCriticalSectionLock hold(fClientLock);
    // Index loop with the count read each time: a client may remove itself.
    for (ZtUINT32 c = 0; c < fEventClients.GetCount(); ++c) {
        const _ZtMIDIEventCBClient client = fEventClients[c];
        client.fn(client.context, message);
    }
    return kZtOK;
}

// Copies from start, wrapping round the ring. It stops after an F7 (included), before a later F0
// (excluded), at the write position, or after max bytes (capped at the ring size). It returns the
// count. Example: ring holding F0 01 02 F7 from start gives 4. A start at or past the ring size
// gives 0.
ZtUINT32 ZtMIDIDeviceIO::ReadSysex(ZtUINT32 start, ZtUINT8* dst, ZtUINT32 max)
{
    if (!dst || max == 0) {
        return 0;
    }
    ZtCriticalSectionLock ring(fRingLock);
    if (start >= fRingSize) {
        return 0;
    }
    const ZtUINT32 limit = (max < fRingSize) ? max : fRingSize;
    ZtUINT32 index = start;
    ZtUINT32 count = 0;
    while (index != fRingWrite && count < limit) {
        const ZtUINT8 b = fRing[index];
        if (b == 0xF7) {
            dst[count] = b;
            return count + 1;
        }
        if (b == 0xF0 && count > 0) {
            return count;  // the next message begins
        }
        dst[count++] = b;
        index = RingNext(index);
    }
    return count;
}

// Turns header bytes 4 to 6 into the (code, sub) pair that client filters compare. Examples: k 7,
// b5 0x12, b6 0x34 gives code 0x70012, sub 0x34. k 2, b5 0x10, b6 0x05 gives code 0x20005, sub
// 0x10. k 1 gives code 0x100 whatever b6 is.
void ZtMIDIDeviceIO::MakerCodeAndSub(ZtUINT8 k, ZtUINT8 b5, ZtUINT8 b6, ZtUINT32* code, ZtUINT32* sub)
{
    switch (k) {
    case 1:
        *code = 0x100;
        *sub = b5;
        break;
    case 3:
        // These sub ids are family-wide messages; the others name a member.
        if (b5 == 0x56 || b5 == 0x57 || b5 == 0x50 || b5 == 0x22 || b5 == 0x0F) {
            *code = 0x30000 | 0x7F;
        } else {
            *code = 0x30000 | b6;
        }
        *sub = b5;
        break;
    case 7:
        *code = 0x70000 | b5;
        *sub = b6;
        break;
    default:
        *code = (ZtUINT32(k) << 16) | b6;
        *sub = b5;
        break;
    }
}

// Messages of five bytes or fewer are ignored. A message with the fixed three-byte prefix at bytes
// 1 to 3 goes to the sysex clients; any other goes to identity-reply parsing with the bytes
// copied.
bool ZtMIDIDeviceIO::ParseSysex(ZtUINT32 start, ZtUINT32 length)
{
    if (length <= 5) {
        return false;
    }
    ZtUINT8 header[kHeaderBytes] = {0};
    const ZtUINT32 got = ReadSysex(start, header, length < kHeaderBytes ? length : kHeaderBytes);
    if (got == 0) {
        return false;
    }
    if (header[1] == 0x00 && header[2] == 0x01 && header[3] == 0x0C) {
        ZtUINT32 code = 0;
        ZtUINT32 sub = 0;
        MakerCodeAndSub(header[4], header[5], header[6], &code, &sub);
        return DispatchSysex(code, sub, start, length);
    }
    return ParseIdentityReply(header, got, length);
}

// A code filter whose low 15 bits are 0x7F matches every code of the same family (bits 16 to 30).
// Example: filter 0x3007F matches code 0x30005, since both have family 3. The sub filter must
// equal sub exactly unless it is kAny.
bool ZtMIDIDeviceIO::FiltersMatch(ZtUINT32 codeFilter, ZtUINT32 subFilter, ZtUINT32 code, ZtUINT32 sub)
{
    const bool familyWide = (codeFilter & 0x7FFF) == 0x7F && ((codeFilter >> 16) & 0x7FFF) == ((code >> 16) & 0x7FFF);
    const bool codeMatches = codeFilter == kAny || codeFilter == code || familyWide;
    const bool subMatches = subFilter == kAny || subFilter == sub;
    return codeMatches && subMatches;
}

// Every matching client is called, even after one has taken the message. The result is true when
// any of them returned true. Clients read the bytes through ReadSysex with start and length.
bool ZtMIDIDeviceIO::DispatchSysex(ZtUINT32 code, ZtUINT32 sub, ZtUINT32 start, ZtUINT32 length)
{
    bool taken = false;
    ZtCriticalSectionLock hold(fClientLock);
    for (ZtUINT32 c = 0; c < fSysexClients.GetCount(); ++c) {
        const _ZtMIDISyxExCBClient client = fSysexClients[c];
        if (FiltersMatch(client.codeFilter, client.subFilter, code, sub) &&
            client.fn(this, client.context, client.codeFilter, client.subFilter, start, length)) {
            taken = true;
        }
    }
    return taken;
}

// --- Sending -------------------------------------------------------------

ZtResult ZtMIDIDeviceIO::SendSysex(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 timeoutMs)
{
    // fPortLock stays held through the retries, so port changes and other sends wait. The log gets
    // the data before sending, whatever the send's result.
    ZtCriticalSectionLock hold(fPortLock);
    if (!fOutDevice || !fOutDevice->IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    if (fLogFile && data) {
        fLogFile->Write(data, length);
    }
#ifdef _DEBUG
    TraceHexDump("MIDIDevIO Syx Tx:", data, length);
#endif
    // Larger time-outs are capped to fit the signed counter. Example: 25 ms allows three attempts
    // (25, 15, 5 remaining) before -5 ends with kZtErrMIDISendTimeout.
    ZtINT32 remaining = (timeoutMs > 0x7FFFFFFFu) ? 0x7FFFFFFF : ZtINT32(timeoutMs);
    for (;;) {
        const ZtResult r = fOutDevice->SendLongMsg(data, length);
        if (r != kZtMIDIBusy) {
            return r;
        }
        if (remaining <= 0) {
            return kZtErrMIDISendTimeout;  // a time-out of 0 makes one attempt
        }
        ZtSleep(kRetryMs);
        remaining -= ZtINT32(kRetryMs);
        if (remaining <= 0) {
            return kZtErrMIDISendTimeout;
        }
    }
}

ZtResult ZtMIDIDeviceIO::SendEvent(const ZtUINT8 bytes[3])
{
    ZtCriticalSectionLock hold(fPortLock);
    if (!fOutDevice || !fOutDevice->IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    if (!bytes) {
        return kZtErrMIDIInvalidParam;
    }
#ifdef _DEBUG
    Trace(kZtTraceNote, "MIDIDevIO Event Tx: %02X %02X %02X\n", bytes[0], bytes[1], bytes[2]);
#endif
    // Exactly three bytes are handed on; the port decides how many of them the status byte uses.
    return fOutDevice->SendShortMsg(bytes);
}

// --- Detected devices ----------------------------------------------------

ZtUINT32 ZtMIDIDeviceIO::GetDetectedCount()
{
    ZtCriticalSectionLock hold(fDetectLock);
    return fDetected.GetCount();
}

_ZtMIDI_DEVICE ZtMIDIDeviceIO::GetDetectedDevice(ZtUINT32 index)
{
    ZtCriticalSectionLock hold(fDetectLock);
    // Returns a copy, so the caller never holds a reference into fDetected after the lock is
    // released.
    return (index < fDetected.GetCount()) ? fDetected[index] : fDefaultDevice;
}

_ZtMIDI_DEVICE ZtMIDIDeviceIO::GetCurrentDevice()
{
    ZtCriticalSectionLock hold(fDetectLock);
    return (fCurrentIndex < fDetected.GetCount()) ? fDetected[fCurrentIndex] : fDefaultDevice;
}

void ZtMIDIDeviceIO::SetCurrentDevice(ZtUINT32 index)
{
    ZtCriticalSectionLock hold(fDetectLock);
    // The index is not checked; an index past the list makes GetCurrentDevice return
    // fDefaultDevice.
    fCurrentIndex = index;
}

void ZtMIDIDeviceIO::ResetDetected()
{
    ZtCriticalSectionLock hold(fDetectLock);
    // Runs after every port change, so detection results never outlive the ports they came from.
    fCurrentIndex = 0;
    fDetected.Clear();
    fFamily3Version = 0xFFFFFFFFu;
}

// --- Clients -------------------------------------------------------------

ZtResult ZtMIDIDeviceIO::NotifyAppClients(ZtUINT32 kind, ZtUINT32 value1, ZtUINT32 value2, ZtUINT32 value3, float f1,
                                          float f2, float f3, ZtUINT32 value4, ZtUINT32 value5, ZtUINT32 value6,
                                          ZtUINT32 value7, ZtUINT8 flag)
{
    // Clients run under fClientLock, which the receive path also takes for sysex and event
    // clients.
    ZtCriticalSectionLock hold(fClientLock);
    for (ZtUINT32 c = 0; c < fAppClients.GetCount(); ++c) {
        const _ZtMIDIAppCBClient client = fAppClients[c];
        client.fn(client.context, kind, value1, value2, value3, f1, f2, f3, value4, value5, value6, value7, flag);
    }
    return kZtOK;
}

void ZtMIDIDeviceIO::AddSysexClient(ZtUINT32 codeFilter, ZtUINT32 subFilter, ZtMIDISysexClientFn fn, void* context)
{
    if (!fn) {
        return;
    }
    // Duplicates are kept; each appended record is called on its own.
    const _ZtMIDISyxExCBClient client = {codeFilter, subFilter, fn, context};
    ZtCriticalSectionLock hold(fClientLock);
    fSysexClients.Append(client);
}

void ZtMIDIDeviceIO::RemoveSysexClient(ZtMIDISysexClientFn fn, ZtUINT32 codeFilter, ZtUINT32 subFilter)
{
    ZtCriticalSectionLock hold(fClientLock);
    for (ZtUINT32 c = 0; c < fSysexClients.GetCount();) {
        const _ZtMIDISyxExCBClient& client = fSysexClients[c];
        // codeFilter kAny removes every record of fn; otherwise only records with both filters
        // equal. Context is never compared.
        const bool match = client.fn == fn &&
                           (codeFilter == kAny || (client.codeFilter == codeFilter && client.subFilter == subFilter));
        if (match) {
            fSysexClients.RemoveAt(c);  // the same index now holds the next record
        } else {
            ++c;
        }
    }
}

void ZtMIDIDeviceIO::AddEventClient(ZtMIDIEventClientFn fn, void* context)
{
    if (!fn) {
        return;
    }
    const _ZtMIDIEventCBClient client = {fn, context};
    ZtCriticalSectionLock hold(fClientLock);
    fEventClients.Append(client);
}

void ZtMIDIDeviceIO::RemoveEventClient(ZtMIDIEventClientFn fn)
{
    ZtCriticalSectionLock hold(fClientLock);
    for (ZtUINT32 c = 0; c < fEventClients.GetCount();) {
        // Every record with this fn goes, whatever its context.
        if (fEventClients[c].fn == fn) {
            fEventClients.RemoveAt(c);
        } else {
            ++c;
        }
    }
}

void ZtMIDIDeviceIO::AddAppClient(ZtMIDIAppClientFn fn, void* context)
{
    if (!fn) {
        return;
    }
    const _ZtMIDIAppCBClient client = {fn, context};
    ZtCriticalSectionLock hold(fClientLock);
    fAppClients.Append(client);
}

void ZtMIDIDeviceIO::RemoveAppClient(ZtMIDIAppClientFn fn)
{
    ZtCriticalSectionLock hold(fClientLock);
    for (ZtUINT32 c = 0; c < fAppClients.GetCount();) {
        if (fAppClients[c].fn == fn) {
            fAppClients.RemoveAt(c);
        } else {
            ++c;
        }
    }
}

// --- Sysex log -----------------------------------------------------------

void ZtMIDIDeviceIO::OpenSysexLog(const ZtStringEx& path)
{
    // The log pointer is guarded by fPortLock because SendSysex writes to it under that lock.
    ZtCriticalSectionLock hold(fPortLock);
    if (fLogFile) {
        fLogFile->Close();  // a second open only closes the first log
        return;
    }
    fLogFile = new (std::nothrow) ZtFile(path, 0, 0);
    if (fLogFile) {
        fLogFile->Open(false, 0, true, true);
    }
}

void ZtMIDIDeviceIO::CloseSysexLog()
{
    ZtCriticalSectionLock hold(fPortLock);
    if (fLogFile) {
        fLogFile->Close();
        // Deleted here, so a later OpenSysexLog creates a fresh log.
        delete fLogFile;
        fLogFile = nullptr;
    }
}
