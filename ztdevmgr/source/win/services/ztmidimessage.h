// ztmidimessage.h: ZtMIDIMessage, the record one MIDI message (or one
// segment of a long system-exclusive message) is framed into (user mode,
// both builds; no Windows calls). ZtMIDIStreamParser fills it; the
// direct-MIDI services hand its bytes to their callbacks.
//
// Threads: none of its own; owned and used by one thread at a time (the
// service's reader thread while input is open).
#ifndef ZTMIDIMESSAGE_H
#define ZTMIDIMESSAGE_H

#include <cstdint>

class ZtMIDIMessage {
public:
    static const uint32_t kCapacity = 256;

    ZtMIDIMessage() { Clear(); }
    // Copies length, flags and the data: only the used bytes of a short
    // message (below 5 bytes), else all of them.
    ZtMIDIMessage& operator=(const ZtMIDIMessage& other);
    ZtMIDIMessage(const ZtMIDIMessage& other)
    {
        Clear();
        *this = other;
    }

    // Length, spare word and flags := 0, and every data byte := 0.
    void Clear();
    // Length, spare word and flags := 0; the data bytes stay.
    void Reset();
    // Appends b when CanAppend(b); else sets the overflow flag. Whether b
    // went in.
    bool Append(uint8_t b);
    // false while overflow is set; 0xF7 fits while length < 256, any other
    // byte while length < 255 (the last place is kept for a closing 0xF7).
    bool CanAppend(uint8_t b) const;
    // Free places: 0 when full or overflowed.
    uint32_t Room() const;
    void MarkSysex() { fSysex = true; }
    void MarkOverflow() { fOverflow = true; }
    // For c in 0..15 replaces the channel bits of data[0]; else nothing.
    void SetChannel(uint8_t c);

    uint32_t GetLength() const { return fLength; }
    bool IsSysex() const { return fSysex; }
    bool IsOverflow() const { return fOverflow; }
    const uint8_t* GetData() const { return fData; }
    // A message of 1 to 3 bytes as data[0] << 24 | data[1] << 16 |
    // data[2] << 8 (missing bytes 0); 0 for any other length.
    uint32_t GetPacked() const;

private:
    uint8_t fData[kCapacity];
    uint32_t fLength;  // Bytes used in fData.
    uint32_t fSpare;   // Cleared with fLength; otherwise unused.
    bool fOverflow;    // An append was refused; nothing more goes in.
    bool fSysex;       // System-exclusive (or system common) bytes.
};

#endif  // ZTMIDIMESSAGE_H
