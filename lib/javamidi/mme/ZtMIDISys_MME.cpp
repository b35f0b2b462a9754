// ZtMIDISys_MME: port listing and opening by name on winmm (user mode).
#include "mme/ZtMIDISys_MME.h"

#include <windows.h>
#include <mmsystem.h>
#include <string.h>

#include <new>

#include "mme/ZtMIDIDevInMME.h"
#include "mme/ZtMIDIDevOutMME.h"
#include "ztmodels.h"
#include "ztsystemutils.h"

namespace {

// The one MME system; it has no state, so the order of global construction
// does not matter to it.
ZtMIDISys_MME gMIDISys;

// The maker's products whose port names IsZtPortName knows, in the order
// they are tried.
const ZtUINT16 kMakerPortPids[] = {
    0x4750, 0x4141, 0x4142, 0x5044, 0x5050, 0x4650, 0x4250, 0x4252, 0x4642, 0x4143,
    0x4144, 0x4145, 0x4146, 0x4147, 0x4148, 0x4149, 0x414A, 0x414C, 0x414B,
};

// Port name of output device i; a device whose capabilities cannot be read
// gives an empty name (the record stays zeroed).
ZtStringEx OutName(UINT i)
{
    MIDIOUTCAPSA caps;
    memset(&caps, 0, sizeof(caps));
    midiOutGetDevCapsA(i, &caps, sizeof(caps));
    return ZtMIDISys_MME::PortNameFromCaps(caps.szPname);
}

ZtStringEx InName(UINT i)
{
    MIDIINCAPSA caps;
    memset(&caps, 0, sizeof(caps));
    midiInGetDevCapsA(i, &caps, sizeof(caps));
    return ZtMIDISys_MME::PortNameFromCaps(caps.szPname);
}

// Device number of the first device whose name matches, or -1. The count is
// read again before every device: ports may vanish during the walk.
template <class CountFn, class NameFn>
int FindDevice(const ZtStringEx& name, CountFn count, NameFn nameOf)
{
    for (UINT i = 0; i < count(); ++i) {
        if (nameOf(i).CompareNoCase(name) == 0) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace

ZtStringEx ZtMIDISys_MME::PortNameFromCaps(char* capsName)
{
    if (!capsName) {
        return ZtStringEx("");
    }
    // A driver may fill all 32 bytes; the name ends there.
    capsName[MAXPNAMELEN - 1] = 0;
    if (GetOSVersion() >= kZtOSVista) {
        CleanMIDIPortName(capsName);
    }
    // The A capabilities carry the ANSI code page's bytes; as UTF-8 they
    // compare, search and reach Java intact.
    return ZtStringEx::FromCodePage(capsName, CP_ACP);
}

ZtUINT32 ZtMIDISys_MME::FlagsForName(const ZtStringEx& name, bool usable)
{
    ZtUINT32 flags = usable ? ZtUINT32(kZtMIDIPortUsable) : 0u;
    // Virtual cable drivers are not hardware ports.
    if (name.Find("Yoke") >= 0 || name.Find("Maple Midi") >= 0) {
        flags &= ~ZtUINT32(kZtMIDIPortUsable);
    }
    if (IsZtPortName(name)) {
        flags |= kZtMIDIPortMaker;
    }
    return flags;
}

bool ZtMIDISys_MME::IsZtPortName(const ZtStringEx& name)
{
    for (ZtUINT16 pid : kMakerPortPids) {
        if (GetMIDIPortNameForPID(pid, 0).Compare(name) == 0) {
            return true;
        }
    }
    return false;
}

void ZtMIDISys_MME::GetOutNames(ZtArray<ZtStringEx>& names)
{
    names.Clear();
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        names.Append(OutName(i));
    }
}

void ZtMIDISys_MME::GetInNames(ZtArray<ZtStringEx>& names)
{
    names.Clear();
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        names.Append(InName(i));
    }
}

IZtMIDIDevOut* ZtMIDISys_MME::OpenOutDevice(const ZtStringEx& name)
{
    const int device = FindDevice(
        name, [] { return midiOutGetNumDevs(); }, OutName);
    if (device < 0) {
        return nullptr;
    }
    return new (std::nothrow) ZtMIDIDevOutMME(ZtUINT32(device));
}

IZtMIDIDevIn* ZtMIDISys_MME::OpenInDevice(const ZtStringEx& name)
{
    const int device = FindDevice(
        name, [] { return midiInGetNumDevs(); }, InName);
    if (device < 0) {
        return nullptr;
    }
    return new (std::nothrow) ZtMIDIDevInMME(ZtUINT32(device));
}

void ZtMIDISys_MME::CloseInDevice(IZtMIDIDevIn*& port)
{
    delete port;  // the destructor closes the port
    port = nullptr;
}

void ZtMIDISys_MME::CloseOutDevice(IZtMIDIDevOut*& port)
{
    delete port;
    port = nullptr;
}

IZtMIDISys* GetMIDISys()
{
    return &gMIDISys;
}

void ReleaseMIDISys(IZtMIDISys*& sys)
{
    sys = nullptr;
}
