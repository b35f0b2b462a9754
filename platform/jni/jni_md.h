/* Machine-dependent JNI types for 32-bit Windows (mingw-w64 i686 build).
 *
 * OpenJDK's jni.h includes this file. Exports are __declspec(dllexport) and
 * use the stdcall convention, so each native is exported with its decorated
 * name (leading underscore, @ and the argument size in bytes), the form the
 * 32-bit JVM looks up first. */
#ifndef ZT_JNI_MD_H
#define ZT_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint; /* 32 bits on both builds */
typedef long long jlong;
typedef signed char jbyte;

#endif /* ZT_JNI_MD_H */
