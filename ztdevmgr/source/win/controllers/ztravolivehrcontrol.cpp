// ZtRavoLiveHrControl: direct MIDI to a guitar behind an amp modeller
// (user mode, both builds).

#include "ztravolivehrcontrol.h"

ZtRavoLiveHrControl::ZtRavoLiveHrControl(ZtDirectMidiService* midiService)
{
    fServices[kZtServiceDirectMidi] = midiService;
}

ZtRavoLiveHrControl::~ZtRavoLiveHrControl()
{
    delete fServices[kZtServiceDirectMidi];
    fServices[kZtServiceDirectMidi] = nullptr;
}

bool ZtRavoLiveHrControl::IsServiceSupported(uint32_t serviceId)
{
    return serviceId == kZtServiceDirectMidi;
}

uint32_t ZtRavoLiveHrControl::GetSerialNumberText(char* text)
{
    if (text)
        text[0] = 0;
    return kZtDMErrNotImplemented;
}
