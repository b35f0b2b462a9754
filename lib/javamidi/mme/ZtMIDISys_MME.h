// ZtMIDISys_MME: the bridge's port factory on the Windows multimedia (winmm)
// MIDI API (user mode, both builds). Lists the MME port names and makes
// ZtMIDIDevOutMME / ZtMIDIDevInMME objects for a port chosen by name; also
// the test that tells the maker's ports by their names.
//
// Port names are the capabilities' 32-byte name fields, cleaned on Windows
// Vista and later (CleanMIDIPortName) and turned from the ANSI code page
// into UTF-8, so every name is valid UTF-8 (and valid modified UTF-8 for
// Java) whatever bytes the driver reports.
//
// Threads: no state; any thread. Every call asks winmm afresh, so ports that
// come and go are seen at the next call.
#ifndef ZTMIDISYS_MME_H
#define ZTMIDISYS_MME_H

#include "IZtMIDIDev.h"

class ZtMIDISys_MME : public IZtMIDISys {
public:
    ZtMIDISys_MME() {}
    ~ZtMIDISys_MME() override {}

    void GetOutNames(ZtArray<ZtStringEx>& names) override;
    // A new, closed port for the first device (lowest number) whose name
    // equals name without regard to case; null when none does or no memory.
    // Caller deletes (CloseOutDevice).
    IZtMIDIDevOut* OpenOutDevice(const ZtStringEx& name) override;
    void CloseInDevice(IZtMIDIDevIn*& port) override;    // null: nothing
    void CloseOutDevice(IZtMIDIDevOut*& port) override;  // null: nothing
    void GetInNames(ZtArray<ZtStringEx>& names) override;
    IZtMIDIDevIn* OpenInDevice(const ZtStringEx& name) override;

    // True when name is, whole and case-sensitively, the MIDI port name
    // that the maker's driver gives one of its products.
    static bool IsZtPortName(const ZtStringEx& name);

    // The port name of a capabilities name field (MAXPNAMELEN bytes, not
    // necessarily terminated): cleaned on Vista and later, then converted
    // from the ANSI code page to UTF-8. capsName is cleaned in place.
    static ZtStringEx PortNameFromCaps(char* capsName);

    // The port flags that a name leaves: usable clears kZtMIDIPortUsable for
    // the virtual cable drivers ("Yoke", "Maple Midi"); kZtMIDIPortMaker is
    // added for a maker port.
    static ZtUINT32 FlagsForName(const ZtStringEx& name, bool usable);

private:
    ZtMIDISys_MME(const ZtMIDISys_MME&) = delete;
    ZtMIDISys_MME& operator=(const ZtMIDISys_MME&) = delete;
};

// The library's one MME system (a global object that lives from load to
// unload). Never null.
IZtMIDISys* GetMIDISys();
// Nulls the caller's pointer; the global object stays.
void ReleaseMIDISys(IZtMIDISys*& sys);

#endif  // ZTMIDISYS_MME_H
