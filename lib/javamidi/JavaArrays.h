// Java arrays built from the core library's arrays and strings (user mode).
// Each returns a new local reference, or null (with the JVM's exception
// pending) when the JVM cannot create the array.
#ifndef JAVAARRAYS_H
#define JAVAARRAYS_H

#include <jni.h>

#include "ztarray.h"
#include "ztstringex.h"
#include "zttypes.h"

jintArray MakeJavaIntArray(JNIEnv* env, const ZtUINT32* values, int count);
jbyteArray MakeJavaByteArray(JNIEnv* env, const ZtUINT8* bytes, int count);
jobjectArray MakeJavaStringArray(JNIEnv* env, ZtArray<ZtStringEx>& names);

// Copies a Java byte array of at most max bytes into dst; returns its
// length, or -1 when it is null, longer than max or its elements cannot be had.
int CopyJavaByteArray(JNIEnv* env, ZtUINT8* dst, ZtUINT32 max, jbyteArray array);

#endif
