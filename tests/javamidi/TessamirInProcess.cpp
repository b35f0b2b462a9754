// The bridge's natives inside a test program (host only). The program links
// the bridge and its JNI entry points itself and exports
// JNI_OnLoad_Tessamir, so System.load(".../libTessamir.so") takes Tessamir
// for a library built into the program (a JNI static library): the JVM
// calls this function instead of the library's JNI_OnLoad and looks the
// natives up in the program, and never maps the shipped library. The tests
// and the natives therefore share one device manager, one engine registry
// and one port list.
#include <jni.h>

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad_Tessamir(JavaVM*, void*)
{
    // Tessamir has no JNI_OnLoad of its own to forward to; a built-in
    // library must ask for JNI 1.8 at least.
    return JNI_VERSION_1_8;
}
