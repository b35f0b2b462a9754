// kernel32_private.h (host only): what the kernel32 stand-ins share: the
// kernel objects, the handle table, the dispatcher lock that waits block
// on, the per-thread records, the object namespace and string helpers.
// The other DLL folders of platform_win32 (user32, winmm, shell32) use the
// helpers too.
//
// Threads: the dispatcher lock guards every waitable object's state and
// each thread record's fields marked so; every change that may satisfy a
// wait is followed by SignalWaiters(). The handle table and the object
// namespace have locks of their own. Lock order: namespace lock, then the
// dispatcher lock, then an object's cross-process lock; the handle table's
// lock is taken alone.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ztw {

enum class ObjectKind { Event, Mutex, Semaphore, Thread, File, Device };

class ThreadObject;

// A kernel object behind one or more handles. Refcounted: each handle and
// each wait in progress holds a reference.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    explicit KernelObject(ObjectKind kind) : fKind(kind) {}
    virtual ~KernelObject() = default;
    ObjectKind Kind() const { return fKind; }

    // Dispatcher interface. Caller holds DispatcherLock() and, for a
    // cross-process object, its LockShared().
    // True when a wait by waiter would be satisfied now.
    virtual bool IsSignalled(const ThreadObject& waiter) const = 0;
    // Satisfies waiter's wait (an auto-reset event resets, a semaphore's
    // count drops, a mutex becomes owned). Returns true when waiter took
    // an abandoned mutex.
    virtual bool Satisfy(ThreadObject& waiter) = 0;

    // Objects whose state lives in memory shared with other processes:
    // their state changes without this process's dispatcher lock, so waits
    // that include one poll it, and wait-all locks each in SharedOrder().
    virtual bool IsCrossProcess() const { return false; }
    virtual void LockShared() {}
    virtual void UnlockShared() {}
    virtual uint64_t SharedOrder() const { return 0; }

private:
    const ObjectKind fKind;
};
using ObjectRef = std::shared_ptr<KernelObject>;

class MutexObject;

// One thread, whether created here (CreateThread, _beginthreadex) or not
// (the main thread, std::thread): a record is made on a thread's first
// call that needs one and lives until its last reference goes.
class ThreadObject : public KernelObject {
public:
    explicit ThreadObject(DWORD id) : KernelObject(ObjectKind::Thread), fId(id) {}
    DWORD Id() const { return fId; }
    bool IsSignalled(const ThreadObject&) const override { return ended; }
    bool Satisfy(ThreadObject&) override { return false; }

    // Guarded by DispatcherLock():
    bool ended = false;  // Signalled: the thread ended or was terminated.
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;            // Recorded only.
    DWORD suspendCount = 0;                           // Only before the start routine runs.
    std::vector<std::shared_ptr<MutexObject>> owned;  // Mutexes it owns.

    // Set by TerminateThread; every platform wait of the thread then fails.
    std::atomic<bool> terminated{false};
    // Exit code the thread ends with when it ends by itself. Only the
    // thread writes it (return from its start routine, ExitThread).
    DWORD pendingExitCode = 0;

private:
    const DWORD fId;
};

class MutexObject : public KernelObject {
public:
    MutexObject() : KernelObject(ObjectKind::Mutex) {}
    bool IsSignalled(const ThreadObject& waiter) const override;
    bool Satisfy(ThreadObject& waiter) override;

    // Guarded by DispatcherLock():
    DWORD owner = 0;  // Owner's thread id; 0 when free.
    DWORD recursion = 0;
    bool abandoned = false;  // Owner ended while owning; the next taker is told.
};

// The dispatcher lock and the condition every wait sleeps on.
std::mutex& DispatcherLock();
// Wakes every wait to re-check its objects. Callable with or without the
// dispatcher lock held.
void SignalWaiters();
// Sleeps until the next SignalWaiters (or spuriously). Caller holds the
// dispatcher lock through lock.
void WaitForSignal(std::unique_lock<std::mutex>& lock);
// As WaitForSignal, returning false once deadline has passed.
bool WaitForSignalUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

// The calling thread's record (made on first use).
ThreadObject& CurrentThread();
std::shared_ptr<ThreadObject> CurrentThreadRef();
// Marks owner's mutexes abandoned. Caller holds DispatcherLock().
void AbandonMutexes(ThreadObject& owner);

// Pseudo handles, as Windows defines them.
#define ZTW_CURRENT_PROCESS ((HANDLE)(LONG_PTR)-1)
#define ZTW_CURRENT_THREAD ((HANDLE)(LONG_PTR)-2)

// Handle table. Insert returns NULL with ERROR_NOT_ENOUGH_MEMORY when the
// table is full. Lookup resolves the current-thread pseudo handle and
// returns null for anything else that is not an open handle.
HANDLE InsertHandle(ObjectRef object);
ObjectRef LookupHandle(HANDLE handle);
// Lookup of a given kind; sets ERROR_INVALID_HANDLE and returns null when
// the handle is not open or names another kind of object.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind)
{
    ObjectRef object = LookupHandle(handle);
    if (!object || object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Object namespace (named events, mutexes, semaphores).
// Checks a name as Windows does and gives its namespace key ("Global\" or
// "Local\"+rest; no prefix means Local). Returns 0 or the error to set:
// ERROR_FILENAME_EXCED_RANGE over MAX_PATH, ERROR_PATH_NOT_FOUND for a
// backslash after the prefix.
DWORD ParseObjectName(const std::string& name, std::string* key);
std::mutex& NamespaceLock();
// Caller holds NamespaceLock(). Find returns null for a name no live
// object holds.
ObjectRef FindNamedObject(const std::string& key);
void InsertNamedObject(const std::string& key, const ObjectRef& object);

// Creates or opens a process-local named object for a Create*A/W call and
// sets the last error as Windows does (0 when created, ERROR_ALREADY_EXISTS
// when opened, ERROR_INVALID_HANDLE when the name holds another kind).
// make is called only when a new object is needed; name may be null or
// empty (an unnamed object).
template <class Make>
HANDLE CreateOrOpenLocal(const char* name, ObjectKind kind, Make make)
{
    if (!name || !*name) {
        HANDLE h = InsertHandle(make());
        if (h)
            SetLastError(ERROR_SUCCESS);
        return h;
    }
    std::string key;
    if (DWORD err = ParseObjectName(name, &key)) {
        SetLastError(err);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(NamespaceLock());
    if (ObjectRef existing = FindNamedObject(key)) {
        if (existing->Kind() != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE h = InsertHandle(existing);
        if (h)
            SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    ObjectRef object = make();
    HANDLE h = InsertHandle(object);
    if (h) {
        InsertNamedObject(key, object);
        SetLastError(ERROR_SUCCESS);
    }
    return h;
}

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD. Null gives "".
std::string ToUtf8(LPCWSTR text);

// kernel32's module handle: the shared object this layer is built into.
HMODULE Kernel32Module();
// The module handle of a system module this layer stands in for, by name
// ("kernel32", any case, ".dll" optional); null for any other name.
HMODULE FindSystemModule(const std::string& name);
// When module is a system module LoadLibraryW loaded (library.cpp): true,
// with its export name in *function (null, and the last error set, when
// it has none or is unloaded). false for any other module.
bool SystemLibraryExport(HMODULE module, const char* name, FARPROC* function);
std::u16string ToUtf16(const std::string& text);

// ANSI (the machine's code page) <-> UTF-16 and UTF-8, for the A calls.
// length -1 converts through the terminator, which is not kept; else
// length bytes. Null text, or a code page the layer lacks, gives "" (the
// failed conversion sets the last error, as the call it makes does).
std::u16string AnsiToUtf16(const char* text, int length = -1);
std::string AnsiToUtf8(const char* text, int length = -1);
std::string Utf16ToAnsi(const std::u16string& wide);

// Opens a device path ("\\.\name", a device-interface path) through the
// machine's kernel (device.cpp). INVALID_HANDLE_VALUE with the last error
// set when no device answers.
HANDLE OpenDeviceFile(const std::string& path, DWORD access, DWORD share, DWORD disposition);

}  // namespace ztw
