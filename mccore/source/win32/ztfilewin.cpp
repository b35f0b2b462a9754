// ZtFile (core library, Win32 caller; user mode, both builds).
//
// Positions: fWin32->position is the absolute file position the object
// believes current; the opened region starts at base + open offset; a
// window (window length not 0) ends at base + window length.

#include "ztfile.h"

#include "ztutf8helpers.h"

#include <windows.h>

namespace {

const ZtUINT32 kWidePathUnits = MAX_PATH;  // 259 units and the terminator.
const uint64_t kNoEnd = ~uint64_t(0);

// Cuts *count to what lies between position and a window's end (kNoEnd:
// no window); false, with nothing to transfer, when position is past it.
bool FitToWindow(uint64_t end, uint64_t position, ZtUINT32* count)
{
    if (end == kNoEnd)
        return true;
    if (position > end)
        return false;
    if (*count > end - position)
        *count = ZtUINT32(end - position);
    return true;
}

}  // namespace

struct ZtFile::Win32Part {
    ZtWCHAR widePath[kWidePathUnits];
    bool pathTooLong;  // The path does not fit: Open refuses it rather than cut it.
    HANDLE handle;     // Owned; INVALID_HANDLE_VALUE while closed.
    uint64_t openOffset;
    ZtUINT32 lastResult;
    uint64_t position;
};

ZtUINT32 ZtFile::ResultFromError(ZtUINT32 win32Error)
{
    switch (win32Error) {
    case ERROR_SUCCESS:
        return kZtFileOK;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return kZtErrFileNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_DOS_DISK:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_PATH_BUSY:
    case ERROR_BUSY:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return kZtErrFileAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return kZtErrFileExists;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:  // What WriteFile sets on a full disk.
        return kZtErrFileDiskFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return kZtErrFileNoMemory;
    case ERROR_WRITE_PROTECT:
        return kZtErrFileWriteProtected;
    case ERROR_READ_FAULT:
        return kZtErrFileReadFault;
    case ERROR_WRITE_FAULT:
        return kZtErrFileWriteFault;
    case ERROR_HANDLE_EOF:
        return kZtErrFileEndOfFile;
    case ERROR_OPEN_FAILED:
        return kZtErrFileOpenFailed;
    case ERROR_TOO_MANY_OPEN_FILES:
        return kZtErrFileTooManyOpen;
    case ERROR_INVALID_HANDLE:
        return kZtErrFileInvalidHandle;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
        return kZtErrFileSeek;
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_FILE_INVALID:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
        return kZtErrFileCorrupt;
    case ERROR_NOT_READY:
        return kZtErrFileNotReady;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_INVALID_NAME:
    case ERROR_DIR_NOT_ROOT:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_META_EXPANSION_TOO_LONG:
    case ERROR_DIRECTORY:
        return kZtErrFileBadName;
    default:
        return kZtErrFileFailed;
    }
}

ZtFile::ZtFile(const ZtStringEx& path, uint64_t base, uint64_t windowLength)
    : fPath(path), fBase(base), fWindowLength(windowLength), fWin32(new Win32Part)
{
    fWin32->widePath[0] = 0;
    // Converted once; a path with more units than fit is never cut (a cut
    // path would name another file): Open refuses it instead.
    fWin32->pathTooLong = CountUTF8Chars(fPath.GetUTF8()) >= kWidePathUnits;
    if (!fWin32->pathTooLong)
        UTF8ToUTF16(fPath.GetUTF8(), fWin32->widePath, kWidePathUnits);
    fWin32->handle = INVALID_HANDLE_VALUE;
    fWin32->openOffset = 0;
    fWin32->lastResult = kZtFileOK;
    fWin32->position = 0;
}

ZtFile::~ZtFile()
{
    Close();
    delete fWin32;
}

bool ZtFile::IsReady()
{
    return true;
}

namespace {

// The absolute end of a window; kNoEnd for a file without one.
uint64_t WindowEnd(uint64_t base, uint64_t windowLength)
{
    if (windowLength == 0)
        return kNoEnd;
    return (windowLength > kNoEnd - base) ? kNoEnd : base + windowLength;
}

ZtUINT32 LastErrorResult()
{
    return ZtFile::ResultFromError(GetLastError());
}

// Cutting the file at the current pointer must not drop bytes after the
// window's end: kZtErrFileAccessDenied when it would.
ZtUINT32 CheckCutInWindow(HANDLE handle, uint64_t windowEnd)
{
    if (windowEnd == kNoEnd)
        return kZtFileOK;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return LastErrorResult();
    return uint64_t(size.QuadPart) > windowEnd ? kZtErrFileAccessDenied : kZtFileOK;
}

}  // namespace

ZtUINT32 ZtFile::Open(bool readOnly, uint64_t offset, bool create, bool truncate)
{
    Close();
    if (fWin32->pathTooLong)
        return kZtErrFileBadName;
    HANDLE handle = CreateFileW(
        reinterpret_cast<LPCWSTR>(fWin32->widePath), readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
        readOnly ? FILE_SHARE_READ : 0, nullptr, (readOnly || !create) ? OPEN_EXISTING : OPEN_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastErrorResult();
    fWin32->handle = handle;
    fWin32->openOffset = offset;
    fWin32->position = fBase + offset;
    LARGE_INTEGER target;
    target.QuadPart = LONGLONG(fWin32->position);
    if (!SetFilePointerEx(handle, target, nullptr, FILE_BEGIN))
        return LastErrorResult();  // Stays open.
    if (!readOnly && truncate) {
        const ZtUINT32 check = CheckCutInWindow(handle, WindowEnd(fBase, fWindowLength));
        if (check != kZtFileOK)
            return check;  // Stays open, uncut.
        if (!SetEndOfFile(handle))
            return LastErrorResult();
    }
    return kZtFileOK;
}

ZtUINT32 ZtFile::Close()
{
    if (fWin32->handle != INVALID_HANDLE_VALUE)
        CloseHandle(fWin32->handle);
    fWin32->handle = INVALID_HANDLE_VALUE;
    fWin32->position = 0;
    return kZtFileOK;
}

ZtUINT32 ZtFile::Read(void* buffer, ZtUINT32 count)
{
    if (!FitToWindow(WindowEnd(fBase, fWindowLength), fWin32->position, &count))
        return 0;
    DWORD done = 0;
    const DWORD error = ReadFile(fWin32->handle, buffer, count, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
    fWin32->position += done;
    fWin32->lastResult = ResultFromError(error);
    return done;
}

ZtUINT32 ZtFile::Write(const void* buffer, ZtUINT32 count)
{
    if (!FitToWindow(WindowEnd(fBase, fWindowLength), fWin32->position, &count))
        return 0;
    DWORD done = 0;
    const DWORD error = WriteFile(fWin32->handle, buffer, count, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
    fWin32->position += done;
    fWin32->lastResult = ResultFromError(error);
    return done;
}

ZtUINT32 ZtFile::GetLastResult()
{
    return fWin32->lastResult;
}

ZtUINT32 ZtFile::Seek(uint64_t offset, ZtUINT32 origin)
{
    uint64_t size = 0;
    const ZtUINT32 sizeResult = GetSize(size);
    if (sizeResult != kZtFileOK)
        return sizeResult;
    // GetSize is relative to the opened position and already bounded by
    // the window: targets beyond start + size lie outside the file or window.
    const uint64_t start = fBase + fWin32->openOffset;
    const uint64_t end = start + size;
    uint64_t target;
    if (origin == kZtFileSeekBegin) {
        if (offset > size)
            return kZtErrFileSeek;
        target = start + offset;
    } else if (origin == kZtFileSeekCurrent) {
        if (fWin32->position > end || offset > end - fWin32->position || fWin32->position + offset < fBase)
            return kZtErrFileSeek;
        target = fWin32->position + offset;
    } else {
        return kZtErrFileSeek;
    }
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(target);
    if (!SetFilePointerEx(fWin32->handle, to, nullptr, FILE_BEGIN))
        return LastErrorResult();
    fWin32->position = target;
    return kZtFileOK;
}

ZtUINT32 ZtFile::Tell(uint64_t& position)
{
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(fWin32->handle, zero, &now, FILE_CURRENT))
        return LastErrorResult();
    fWin32->position = uint64_t(now.QuadPart);
    const uint64_t start = fBase + fWin32->openOffset;
    position = fWin32->position > start ? fWin32->position - start : 0;
    return kZtFileOK;
}

ZtUINT32 ZtFile::GetSize(uint64_t& size)
{
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(fWin32->handle, &fileSize))
        return LastErrorResult();
    const uint64_t start = fBase + fWin32->openOffset;
    uint64_t end = uint64_t(fileSize.QuadPart);
    const uint64_t windowEnd = WindowEnd(fBase, fWindowLength);
    if (end > windowEnd)
        end = windowEnd;
    // A file that ends before the opened position has nothing left: 0,
    // never a wrapped-around size.
    size = end > start ? end - start : 0;
    return kZtFileOK;
}

ZtUINT32 ZtFile::SetEnd()
{
    const ZtUINT32 check = CheckCutInWindow(fWin32->handle, WindowEnd(fBase, fWindowLength));
    if (check != kZtFileOK)
        return check;
    return SetEndOfFile(fWin32->handle) ? kZtFileOK : LastErrorResult();
}

IZtFile* ZtFile::CreateSubFile(uint64_t offset, uint64_t length)
{
    if (length == kNoEnd)
        length = 0;
    if (fWindowLength != 0) {
        // A window starting at or past this window's end would be empty,
        // which a length cannot express (0 means no limit).
        if (offset >= fWindowLength)
            return nullptr;
        if (length == 0 || length > fWindowLength - offset)
            length = fWindowLength - offset;
    }
    if (offset > kNoEnd - fBase)
        return nullptr;
    return new ZtFile(fPath, fBase + offset, length);
}

bool ZtFile::GetPath(ZtStringEx& path)
{
    path = fPath;
    return !fPath.IsEmpty();
}
