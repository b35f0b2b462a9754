// What the bridge's port and device I/O tests share (host only): a fixture
// on a fresh simulated machine, an input callback and device I/O clients
// that record what reaches them and let a test wait for it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IZtMIDIDev.h"
#include "ZtMIDIDeviceIO.h"
#include "FreshMachine.h"
#include "ztmachine/Machine.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiPorts.h"

namespace zttest {

using Bytes = std::vector<uint8_t>;

// Waits on a condition variable, never sleeps: generous limits only guard
// against a hang.
constexpr uint32_t kWaitMs = 10000;

class MachineTest : public FreshMachine {
protected:
    static ztm::MidiPorts& Ports() { return ztm::MidiPorts::Get(); }

    static ztm::MidiPortInfo Info(const std::string& name, uint16_t technology = 1)
    {
        ztm::MidiPortInfo info;
        info.name = name;
        info.technology = technology;
        return info;
    }
};

// Collects whatever an input port hands over.
class RecordingCallback : public IZtMIDIInputCallback {
public:
    ZtResult OnSysexRx(IZtMIDIDevIn*, const ZtUINT8* data, ZtUINT32 length) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        fSysex.emplace_back(data, data + length);
        fChanged.notify_all();
        return kZtOK;
    }
    ZtResult OnEventRx(IZtMIDIDevIn*, const ZtUINT8* bytes) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        fEvents.push_back(Bytes(bytes, bytes + 3));
        fChanged.notify_all();
        return kZtOK;
    }
    bool WaitSysex(size_t count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return fSysex.size() >= count; });
    }
    bool WaitEvents(size_t count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return fEvents.size() >= count; });
    }
    std::vector<Bytes> Sysex()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fSysex;
    }
    std::vector<Bytes> Events()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fEvents;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<Bytes> fSysex;
    std::vector<Bytes> fEvents;
};

// A device I/O client pair that keeps its own copy of each message, as the
// ring contract asks: the copy is taken with ReadSysex during the call.
class ClientRecorder {
public:
    struct Sysex {
        uint32_t codeFilter, subFilter, start, length;
        Bytes copy;  // ReadSysex during the call
    };

    static bool OnSysex(ZtMIDIDeviceIO* io, void* context, ZtUINT32 codeFilter, ZtUINT32 subFilter, ZtUINT32 start,
                        ZtUINT32 length)
    {
        auto* self = static_cast<ClientRecorder*>(context);
        Sysex s{codeFilter, subFilter, start, length, Bytes(length + 4)};
        s.copy.resize(io->ReadSysex(start, s.copy.data(), length));
        std::lock_guard<std::mutex> hold(self->fLock);
        self->fSysex.push_back(s);
        self->fChanged.notify_all();
        return self->fAnswer;
    }
    static bool OnEvent(void* context, const ZtUINT8 bytes[3])
    {
        auto* self = static_cast<ClientRecorder*>(context);
        std::lock_guard<std::mutex> hold(self->fLock);
        self->fEvents.push_back(Bytes(bytes, bytes + 3));
        self->fChanged.notify_all();
        return true;
    }
    static bool OnApp(void* context, ZtUINT32 kind, ZtUINT32, ZtUINT32, ZtUINT32, float, float, float, ZtUINT32,
                      ZtUINT32, ZtUINT32, ZtUINT32, ZtUINT8)
    {
        auto* self = static_cast<ClientRecorder*>(context);
        std::lock_guard<std::mutex> hold(self->fLock);
        self->fAppKinds.push_back(kind);
        return true;
    }

    // Registers all three with io.
    void Attach(ZtMIDIDeviceIO& io, uint32_t codeFilter = ZtMIDIDeviceIO::kAny,
                uint32_t subFilter = ZtMIDIDeviceIO::kAny)
    {
        io.AddSysexClient(codeFilter, subFilter, &OnSysex, this);
        io.AddEventClient(&OnEvent, this);
        io.AddAppClient(&OnApp, this);
    }

    bool WaitSysex(size_t count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return fSysex.size() >= count; });
    }
    bool WaitEvents(size_t count)
    {
        std::unique_lock<std::mutex> hold(fLock);
        return fChanged.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return fEvents.size() >= count; });
    }
    std::vector<Sysex> SysexSeen()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fSysex;
    }
    std::vector<Bytes> SysexCopies()
    {
        std::lock_guard<std::mutex> hold(fLock);
        std::vector<Bytes> out;
        for (const Sysex& s : fSysex)
            out.push_back(s.copy);
        return out;
    }
    std::vector<Bytes> Events()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fEvents;
    }
    std::vector<uint32_t> AppKinds()
    {
        std::lock_guard<std::mutex> hold(fLock);
        return fAppKinds;
    }

    bool fAnswer = true;  // what the sysex client answers

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<Sysex> fSysex;
    std::vector<Bytes> fEvents;
    std::vector<uint32_t> fAppKinds;
};

}  // namespace zttest
