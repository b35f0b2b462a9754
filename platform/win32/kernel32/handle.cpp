// handle.cpp (host only): the process's handle table and object namespace;
// CloseHandle, DuplicateHandle.
//
// Handle values are 4, 8, 12... (multiples of 4, as Windows hands them
// out), so they fit in the 32-bit fields of wire formats. A closed slot is
// reused only after every other free slot, which keeps a stale handle from
// naming a new object right away.
#include "kernel32_private.h"

#include <deque>
#include <unordered_map>

namespace ztw {
namespace {

constexpr size_t kMaxHandles = size_t(1) << 24;

struct HandleTable {
    std::mutex lock;
    std::vector<ObjectRef> slots;  // Slot i is handle value (i + 1) * 4.
    std::deque<size_t> freeSlots;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable;  // Never destroyed: threads may outlive exit.
    return *table;
}

bool SlotOf(HANDLE handle, size_t* slot)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0 || value > kMaxHandles * 4)
        return false;
    *slot = value / 4 - 1;
    return true;
}

struct Namespace {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<KernelObject>> objects;
    size_t sweepAt = 64;
};

Namespace& Names()
{
    static Namespace* names = new Namespace;
    return *names;
}

}  // namespace

HANDLE InsertHandle(ObjectRef object)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    size_t slot;
    if (!table.freeSlots.empty()) {
        slot = table.freeSlots.front();
        table.freeSlots.pop_front();
    } else if (table.slots.size() < kMaxHandles) {
        slot = table.slots.size();
        table.slots.emplace_back();
    } else {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    table.slots[slot] = std::move(object);
    return reinterpret_cast<HANDLE>(uintptr_t((slot + 1) * 4));
}

ObjectRef LookupHandle(HANDLE handle)
{
    if (handle == ZTW_CURRENT_THREAD)
        return CurrentThreadRef();
    size_t slot;
    if (!SlotOf(handle, &slot))
        return nullptr;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    return slot < table.slots.size() ? table.slots[slot] : nullptr;
}

DWORD ParseObjectName(const std::string& name, std::string* key)
{
    // Windows counts the name in UTF-16 units; a UTF-8 byte count is never
    // smaller, so count units here.
    if (ToUtf16(name).size() > MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    static const std::string kGlobal = "Global\\";
    static const std::string kLocal = "Local\\";
    std::string rest = name;
    std::string space = "Local\\";
    if (name.compare(0, kGlobal.size(), kGlobal) == 0) {
        space = kGlobal;
        rest = name.substr(kGlobal.size());
    } else if (name.compare(0, kLocal.size(), kLocal) == 0) {
        rest = name.substr(kLocal.size());
    }
    // A further backslash separates object directories, and no such
    // directory exists: the path is not found.
    if (rest.find('\\') != std::string::npos)
        return ERROR_PATH_NOT_FOUND;
    *key = space + rest;
    return ERROR_SUCCESS;
}

std::mutex& NamespaceLock()
{
    return Names().lock;
}

ObjectRef FindNamedObject(const std::string& key)
{
    Namespace& names = Names();
    auto it = names.objects.find(key);
    return it == names.objects.end() ? nullptr : it->second.lock();
}

void InsertNamedObject(const std::string& key, const ObjectRef& object)
{
    Namespace& names = Names();
    names.objects[key] = object;
    // A name dies with its object; forget dead names now and then.
    if (names.objects.size() >= names.sweepAt) {
        for (auto it = names.objects.begin(); it != names.objects.end();)
            it = it->second.expired() ? names.objects.erase(it) : std::next(it);
        names.sweepAt = 2 * names.objects.size() + 64;
    }
}

}  // namespace ztw

using namespace ztw;

// CloseHandle (kernel32)
// Closes a handle; the object goes with its last handle (a wait in
// progress keeps it until the wait returns). Fails with FALSE and
// ERROR_INVALID_HANDLE for NULL or a handle not open. The pseudo handles
// of the current process and thread close with TRUE and no effect, as on
// Windows.
// Host only: Windows raises an exception for a bad handle when a debugger
// is attached; here the failure is only returned.
BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (hObject == ZTW_CURRENT_PROCESS || hObject == ZTW_CURRENT_THREAD)
        return TRUE;
    size_t slot;
    ObjectRef object;  // Released after the table lock: its destructor may block.
    if (SlotOf(hObject, &slot)) {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> hold(table.lock);
        if (slot < table.slots.size() && table.slots[slot]) {
            object = std::move(table.slots[slot]);
            table.slots[slot].reset();
            table.freeSlots.push_back(slot);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// DuplicateHandle (kernel32)
// Gives a second handle to the object behind hSourceHandle. Duplicating the
// current-thread pseudo handle gives a real handle to the calling thread.
// DUPLICATE_CLOSE_SOURCE closes the source handle, even when the
// duplication fails, as on Windows. Fails with FALSE and
// ERROR_INVALID_HANDLE for a bad source handle or a process handle other
// than the current process, ERROR_INVALID_PARAMETER for a null
// lpTargetHandle without DUPLICATE_CLOSE_SOURCE.
// Host only: only the current process exists for handles; access rights
// and inheritance are accepted and not recorded.
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions)
{
    (void)dwDesiredAccess;
    (void)bInheritHandle;
    if (hSourceProcessHandle != ZTW_CURRENT_PROCESS || hTargetProcessHandle != ZTW_CURRENT_PROCESS) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ObjectRef object = LookupHandle(hSourceHandle);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(hSourceHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpTargetHandle)
        return (dwOptions & DUPLICATE_CLOSE_SOURCE) ? TRUE : (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
    HANDLE h = InsertHandle(object);
    *lpTargetHandle = h;
    return h ? TRUE : FALSE;
}
