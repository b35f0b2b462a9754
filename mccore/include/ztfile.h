// IZtFile and ZtFile: the core library's file on a Win32 handle (user mode,
// both builds). Implemented in source/win32/ztfilewin.cpp.
//
// A ZtFile is a whole file or a window of one: a base offset added to every
// position and a window length (0: no limit) that bounds reads, writes,
// seeks and the reported size, so a part of a file can be handed out as a
// file of its own (CreateSubFile). Operations that can fail return one of
// the result codes below (0 for success), mapped from the Win32 last error;
// nothing is traced and nothing is thrown. Read and Write return the byte
// count and leave their code for GetLastResult.
//
// Threads: none. One object must not be used by two threads at once (the
// trace log serialises its use with its own lock).

#ifndef ZTFILE_H
#define ZTFILE_H

#include "ztstringex.h"
#include "zttypes.h"

#include <cstdint>

// Result codes of the file class. Failures have the high bit set.
const ZtUINT32 kZtFileOK = 0;
const ZtUINT32 kZtErrFileFailed = 0x80000000;        // Any other Win32 error.
const ZtUINT32 kZtErrFileNotFound = 0x80001000;      // File or path not found.
const ZtUINT32 kZtErrFileAccessDenied = 0x80001003;  // Denied, shared, locked, busy, no media.
const ZtUINT32 kZtErrFileExists = 0x80001004;
const ZtUINT32 kZtErrFileDiskFull = 0x80001005;
const ZtUINT32 kZtErrFileNoMemory = 0x80001006;
const ZtUINT32 kZtErrFileWriteProtected = 0x80001007;
const ZtUINT32 kZtErrFileReadFault = 0x80001008;
const ZtUINT32 kZtErrFileWriteFault = 0x80001009;
const ZtUINT32 kZtErrFileEndOfFile = 0x8000100A;
const ZtUINT32 kZtErrFileOpenFailed = 0x8000100B;
const ZtUINT32 kZtErrFileTooManyOpen = 0x8000100E;
const ZtUINT32 kZtErrFileInvalidHandle = 0x8000100F;  // Also: the file is not open.
const ZtUINT32 kZtErrFileSeek = 0x80001010;           // Also: a target outside the file or window.
const ZtUINT32 kZtErrFileCorrupt = 0x80001012;
const ZtUINT32 kZtErrFileNotReady = 0x80001013;
const ZtUINT32 kZtErrFileBadName = 0x80001017;  // Also: a path too long to open.

// Seek origins.
const ZtUINT32 kZtFileSeekCurrent = 0;  // Forward from the current position.
const ZtUINT32 kZtFileSeekBegin = 1;    // From the start of the opened region.

class IZtFile {
public:
    virtual ~IZtFile() {}
    virtual bool IsReady() = 0;
    // Opens (closing first) for reading, or for reading and writing; create
    // makes a missing file (writable opens only); truncate (writable opens
    // only) cuts the file at the opened position. offset is relative to the
    // file's base.
    virtual ZtUINT32 Open(bool readOnly, uint64_t offset, bool create, bool truncate) = 0;
    virtual ZtUINT32 Close() = 0;
    virtual ZtUINT32 Read(void* buffer, ZtUINT32 count) = 0;
    virtual ZtUINT32 Write(const void* buffer, ZtUINT32 count) = 0;
    virtual ZtUINT32 GetLastResult() = 0;
    virtual ZtUINT32 Seek(uint64_t offset, ZtUINT32 origin) = 0;
    virtual ZtUINT32 Tell(uint64_t& position) = 0;
    virtual ZtUINT32 GetSize(uint64_t& size) = 0;
    virtual ZtUINT32 SetEnd() = 0;
    // A new, closed file on the same path for part of this one. Caller deletes.
    virtual IZtFile* CreateSubFile(uint64_t offset, uint64_t length) = 0;
    virtual bool GetPath(ZtStringEx& path) = 0;
};

class ZtFile : public IZtFile {
public:
    // path is UTF-8 (copied). base: offset of the first byte in the file;
    // windowLength: 0 for no limit. The file starts closed.
    ZtFile(const ZtStringEx& path, uint64_t base, uint64_t windowLength);
    ~ZtFile() override;  // Closes the file.

    bool IsReady() override;  // Always true.
    // CreateFileW with GENERIC_READ (and GENERIC_WRITE unless readOnly),
    // FILE_SHARE_READ for read-only opens, else no sharing; OPEN_EXISTING
    // when readOnly or !create, else OPEN_ALWAYS. Then moves to
    // base + offset and, when writable and truncate, cuts the file there.
    // A failed positioning or truncation leaves the file open. A path too
    // long for Win32 fails with kZtErrFileBadName (it is never cut). In a
    // window, truncation that would cut bytes after the window's end is
    // refused with kZtErrFileAccessDenied (the file stays open, uncut).
    ZtUINT32 Open(bool readOnly, uint64_t offset, bool create, bool truncate) override;
    ZtUINT32 Close() override;  // Always 0.
    // Transfer up to count bytes at the current position; in a window, no
    // further than its end (0 bytes past it, last result unchanged).
    ZtUINT32 Read(void* buffer, ZtUINT32 count) override;
    ZtUINT32 Write(const void* buffer, ZtUINT32 count) override;
    ZtUINT32 GetLastResult() override;  // Code of the last Read or Write.
    // origin kZtFileSeekBegin: to offset from the opened position;
    // kZtFileSeekCurrent: offset forward. kZtErrFileSeek for a target past
    // the file's end or outside the window.
    ZtUINT32 Seek(uint64_t offset, ZtUINT32 origin) override;
    // Position relative to the opened position.
    ZtUINT32 Tell(uint64_t& position) override;
    // Bytes from the opened position to the file's end (0 when the file
    // ends before it), no more than the window length in a window.
    ZtUINT32 GetSize(uint64_t& size) override;
    ZtUINT32 SetEnd() override;  // SetEndOfFile at the current position.
    // Window at offset (relative to this file's base) of length bytes
    // (all bits set or 0: to the end of this file's window, or unlimited).
    // Caller deletes.
    IZtFile* CreateSubFile(uint64_t offset, uint64_t length) override;
    bool GetPath(ZtStringEx& path) override;  // false when the path is empty.

    // The result code for a Win32 error code (the table the class uses).
    static ZtUINT32 ResultFromError(ZtUINT32 win32Error);

private:
    ZtFile(const ZtFile&) = delete;
    ZtFile& operator=(const ZtFile&) = delete;

    struct Win32Part;

    ZtStringEx fPath;        // UTF-8.
    uint64_t fBase;          // Window start in the file; 0 for a whole file.
    uint64_t fWindowLength;  // 0: no limit.
    Win32Part* fWin32;       // Owned: handle, wide path, positions.
};

#endif  // ZTFILE_H
