// Delivery of hot-plug notices to Java on a thread of the bridge (user
// mode, inside the editor's JVM).
#include "TessamirNotifier.h"

#include <windows.h>
#include <process.h>
#include <stdio.h>

#include <deque>
#include <new>

namespace {

struct Notice {
    jint hwIndex;
    jint hasController;
};

// One delivery, from StartJavaNotifier to the end of its thread.
struct Delivery {
    LONG refs = 2;          // Interlocked: the owner (gDelivery until stopped) and the thread.
    HANDLE wake = nullptr;  // Owned; auto-reset: a notice was queued, or the delivery stopped.
    JavaVM* vm = nullptr;
    jclass cls = nullptr;        // Owned global reference; see classTaken.
    jmethodID method = nullptr;  // Valid while cls is held.
    std::deque<Notice> queue;    // Guarded by gLock.
    bool stopped = false;        // Guarded by gLock.
    bool classTaken = false;     // Guarded by gLock. Once the thread took a notice, it alone
                                 // uses and deletes cls; until then the stopper deletes it.
};

CRITICAL_SECTION* NewLock()
{
    CRITICAL_SECTION* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
}

// Guards gDelivery and every delivery's queue and flags. Never deleted: the
// monitor thread may still post while the process exits, after the
// library's static objects were destroyed.
CRITICAL_SECTION* const gLock = NewLock();
Delivery* gDelivery = nullptr;  // The running delivery (its owner reference); guarded by gLock.

class Hold {
public:
    Hold() { EnterCriticalSection(gLock); }
    ~Hold() { LeaveCriticalSection(gLock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

void Release(Delivery* d)
{
    if (InterlockedDecrement(&d->refs) == 0) {
        if (d->wake)
            CloseHandle(d->wake);
        delete d;
    }
}

// Marks d stopped and wakes its thread; returns the class reference when
// the caller must delete it (the thread never used it). Caller holds gLock.
jclass StopLocked(Delivery* d)
{
    d->stopped = true;
    d->queue.clear();
    SetEvent(d->wake);
    if (d->classTaken)
        return nullptr;
    jclass cls = d->cls;
    d->cls = nullptr;
    return cls;
}

bool Attach(JavaVM* vm, JNIEnv** env)
{
    // A daemon thread: the editor's exit never waits for it.
    JavaVMAttachArgs args;
    args.version = JNI_VERSION_1_6;
    args.name = const_cast<char*>("Tessamir hot-plug");
    args.group = nullptr;
    *env = nullptr;
    return vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(env), &args) >= 0 && *env;
}

unsigned __stdcall DeliveryThread(void* argument)
{
    Delivery* d = static_cast<Delivery*>(argument);
    JNIEnv* env = nullptr;  // Attached on the first notice, detached at the end.
    for (;;) {
        Notice notice = {0, 0};
        bool have = false;
        {
            Hold hold;
            if (d->stopped)
                break;
            if (!d->queue.empty()) {
                notice = d->queue.front();
                d->queue.pop_front();
                d->classTaken = true;
                have = true;
            }
        }
        if (!have) {
            WaitForSingleObject(d->wake, INFINITE);
            continue;
        }
        if (!env && !Attach(d->vm, &env)) {
            printf("Could not attach thread to JVM!\n");
            fflush(stdout);
            continue;  // The notice is lost; the next one tries again.
        }
        // No lock of the library is held here: the listener may block for
        // as long as it likes, and may call any native, StaticDestroy too.
        env->CallStaticVoidMethod(d->cls, d->method, notice.hwIndex, notice.hasController);
        if (env->ExceptionCheck())
            env->ExceptionClear();  // An exception of the editor's listener ends here.
    }
    bool ownsClass;
    {
        Hold hold;
        ownsClass = d->classTaken;
    }
    if (ownsClass && d->cls) {
        if (env || Attach(d->vm, &env))
            env->DeleteGlobalRef(d->cls);
        d->cls = nullptr;
    }
    if (env)
        d->vm->DetachCurrentThread();
    Release(d);
    return 0;
}

}  // namespace

bool StartJavaNotifier(JNIEnv* env, JavaVM* vm, jclass cls, jmethodID method)
{
    if (!env || !vm || !cls || !method)
        return false;
    {
        Hold hold;
        if (gDelivery)
            return true;
    }
    // The JNI calls come before the lock is taken again.
    Delivery* d = new (std::nothrow) Delivery;
    if (!d)
        return false;
    d->vm = vm;
    d->method = method;
    d->cls = static_cast<jclass>(env->NewGlobalRef(cls));
    d->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = nullptr;
    if (d->cls && d->wake)
        thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &DeliveryThread, d, 0, nullptr));
    if (!thread) {
        if (d->cls)
            env->DeleteGlobalRef(d->cls);
        if (d->wake)
            CloseHandle(d->wake);
        delete d;
        return false;
    }
    CloseHandle(thread);  // Never waited for: it ends by itself once stopped.
    jclass unused = nullptr;
    {
        Hold hold;
        if (!gDelivery) {
            gDelivery = d;
            return true;
        }
        unused = StopLocked(d);  // Another start came first: this one goes.
    }
    if (unused)
        env->DeleteGlobalRef(unused);
    Release(d);
    return true;
}

void StopJavaNotifier(JNIEnv* env)
{
    Delivery* d = nullptr;
    jclass unused = nullptr;
    {
        Hold hold;
        d = gDelivery;
        gDelivery = nullptr;
        if (d)
            unused = StopLocked(d);
    }
    if (!d)
        return;
    if (unused && env)
        env->DeleteGlobalRef(unused);
    Release(d);
}

void PostJavaNotice(int hwIndex, int hasController)
{
    Hold hold;
    if (!gDelivery)
        return;
    try {
        gDelivery->queue.push_back(Notice{jint(hwIndex), jint(hasController)});
    } catch (...) {
        return;  // Out of memory: this notice is lost, the monitor goes on.
    }
    SetEvent(gDelivery->wake);
}
