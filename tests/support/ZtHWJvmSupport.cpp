// The direct USB MIDI JVM tests' shared support (host only).
#include "ZtHWJvmSupport.h"

#include "CheckReport.h"
#include "ZtOCDriver.h"

namespace zthwtest {
namespace {

// A Java exception left pending by a native is a failed check.
void CheckNoException(JNIEnv* env)
{
    // An empty string means no exception was pending.
    const std::string exception = zttest::TakeException(env);
    if (!exception.empty())
        zttest::ReportCheckFailure("pending Java exception: " + exception);
}

}  // namespace

void WireDriver()
{
    ztm::Kernel::Get().RegisterUsbDriver(0x0E41, 0x534D, &DriverEntry, "ztoc");
}

// Returns null unless Plug reports PnpState::Started, so a caller can detect a failed start. An
// empty instanceId leaves the interface's own id unchanged.
std::shared_ptr<ztm::GuitarUsbInterface> PlugInterface(const std::string& instanceId)
{
    auto usb = std::make_shared<ztm::GuitarUsbInterface>();
    if (!instanceId.empty())
        usb->SetInstanceId(instanceId);
    return ztm::Kernel::Get().Plug(usb) == ztm::PnpState::Started ? usb : nullptr;
}

Natives::Natives() : fEnv(zttest::Env())
{
    // Both classes are held as global references, so the handles stay valid beyond the local frame
    // in which they were found.
    fClass = static_cast<jclass>(fEnv->NewGlobalRef(zttest::FindClass("cmn/ztjava/midi/Tessamir/Tessamir")));
    fChanges = static_cast<jclass>(fEnv->NewGlobalRef(zttest::FindClass("zttest/DeviceChanges")));
}

jmethodID Natives::Method(const char* name, const char* sig)
{
    // A missing method is reported as a failed check, but the null id is still returned to the
    // caller.
    jmethodID m = fEnv->GetStaticMethodID(fClass, name, sig);
    if (!m)
        zttest::ReportCheckFailure(std::string("no static method ") + name);
    return m;
}

// Evaluates call once, checks for a pending Java exception, then yields the call's value. Wrapping
// it in an immediately invoked lambda lets it sit inside expressions such as comparisons and
// casts.
#define ZT_CHECKED(call)        \
    [&] {                       \
        auto r = (call);        \
        CheckNoException(fEnv); \
        return r;               \
    }()

void Natives::StaticInit(jint appId)
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_StaticInit", "(I)V"), appId);
    CheckNoException(fEnv);
}

void Natives::StaticDestroy()
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_StaticDestroy", "()V"));
    CheckNoException(fEnv);
}

jint Natives::Create()
{
    return ZT_CHECKED(fEnv->CallStaticIntMethod(fClass, Method("native_CreateInstance", "()I")));
}

void Natives::Destroy(jint id)
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_DestroyInstance", "(I)V"), id);
    CheckNoException(fEnv);
}

bool Natives::OpenZtHW(jint id, jint index)
{
    return ZT_CHECKED(fEnv->CallStaticBooleanMethod(fClass, Method("native_OpenZtHW", "(II)Z"), id, index)) != 0;
}

bool Natives::Open(jint id, const std::string& outName, const std::string& inName)
{
    jstring out = fEnv->NewStringUTF(outName.c_str());
    jstring in = fEnv->NewStringUTF(inName.c_str());
    // The two local string references are released after the call returns, whatever the native
    // returned.
    const bool r = ZT_CHECKED(fEnv->CallStaticBooleanMethod(
                       fClass, Method("native_Open", "(ILjava/lang/String;Ljava/lang/String;)Z"), id, out, in)) != 0;
    fEnv->DeleteLocalRef(out);
    fEnv->DeleteLocalRef(in);
    return r;
}

void Natives::SetSendWaitMode(jint mode)
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_SetSendWaitMode", "(I)V"), mode);
    CheckNoException(fEnv);
}

void Natives::Close(jint id)
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_Close", "(I)V"), id);
    CheckNoException(fEnv);
}

std::vector<std::string> Natives::DeviceNames()
{
    return zttest::TakeStrings(fEnv, static_cast<jobjectArray>(ZT_CHECKED(fEnv->CallStaticObjectMethod(
                                         fClass, Method("native_GetZtHWDeviceNames", "()[Ljava/lang/String;")))));
}

// Serves any static native that takes no arguments and returns int[], chosen by name.
std::vector<jint> Natives::Ints(const char* native)
{
    return zttest::TakeInts(
        fEnv, static_cast<jintArray>(ZT_CHECKED(fEnv->CallStaticObjectMethod(fClass, Method(native, "()[I")))));
}

std::vector<jint> Natives::DetectedIDs(jint id, jint timeoutMs)
{
    return zttest::TakeInts(fEnv, static_cast<jintArray>(ZT_CHECKED(fEnv->CallStaticObjectMethod(
                                      fClass, Method("native_GetDetectedDeviceIDs", "(II)[I"), id, timeoutMs))));
}

void Natives::SendSysex(jint id, const std::vector<uint8_t>& bytes)
{
    // The bytes are copied into a new Java byte array, which is released after the exception
    // check.
    jbyteArray array = fEnv->NewByteArray(jsize(bytes.size()));
    fEnv->SetByteArrayRegion(array, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    fEnv->CallStaticVoidMethod(fClass, Method("native_SendSysex", "(I[B)V"), id, array);
    CheckNoException(fEnv);
    fEnv->DeleteLocalRef(array);
}

void Natives::SendCC(jint id, jint controller, jint value)
{
    // Narrowed to jbyte to match the (IBB)V signature. Values above 127 arrive in Java as negative
    // bytes.
    fEnv->CallStaticVoidMethod(fClass, Method("native_SendCC", "(IBB)V"), id, jbyte(controller), jbyte(value));
    CheckNoException(fEnv);
}

std::vector<uint8_t> Natives::WaitForMIDI(jint id, jint timeoutMs, bool* got)
{
    auto array = static_cast<jbyteArray>(
        ZT_CHECKED(fEnv->CallStaticObjectMethod(fClass, Method("native_WaitForMIDI", "(II)[B"), id, timeoutMs)));
    std::vector<uint8_t> out;
    *got = array != nullptr;
    if (!array)
        return out;
    out.resize(size_t(fEnv->GetArrayLength(array)));
    if (!out.empty())
        fEnv->GetByteArrayRegion(array, 0, jsize(out.size()), reinterpret_cast<jbyte*>(out.data()));
    fEnv->DeleteLocalRef(array);
    return out;
}

bool Natives::SpecailCheckHarlixConnection(jint id)
{
    return ZT_CHECKED(
               fEnv->CallStaticBooleanMethod(fClass, Method("native_SpecailCheckHarlixConnection", "(I)Z"), id)) != 0;
}

void Natives::SetSysexChunkSize(jint id, jint size)
{
    fEnv->CallStaticVoidMethod(fClass, Method("native_SetSysexChunkSize", "(II)V"), id, size);
    CheckNoException(fEnv);
}

void Natives::InstallDeviceListener()
{
    // The DeviceChanges methods are looked up on each call, unlike Tessamir's natives, which go
    // through Method and its failure check.
    fEnv->CallStaticVoidMethod(fChanges, fEnv->GetStaticMethodID(fChanges, "install", "()V"));
    CheckNoException(fEnv);
}

std::vector<jint> Natives::NextDeviceChange(jlong timeoutMs)
{
    // Passes the timeout through to DeviceChanges.poll and converts whatever int[] it returns with
    // TakeInts.
    auto array = static_cast<jintArray>(ZT_CHECKED(
        fEnv->CallStaticObjectMethod(fChanges, fEnv->GetStaticMethodID(fChanges, "poll", "(J)[I"), timeoutMs)));
    return zttest::TakeInts(fEnv, array);
}

}  // namespace zthwtest
