// One real JVM per test process (OpenJDK, -Xcheck:jni), created on first use.
// Host only.
#ifndef ZT_JVMHARNESS_H
#define ZT_JVMHARNESS_H

#include <jni.h>

#include <string>
#include <vector>

namespace zttest {

// Whether the JVM starts with -Xcheck:jni (the default, for tests). A
// benchmark turns it off before its first Env(), so that it measures the
// natives and not the checker.
void SetCheckJni(bool on);

// The JNI environment of the calling thread; creates the JVM on first use
// with the editor's classes on its class path.
JNIEnv* Env();
JavaVM* Vm();

// Loads a native library into the JVM as System.load does; fails the
// process when it cannot.
void LoadNativeLibrary(const std::string& path);

// Finds a class of the editor (slashes as separators); null when missing.
jclass FindClass(const char* name);

// Everything the JVM printed through its message hook since the last call
// (-Xcheck:jni warnings land here).
std::string TakeJvmMessages();

// Describes and clears a pending Java exception; empty when none is pending.
std::string TakeException(JNIEnv* env);

// The elements of a Java int array (empty for null); deletes the local
// reference.
std::vector<jint> TakeInts(JNIEnv* env, jintArray array);

// The elements of a Java String array, as UTF-8 (empty for null); deletes
// the local reference.
std::vector<std::string> TakeStrings(JNIEnv* env, jobjectArray array);

}  // namespace zttest

#endif
