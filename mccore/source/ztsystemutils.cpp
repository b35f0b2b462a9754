// System utilities of the core library (both builds): the portable part,
// the MME MIDI port-name clean-up. The Win32 queries are in
// win32/ztsystemutilswin.cpp.

#include "ztsystemutils.h"

#include <cstring>

void CleanMIDIPortName(char* name)
{
    if (!name) {
        return;
    }
    // Newer Windows versions wrap the device's own name: "MIDI (3- Device In)".
    if (char* open = strchr(name, '(')) {
        const char* inner = open + 1;
        const char* close = strchr(inner, ')');
        const size_t length = close ? size_t(close - inner) : strlen(inner);
        memmove(name, inner, length);
        name[length] = '\0';
    }
    // And number it: "2- Device MIDI".
    size_t digits = 0;
    while (name[digits] >= '0' && name[digits] <= '9') {
        ++digits;
    }
    if (digits > 0 && name[digits] == '-' && name[digits + 1] == ' ') {
        memmove(name, name + digits + 2, strlen(name + digits + 2) + 1);
    }
}
