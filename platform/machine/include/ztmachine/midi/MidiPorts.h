// ztmachine/midi/MidiPorts.h (host only): the simulated machine's MIDI ports and the
// devices behind them.
//
// A port pair is what a MIDI device shows the computer: an output port the
// computer sends on and an input port it receives from, under one name.
// Behind the output port sits a peer (a simulated device); what the peer
// sends back travels to the input port of the pair. Tests add and remove
// ports while the program runs (device numbers shift as on Windows), inject
// input and faults, and read what the peers received.
//
// The peer interface knows nothing of winmm: it takes blocks of bytes and
// answers through a MidiSink, so the same devices can sit behind a USB
// interface's endpoints.
//
// Wire time: 0.32 ms a byte (31250 baud, 10 bits a byte) in each direction;
// each port's wire carries one block after another.
//
// Threads: every member of MidiPorts may be called from any thread; the
// table has one lock, each port one leaf lock of its own, and no lock is
// held while a peer or a port's receiver is called. Peers are called on the
// winmm wire thread (one block at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ztmachine/midi/MidiInPort.h"
#include "ztmachine/midi/MidiOutPort.h"
#include "ztmachine/midi/MidiPeer.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiSink.h"

namespace ztm {

struct MidiPortPair {
    MidiPortId out = 0;
    MidiPortId in = 0;
};

// The machine's MIDI port tables.
class MidiPorts {
public:
    static MidiPorts& Get();

    // Removes every port and fault. Machine::Reset calls it.
    void Reset();

    // A device's pair of ports under one name; peer sits behind the output
    // and answers into the input. peer may be null (nothing answers).
    MidiPortPair AddPortPair(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer);
    MidiPortId AddOutputPort(const MidiPortInfo& info, std::shared_ptr<MidiPeer> peer);
    MidiPortId AddInputPort(const MidiPortInfo& info);
    // Unplugs a port: later device numbers shift down; open handles stay
    // valid but their sends fail (MIDIERR_NODEVICE). False for an unknown id.
    bool RemovePort(MidiPortId id);
    bool RemovePortPair(const MidiPortPair& pair);
    void SetPeer(MidiPortId out, std::shared_ptr<MidiPeer> peer);

    // Input: one burst of bytes arriving on an input port, as if the device
    // sent it. False when the port is unknown, closed or not listening.
    bool Inject(MidiPortId in, const std::vector<uint8_t>& bytes);
    // The sink of an input port, for peers that send on their own.
    std::shared_ptr<MidiSink> InputSink(MidiPortId in) const;
    void SetFillsBuffers(MidiPortId in, bool fill);
    // Input bytes lost because no buffer was queued.
    uint64_t DroppedInputBytes(MidiPortId in) const;

    // Faults. Every open of the port answers mmresult until set to 0
    // (e.g. MMSYSERR_ALLOCATED, MMSYSERR_NOMEM).
    void SetOpenResult(MidiPortId id, uint32_t mmresult);
    // The next count sends (short or long) answer mmresult, e.g.
    // MIDIERR_NOTREADY for a busy port; count -1 until cleared; mmresult 0
    // clears.
    void FailSends(MidiPortId out, uint32_t mmresult, int count = -1);

    // --- winmm side: the tables in device-number order ---
    std::vector<std::shared_ptr<MidiOutPort>> OutputPorts() const;
    std::vector<std::shared_ptr<MidiInPort>> InputPorts() const;

private:
    MidiPorts() = default;
    std::shared_ptr<MidiOutPort> FindOut(MidiPortId id) const;  // Caller holds fLock.
    std::shared_ptr<MidiInPort> FindIn(MidiPortId id) const;    // Caller holds fLock.
    mutable std::mutex fLock;
    MidiPortId fNextId = 1;
    std::vector<std::shared_ptr<MidiOutPort>> fOut;
    std::vector<std::shared_ptr<MidiInPort>> fIn;
};

}  // namespace ztm
