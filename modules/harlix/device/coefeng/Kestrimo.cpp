// JNI entry points of modules.harlix.device.coefeng.Kestrimo (user mode,
// inside the editor's JVM). The object or class argument is ignored.
#include <jni.h>

namespace {

// Device-specific patch steps are on only for model 0x70005.
constexpr jint kDeviceModelWithPatchSteps = 0x70005;
bool gDeviceFlag = false;

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeInitForDevice(
    JNIEnv*, jclass, jint deviceModel) {
    gDeviceFlag = deviceModel == kDeviceModelWithPatchSteps;
    return gDeviceFlag ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeLoadBodyDef(
    JNIEnv*, jclass, jobject, jint) {
    return JNI_FALSE;  // definitions cannot be read yet
}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeLoadPickupDef(
    JNIEnv*, jclass, jobject, jint) {
    return JNI_FALSE;  // definitions cannot be read yet
}

JNIEXPORT void JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeClearAllDefs(
    JNIEnv*, jclass) {}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeGetPickupDefaults(
    JNIEnv*, jclass, jint, jobject) {
    return JNI_FALSE;  // no body definition is loaded
}

JNIEXPORT void JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeCreateHWPatch(
    JNIEnv*, jclass, jbyteArray, jobject) {}

}  // extern "C"
