// ZtHWJvmSupport.h (host only, tests): what the direct USB MIDI tests in a
// real JVM share: wiring the ztoc driver into this process's simulated
// kernel, and calling the bridge's natives through JNI.
#pragma once

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "JvmHarness.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/peers/GuitarUsbInterface.h"

namespace zthwtest {

// Registers ztoc for vendor 0x0E41, product 0x534D with this process's
// kernel, as Windows is told which driver serves the interface.
void WireDriver();

// Plugs a new guitar USB interface in; null when the driver did not start
// it. instanceId: the same value plugs "the same device" again.
std::shared_ptr<ztm::GuitarUsbInterface> PlugInterface(const std::string& instanceId = std::string());

// The natives of cmn.ztjava.midi.Tessamir.Tessamir, each checked for a
// pending exception (a failed check goes to zttest::ReportCheckFailure).
class Natives {
public:
    Natives();
    JNIEnv* Env() const { return fEnv; }

    void StaticInit(jint appId);
    void StaticDestroy();
    jint Create();
    void Destroy(jint id);
    bool OpenZtHW(jint id, jint index);
    bool Open(jint id, const std::string& outName, const std::string& inName);  // MME ports by name
    void SetSendWaitMode(jint mode);
    void Close(jint id);
    std::vector<std::string> DeviceNames();
    std::vector<jint> Ints(const char* native);  // GetZtHWDeviceIDs and companions
    std::vector<jint> DetectedIDs(jint id, jint timeoutMs);
    void SendSysex(jint id, const std::vector<uint8_t>& bytes);
    void SendCC(jint id, jint controller, jint value);
    // Null (empty, *got false) when nothing came in time.
    std::vector<uint8_t> WaitForMIDI(jint id, jint timeoutMs, bool* got);
    bool SpecailCheckHarlixConnection(jint id);
    void SetSysexChunkSize(jint id, jint size);

    // zttest.DeviceChanges: start recording hot-plug notices; the next one
    // ({index, flag}) or an empty vector after timeoutMs.
    void InstallDeviceListener();
    std::vector<jint> NextDeviceChange(jlong timeoutMs);

private:
    jmethodID Method(const char* name, const char* sig);
    JNIEnv* fEnv;
    jclass fClass;    // Global reference.
    jclass fChanges;  // Global reference to zttest.DeviceChanges.
};

}  // namespace zthwtest
