// ztmidistreamparser.h: ZtMIDIStreamParser, which frames a raw MIDI byte
// stream into messages, one byte at a time (user mode, both builds; no
// Windows calls). The direct-MIDI services feed it what the driver or the
// kernel-streaming link delivers.
//
// What it makes, in the ZtMIDIMessage it is bound to:
//  - channel messages 8n, 9n, An, Bn, En (three bytes) and Cn (two), with
//    running status; Dn (channel pressure) is consumed and dropped;
//  - system-exclusive messages F0 ... F7, marked system-exclusive; one
//    longer than the record arrives in segments (with splitting on): F0 and
//    254 data bytes, then 255 data bytes a segment, the last ending in F7;
//    concatenated they give the message back, byte for byte;
//  - system common messages F1-F6, collected as a system-exclusive record
//    (status, data bytes and a closing F7 put on when the next status byte
//    arrives), e.g. F2 10 20 80 gives F2 10 20 F7.
// Real-time bytes (F8-FF) are ignored wherever they appear. Any status byte
// from 80 to F7 ends a system-exclusive message in progress (an F7 is put
// on for it). Data bytes with no status to belong to are ignored.
//
// Contract: after Feed returns true the caller delivers the record and
// calls its Reset before the next Feed. A segment cut because the record
// was full also has the record's overflow flag set (it refused the byte
// that starts the next segment); its bytes are whole all the same. State
// survives between calls, so a message may span several reads; Reset
// drops it (the owner calls it when input is reopened).
//
// Threads: none of its own; one thread at a time (the reader thread while
// input is open). The record is borrowed and used by the same thread.
#ifndef ZTMIDISTREAMPARSER_H
#define ZTMIDISTREAMPARSER_H

#include <cstdint>

#include "ztmidimessage.h"

class ZtMIDIStreamParser {
public:
    static const uint32_t kAllChannels = 0xFFFFFFFFu;
    static const uint32_t kMaxMutedChannels = 15;

    // Unbound (Feed accepts nothing until Init); splitting on.
    ZtMIDIStreamParser();

    // Binds the record (borrowed; outlives this or the next Init) and puts
    // every setting but splitting back to its default: all channels, no
    // remapping, no muted channels; no message in progress. The record
    // itself is not touched.
    void Init(ZtMIDIMessage* record);

    // Takes the next byte. true when the record now holds a complete
    // message, or a segment of a long system-exclusive one, for the caller to
    // deliver and then Reset.
    bool Feed(uint8_t b);

    // Forgets every message in progress (running status, a first data
    // byte, a system-exclusive message, a byte held for the next segment)
    // and resets the record: nothing fed before joins what is fed after.
    void Reset();

    // Settings the system leaves at their defaults.
    //
    // Off: a system-exclusive message longer than the record is dropped
    // whole instead of delivered in segments.
    void SetSplitLongSysex(bool split) { fSplitLongSysex = split; }
    // Channel messages of other channels (0-15) are dropped; kAllChannels
    // keeps every one.
    void SetChannelFilter(uint32_t channel) { fChannelFilter = channel; }
    // When enabled, channel messages are stored with their channel bits
    // replaced by channel (0-15; higher bits are ignored).
    void SetRemapChannel(bool enabled, uint8_t channel);
    // Channel messages on these channels (at most 15 are kept) are dropped
    // once complete. A null list or count 0 mutes none.
    void SetMutedChannels(const uint8_t* channels, uint32_t count);

    ZtMIDIMessage* GetMessage() const { return fMessage; }

private:
    // Puts the closing F7 on the system-exclusive message in progress.
    // Whether it went in.
    bool EndSysex();
    // A complete message is delivered unless its channel is muted: true,
    // or the record cleared and false.
    bool Accept(bool channelMessage);
    bool ChannelPasses() const;
    uint8_t StoredStatus() const;

    ZtMIDIMessage* fMessage;  // Borrowed; null until Init.
    uint32_t fChannelFilter;
    bool fHaveFirstData;
    uint8_t fFirstData;
    uint8_t fRunningStatus;  // 0x80-0xE0 of the last channel status; 0: none.
    uint8_t fChannel;        // Low four bits of the last channel status.
    bool fHavePending;       // fPending waits to start the next record (0x00 is a byte like any other).
    uint8_t fPending;
    uint8_t fRemapChannel;
    bool fRemapEnabled;
    bool fInSysex;  // A system-exclusive or system common message is in progress.
    bool fSplitLongSysex;
    uint32_t fMutedCount;
    uint8_t fMuted[kMaxMutedChannels];
};

#endif  // ZTMIDISTREAMPARSER_H
