// A child process of the trace tests (host only). Threads of the core
// library's thread manager trace in a loop while the main thread calls
// exit(), as an editor's System.exit does during traffic without
// StaticDestroy. Mode "sink": a sink is registered and the debugger copy is
// on; mode "log": the trace log (second argument: its path) is open and the
// debugger copy off. Exits 0 unless a sanitizer stops it first.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ztevent.h"
#include "ztthread.h"
#include "zttrace.h"

namespace {

const int kThreads = 4;

class NullSink : public ZtTraceSink {
public:
    void Trace(const char*, ZtUINT32) override {}
};

// Traces for ever; sets the event once the first text has gone out. The
// event is touched only once, before exit: its platform state is not what
// this child checks.
ZtUINT32 TraceForEver(void* context)
{
    Trace("traffic\n", kZtTracePlain);
    static_cast<ZtEvent*>(context)->Set();
    for (;;)
        Trace("traffic\n", kZtTracePlain);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool log = argc >= 3 && strcmp(argv[1], "log") == 0;
    if (!log && !(argc >= 2 && strcmp(argv[1], "sink") == 0)) {
        fprintf(stderr, "usage: %s sink | log PATH\n", argv[0]);
        return 2;
    }
    if (log) {
        if (!OpenTraceLog(false, argv[2])) {
            fprintf(stderr, "cannot open the trace log %s\n", argv[2]);
            return 2;
        }
    } else {
        AddTraceSink(new NullSink);  // Never deleted: threads call it up to the end.
    }

    // Heap objects: exit() destroys no heap object the threads still use.
    ZtEvent* traced = new ZtEvent[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        traced[i].Create(false, 0, false);
        ZtUINT32 id = 0;
        if (ZtThreadManager::GetInstance()->CreateThread(&TraceForEver, &traced[i], &id) != 0) {
            fprintf(stderr, "cannot start thread %d\n", i);
            return 2;
        }
    }
    for (int i = 0; i < kThreads; ++i)
        traced[i].Wait(0xFFFFFFFFu);
    exit(0);
}
