// ZtMIDIStreamParser (user mode, both builds; portable).

#include "ztmidistreamparser.h"

#include <cstring>

ZtMIDIStreamParser::ZtMIDIStreamParser()
    : fMessage(nullptr),
      fChannelFilter(kAllChannels),
      fHaveFirstData(false),
      fFirstData(0),
      fRunningStatus(0),
      fChannel(0),
      fHavePending(false),
      fPending(0),
      fRemapChannel(0),
      fRemapEnabled(false),
      fInSysex(false),
      fSplitLongSysex(true),
      fMutedCount(0),
      fMuted()
{}

void ZtMIDIStreamParser::Init(ZtMIDIMessage* record)
{
    fMessage = record;
    fHaveFirstData = false;
    fFirstData = 0;
    fRunningStatus = 0;
    fChannel = 0;
    fHavePending = false;
    fPending = 0;
    fInSysex = false;
    fRemapEnabled = false;
    fRemapChannel = 0;
    fChannelFilter = kAllChannels;
    fMutedCount = 0;
    std::memset(fMuted, 0, sizeof(fMuted));
}

void ZtMIDIStreamParser::Reset()
{
    fHaveFirstData = false;
    fRunningStatus = 0;
    fHavePending = false;
    fPending = 0;
    fInSysex = false;
    if (fMessage)
        fMessage->Reset();
}

void ZtMIDIStreamParser::SetRemapChannel(bool enabled, uint8_t channel)
{
    fRemapEnabled = enabled;
    fRemapChannel = uint8_t(channel & 0x0F);
}

void ZtMIDIStreamParser::SetMutedChannels(const uint8_t* channels, uint32_t count)
{
    std::memset(fMuted, 0, sizeof(fMuted));
    fMutedCount = 0;
    if (!channels)
        return;
    for (uint32_t i = 0; i < count && fMutedCount < kMaxMutedChannels; ++i)
        fMuted[fMutedCount++] = channels[i];
}

bool ZtMIDIStreamParser::ChannelPasses() const
{
    return fChannelFilter == kAllChannels || fChannelFilter == fChannel;
}

uint8_t ZtMIDIStreamParser::StoredStatus() const
{
    return uint8_t(fRunningStatus | (fRemapEnabled ? fRemapChannel : fChannel));
}

bool ZtMIDIStreamParser::EndSysex()
{
    fInSysex = false;
    return fMessage->Append(0xF7);
}

bool ZtMIDIStreamParser::Accept(bool channelMessage)
{
    // Muting goes by a channel message's own channel; a system-exclusive
    // message has none (the last channel status says nothing about it).
    if (channelMessage) {
        for (uint32_t i = 0; i < fMutedCount; ++i) {
            if (fMuted[i] == fChannel) {
                fMessage->Clear();
                return false;
            }
        }
    }
    return true;
}

bool ZtMIDIStreamParser::Feed(uint8_t b)
{
    if (!fMessage)
        return false;

    // A byte held back so that the previous record could be delivered
    // first: a status byte starting a message, or the data byte that starts
    // the next segment of a long system-exclusive message.
    if (fHavePending) {
        if (fInSysex)
            fMessage->MarkSysex();
        fMessage->Append(fPending);
        fHavePending = false;
    }

    // Real time: may sit anywhere, even inside another message; ignored.
    if (b >= 0xF8)
        return false;

    if (b >= 0xF0) {
        fHaveFirstData = false;
        bool done = false;
        if (fInSysex) {
            if (EndSysex())
                done = Accept(false);
            else
                fMessage->Reset();  // Never leave an unterminated message behind.
        }
        if (b != 0xF7) {
            // F0 starts a system-exclusive message; F1-F6 (system common)
            // are collected the same way. Both cancel running status.
            fRunningStatus = 0;
            fInSysex = true;
            fPending = b;
            fHavePending = true;
        }
        return done;
    }

    if (b >= 0x80) {
        fHaveFirstData = false;
        fRunningStatus = uint8_t(b & 0xF0);
        fChannel = uint8_t(b & 0x0F);
        if (!fInSysex)
            return false;
        if (!EndSysex()) {
            fMessage->Reset();
            return false;
        }
        return Accept(false);
    }

    // Data bytes.
    if (fInSysex) {
        if (fMessage->Append(b))
            return false;
        if (fSplitLongSysex) {
            // The record is full: deliver it as one segment; b starts the next.
            fPending = b;
            fHavePending = true;
            return true;
        }
        Reset();  // Too long and not split: the whole message is lost.
        return false;
    }

    if (fHaveFirstData) {
        fHaveFirstData = false;
        if (!ChannelPasses())
            return false;
        switch (fRunningStatus) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            if (fMessage->Room() < 3)
                return false;
            fMessage->Append(StoredStatus());
            fMessage->Append(fFirstData);
            fMessage->Append(b);
            return Accept(true);
        default:
            return false;
        }
    }

    switch (fRunningStatus) {
    case 0:
        return false;  // No status to belong to.
    case 0xC0:
    case 0xD0:
        // One data byte. Channel pressure is consumed and dropped.
        if (!ChannelPasses() || fMessage->Room() < 2 || fRunningStatus == 0xD0)
            return false;
        fMessage->Append(StoredStatus());
        fMessage->Append(b);
        return Accept(true);
    default:
        fHaveFirstData = true;
        fFirstData = b;
        return false;
    }
}
