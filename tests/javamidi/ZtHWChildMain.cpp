// ZtHWChildMain.cpp (host only, tests): the second process of the direct
// MIDI test. In its own JVM on its own simulated machine (sharing the named
// objects of the parent's machine directory) it plugs a guitar USB
// interface in, starts the bridge and tries to open the interface for
// direct MIDI. Exit code: 0 opened, 1 refused, 2 the set-up failed.
#include <cstdio>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"

int main()
{
    zttest::LoadNativeLibrary(TESSAMIR_LIB);
    zthwtest::Natives natives;
    zthwtest::WireDriver();
    if (!zthwtest::PlugInterface())
        return 2;
    natives.StaticInit(7);
    if (natives.Ints("native_GetZtHWDeviceIDs").size() != 1)
        return 2;
    const jint engine = natives.Create();
    const bool opened = natives.OpenZtHW(engine, 0);
    natives.Close(engine);
    natives.StaticDestroy();
    std::printf("direct MIDI %s\n", opened ? "opened" : "refused");
    std::fflush(stdout);
    ztm::Kernel::Get().Reset();
    return opened ? 0 : 1;
}
