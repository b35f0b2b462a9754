// Test helper (host only): a JNI environment without a JVM, just enough of
// it for the Kestrimo natives to load definitions from byte streams and
// build images from description records, so that they can run under
// ThreadSanitizer (which cannot host a JVM). Objects are C++ objects behind
// jobject handles: an input stream over bytes (read() only), a patch
// description (an HCEPatchDescription and its block mask) and a byte
// array. No call raises a Java exception.
//
// Threads: any number; each object is used by one thread at a time, or only
// read (descriptions, classes).
#ifndef COEFENG_TEST_FAKEJNI_H
#define COEFENG_TEST_FAKEJNI_H

#include <jni.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HCEDescriptionFields.h"

namespace fakejni {

enum class Kind { kClass, kInputStream, kDescription, kByteArray };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

struct Class : Object {
    explicit Class(Kind of) : Object(Kind::kClass), instances(of) {}
    Kind instances;
};

struct InputStream : Object {
    explicit InputStream(std::vector<uint8_t> b) : Object(Kind::kInputStream), bytes(std::move(b)) {}
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

struct Description : Object {
    Description(const HCEPatchDescription& desc, int32_t m) : Object(Kind::kDescription), d(desc), mask(m) {}
    HCEPatchDescription d;
    int32_t mask;
};

struct ByteArray : Object {
    explicit ByteArray(size_t n) : Object(Kind::kByteArray), bytes(n) {}
    std::vector<uint8_t> bytes;
};

inline Class gInputStreamClass(Kind::kInputStream);
inline Class gOutputStreamClass(Kind::kClass);  // java/io/OutputStream: nothing is one
inline Class gDescriptionClass(Kind::kDescription);
inline Class gByteArrayClass(Kind::kByteArray);

// Calls of read([BII)I; the natives must never make one.
inline std::atomic<int> gBlockReads{0};

inline Object* Of(jobject o)
{
    return reinterpret_cast<Object*>(o);
}
inline jobject Handle(Object* o)
{
    return reinterpret_cast<jobject>(o);
}

enum Method : uintptr_t { kRead = 1, kReadBlock = 2 };

inline jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    if (std::strcmp(name, "java/io/OutputStream") == 0)
        return reinterpret_cast<jclass>(&gOutputStreamClass);
    if (std::strcmp(name, "java/io/InputStream") == 0)
        return reinterpret_cast<jclass>(&gInputStreamClass);
    return nullptr;
}

inline jclass JNICALL GetObjectClass(JNIEnv*, jobject obj)
{
    switch (Of(obj)->kind) {
    case Kind::kInputStream:
        return reinterpret_cast<jclass>(&gInputStreamClass);
    case Kind::kDescription:
        return reinterpret_cast<jclass>(&gDescriptionClass);
    case Kind::kByteArray:
        return reinterpret_cast<jclass>(&gByteArrayClass);
    default:
        return nullptr;
    }
}

inline jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject obj, jclass cls)
{
    return GetObjectClass(env, obj) == cls ? JNI_TRUE : JNI_FALSE;
}

inline jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b)
{
    return a == b ? JNI_TRUE : JNI_FALSE;
}
inline void JNICALL DeleteRef(JNIEnv*, jobject) {}
inline jweak JNICALL NewWeakGlobalRef(JNIEnv*, jobject obj)
{
    return obj;
}
inline jboolean JNICALL ExceptionCheck(JNIEnv*)
{
    return JNI_FALSE;
}
inline jthrowable JNICALL ExceptionOccurred(JNIEnv*)
{
    return nullptr;
}
inline void JNICALL ExceptionClear(JNIEnv*) {}
inline jint JNICALL Throw(JNIEnv*, jthrowable)
{
    return 0;
}

inline jmethodID JNICALL GetMethodID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    if (cls != reinterpret_cast<jclass>(&gInputStreamClass) || std::strcmp(name, "read") != 0)
        return nullptr;
    if (std::strcmp(sig, "()I") == 0)
        return reinterpret_cast<jmethodID>(kRead);
    if (std::strcmp(sig, "([BII)I") == 0)
        return reinterpret_cast<jmethodID>(kReadBlock);
    return nullptr;
}

inline jint JNICALL CallIntMethodV(JNIEnv*, jobject obj, jmethodID id, va_list)
{
    auto* in = static_cast<InputStream*>(Of(obj));
    if (reinterpret_cast<uintptr_t>(id) != kRead) {
        gBlockReads.fetch_add(1);
        return -1;
    }
    return in->position < in->bytes.size() ? in->bytes[in->position++] : -1;
}

// Field IDs of the description class: index + 1 into the field table.
inline jfieldID JNICALL GetFieldID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    if (cls != reinterpret_cast<jclass>(&gDescriptionClass))
        return nullptr;
    for (size_t i = 0; i < kHCENumDescriptionFields; ++i) {
        const HCEDescriptionField& f = kHCEDescriptionFields[i];
        if (std::strcmp(f.name, name) == 0 && std::strcmp(f.Signature(), sig) == 0) {
            return reinterpret_cast<jfieldID>(i + 1);
        }
    }
    return nullptr;
}

inline const HCEDescriptionField& FieldOf(jfieldID id)
{
    return kHCEDescriptionFields[reinterpret_cast<uintptr_t>(id) - 1];
}

inline jboolean JNICALL GetBooleanField(JNIEnv*, jobject obj, jfieldID id)
{
    bool v = false;
    HCELoadDescriptionField(static_cast<Description*>(Of(obj))->d, FieldOf(id), &v);
    return v ? JNI_TRUE : JNI_FALSE;
}

inline jint JNICALL GetIntField(JNIEnv*, jobject obj, jfieldID id)
{
    const auto* desc = static_cast<Description*>(Of(obj));
    const HCEDescriptionField& f = FieldOf(id);
    if (f.offset == HCEDescriptionField::kNotInRecord)
        return desc->mask;
    int32_t v = 0;
    HCELoadDescriptionField(desc->d, f, &v);
    return v;
}

inline jfloat JNICALL GetFloatField(JNIEnv*, jobject obj, jfieldID id)
{
    float v = 0;
    HCELoadDescriptionField(static_cast<Description*>(Of(obj))->d, FieldOf(id), &v);
    return v;
}

inline jsize JNICALL GetArrayLength(JNIEnv*, jarray array)
{
    return static_cast<jsize>(static_cast<ByteArray*>(Of(array))->bytes.size());
}

inline void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize n, const jbyte* from)
{
    std::memcpy(static_cast<ByteArray*>(Of(array))->bytes.data() + start, from, static_cast<size_t>(n));
}

// The function table: every entry the natives do not use stays null, so a
// call of one crashes the test at once.
inline const JNINativeInterface_* Functions()
{
    static const JNINativeInterface_ table = [] {
        JNINativeInterface_ t;
        std::memset(&t, 0, sizeof t);
        t.FindClass = FindClass;
        t.GetObjectClass = GetObjectClass;
        t.IsInstanceOf = IsInstanceOf;
        t.IsSameObject = IsSameObject;
        t.DeleteLocalRef = DeleteRef;
        t.DeleteWeakGlobalRef = DeleteRef;
        t.NewWeakGlobalRef = NewWeakGlobalRef;
        t.ExceptionCheck = ExceptionCheck;
        t.ExceptionOccurred = ExceptionOccurred;
        t.ExceptionClear = ExceptionClear;
        t.Throw = Throw;
        t.GetMethodID = GetMethodID;
        t.CallIntMethodV = CallIntMethodV;
        t.GetFieldID = GetFieldID;
        t.GetBooleanField = GetBooleanField;
        t.GetIntField = GetIntField;
        t.GetFloatField = GetFloatField;
        t.GetArrayLength = GetArrayLength;
        t.SetByteArrayRegion = SetByteArrayRegion;
        return t;
    }();
    return &table;
}

// One environment per thread, as the JVM gives.
struct Env {
    Env() { env.functions = Functions(); }
    JNIEnv env;
};

}  // namespace fakejni

#endif
