// Java arrays built from the core library's arrays and strings (user mode).
#include "JavaArrays.h"

#include <string.h>

// Copies count unsigned values into a new Java int array. Each value is cast to jint, so values
// above 0x7FFFFFFF arrive in Java as negatives; for example, 0xFFFFFFFF becomes -1.
jintArray MakeJavaIntArray(JNIEnv* env, const ZtUINT32* values, int count)
{
    // A negative count, or a null values with count above zero, returns null before anything is
    // allocated.
    if (count < 0 || (count > 0 && !values)) {
        return nullptr;
    }
    jintArray array = env->NewIntArray(count);
    if (!array) {
        return nullptr;
    }
    // With count 0, values is never read and an empty array is returned.
    if (count > 0) {
        jint* elements = env->GetIntArrayElements(array, nullptr);
        if (!elements) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        for (int i = 0; i < count; ++i) {
            elements[i] = jint(values[i]);
        }
        // Mode 0 writes the elements back into the Java array and frees the buffer.
        env->ReleaseIntArrayElements(array, elements, 0);
    }
    return array;
}

jbyteArray MakeJavaByteArray(JNIEnv* env, const ZtUINT8* bytes, int count)
{
    if (count < 0 || (count > 0 && !bytes)) {
        return nullptr;
    }
    jbyteArray array = env->NewByteArray(count);
    if (!array) {
        return nullptr;
    }
    env->SetByteArrayRegion(array, 0, count, reinterpret_cast<const jbyte*>(bytes));
    return array;
}

jobjectArray MakeJavaStringArray(JNIEnv* env, ZtArray<ZtStringEx>& names)
{
    const ZtUINT32 count = names.GetCount();
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) {
        return nullptr;
    }
    jstring empty = env->NewStringUTF("");
    if (!empty) {
        env->DeleteLocalRef(stringClass);
        return nullptr;
    }
    // Every element starts as the shared empty string, so the local references for it and the
    // class can be dropped at once.
    jobjectArray array = env->NewObjectArray(jsize(count), stringClass, empty);
    env->DeleteLocalRef(empty);
    env->DeleteLocalRef(stringClass);
    if (!array) {
        return nullptr;
    }
    for (ZtUINT32 i = 0; i < count; ++i) {
        jstring name = env->NewStringUTF(names[i].GetUTF8());
        if (!name) {
            // A failed name drops the half-filled array, so callers never get a partial list.
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, jsize(i), name);
        env->DeleteLocalRef(name);  // a long list must not exhaust local references
    }
    return array;
}

int CopyJavaByteArray(JNIEnv* env, ZtUINT8* dst, ZtUINT32 max, jbyteArray array)
{
    if (!array || !dst) {
        return -1;
    }
    const jsize length = env->GetArrayLength(array);
    // A length equal to max is accepted: with max 1024, 1024 bytes copy but 1025 return -1.
    if (length < 0 || ZtUINT32(length) > max) {
        return -1;
    }
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    if (!elements) {
        return -1;
    }
    memcpy(dst, elements, size_t(length));
    // JNI_ABORT frees the elements without copying back, since they were only read.
    env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    return int(length);
}
