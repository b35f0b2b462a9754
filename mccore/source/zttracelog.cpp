// The scrambled trace log of the core library (both builds, user mode):
// OpenTraceLog, CloseTraceLog, WriteTraceLog and the scrambler.
//
// Each byte is XORed with a running key that every clear byte advances,
// so the same text scrambles differently each time within one open.

#include <cstdlib>
#include <cstring>

#include "ztcriticalsection.h"
#include "ztfile.h"
#include "zttrace.h"
#include "zttrace_private.h"

namespace {

const ZtUINT32 kLogBufferBytes = 2048;
// The key at every successful open; any fixed value serves.
const ZtUINT8 kLogKeyStart = 0xA5;

// Guards gLogFile, gLogBuffer and gLogKey. Constructed at load, before any
// library code can trace, and never destroyed: threads of the library may
// still trace while the process exits, after static destructors have run.
ZtCriticalSection& gLogLock = *new ZtCriticalSection;
ZtFile* gLogFile = nullptr;           // Owned. Guarded by gLogLock.
unsigned char* gLogBuffer = nullptr;  // Owned; kLogBufferBytes. Guarded by gLogLock.
ZtUINT8 gLogKey = kLogKeyStart;       // Guarded by gLogLock.
// Read by every trace without the lock; written under it.
zttrace::SharedFlag gLogRegistered(false);  // Set once; never cleared.
zttrace::SharedFlag gDebuggerCopy(true);

ZtUINT8 NextKey(ZtUINT8 key, unsigned char clear)
{
    const ZtUINT8 sum = ZtUINT8(key + clear);
    return ZtUINT8((sum << 3) | (sum >> 5));
}

// Caller holds gLogLock.
void CloseLocked()
{
    delete gLogFile;  // Its destructor closes the file.
    gLogFile = nullptr;
    free(gLogBuffer);
    gLogBuffer = nullptr;
}

void CloseAtExit()
{
    CloseTraceLog();
}

}  // namespace

namespace zttrace {

bool IsLogRegistered()
{
    return gLogRegistered.Get();
}

bool IsDebuggerCopyOn()
{
    return gDebuggerCopy.Get();
}

}  // namespace zttrace

ZtUINT8 GetTraceLogKeyStart()
{
    return kLogKeyStart;
}

void UnscrambleTraceLog(unsigned char* data, ZtUINT32 length, ZtUINT8* key)
{
    if (!data || !key)
        return;
    ZtUINT8 k = *key;
    for (ZtUINT32 i = 0; i < length; ++i) {
        const unsigned char clear = data[i] ^ k;
        data[i] = clear;
        k = NextKey(k, clear);
    }
    *key = k;
}

bool OpenTraceLog(bool debuggerOutput, const char* path)
{
    ZtCriticalSectionLock hold(gLogLock);
    gDebuggerCopy.Set(debuggerOutput);
    CloseLocked();
    if (!path || !*path)
        return false;
    gLogBuffer = static_cast<unsigned char*>(malloc(kLogBufferBytes));
    if (!gLogBuffer)
        return false;
    gLogFile = new ZtFile(ZtStringEx(path), 0, 0);
    if (gLogFile->Open(false, 0, true, true) != kZtFileOK) {
        CloseLocked();
        return false;
    }
    gLogKey = kLogKeyStart;
    if (!gLogRegistered.Get()) {
        atexit(CloseAtExit);
        gLogRegistered.Set(true);
    }
    return true;
}

void CloseTraceLog()
{
    ZtCriticalSectionLock hold(gLogLock);
    CloseLocked();
}

void WriteTraceLog(const char* text)
{
    if (!text || !*text)
        return;
    ZtCriticalSectionLock hold(gLogLock);
    if (!gLogFile || !gLogBuffer)
        return;
    size_t n = strlen(text);
    if (n > kLogBufferBytes)
        n = kLogBufferBytes;  // The rest is dropped.
    ZtUINT8 key = gLogKey;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char clear = static_cast<unsigned char>(text[i]);
        gLogBuffer[i] = clear ^ key;
        key = NextKey(key, clear);
    }
    gLogKey = key;
    gLogFile->Write(gLogBuffer, ZtUINT32(n));  // A failed write is ignored.
}
