// folder.cpp (host only): special folders, from the simulated machine.
#include "../kernel32/kernel32_private.h"

#include <shlobj.h>
#include <ztmachine/Machine.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// The folder for csidl (CSIDL_FLAG_CREATE may be or-ed in), created when
// asked; empty when there is none.
std::string ResolveFolder(int csidl, BOOL create)
{
    ztm::Machine& machine = ztm::Machine::Get();
    if ((csidl & 0xFF) != CSIDL_PERSONAL || machine.DocumentsFolderFails())
        return std::string();
    const std::string path = machine.DocumentsFolder();
    if (create || (csidl & CSIDL_FLAG_CREATE)) {
        for (size_t pos = 1; pos <= path.size(); ++pos)
            if (pos == path.size() || path[pos] == '/')
                mkdir(path.substr(0, pos).c_str(), 0700);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return path;
}

}  // namespace

// SHGetSpecialFolderPathA (shell32)
// Stores the path of a special folder in pszPath (MAX_PATH characters)
// and returns TRUE; with fCreate the folder is created if missing. Returns
// FALSE for a folder that does not exist (and was not to be created) or
// cannot be resolved.
// Host only: only CSIDL_PERSONAL (the documents folder) resolves, to the
// machine's documents folder: a POSIX path, default
// <machine directory>/Documents. The machine can make it fail. The last
// error is not set, as shell32 documents none. hwnd is ignored.
BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate)
{
    (void)hwnd;
    const std::string path = ResolveFolder(csidl, fCreate);
    if (!pszPath || path.empty() || path.size() >= MAX_PATH)
        return FALSE;
    std::memcpy(pszPath, path.c_str(), path.size() + 1);
    return TRUE;
}

// SHGetSpecialFolderPathW (shell32)
// SHGetSpecialFolderPathA with a UTF-16 path.
BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate)
{
    (void)hwnd;
    const std::u16string path = ztw::ToUtf16(ResolveFolder(csidl, fCreate));
    if (!pszPath || path.empty() || path.size() >= MAX_PATH)
        return FALSE;
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}
