// One real JVM per test process (host only).
#include "JvmHarness.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace zttest {
namespace {

// gMessagesLock guards gMessages, which CaptureMessage appends to from whichever JVM thread prints
// and TakeJvmMessages empties.
std::mutex gMessagesLock;
std::string gMessages;
// Set once by CreateVm, under Vm's call_once.
JavaVM* gVm = nullptr;
bool gCheckJni = true;  // read once, when the JVM is created

// The JVM's vfprintf hook: keeps a copy of each message (cut at 2048 bytes by vsnprintf) and still
// prints it to stream; va_copy is needed because args is read twice, here and by vfprintf.
jint JNICALL CaptureMessage(FILE* stream, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char buffer[2048];
    vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    {
        std::lock_guard<std::mutex> hold(gMessagesLock);
        gMessages += buffer;
    }
    return vfprintf(stream, format, args);
}

void CreateVm()
{
    // Static, because optionString points into this string.
    static std::string classPath = std::string("-Djava.class.path=") + ZT_JAVA_CLASS_PATH;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>(classPath.c_str());
    options[0].extraInfo = nullptr;
    options[1].optionString = const_cast<char*>("-Xcheck:jni");
    options[1].extraInfo = nullptr;
    options[2].optionString = const_cast<char*>("vfprintf");
    options[2].extraInfo = reinterpret_cast<void*>(&CaptureMessage);
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    // With checking off, the hook moves into slot 1 and only two options are passed.
    if (!gCheckJni) {
        options[1] = options[2];
    }
    args.nOptions = gCheckJni ? 3 : 2;
    args.options = options;
    // An unrecognized option makes creation fail, which aborts the process.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&gVm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        fprintf(stderr, "JNI_CreateJavaVM failed\n");
        abort();
    }
}

}  // namespace

void SetCheckJni(bool on)
{
    gCheckJni = on;
}

// call_once: concurrent first callers create one JVM; SetCheckJni after this has no effect.
JavaVM* Vm()
{
    static std::once_flag once;
    std::call_once(once, CreateVm);
    return gVm;
}

JNIEnv* Env()
{
    JavaVM* vm = Vm();
    JNIEnv* env = nullptr;
    // GetEnv fails on a thread the JVM has not seen yet; that thread is attached here.
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    }
    return env;
}

void LoadNativeLibrary(const std::string& path)
{
    JNIEnv* env = Env();
    jclass loader = env->FindClass("zttest/NativeLoader");
    // Each step is guarded so a missing class or method is not called through; TakeException below
    // clears what FindClass or GetStaticMethodID threw.
    jmethodID load = loader ? env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V") : nullptr;
    jstring jpath = env->NewStringUTF(path.c_str());
    if (load && jpath) {
        env->CallStaticVoidMethod(loader, load, jpath);
    }
    const std::string failure = TakeException(env);
    if (!load || !jpath || !failure.empty()) {
        fprintf(stderr, "System.load(%s) failed: %s\n", path.c_str(), failure.c_str());
        abort();
    }
    env->DeleteLocalRef(jpath);
    env->DeleteLocalRef(loader);
}

jclass FindClass(const char* name)
{
    JNIEnv* env = Env();
    jclass cls = env->FindClass(name);
    // A failed FindClass leaves a pending exception; clearing it leaves the caller with null and
    // an env that can still be used.
    if (!cls) {
        TakeException(env);
    }
    return cls;
}

std::vector<jint> TakeInts(JNIEnv* env, jintArray array)
{
    std::vector<jint> out;
    if (!array) {
        return out;
    }
    out.resize(size_t(env->GetArrayLength(array)));
    // An empty array skips the copy.
    if (!out.empty()) {
        env->GetIntArrayRegion(array, 0, jsize(out.size()), out.data());
    }
    env->DeleteLocalRef(array);
    return out;
}

std::vector<std::string> TakeStrings(JNIEnv* env, jobjectArray array)
{
    std::vector<std::string> out;
    if (!array) {
        return out;
    }
    // Each element's local reference is deleted in the loop, so a long array does not pile them
    // up; null elements become "".
    for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        const char* utf = s ? env->GetStringUTFChars(s, nullptr) : nullptr;
        out.push_back(utf ? utf : "");
        if (utf) {
            env->ReleaseStringUTFChars(s, utf);
        }
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(array);
    return out;
}

std::string TakeJvmMessages()
{
    std::lock_guard<std::mutex> hold(gMessagesLock);
    std::string out;
    // Swapping under the lock hands over the text and leaves gMessages empty.
    out.swap(gMessages);
    return out;
}

std::string TakeException(JNIEnv* env)
{
    jthrowable thrown = env->ExceptionOccurred();
    if (!thrown) {
        return std::string();
    }
    // Cleared before calling toString, since JNI calls may not run with an exception pending.
    env->ExceptionClear();
    std::string text = "exception";
    jclass cls = env->GetObjectClass(thrown);
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    if (toString) {
        jstring s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
        // If toString throws, that exception is cleared and the text stays "exception".
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        } else if (s) {
            const char* utf = env->GetStringUTFChars(s, nullptr);
            text = utf ? utf : text;
            if (utf) {
                env->ReleaseStringUTFChars(s, utf);
            }
            env->DeleteLocalRef(s);
        }
    }
    // Also clears anything GetMethodID threw when toString could not be found.
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(thrown);
    return text;
}

}  // namespace zttest
