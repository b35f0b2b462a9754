// semaphore.cpp (host only): semaphores. Unnamed ones live in this
// process; named ones span the processes of the machine.
//
// A named semaphore is a file in the machine directory
// (ztm::Machine::Directory(), $ZT_MACHINE_DIR in tests) named by a hash of
// its namespace key, holding a robust process-shared mutex and the count,
// mapped by every process with a handle to it. Each such process holds an
// open-file-description read lock on the file, so the object is alive while
// any holder is: a process that dies without closing loses its locks with
// its descriptors, as Windows closes a dead process's handles. An opener
// that can take the write lock therefore knows no holder is left and
// (re)initialises the file. Opens and last closes are serialised by a write
// lock on the directory's lock file, so no opener sees a half-made object.
#include "kernel32_private.h"

#include <ztmachine/Machine.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztw {
namespace {

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject() : KernelObject(ObjectKind::Semaphore) {}
    // Adds count unless that passes the maximum. Returns 0 or the error to
    // set. Caller holds DispatcherLock().
    virtual DWORD Release(LONG count, LONG* previous) = 0;
};

class LocalSemaphore : public SemaphoreObject {
public:
    LocalSemaphore(LONG initial, LONG maximum) : fCount(initial), fMaximum(maximum) {}
    bool IsSignalled(const ThreadObject&) const override { return fCount > 0; }
    bool Satisfy(ThreadObject&) override
    {
        --fCount;
        return false;
    }
    DWORD Release(LONG count, LONG* previous) override
    {
        if (count > fMaximum - fCount)
            return ERROR_TOO_MANY_POSTS;
        *previous = fCount;
        fCount += count;
        return ERROR_SUCCESS;
    }

private:
    LONG fCount;  // Guarded by DispatcherLock().
    const LONG fMaximum;
};

// The file's layout. Only holders of the file's read lock touch it.
struct SharedSemaphoreState {
    uint32_t magic;
    uint32_t layoutSize;
    pthread_mutex_t mutex;  // Robust and process-shared; guards the rest.
    int32_t count;
    int32_t maximum;
};
constexpr uint32_t kSemaphoreMagic = 0x5a53454d;  // "ZSEM"

bool LockFile(int fd, short type, bool wait)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // Open-file-description locks: closing another descriptor of the same
    // file in this process does not drop them, unlike POSIX record locks.
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Serialises opens and last closes of named objects across processes.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : fFd(open((dir + "/.objects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fFd >= 0)
            LockFile(fFd, F_WRLCK, true);
    }
    ~DirectoryLock()
    {
        if (fFd >= 0)
            close(fFd);
    }
    bool Held() const { return fFd >= 0; }

private:
    const int fFd;
};

void LockRobust(pthread_mutex_t* mutex)
{
    // A holder that died inside the lock left count consistent (it is
    // written in one store), so the state is simply marked usable again.
    if (pthread_mutex_lock(mutex) == EOWNERDEAD)
        pthread_mutex_consistent(mutex);
}

class SharedSemaphore : public SemaphoreObject {
public:
    SharedSemaphore(int fd, SharedSemaphoreState* state, std::string path, uint64_t order)
        : fFd(fd), fState(state), fPath(std::move(path)), fOrder(order), fOpener(getpid())
    {}
    ~SharedSemaphore() override
    {
        munmap(fState, sizeof *fState);
        // A fork() child shares this descriptor's lock with its parent:
        // it must neither change the lock nor remove the parent's object.
        if (getpid() == fOpener) {
            DirectoryLock dirLock(ztm::Machine::Get().Directory());
            // The write lock is free only when no other holder is left.
            if (dirLock.Held() && LockFile(fFd, F_WRLCK, false))
                unlink(fPath.c_str());
        }
        close(fFd);
    }
    bool IsCrossProcess() const override { return true; }
    void LockShared() override { LockRobust(&fState->mutex); }
    void UnlockShared() override { pthread_mutex_unlock(&fState->mutex); }
    uint64_t SharedOrder() const override { return fOrder; }
    bool IsSignalled(const ThreadObject&) const override { return fState->count > 0; }
    bool Satisfy(ThreadObject&) override
    {
        --fState->count;
        return false;
    }
    DWORD Release(LONG count, LONG* previous) override
    {
        LockShared();
        DWORD err = ERROR_SUCCESS;
        if (count > fState->maximum - fState->count) {
            err = ERROR_TOO_MANY_POSTS;
        } else {
            *previous = fState->count;
            fState->count += count;
        }
        UnlockShared();
        return err;
    }

private:
    const int fFd;                 // Owned; holds the read lock.
    SharedSemaphoreState* fState;  // Owned mapping of the file.
    const std::string fPath;
    const uint64_t fOrder;  // The file's inode: lock order for wait-all.
    const pid_t fOpener;
};

std::string FileNameFor(const std::string& key)
{
    // Two FNV-1a hashes of the key: names may hold any character and be up
    // to MAX_PATH units long, file names may not.
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (unsigned char c : key) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull;
    }
    char name[64];
    snprintf(name, sizeof name, "sem-%016llx%016llx", (unsigned long long)a, (unsigned long long)b);
    return name;
}

// Opens the named semaphore for key, creating it (create) when no process
// holds it. Caller holds NamespaceLock(). Returns null with *err set.
ObjectRef OpenShared(const std::string& key, bool create, LONG initial, LONG maximum, bool* existed, DWORD* err)
{
    const std::string dir = ztm::Machine::Get().Directory();
    DirectoryLock dirLock(dir);
    if (!dirLock.Held()) {
        *err = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    const std::string path = dir + "/" + FileNameFor(key);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        *err = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const bool dead = LockFile(fd, F_WRLCK, false);
    if (dead && !create) {
        // Left by processes that died holding it: the object is gone.
        unlink(path.c_str());
        close(fd);
        *err = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    struct stat st;
    if ((dead && ftruncate(fd, sizeof(SharedSemaphoreState)) != 0) || fstat(fd, &st) != 0 ||
        size_t(st.st_size) < sizeof(SharedSemaphoreState)) {
        close(fd);
        *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    void* mapping = mmap(nullptr, sizeof(SharedSemaphoreState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        close(fd);
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto* state = static_cast<SharedSemaphoreState*>(mapping);
    if (dead) {
        std::memset(state, 0, sizeof *state);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&state->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        state->count = initial;
        state->maximum = maximum;
        state->layoutSize = sizeof *state;
        state->magic = kSemaphoreMagic;
    } else if (state->magic != kSemaphoreMagic || state->layoutSize != sizeof *state) {
        munmap(mapping, sizeof *state);
        close(fd);
        *err = ERROR_INVALID_HANDLE;  // Not one of ours: another kind of object.
        return nullptr;
    }
    // Hold the object for as long as this process has it open (a write
    // lock just taken becomes a read lock in one step).
    if (!LockFile(fd, F_RDLCK, false)) {
        munmap(mapping, sizeof *state);
        close(fd);
        *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    *existed = !dead;
    return std::make_shared<SharedSemaphore>(fd, state, path, uint64_t(st.st_ino));
}

// Create (create true) or open a semaphore by name for the A and W calls.
HANDLE CreateOrOpenSemaphore(LPCSTR name, bool create, LONG initial, LONG maximum)
{
    if (create && (maximum <= 0 || initial < 0 || initial > maximum)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!name || !*name) {
        if (!create) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HANDLE h = InsertHandle(std::make_shared<LocalSemaphore>(initial, maximum));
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
    ObjectRef object = FindNamedObject(key);
    bool existed = true;
    if (object && object->Kind() != ObjectKind::Semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!object) {
        DWORD err = ERROR_SUCCESS;
        object = OpenShared(key, create, initial, maximum, &existed, &err);
        if (!object) {
            SetLastError(err);
            return nullptr;
        }
        InsertNamedObject(key, object);
    }
    HANDLE h = InsertHandle(object);
    if (h)
        SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace
}  // namespace ztw

using namespace ztw;

// CreateSemaphoreA (kernel32)
// Creates a semaphore with lInitialCount of lMaximumCount. A name already
// held by a semaphore, in this or another process of the machine, opens it
// (its counts are kept) and sets ERROR_ALREADY_EXISTS; otherwise the last
// error is 0. "Global\" and "Local\" prefixes choose the namespace (no
// prefix is Local). The object dies with the last handle to it in any
// process, including handles of a process that died without closing them.
// Fails with NULL and ERROR_INVALID_PARAMETER for lMaximumCount <= 0 or
// lInitialCount outside 0..lMaximumCount; ERROR_PATH_NOT_FOUND for a
// backslash in the name after the prefix; ERROR_FILENAME_EXCED_RANGE for a
// name over MAX_PATH; ERROR_INVALID_HANDLE when the name holds another
// kind of object.
// Host only: named semaphores are shared through files in the machine
// directory, between processes of one user (Global and Local differ only
// as names); a process that fork()s shares its open semaphores with the
// child. Unnamed semaphores and security attributes are process-local and
// ignored respectively.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName)
{
    (void)lpSemaphoreAttributes;
    return CreateOrOpenSemaphore(lpName, true, lInitialCount, lMaximumCount);
}

// CreateSemaphoreW (kernel32)
// CreateSemaphoreA with a UTF-16 name.
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName)
{
    const std::string name = ToUtf8(lpName);
    return CreateSemaphoreA(lpSemaphoreAttributes, lInitialCount, lMaximumCount, lpName ? name.c_str() : nullptr);
}

// OpenSemaphoreA (kernel32)
// Opens the semaphore a name holds, in this or another process. Fails with
// NULL and ERROR_FILE_NOT_FOUND when no live semaphore has the name,
// ERROR_INVALID_PARAMETER for a null or empty name, and as
// CreateSemaphoreA for a bad name or another kind of object.
// Host only: access rights and inheritance are accepted and ignored.
HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName)
{
    (void)dwDesiredAccess;
    (void)bInheritHandle;
    return CreateOrOpenSemaphore(lpName, false, 0, 0);
}

// OpenSemaphoreW (kernel32)
// OpenSemaphoreA with a UTF-16 name.
HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    const std::string name = ToUtf8(lpName);
    return OpenSemaphoreA(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
}

// ReleaseSemaphore (kernel32)
// Adds lReleaseCount to the count and stores the count before it in
// *lpPreviousCount (optional). Fails with FALSE and ERROR_TOO_MANY_POSTS
// when the count would pass the maximum (the count is unchanged),
// ERROR_INVALID_PARAMETER for lReleaseCount <= 0, ERROR_INVALID_HANDLE for
// a handle that is not a semaphore.
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    auto semaphore = LookupHandleAs<SemaphoreObject>(hSemaphore, ObjectKind::Semaphore);
    if (!semaphore)
        return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONG previous = 0;
    DWORD err;
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        err = semaphore->Release(lReleaseCount, &previous);
        SignalWaiters();
    }
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    if (lpPreviousCount)
        *lpPreviousCount = previous;
    return TRUE;
}
