// DeviceCommandScript.cpp (host only): the device command set as the
// simulated drivers answer it (see ztmachine/peers/DeviceCommandScript.h).
#include "ztmachine/peers/DeviceCommandScript.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ztmachine/UserObjects.h"

namespace ztm {

namespace {

// These are Win32 error codes placed in result.error when the built-in handling in Handle rejects
// a request.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;

uint32_t Word(const uint8_t* p)
{
    // Reads a little-endian 32-bit value, so the caller must have four readable bytes: 01 02 00 00
    // gives 0x201.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(std::vector<uint8_t>* bytes, uint32_t at, uint32_t value)
{
    // The vector grows to fit. Writing 0x12345678 at offset 4 of an empty vector gives 8 bytes,
    // with bytes 4 to 7 set to 78 56 34 12.
    if (bytes->size() < at + 4)
        bytes->resize(at + 4);
    for (uint32_t i = 0; i < 4; ++i)
        (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

DeviceCommandAnswer& DeviceCommandAnswer::Word(uint32_t at, uint32_t value)
{
    std::vector<uint8_t> bytes;
    // The value is encoded as a 4-byte little-endian write, and Handle applies it at offset `at`
    // of the result buffer.
    PutWord(&bytes, 0, value);
    writes.emplace_back(at, bytes);
    return *this;
}

DeviceCommandAnswer& DeviceCommandAnswer::Bytes(uint32_t at, const std::vector<uint8_t>& bytes)
{
    writes.emplace_back(at, bytes);
    return *this;
}

DeviceCommandAnswer& DeviceCommandAnswer::Returned(uint32_t count)
{
    // Without this, Handle reports its default count: the output length for a download, otherwise
    // the input length.
    hasReturned = true;
    returned = count;
    return *this;
}

DeviceCommandAnswer& DeviceCommandAnswer::Fail(uint32_t win32Error)
{
    // A nonzero error makes Handle clear the buffer and skip every write in the answer.
    error = win32Error;
    return *this;
}

struct DeviceCommandScript::State {
    // cls and cmd are compared with the first and second input bytes; a negative value matches
    // anything.
    struct Rule {
        uint32_t code;
        int cls;
        int cmd;
        DeviceCommandAnswer answer;
        uint32_t left;  // 0: until cleared.
    };
    struct HoldRule {
        // A hold uses the same matching as a rule, but it parks the request in Handle until
        // ReleaseHeld is called.
        uint32_t code;
        int cls;
        int cmd;
    };
    mutable std::mutex lock;  // Guards every field below.
    mutable std::condition_variable changed;
    std::vector<Rule> rules;
    std::vector<DeviceCommandRecord> records;
    // The register space is 64 KiB, and every access masks its address with 0xFFFF so that it
    // wraps.
    std::vector<uint8_t> registers = std::vector<uint8_t>(0x10000);
    uint32_t buildNumber = 0;
    std::string buildText;
    std::vector<std::shared_ptr<UserEvent>> events;  // Empty when none registered.
    uint32_t proxyCode = 0;
    std::vector<HoldRule> holds;
    size_t held = 0;        // Requests waiting in Handle.
    uint64_t releases = 0;  // Raised by each ReleaseHeld.

    // Caller holds lock.
    void ReleaseHeld()
    {
        // Clearing holds stops new requests from being parked. Bumping releases frees every
        // request already parked, because each one waits for the count to change from the value it
        // saw.
        holds.clear();
        ++releases;
        changed.notify_all();
    }
};

DeviceCommandScript::DeviceCommandScript() : fState(std::make_shared<State>()) {}

void DeviceCommandScript::SetAnswer(uint32_t code, int cls, int cmd, const DeviceCommandAnswer& answer, uint32_t times)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Handle searches rules newest first, so a later rule shadows an earlier one with the same
    // match; times 0 keeps the rule until ClearAnswers or Reset.
    fState->rules.push_back(State::Rule{code, cls, cmd, answer, times});
}

void DeviceCommandScript::ClearAnswers()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->rules.clear();
}

void DeviceCommandScript::SetBuildInfo(uint32_t number, const std::string& text)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->buildNumber = number;
    fState->buildText = text;
}

void DeviceCommandScript::SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // Writes wrap past the top: two bytes at 0xFFFF land at 0xFFFF and 0x0000.
    for (size_t i = 0; i < bytes.size(); ++i)
        fState->registers[(address + i) & 0xFFFF] = bytes[i];
}

std::vector<uint8_t> DeviceCommandScript::Registers(uint16_t address, size_t count) const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(fState->registers[(address + i) & 0xFFFF]);
    return bytes;
}

bool DeviceCommandScript::SignalEvent(uint32_t index)
{
    std::shared_ptr<UserEvent> event;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        // With no events registered, every index is out of range and the result is false.
        if (index >= fState->events.size())
            return false;
        event = fState->events[index];
    }
    // The event is set outside the lock, using the pointer copied while the lock was held.
    event->Set();
    return true;
}

bool DeviceCommandScript::EventsRegistered() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return !fState->events.empty();
}

bool DeviceCommandScript::WaitForEventsRegistered(bool registered, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fState->lock);
    // This waits until the registered state equals `registered`; the notify at the end of Handle
    // wakes it after a register or unregister command.
    return fState->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [&] { return fState->events.empty() != registered; });
}

bool DeviceCommandScript::WaitForEventCleared(uint32_t index, uint32_t timeoutMs) const
{
    std::shared_ptr<UserEvent> event;
    {
        std::lock_guard<std::mutex> hold(fState->lock);
        // The result is false at once when no event is registered at that index.
        if (index >= fState->events.size())
            return false;
        event = fState->events[index];
    }
    // The process resets the event; nothing tells the driver, so look in
    // short steps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (event->IsSet()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool DeviceCommandScript::WaitForRequests(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fState->lock);
    // This counts the records kept since the last ClearRecords or Reset.
    return fState->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [&] { return fState->records.size() >= count; });
}

void DeviceCommandScript::HoldRequests(uint32_t code, int cls, int cmd)
{
    std::lock_guard<std::mutex> hold(fState->lock);
    // The hold stays in force until ReleaseHeld or Reset clears all holds.
    fState->holds.push_back(State::HoldRule{code, cls, cmd});
}

bool DeviceCommandScript::WaitForHeld(size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(fState->lock);
    // This lets a test know that the expected requests are parked before it releases them.
    return fState->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return fState->held >= count; });
}

void DeviceCommandScript::ReleaseHeld()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->ReleaseHeld();
}

uint32_t DeviceCommandScript::ProxyCode() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->proxyCode;
}

std::vector<DeviceCommandRecord> DeviceCommandScript::Requests() const
{
    std::lock_guard<std::mutex> hold(fState->lock);
    return fState->records;
}

void DeviceCommandScript::ClearRecords()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    fState->records.clear();
}

void DeviceCommandScript::Reset()
{
    std::lock_guard<std::mutex> hold(fState->lock);
    State& s = *fState;
    s.rules.clear();
    s.records.clear();
    std::fill(s.registers.begin(), s.registers.end(), 0);
    s.buildNumber = 0;
    s.buildText.clear();
    s.events.clear();
    s.proxyCode = 0;
    // Releasing here frees any request still parked, so none of them stays blocked across a reset.
    s.ReleaseHeld();
}

DeviceCommandResult DeviceCommandScript::Handle(uint32_t code, const uint8_t* in, uint32_t inLength, uint32_t outLength)
{
    {
        // A held request waits before the driver reads it: the caller's
        // buffers are the driver's until the request completes.
        std::unique_lock<std::mutex> hold(fState->lock);
        State& s = *fState;
        // A missing or short input gives -1, which matches only hold rules with a negative cls or
        // cmd.
        const int heldCls = in && inLength > 0 ? in[0] : -1;
        const int heldCmd = in && inLength > 1 ? in[1] : -1;
        const bool holds = std::any_of(s.holds.begin(), s.holds.end(), [&](const State::HoldRule& r) {
            return r.code == code && (r.cls < 0 || r.cls == heldCls) && (r.cmd < 0 || r.cmd == heldCmd);
        });
        if (holds) {
            // Waiting on a generation means a release that happened before this request arrived
            // cannot free it, while one release frees every request parked at that moment.
            const uint64_t generation = s.releases;
            ++s.held;
            s.changed.notify_all();
            s.changed.wait(hold, [&] { return s.releases != generation; });
            --s.held;
        }
    }
    DeviceCommandResult result;
    // The buffer is the larger of the two lengths, with the input copied to its front and the rest
    // zero: for in 16 and out 64, it is 64 bytes whose first 16 are the input.
    result.buffer.assign(std::max(inLength, outLength), 0);
    if (in && inLength)
        std::memcpy(result.buffer.data(), in, inLength);
    DeviceCommandRecord record;
    record.code = code;
    if (in)
        record.input.assign(in, in + inLength);
    record.outputLength = outLength;
    // An answer in place is as long as the request; a download fills its
    // separate output.
    const bool download = code == devcmd::kIoctlCommand && inLength >= 2 && in[0] == 0x0A && in[1] == 0xA7;
    // A request whose first two bytes are 0x0A, 0xA7 counts as a download and reports outLength;
    // everything else reports inLength.
    const uint32_t defaultReturned = download ? outLength : inLength;

    // The lock is taken again for the lookup and the record, so a request that was held is
    // recorded only after it is released.
    std::lock_guard<std::mutex> hold(fState->lock);
    State& s = *fState;
    const int cls = inLength > 0 ? in[0] : -1;
    const int cmd = inLength > 1 ? in[1] : -1;
    // The reverse search makes the newest matching rule win.
    auto rule = std::find_if(s.rules.rbegin(), s.rules.rend(), [&](const State::Rule& r) {
        return r.code == code && (r.cls < 0 || r.cls == cls) && (r.cmd < 0 || r.cmd == cmd);
    });
    if (rule != s.rules.rend()) {
        // The answer is copied first, because erasing the rule invalidates it.
        const DeviceCommandAnswer answer = rule->answer;
        // A counted rule is erased when it is used up: with times 2, the first match leaves 1 and
        // the second reaches 0 and erases it. std::next(rule).base() is the forward iterator to
        // the same element.
        if (rule->left && --rule->left == 0)
            s.rules.erase(std::next(rule).base());
        if (answer.error) {
            result.error = answer.error;
            result.buffer.clear();
        } else {
            // A write past the end grows the buffer, so the result may be longer than either
            // request length.
            for (const auto& write : answer.writes) {
                if (result.buffer.size() < write.first + write.second.size())
                    result.buffer.resize(write.first + write.second.size());
                std::copy(write.second.begin(), write.second.end(), result.buffer.begin() + write.first);
            }
            result.returned = answer.hasReturned ? answer.returned : defaultReturned;
        }
    } else {
        switch (code) {
        case devcmd::kIoctlCommand:
            result.returned = defaultReturned;
            // This is a register command of at least 16 bytes. The address is big-endian in bytes
            // 2 and 3, the length is byte 4 capped at 8, and data sits from byte 8. With cmd 0x81
            // registers are copied into the buffer; with 0x04 the input bytes are stored into
            // registers.
            if (cls == 0xA1 && inLength >= 16 && (cmd == 0x81 || cmd == 0x04)) {
                const uint32_t address = uint32_t(in[2]) << 8 | in[3];
                const uint32_t length = std::min<uint32_t>(in[4], 8);
                for (uint32_t i = 0; i < length; ++i) {
                    uint8_t& reg = s.registers[(address + i) & 0xFFFF];
                    if (cmd == 0x81)
                        result.buffer[8 + i] = reg;
                    else
                        reg = in[8 + i];
                }
                // The length actually used is echoed in byte 4: a request for 20 gets 8.
                result.buffer[4] = uint8_t(length);
            }
            break;
        case devcmd::kIoctlParameter:
            if (outLength < 4) {
                result.error = kErrorInvalidParameter;
                break;
            }
            // This needs a 4-byte output and answers with a zero word.
            PutWord(&result.buffer, 0, 0);
            result.returned = 4;
            break;
        case devcmd::kIoctlBuildInfo:
            if (outLength < devcmd::kBuildInfoBytes) {
                result.error = kErrorInvalidParameter;
                break;
            }
            // The build number goes first as a little-endian word, then the text, cut to 63 bytes,
            // at offset 4; the rest of the block is zeroed.
            PutWord(&result.buffer, 0, s.buildNumber);
            std::fill(result.buffer.begin() + 4, result.buffer.begin() + devcmd::kBuildInfoBytes, 0);
            std::copy_n(s.buildText.begin(), std::min<size_t>(s.buildText.size(), 63), result.buffer.begin() + 4);
            result.returned = devcmd::kBuildInfoBytes;
            break;
        case devcmd::kIoctlRegisterEvents: {
            UserObjects* objects = UserObjects::Find();
            std::vector<std::shared_ptr<UserEvent>> events;
            // Exactly kEventCount handles are read as little-endian words. If the input is short
            // or any handle fails to resolve, the request fails with an invalid-handle error and
            // the earlier events stay registered.
            for (uint32_t i = 0; objects && inLength >= 4 * devcmd::kEventCount && i < devcmd::kEventCount; ++i)
                if (auto event = objects->ReferenceEvent(Word(in + 4 * i)))
                    events.push_back(event);
            if (events.size() != devcmd::kEventCount) {
                result.error = kErrorInvalidHandle;
                break;
            }
            // A successful registration replaces any earlier set of events.
            s.events = events;
            result.returned = 4 * devcmd::kEventCount;
            break;
        }
        case devcmd::kIoctlUnregisterEvents:
            s.events.clear();
            result.returned = 0;
            break;
        case devcmd::kIoctlProxyDevice:
            if (inLength < 4) {
                result.error = kErrorInvalidParameter;
                break;
            }
            // The first input word is stored, and ProxyCode reports it.
            s.proxyCode = Word(in);
            result.returned = 4;
            break;
        default:
            result.error = kErrorInvalidFunction;
            break;
        }
        // A failed built-in request returns no buffer, just as a failing rule does.
        if (result.error)
            result.buffer.clear();
    }
    record.error = result.error;
    record.returned = result.returned;
    // Failed requests are recorded as well, with their error.
    s.records.push_back(std::move(record));
    // This wakes WaitForRequests, and WaitForEventsRegistered after an event change.
    s.changed.notify_all();
    return result;
}

}  // namespace ztm
