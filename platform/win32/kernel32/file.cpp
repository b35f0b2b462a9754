// file.cpp (host only): files on real POSIX files. CreateFile, ReadFile,
// WriteFile, SetFilePointer(Ex), GetFileSize(Ex), SetEndOfFile,
// FlushFileBuffers, DeleteFile, GetFileAttributes, CreateDirectory,
// RemoveDirectory.
//
// Paths are host paths; a backslash counts as a separator, as on Windows.
// A file handle owns one POSIX descriptor, whose offset is the file
// pointer (DuplicateHandle shares it, as on Windows). Sharing modes are
// enforced between the handles of this process: every open file is listed
// by device and inode with its access and sharing; handles of other
// processes are not seen. "\\.\" and "\\?\" paths are device paths and take
// their own branch (OpenDevicePath), apart from files.
#include "kernel32_private.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ztw {
namespace {

const DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
const DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
};

// The open files of the process, for sharing checks.
struct OpenFiles {
    std::mutex lock;
    std::multimap<FileId, std::pair<DWORD, DWORD>> opens;  // id -> (access, share)
};

OpenFiles& TheOpenFiles()
{
    static OpenFiles* files = new OpenFiles;  // Never destroyed.
    return *files;
}

class FileObject : public KernelObject {
public:
    FileObject(int fd, FileId id, DWORD access, DWORD share)
        : KernelObject(ObjectKind::File), fFd(fd), fId(id), fAccess(access), fShare(share)
    {}
    ~FileObject() override
    {
        {
            OpenFiles& files = TheOpenFiles();
            std::lock_guard<std::mutex> hold(files.lock);
            auto range = files.opens.equal_range(fId);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == std::make_pair(fAccess, fShare)) {
                    files.opens.erase(it);
                    break;
                }
            }
        }
        close(fFd);
    }
    // A file handle is signalled: synchronous I/O has always completed.
    bool IsSignalled(const ThreadObject&) const override { return true; }
    bool Satisfy(ThreadObject&) override { return false; }

    int Fd() const { return fFd; }
    bool CanRead() const { return (fAccess & kReadAccess) != 0; }
    bool CanWrite() const { return (fAccess & kWriteAccess) != 0; }

private:
    const int fFd;  // Owned.
    const FileId fId;
    const DWORD fAccess;
    const DWORD fShare;
};

// The Win32 error for a POSIX errno of a file call.
DWORD ErrorFromErrno(int error, bool writing)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EIO:
        return writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EBUSY:
        return ERROR_BUSY;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool SetErrno(int error, bool writing = false)
{
    SetLastError(ErrorFromErrno(error, writing));
    return false;
}

// A Win32 path as a host path: backslashes become slashes, and the last
// name loses its trailing periods and spaces, as Windows' path
// normalization drops them ("name." and "name . " are "name"; "." and ".."
// stay).
std::string HostPath(const std::string& path)
{
    std::string host = path;
    for (char& c : host)
        if (c == '\\')
            c = '/';
    const size_t nameStart = host.find_last_of('/') + 1;  // 0 without a slash
    if (host.find_first_not_of('.', nameStart) != std::string::npos) {
        const size_t keep = host.find_last_not_of(". ");
        host.erase(keep == std::string::npos || keep < nameStart ? nameStart : keep + 1);
    }
    return host;
}

// Whether path's directory exists: tells ERROR_FILE_NOT_FOUND from
// ERROR_PATH_NOT_FOUND, as Windows does.
bool ParentExists(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD NotFoundError(const std::string& host)
{
    return ParentExists(host) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Checks a path as Windows does before any file system access: empty ->
// ERROR_PATH_NOT_FOUND; MAX_PATH units or more -> ERROR_FILENAME_EXCED_RANGE;
// wildcards and other characters Windows forbids -> ERROR_INVALID_NAME.
DWORD CheckPath(const std::string& path)
{
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    if (ToUtf16(path).size() >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    for (unsigned char c : path) {
        if (c < 32 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            return ERROR_INVALID_NAME;
    }
    return ERROR_SUCCESS;
}

bool IsDevicePath(const std::string& path)
{
    return path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') &&
           path[3] == '\\';
}

// Device paths ("\\.\name", device-interface paths): the machine's kernel
// opens them (device.cpp).
HANDLE OpenDevicePath(const std::string& path, DWORD access, DWORD share, DWORD disposition)
{
    return OpenDeviceFile(path, access, share, disposition);
}

// Whether an open with (access, share) is compatible with one that exists.
bool SharingAllows(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare)
{
    const bool reads = access & kReadAccess, writes = access & kWriteAccess;
    const bool otherReads = otherAccess & kReadAccess, otherWrites = otherAccess & kWriteAccess;
    // An open without data access (attributes only) is never checked, as on
    // Windows; nor does it restrict later opens.
    if ((!reads && !writes) || (!otherReads && !otherWrites))
        return true;
    if (reads && !(otherShare & FILE_SHARE_READ))
        return false;
    if (writes && !(otherShare & FILE_SHARE_WRITE))
        return false;
    if (otherReads && !(share & FILE_SHARE_READ))
        return false;
    if (otherWrites && !(share & FILE_SHARE_WRITE))
        return false;
    return true;
}

// Whether the last name of host is the reserved device name NUL (any
// case), which names the null device in every folder.
bool IsNullDevice(const std::string& host)
{
    return strcasecmp(host.c_str() + host.find_last_of('/') + 1, "nul") == 0;
}

// The null device: writes vanish, reads find the end at once. Any
// disposition opens it; nothing is created or truncated, and it shares
// with every other open, so it is not listed among the open files.
HANDLE OpenNullDevice(DWORD access, DWORD share, int oflags)
{
    const int fd = open("/dev/null", oflags & ~(O_CREAT | O_EXCL));
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(std::make_shared<FileObject>(fd, FileId{st.st_dev, st.st_ino}, access, share));
    if (h)
        SetLastError(ERROR_SUCCESS);
    return h ? h : INVALID_HANDLE_VALUE;
}

// The host path of path, or false with the last error set (CheckPath).
bool HostPathOf(const std::string& path, std::string* host)
{
    if (DWORD err = CheckPath(path)) {
        SetLastError(err);
        return false;
    }
    *host = HostPath(path);
    return true;
}

HANDLE OpenFilePath(const std::string& path, DWORD access, DWORD share, DWORD disposition)
{
    std::string host;
    if (!HostPathOf(path, &host))
        return INVALID_HANDLE_VALUE;
    const bool reads = access & kReadAccess;
    const bool writes = access & kWriteAccess;
    int oflags = O_CLOEXEC | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW:
        oflags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        oflags |= O_CREAT;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        oflags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!writes) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    if (IsNullDevice(host))
        return OpenNullDevice(access, share, oflags);

    OpenFiles& files = TheOpenFiles();
    std::lock_guard<std::mutex> hold(files.lock);  // Check and register as one step.
    struct stat before;
    const bool existed = stat(host.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {
        // Directories open only with backup semantics, which the host lacks.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(host.c_str(), oflags, 0666);
    if (fd < 0) {
        const int error = errno;
        SetLastError(error == ENOENT ? NotFoundError(host) : ErrorFromErrno(error, writes));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const FileId id{st.st_dev, st.st_ino};
    auto range = files.opens.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (!SharingAllows(access, share, it->second.first, it->second.second)) {
            close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Truncate only once sharing allowed the open.
    if ((disposition == CREATE_ALWAYS && existed) || disposition == TRUNCATE_EXISTING) {
        if (ftruncate(fd, 0) != 0) {
            const int error = errno;
            close(fd);
            SetErrno(error, true);
            return INVALID_HANDLE_VALUE;
        }
    }
    files.opens.emplace(id, std::make_pair(access, share));
    HANDLE h = InsertHandle(std::make_shared<FileObject>(fd, id, access, share));
    if (!h)
        return INVALID_HANDLE_VALUE;  // The object's destructor unlisted it.
    // Windows reports an existing file for the two "always" dispositions.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                           : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileUtf8(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (IsDevicePath(path))
        return OpenDevicePath(path, access, share, disposition);
    (void)flags;  // Attributes and flags are accepted and ignored.
    return OpenFilePath(path, access, share, disposition);
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    return LookupHandleAs<FileObject>(handle, ObjectKind::File);
}

// The file a ReadFile (write false) or WriteFile (true) may go to: clears
// *count, then checks, in Windows' order, the handle, a missing count
// without lpOverlapped (ERROR_INVALID_PARAMETER), the access
// (ERROR_ACCESS_DENIED) and a missing buffer (ERROR_NOACCESS). Null, with
// the last error set, when one fails.
std::shared_ptr<FileObject> LookupForTransfer(HANDLE handle, bool write, const void* buffer, DWORD bytes, LPDWORD count,
                                              const OVERLAPPED* overlapped)
{
    if (count)
        *count = 0;
    auto file = LookupFile(handle);
    if (!file)
        return nullptr;
    if (!count && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(write ? file->CanWrite() : file->CanRead())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (bytes > 0 && !buffer) {
        SetLastError(ERROR_NOACCESS);
        return nullptr;
    }
    return file;
}

// The file a call that changes it may go to: null, with the last error
// set (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED without write access),
// when it may not.
std::shared_ptr<FileObject> LookupWritableFile(HANDLE handle)
{
    auto file = LookupFile(handle);
    if (file && !file->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// The position an OVERLAPPED names.
off_t OverlappedOffset(const OVERLAPPED* overlapped)
{
    return off_t((uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

// The A calls' paths are in the ANSI code page; under a code page this
// layer lacks, the bytes are taken as they are. (Non-empty text converts
// to non-empty UTF-8, so empty means the conversion failed.)
std::string AnsiPathToUtf8(LPCSTR text)
{
    if (!text)
        return std::string();
    std::string utf8 = AnsiToUtf8(text);
    return utf8.empty() && *text ? std::string(text) : utf8;
}

bool SeekTo(int fd, int64_t target, int64_t* newPosition)
{
    const off_t at = lseek(fd, off_t(target), SEEK_SET);
    if (at < 0)
        return SetErrno(errno);
    if (newPosition)
        *newPosition = int64_t(at);
    return true;
}

// Moves the file pointer by distance from method's origin. A target before
// the file's start fails with ERROR_NEGATIVE_SEEK.
bool MovePointer(int fd, int64_t distance, DWORD method, int64_t* newPosition)
{
    int64_t origin = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        origin = int64_t(lseek(fd, 0, SEEK_CUR));
        break;
    case FILE_END: {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return SetErrno(errno);
        origin = int64_t(st.st_size);
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (origin < 0)
        return SetErrno(errno);
    if ((distance < 0 && origin + distance < 0) || (distance > 0 && origin > INT64_MAX - distance)) {
        SetLastError(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return false;
    }
    return SeekTo(fd, origin + distance, newPosition);
}

}  // namespace
}  // namespace ztw

using namespace ztw;

// CreateFileW (kernel32)
// Opens or creates a file and returns its handle. dwDesiredAccess:
// GENERIC_READ and/or GENERIC_WRITE (0 opens for no data access);
// dwShareMode: FILE_SHARE_READ/WRITE/DELETE, checked against the other
// open handles of the file; dispositions CREATE_NEW, CREATE_ALWAYS,
// OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING. On success the last error
// is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file,
// else 0. Fails with INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (directory missing, or empty path), ERROR_FILE_EXISTS
// (CREATE_NEW), ERROR_ACCESS_DENIED (permissions, or a directory),
// ERROR_SHARING_VIOLATION, ERROR_FILENAME_EXCED_RANGE (MAX_PATH units or
// more), ERROR_INVALID_NAME (wildcards, control characters),
// ERROR_INVALID_PARAMETER (bad disposition, TRUNCATE_EXISTING without
// write access).
// Host only: paths are host paths (backslashes read as slashes; no drive
// letters); sharing is enforced only between handles of this process;
// attributes and flags are accepted and ignored (no overlapped I/O, no
// delete-on-close, new files get mode 0666 less the umask); security
// attributes and template are ignored. "\\.\" and "\\?\" paths go to the
// device branch, which finds no device yet (ERROR_FILE_NOT_FOUND).
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileUtf8(ToUtf8(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                          dwFlagsAndAttributes);
}

// CreateFileA (kernel32)
// As CreateFileW, the path in the ANSI code page.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileUtf8(AnsiPathToUtf8(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                          dwFlagsAndAttributes);
}

// ReadFile (kernel32)
// Reads up to nNumberOfBytesToRead at the file pointer and advances it;
// *lpNumberOfBytesRead gets the count (0 at the end of the file, with
// TRUE). With lpOverlapped, reads at its Offset/OffsetHigh instead and
// leaves the pointer after the bytes read; a read starting past the end
// then fails with ERROR_HANDLE_EOF. Fails with FALSE and
// ERROR_INVALID_HANDLE (not a file), ERROR_ACCESS_DENIED (no read access),
// ERROR_READ_FAULT.
// Host only: overlapped handles do not exist, so lpOverlapped only gives
// the position and the call completes at once; a null lpNumberOfBytesRead
// without lpOverlapped fails with ERROR_INVALID_PARAMETER (Windows faults).
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped)
{
    auto file = LookupForTransfer(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    if (!file)
        return FALSE;
    ssize_t got;
    if (lpOverlapped) {
        const off_t at = OverlappedOffset(lpOverlapped);
        struct stat st;
        if (fstat(file->Fd(), &st) == 0 && at >= st.st_size && nNumberOfBytesToRead > 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        do
            got = pread(file->Fd(), lpBuffer, nNumberOfBytesToRead, at);
        while (got < 0 && errno == EINTR);
        if (got >= 0)
            lseek(file->Fd(), at + got, SEEK_SET);
    } else {
        do
            got = read(file->Fd(), lpBuffer, nNumberOfBytesToRead);
        while (got < 0 && errno == EINTR);
    }
    if (got < 0)
        return SetErrno(errno);
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = DWORD(got);
    if (lpOverlapped)
        lpOverlapped->InternalHigh = ULONG_PTR(got);
    return TRUE;
}

// WriteFile (kernel32)
// Writes nNumberOfBytesToWrite at the file pointer (extending the file,
// filling any gap with zeros) and advances it. With lpOverlapped, writes at
// its offset. Fails with FALSE and ERROR_INVALID_HANDLE,
// ERROR_ACCESS_DENIED (no write access), ERROR_DISK_FULL, ERROR_WRITE_FAULT;
// *lpNumberOfBytesWritten then holds what was written.
// Host only: as ReadFile for lpOverlapped and a null count pointer.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped)
{
    auto file = LookupForTransfer(hFile, true, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    if (!file)
        return FALSE;
    const char* data = static_cast<const char*>(lpBuffer);
    const off_t at = lpOverlapped ? OverlappedOffset(lpOverlapped) : 0;
    DWORD done = 0;
    int error = 0;
    while (done < nNumberOfBytesToWrite) {
        const ssize_t put = lpOverlapped ? pwrite(file->Fd(), data + done, nNumberOfBytesToWrite - done, at + done)
                                         : write(file->Fd(), data + done, nNumberOfBytesToWrite - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += DWORD(put);
    }
    if (lpOverlapped) {
        lseek(file->Fd(), at + done, SEEK_SET);
        lpOverlapped->InternalHigh = done;
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
    if (error)
        return SetErrno(error, true);
    return TRUE;
}

// SetFilePointer (kernel32)
// Moves the file pointer by lDistanceToMove (with *lpDistanceToMoveHigh as
// the upper 32 bits when given, which receives the new position's upper
// half) from FILE_BEGIN, FILE_CURRENT or FILE_END, and returns the new
// position's lower 32 bits; the last error is then 0. Moving past the end
// is allowed. Fails with INVALID_SET_FILE_POINTER and ERROR_NEGATIVE_SEEK
// (before the start), ERROR_INVALID_PARAMETER (bad method, or a position
// of 4 GiB or more without lpDistanceToMoveHigh), ERROR_INVALID_HANDLE.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    auto file = LookupFile(hFile);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh)
        distance = int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove));
    if (!lpDistanceToMoveHigh && dwMoveMethod <= FILE_END) {
        // The target must fit in 32 bits: check before moving.
        int64_t origin = 0;
        if (dwMoveMethod == FILE_CURRENT)
            origin = int64_t(lseek(file->Fd(), 0, SEEK_CUR));
        else if (dwMoveMethod == FILE_END) {
            struct stat st;
            origin = fstat(file->Fd(), &st) == 0 ? int64_t(st.st_size) : 0;
        }
        if (origin + distance > int64_t(0xFFFFFFFEu)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    }
    int64_t position = 0;
    if (!MovePointer(file->Fd(), distance, dwMoveMethod, &position))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(uint64_t(position) >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(position) & 0xFFFFFFFFu);
}

// SetFilePointerEx (kernel32)
// As SetFilePointer with a 64-bit distance; the new position goes to
// *lpNewFilePointer when given. Fails with FALSE and ERROR_NEGATIVE_SEEK,
// ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE.
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod)
{
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    int64_t position = 0;
    if (!MovePointer(file->Fd(), liDistanceToMove.QuadPart, dwMoveMethod, &position))
        return FALSE;
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = position;
    return TRUE;
}

// GetFileSize (kernel32)
// Returns the size's lower 32 bits, the upper ones in *lpFileSizeHigh
// when given. Fails with INVALID_FILE_SIZE and ERROR_INVALID_HANDLE (a
// size whose lower half is 0xFFFFFFFF also returns INVALID_FILE_SIZE:
// the last error, 0 then, tells them apart).
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    auto file = LookupFile(hFile);
    if (!file)
        return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(file->Fd(), &st) != 0) {
        SetErrno(errno);
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = DWORD(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(size & 0xFFFFFFFFu);
}

// GetFileSizeEx (kernel32)
// Stores the file's size. Fails with FALSE and ERROR_INVALID_HANDLE.
// Host only: a null lpFileSize fails with ERROR_NOACCESS (Windows faults).
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    struct stat st;
    if (fstat(file->Fd(), &st) != 0)
        return SetErrno(errno);
    lpFileSize->QuadPart = int64_t(st.st_size);
    return TRUE;
}

// SetEndOfFile (kernel32)
// Makes the file end at the file pointer (cutting or extending it with
// zeros). Fails with FALSE and ERROR_ACCESS_DENIED (no write access),
// ERROR_INVALID_HANDLE, ERROR_DISK_FULL.
BOOL WINAPI SetEndOfFile(HANDLE hFile)
{
    auto file = LookupWritableFile(hFile);
    if (!file)
        return FALSE;
    const off_t at = lseek(file->Fd(), 0, SEEK_CUR);
    if (at < 0 || ftruncate(file->Fd(), at) != 0)
        return SetErrno(errno, true);
    return TRUE;
}

// FlushFileBuffers (kernel32)
// Writes the file's buffered data to the disk. Fails with FALSE and
// ERROR_ACCESS_DENIED for a handle without write access, as on Windows,
// and ERROR_INVALID_HANDLE.
BOOL WINAPI FlushFileBuffers(HANDLE hFile)
{
    auto file = LookupWritableFile(hFile);
    if (!file)
        return FALSE;
    if (fsync(file->Fd()) != 0)
        return SetErrno(errno, true);
    return TRUE;
}

namespace {

BOOL DeleteFileUtf8(const std::string& path)
{
    std::string host;
    if (!HostPathOf(path, &host))
        return FALSE;
    OpenFiles& files = TheOpenFiles();
    std::lock_guard<std::mutex> hold(files.lock);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        const int error = errno;
        SetLastError(error == ENOENT ? NotFoundError(host) : ErrorFromErrno(error, true));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto range = files.opens.equal_range(FileId{st.st_dev, st.st_ino});
    for (auto it = range.first; it != range.second; ++it) {
        if (!(it->second.second & FILE_SHARE_DELETE)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    if (unlink(host.c_str()) != 0)
        return SetErrno(errno, true);
    return TRUE;
}

DWORD GetFileAttributesUtf8(const std::string& path)
{
    std::string host;
    if (!HostPathOf(path, &host))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        const int error = errno;
        SetLastError(error == ENOENT ? NotFoundError(host) : ErrorFromErrno(error, false));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : DWORD(FILE_ATTRIBUTE_NORMAL);
}

BOOL CreateDirectoryUtf8(const std::string& path)
{
    std::string host;
    if (!HostPathOf(path, &host))
        return FALSE;
    if (mkdir(host.c_str(), 0777) != 0) {
        const int error = errno;
        SetLastError(error == EEXIST   ? DWORD(ERROR_ALREADY_EXISTS)
                     : error == ENOENT ? DWORD(ERROR_PATH_NOT_FOUND)
                                       : ErrorFromErrno(error, true));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryUtf8(const std::string& path)
{
    std::string host;
    if (!HostPathOf(path, &host))
        return FALSE;
    if (rmdir(host.c_str()) != 0) {
        const int error = errno;
        SetLastError(error == ENOENT    ? NotFoundError(host)
                     : error == ENOTDIR ? DWORD(ERROR_DIRECTORY)
                                        : ErrorFromErrno(error, true));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// DeleteFileW (kernel32)
// Deletes a file. Fails with FALSE and ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a directory, or
// permissions), ERROR_SHARING_VIOLATION (open without FILE_SHARE_DELETE).
// Host only: as CreateFileW for paths and sharing; the read-only attribute
// does not stop a delete (POSIX checks the directory's permission).
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    return DeleteFileUtf8(ToUtf8(lpFileName));
}

// DeleteFileA (kernel32)
// As DeleteFileW, the path in the ANSI code page.
BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    return DeleteFileUtf8(AnsiPathToUtf8(lpFileName));
}

// GetFileAttributesW (kernel32)
// Returns FILE_ATTRIBUTE_DIRECTORY and/or FILE_ATTRIBUTE_READONLY, or
// FILE_ATTRIBUTE_NORMAL for a plain file. Fails with
// INVALID_FILE_ATTRIBUTES and ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND.
// Host only: read-only means the owner may not write; no hidden, system
// or archive attributes.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    return GetFileAttributesUtf8(ToUtf8(lpFileName));
}

// GetFileAttributesA (kernel32)
// As GetFileAttributesW, the path in the ANSI code page.
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    return GetFileAttributesUtf8(AnsiPathToUtf8(lpFileName));
}

// CreateDirectoryW (kernel32)
// Creates one directory. Fails with FALSE and ERROR_ALREADY_EXISTS (the
// name exists), ERROR_PATH_NOT_FOUND (a parent is missing),
// ERROR_ACCESS_DENIED.
// Host only: security attributes are ignored (mode 0777 less the umask).
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    (void)lpSecurityAttributes;
    return CreateDirectoryUtf8(ToUtf8(lpPathName));
}

// CreateDirectoryA (kernel32)
// As CreateDirectoryW, the path in the ANSI code page.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    (void)lpSecurityAttributes;
    return CreateDirectoryUtf8(AnsiPathToUtf8(lpPathName));
}

// RemoveDirectoryW (kernel32)
// Removes an empty directory. Fails with FALSE and ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY (not a directory),
// ERROR_DIR_NOT_EMPTY.
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName)
{
    return RemoveDirectoryUtf8(ToUtf8(lpPathName));
}

// RemoveDirectoryA (kernel32)
// As RemoveDirectoryW, the path in the ANSI code page.
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName)
{
    return RemoveDirectoryUtf8(AnsiPathToUtf8(lpPathName));
}
