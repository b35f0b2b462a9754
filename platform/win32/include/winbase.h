// winbase.h (host only): kernel32's declarations that product code uses:
// last error, handles, waits, events, mutexes, semaphores, critical
// sections, threads, time, debugging, process and OS version.
// Implemented in platform/win32/kernel32 (see each export's banner there).
#pragma once

#include "windef.h"
#include "winerror.h"

#include <stdarg.h>

// This is all ones, so a wait given INFINITE as its timeout never times out.
#define INFINITE 0xFFFFFFFFu
// WaitForMultipleObjects returns WAIT_OBJECT_0 plus the index of the signalled handle, so the
// third handle gives 2. An abandoned mutex gives WAIT_ABANDONED_0 plus its index, as in 0x82.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
// This has the same bits as INFINITE, but it is a return value, not a timeout.
#define WAIT_FAILED 0xFFFFFFFFu
#define WAIT_IO_COMPLETION 0x000000C0u
// This is the upper bound on nCount for WaitForMultipleObjects.
#define MAXIMUM_WAIT_OBJECTS 64
// GetExitCodeThread reports 259 while the thread runs, so a thread that exits with 259 looks as if
// it is still running.
#define STILL_ACTIVE 259

// This is -1 and differs from NULL. The Create* calls for events, mutexes, semaphores and threads
// signal failure with NULL instead.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// A thread created with this flag does not run until ResumeThread.
#define CREATE_SUSPENDED 0x00000004
// With this flag, CreateThread reads dwStackSize as the stack to reserve.
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

// The named levels run from -2 to 2, plus 15 and -15. BELOW_NORMAL is -2 + 1 = -1 and ABOVE_NORMAL
// is 2 - 1 = 1.
#define THREAD_BASE_PRIORITY_LOWRT 15
#define THREAD_BASE_PRIORITY_MAX 2
#define THREAD_BASE_PRIORITY_MIN (-2)
#define THREAD_BASE_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST THREAD_BASE_PRIORITY_MIN
#define THREAD_PRIORITY_BELOW_NORMAL (THREAD_PRIORITY_LOWEST + 1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_HIGHEST THREAD_BASE_PRIORITY_MAX
#define THREAD_PRIORITY_ABOVE_NORMAL (THREAD_PRIORITY_HIGHEST - 1)
#define THREAD_PRIORITY_TIME_CRITICAL THREAD_BASE_PRIORITY_LOWRT
#define THREAD_PRIORITY_IDLE THREAD_BASE_PRIORITY_IDLE
// GetThreadPriority returns MAXLONG on failure, a value outside every level above.
#define THREAD_PRIORITY_ERROR_RETURN (MAXLONG)

// The caller sets nLength to sizeof(SECURITY_ATTRIBUTES).
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The value the routine returns becomes the thread's exit code, as read by GetExitCodeThread.
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// The fields Windows documents are kept with their meaning: OwningThread
// holds the owner's thread id (0 when free) and RecursionCount its depth;
// LockCount is -1 when free. Host only: HostLock is storage for the POSIX
// mutex behind the section, so the structure is larger than on Windows and
// must not be copied while in use (as on Windows).
typedef struct _RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
    // Align makes Bytes 8-byte aligned, and it gives 48 bytes of room.
    union {
        uint64_t Align;
        unsigned char Bytes[48];
    } HostLock;
} RTL_CRITICAL_SECTION, *PRTL_CRITICAL_SECTION;
typedef RTL_CRITICAL_SECTION CRITICAL_SECTION;
typedef PRTL_CRITICAL_SECTION PCRITICAL_SECTION;
typedef PRTL_CRITICAL_SECTION LPCRITICAL_SECTION;

// Five DWORDs are 20 bytes, so 20 + 128 = 148 and 20 + 256 = 276. The EX forms add three WORDs and
// two BYTEs, 8 bytes, to give 156 and 284.
typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

// The EX forms append fields after the base layout, so an EX structure can be passed to
// GetVersionEx, and its dwOSVersionInfoSize tells which form it is.
typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

#ifdef __cplusplus
// The sizes callers put in dwOSVersionInfoSize are Windows' sizes.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA size");
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW size");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFOEXA size");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW size");
#endif

ZTW_EXTERN_C_BEGIN

// Last error (kernel32/error.cpp)
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);

// Handles (kernel32/handle.cpp)
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);
// The new handle is written through lpTargetHandle and must be closed on its own, apart from the
// source.
WINBASEAPI BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                       LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                                       DWORD dwOptions);

// Waits, events and mutexes (kernel32/sync.cpp)
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// nCount may be at most MAXIMUM_WAIT_OBJECTS. With bWaitAll FALSE, the lowest signalled index is
// the one reported.
WINBASEAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);
// A manual-reset event stays signalled until ResetEvent. An auto-reset event clears itself after
// releasing one waiter.
WINBASEAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName);
WINBASEAPI BOOL WINAPI SetEvent(HANDLE hEvent);
WINBASEAPI BOOL WINAPI ResetEvent(HANDLE hEvent);
// This signals the event and then resets it, so only threads already waiting are released.
WINBASEAPI BOOL WINAPI PulseEvent(HANDLE hEvent);
// A mutex can be taken again by the thread that owns it, and each acquisition needs its own
// ReleaseMutex.
WINBASEAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
WINBASEAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// Semaphores (kernel32/semaphore.cpp)
WINBASEAPI HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                          LONG lMaximumCount, LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                          LONG lMaximumCount, LPCWSTR lpName);
WINBASEAPI HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
WINBASEAPI HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// When lpPreviousCount is non-null, it receives the count from before the release.
WINBASEAPI BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Critical sections (kernel32/critsec.cpp)
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
// The owner may enter again, which raises RecursionCount. Every Enter needs a matching Leave
// before another thread can get in.
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// This is called only once the section has no owner. Afterwards it must be initialised again
// before use.
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Threads (kernel32/thread.cpp)
WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                      LPDWORD lpThreadId);
// This does not return, so code after it in the thread never runs.
WINBASEAPI __attribute__((noreturn)) void WINAPI ExitThread(DWORD dwExitCode);
WINBASEAPI BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
// This returns the previous suspend count, so 1 means the thread now runs. On failure it returns
// (DWORD)-1.
WINBASEAPI DWORD WINAPI ResumeThread(HANDLE hThread);
// This returns a pseudo-handle that stands for the calling thread wherever it is used, and it
// needs no CloseHandle.
WINBASEAPI HANDLE WINAPI GetCurrentThread(void);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);
WINBASEAPI DWORD WINAPI GetThreadId(HANDLE Thread);
WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// nPriority takes one of the THREAD_PRIORITY_* levels.
WINBASEAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
WINBASEAPI int WINAPI GetThreadPriority(HANDLE hThread);
// Sleep(0) gives up the rest of the time slice, and Sleep(INFINITE) never returns.
WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds);
WINBASEAPI BOOL WINAPI SwitchToThread(void);

// Time (kernel32/time.cpp)
WINBASEAPI DWORD WINAPI GetTickCount(void);
// GetTickCount wraps after 2^32 ms, about 49.7 days. Differences taken in DWORD arithmetic stay
// right across one wrap.
WINBASEAPI ULONGLONG WINAPI GetTickCount64(void);
// Elapsed time is the difference in counts divided by the frequency. For example, 30000 counts at
// 10000000 per second is 3 ms.
WINBASEAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
WINBASEAPI BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Debugging (kernel32/debug.cpp)
WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
WINBASEAPI void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
WINBASEAPI BOOL WINAPI IsDebuggerPresent(void);
WINBASEAPI void WINAPI DebugBreak(void);

// Process (kernel32/process.cpp)
WINBASEAPI __attribute__((noreturn)) void WINAPI ExitProcess(UINT uExitCode);
// This returns a pseudo-handle for the current process, which needs no CloseHandle.
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);
WINBASEAPI BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

// Modules (kernel32/module.cpp)
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
// These bits go in dwFlags. With FROM_ADDRESS, lpModuleName is read as an address inside the
// module instead of a name.
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// The result is the length copied without the terminator. A result equal to nSize means the name
// was cut short.
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
WINBASEAPI BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// Exports (kernel32/procaddr.cpp)
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Wide string length (kernel32/codepage.cpp)
WINBASEAPI int WINAPI lstrlenW(LPCWSTR lpString);

// Messages (kernel32/message.cpp)
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
// The low byte, FORMAT_MESSAGE_MAX_WIDTH_MASK, is a line width, not a flag. With ALLOCATE_BUFFER,
// lpBuffer is really the address of a pointer that receives the text.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
WINBASEAPI DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
WINBASEAPI DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Pointer probes (kernel32/memory.cpp)
WINBASEAPI BOOL WINAPI IsBadReadPtr(const void* lp, UINT_PTR ucb);
// These return TRUE when the range cannot be read or written.
WINBASEAPI BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT_PTR ucb);
WINBASEAPI BOOL WINAPI IsBadCodePtr(FARPROC lpfn);

// Standard handles (kernel32/console.cpp)
#define STD_INPUT_HANDLE ((DWORD)-10)
// (DWORD)-11 is 0xFFFFFFF5, so the three ids sit at the top of the DWORD range.
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
WINBASEAPI HANDLE WINAPI GetStdHandle(DWORD nStdHandle);

// OS version (kernel32/version.cpp)
WINBASEAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// kernel32/sysdir.cpp
WINBASEAPI UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
// This returns the length without the terminator. If uSize is too small, it returns the size
// needed, terminator included.
WINBASEAPI UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
// The caller sets dwOSVersionInfoSize to the size of the structure passed, 276 or 284, before the
// call.
WINBASEAPI BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
// The major version is in the low byte, the minor in the next byte, and the build in the high
// word.
WINBASEAPI DWORD WINAPI GetVersion(void);

// Processes (kernel32/launch.cpp)
typedef struct _STARTUPINFOW {
    // The caller sets cb to sizeof(STARTUPINFOW).
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
typedef struct _PROCESS_INFORMATION {
    // Both handles are the caller's to close once CreateProcessW succeeds.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;
// lpCommandLine is writable because CreateProcessW may modify it, so a string literal cannot be
// passed.
WINBASEAPI BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);

// Folders and path forms (kernel32/launch.cpp)
WINBASEAPI UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// The returned path ends with a backslash, and the count excludes the terminator.
WINBASEAPI DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
WINBASEAPI DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);

// Libraries (kernel32/library.cpp)
WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Each LoadLibraryW needs one FreeLibrary.
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);

ZTW_EXTERN_C_END

#ifdef UNICODE
#define CreateEvent CreateEventW
#define CreateMutex CreateMutexW
#define CreateSemaphore CreateSemaphoreW
#define OpenSemaphore OpenSemaphoreW
#define OutputDebugString OutputDebugStringW
#define GetVersionEx GetVersionExW
#define FormatMessage FormatMessageW
#define GetModuleFileName GetModuleFileNameW
#define GetModuleHandle GetModuleHandleW
#define GetWindowsDirectory GetWindowsDirectoryW
#define GetModuleHandleEx GetModuleHandleExW
typedef OSVERSIONINFOW OSVERSIONINFO;
// Defining UNICODE routes the unsuffixed version structures and calls to the W forms.
typedef LPOSVERSIONINFOW LPOSVERSIONINFO;
typedef OSVERSIONINFOEXW OSVERSIONINFOEX;
typedef LPOSVERSIONINFOEXW LPOSVERSIONINFOEX;
#else
#define CreateEvent CreateEventA
#define CreateMutex CreateMutexA
#define CreateSemaphore CreateSemaphoreA
#define OpenSemaphore OpenSemaphoreA
#define OutputDebugString OutputDebugStringA
#define GetVersionEx GetVersionExA
#define GetWindowsDirectory GetWindowsDirectoryA
#define FormatMessage FormatMessageA
#define GetModuleFileName GetModuleFileNameA
#define GetModuleHandle GetModuleHandleA
#define GetModuleHandleEx GetModuleHandleExA
typedef OSVERSIONINFOA OSVERSIONINFO;
typedef LPOSVERSIONINFOA LPOSVERSIONINFO;
typedef OSVERSIONINFOEXA OSVERSIONINFOEX;
typedef LPOSVERSIONINFOEXA LPOSVERSIONINFOEX;
#endif
