// Shell and registry utilities of the core library (Win32 caller, both
// builds). Texts go to Windows as UTF-16 through the W calls.

#include "ztshellutils.h"

#include <windows.h>
#include <ddeml.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "ztfile.h"
#include "zttrace.h"

namespace {

const char kDefaultPrefix[] = "ZantroApp";

// Windows' limit for a command line, in units without the terminator.
const ZtUINT32 kMaxCommandLine = 32766;

// A text as UTF-16 for a W call, owned for the object's life.
class WideText {
public:
    explicit WideText(const ZtStringEx& text) : fText(text.ToUTF16()) {}
    ~WideText() { ZtStringEx::FreeUTF16(fText); }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
    bool IsValid() const { return fText != nullptr; }
    LPCWSTR Get() const { return reinterpret_cast<LPCWSTR>(fText); }
    LPWSTR GetWritable() { return reinterpret_cast<LPWSTR>(fText); }
    // Bytes with the terminator.
    DWORD ByteSize() const
    {
        DWORD units = 0;
        while (fText[units])
            ++units;
        return (units + 1) * sizeof(WCHAR);
    }

private:
    ZtWCHAR* fText;  // Owned; null when no memory.
};

// A UTF-16 literal for a W call.
LPCWSTR Wide(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}

ZtStringEx FromWide(const WCHAR* text)
{
    return ZtStringEx(reinterpret_cast<const ZtWCHAR*>(text));
}

// --- Registry ------------------------------------------------------------

// Reads the text value name (null: the default value) of an open key,
// with a buffer of maxBytes; false when absent, not text or longer.
bool ReadText(HKEY key, const char* name, DWORD maxBytes, ZtStringEx& out)
{
    ZtStringEx valueName(name ? name : "");
    WideText wideName(valueName);
    const DWORD units = maxBytes / sizeof(WCHAR);
    WCHAR* buffer = new WCHAR[units + 1];
    DWORD type = 0;
    DWORD size = units * sizeof(WCHAR);
    const LSTATUS status = wideName.IsValid() ? RegQueryValueExW(key, wideName.Get(), nullptr, &type,
                                                                 reinterpret_cast<LPBYTE>(buffer), &size)
                                              : ERROR_OUTOFMEMORY;
    const bool ok = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        buffer[size / sizeof(WCHAR)] = 0;  // Stored without a terminator, the text still ends.
        out = FromWide(buffer);
    }
    delete[] buffer;
    return ok;
}

// ReadText of the value of subkey under root.
bool ReadKeyText(HKEY root, const ZtStringEx& subkey, const char* name, DWORD maxBytes, ZtStringEx& out)
{
    WideText wideKey(subkey);
    HKEY key = nullptr;
    if (!wideKey.IsValid() || RegOpenKeyExW(root, wideKey.Get(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = ReadText(key, name, maxBytes, out);
    RegCloseKey(key);
    return ok;
}

bool WriteText(HKEY key, const char* name, const ZtStringEx& text)
{
    WideText wideName{ZtStringEx(name ? name : "")};
    WideText wideText(text);
    if (!wideName.IsValid() || !wideText.IsValid())
        return false;
    return RegSetValueExW(key, wideName.Get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideText.Get()),
                          wideText.ByteSize()) == ERROR_SUCCESS;
}

// Opens or creates subkey under HKEY_CLASSES_ROOT for reading and writing.
HKEY CreateClassKey(const ZtStringEx& subkey)
{
    WideText wideKey(subkey);
    HKEY key = nullptr;
    if (!wideKey.IsValid() || RegCreateKeyExW(HKEY_CLASSES_ROOT, wideKey.Get(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// Sets the default value of subkey (created when missing).
bool SetClassText(const ZtStringEx& subkey, const ZtStringEx& text)
{
    HKEY key = CreateClassKey(subkey);
    if (!key)
        return false;
    const bool ok = WriteText(key, nullptr, text);
    RegCloseKey(key);
    return ok;
}

// Deletes subkey of parent with all its subkeys (RegDeleteKey removes
// only a key without subkeys).
bool DeleteKeyTree(HKEY parent, LPCWSTR subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, subkey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    WCHAR name[256];
    for (;;) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (!DeleteKeyTree(key, name))
            break;
    }
    RegCloseKey(key);
    return RegDeleteKeyW(parent, subkey) == ERROR_SUCCESS;
}

// --- Paths ---------------------------------------------------------------

bool GetExecutablePath(ZtStringEx& out)
{
    WCHAR path[1024];
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    if (length == 0 || length >= 1024)
        return false;
    out = FromWide(path);
    return true;
}

// The long-path form of an existing path.
bool GetLongPath(const ZtStringEx& path, ZtStringEx& out)
{
    WideText wide(path);
    WCHAR buffer[1024];
    if (!wide.IsValid())
        return false;
    const DWORD length = GetLongPathNameW(wide.Get(), buffer, 1024);
    if (length == 0 || length >= 1024)
        return false;
    out = FromWide(buffer);
    return true;
}

bool GetSystemFolder(ZtStringEx& out)
{
    WCHAR buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    out = FromWide(buffer);
    return true;
}

// The program of a command: the text between the first pair of quotes
// when it begins with a quote, else the text up to the first blank.
ZtStringEx CommandProgram(const ZtStringEx& command)
{
    if (command.GetCharAt(0) == u'"') {
        const int end = command.FindChar(u'"', 1);
        return end < 0 ? command.Mid(1) : command.Mid(1, ZtUINT32(end) - 1);
    }
    const int blank = command.FindChar(u' ');
    return blank < 0 ? command : command.Left(ZtUINT32(blank));
}

// --- URLs ----------------------------------------------------------------

// Whether url, as a browser reads it from the redirect page, names a
// scheme that runs script (javascript:, vbscript:, data:): in the page's
// local-file zone it would run with that zone's rights. A browser drops
// leading blanks and control characters and a quote that opens the
// refresh's URL (all skipped here, in any number), and tabs and line
// breaks anywhere; it ignores the scheme's case.
bool IsScriptUrl(const char* url)
{
    const char* p = url;
    while (*p && (static_cast<unsigned char>(*p) <= 0x20 || *p == '"' || *p == '\''))
        ++p;
    std::string scheme;
    for (; *p && *p != ':'; ++p) {
        if (*p == '\t' || *p == '\n' || *p == '\r')
            continue;
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;  // Not a scheme of letters: no script scheme.
        scheme += char(c | 0x20);
    }
    if (*p != ':')
        return false;
    return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// text for a double-quoted HTML attribute: & < > " ' as character
// references and control bytes as numeric ones, byte by byte, so no
// sequence of the input (valid UTF-8 or not) can end the attribute or
// open a tag.
ZtStringEx HtmlAttributeText(const ZtStringEx& text)
{
    std::string out;
    for (const char* p = text.GetUTF8(); *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(*p) < 0x20) {
                out += "&#" + std::to_string(static_cast<unsigned char>(*p)) + ";";
            } else {
                out += *p;
            }
        }
    }
    return ZtStringEx(out.c_str());
}

// The URL a browser other than Internet Explorer gets in the redirect
// page: a file URL keeps its first 9 characters and has the rest
// escaped, a query's question mark restored.
ZtStringEx RewriteFileUrl(const ZtStringEx& url)
{
    ZtStringEx rest = url.Mid(9);
    EscapeURLPath(rest);
    const int query = rest.Find("%3F");
    if (query > 0)
        rest = rest.Left(ZtUINT32(query)) + "?" + rest.Mid(ZtUINT32(query) + 3);
    return url.Left(9) + rest;
}

// Writes the page that redirects to url into the temporary folder; its
// path in *page.
bool WriteRedirectPage(const ZtStringEx& url, ZtStringEx& page)
{
    WCHAR temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
        return false;
    page = FromWide(temp);
    page += "zt_reflink.html";
    ZtFile file(page, 0, 0);
    if (file.Open(false, 0, true, true) != 0)
        return false;

    // Which program opens the page: a browser other than Internet
    // Explorer needs a file URL escaped.
    ZtStringEx target(url);
    WCHAR program[MAX_PATH];
    WideText widePage(page);
    if (widePage.IsValid() && reinterpret_cast<uintptr_t>(FindExecutableW(widePage.Get(), nullptr, program)) > 32) {
        const ZtStringEx path = FromWide(program);
        const int slash = path.ReverseFindChar(u'\\');
        // Windows file names ignore case; the registry often holds
        // "IEXPLORE.EXE".
        const bool otherBrowser = slash < 0 ||
                                  path.Mid(ZtUINT32(slash)).CompareNoCase(ZtStringEx("\\iexplore.exe")) != 0 ||
                                  path.GetCharCount() - ZtUINT32(slash) != 13;
        if (otherBrowser && url.CompareNoCase(ZtStringEx("file://"), 7) == 0)
            target = RewriteFileUrl(url);
    }

    ZtStringEx html("<HTML><HEAD><META HTTP-EQUIV=Refresh CONTENT=\"0; URL=");
    html += HtmlAttributeText(target);
    html += "\"></HEAD></HTML>";
    const ZtUINT32 written = file.Write(html.GetUTF8(), html.GetLength());
    file.Close();
    return written == html.GetLength();
}

// The DDE client's callback: a client answers nothing.
HDDEDATA CALLBACK DdeClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    return nullptr;
}

// --- Control panels ------------------------------------------------------

typedef void(WINAPI* PanelEntry)(HWND window);
typedef void(WINAPI* AudioPanelEntry)(HWND window, DWORD, DWORD, DWORD);

struct Panel {
    const char* module;
    const char* function;
    bool audio;  // Called with (window, 0, 0, 0).
};

const Panel kPanels[] = {
    {"inetcpl.cpl", "LaunchConnectionDialog", false},
    {"inetcpl.cpl", "LaunchInternetControlPanel", false},
    {"mmsys.cpl", "ShowAudioPropertySheet", true},
};

}  // namespace

bool OpenURL(const char* url, bool viaRedirectPage)
{
    if (!url)
        return false;
    Trace(kZtTraceNote, "Opening URL in external browser: %s\n", url);
    ZtStringEx address(url);
    if (viaRedirectPage) {
        if (IsScriptUrl(address.GetUTF8())) {
            Trace(kZtTraceError, "OpenURL: refused to redirect to a URL of this scheme\n");
            return false;
        }
        ZtStringEx page;
        if (!WriteRedirectPage(address, page)) {
            Trace(kZtTraceError, "OpenURL: could not write the redirect page\n");
            return false;
        }
        address = page;
    }
    if (OpenURLViaDDE(address))
        return true;
    Trace("No IE running.  Using ShellExecute\n", kZtTraceNote);
    WideText wide(address);
    if (!wide.IsValid())
        return false;
    const uintptr_t result =
        reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, Wide(u"open"), wide.Get(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        Trace(kZtTraceError, "ShellExecute error: %d\n", int(result));
        return false;
    }
    return true;
}

bool OpenURLViaDDE(const char* url)
{
    if (!url)
        return false;
    DWORD instance = 0;
    if (DdeInitializeW(&instance, DdeClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
        return false;
    HSZ service = DdeCreateStringHandleW(instance, Wide(u"IExplore"), CP_WINUNICODE);
    HSZ topic = DdeCreateStringHandleW(instance, Wide(u"WWW_OpenURL"), CP_WINUNICODE);
    bool accepted = false;
    HCONV conversation = (service && topic) ? DdeConnect(instance, service, topic, nullptr) : nullptr;
    if (conversation) {
        // "<url>",,0,0: the URL, no window name, window 0, flags 0. A quote
        // in the URL is escaped so it cannot end the URL argument early.
        std::string text("\"");
        for (const char* p = url; *p; ++p) {
            if (*p == '"')
                text += "%22";
            else
                text += *p;
        }
        text += "\",,0,0";
        const ZtStringEx command(text.c_str());
        WideText wide(command);
        if (wide.IsValid()) {
            DdeClientTransaction(reinterpret_cast<LPBYTE>(wide.GetWritable()), wide.ByteSize(), conversation, nullptr,
                                 0, XTYP_EXECUTE, 5000, nullptr);
            const UINT error = DdeGetLastError(instance);
            accepted = error == DMLERR_NO_ERROR || error == DMLERR_NOTPROCESSED;
        }
        DdeDisconnect(conversation);
    }
    if (service)
        DdeFreeStringHandle(instance, service);
    if (topic)
        DdeFreeStringHandle(instance, topic);
    DdeUninitialize(instance);
    return accepted;
}

ZtUINT32 OpenDocument(const char* path)
{
    const ZtStringEx document(path ? path : "");
    Trace(kZtTraceNote, "Opening document in external viewer: %s\n", document.GetUTF8());
    WideText wide(document);
    if (!wide.IsValid())
        return kZtErrShellFailed;
    const uintptr_t result =
        reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, nullptr, wide.Get(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return kZtShellOK;
    Trace(kZtTraceError, "ShellExecute error: %d\n", int(result));
    switch (result) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
        return kZtErrShellNotFound;
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return kZtErrShellAccessDenied;
    default:
        return kZtErrShellFailed;
    }
}

bool LaunchApp(const ZtStringEx& commandLine)
{
    Trace(kZtTraceNote, "Launching external app: %s\n", commandLine.GetUTF8());
    WideText wide(commandLine);
    if (!wide.IsValid() || commandLine.IsEmpty())
        return false;
    if (wide.ByteSize() / sizeof(WCHAR) - 1 > kMaxCommandLine) {
        Trace(kZtTraceError, "LaunchApp: command line too long (%u units)\n",
              unsigned(wide.ByteSize() / sizeof(WCHAR) - 1));
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, wide.GetWritable(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Trace(kZtTraceError, "LaunchApp: CreateProcess error %u\n", unsigned(GetLastError()));
        return false;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

bool LaunchTindle(ZtUINT32 delay, const char* extra, ZtUINT32 appId)
{
    ZtStringEx arguments;
    // The extra text as it stands: it may hold several arguments, and
    // after the quoted path none of it can change which program runs.
    if (extra) {
        arguments += " ";
        arguments += extra;
    }
    if (appId != 0) {
        arguments += " -app=";
        arguments.AppendHexDWord(appId);
    }
    if (delay != 0) {
        arguments += " -delay=";
        arguments += delay;
    }
    ZtStringEx path;
    if (!GetTindleInstallPath(path))
        return false;
    ZtStringEx command("\"");
    command += path;
    command += "\"";
    command += arguments;
    return LaunchApp(command);
}

bool GetTindleInstallPath(ZtStringEx& out)
{
    return ReadKeyText(HKEY_LOCAL_MACHINE, ZtStringEx("SOFTWARE\\Zantro\\Zantro Tindle"), "Install_Path",
                       MAX_PATH * sizeof(WCHAR), out);
}

bool LaunchDriverControlPanel(ZtUINT32 modelId)
{
    // rundll32 and shell32 by their full paths in the system folder, so no
    // copy in the current or application folder is run instead.
    ZtStringEx system;
    if (!GetSystemFolder(system))
        return false;
    ZtStringEx command("\"");
    command += system;
    command += "\\rundll32.exe\" ";
    command += system;
    command += "\\shell32.dll,Control_RunDLL ZtDriverControlPanel.cpl,0,";
    command += ZtINT32(ModelIdToProductId(modelId));
    return LaunchApp(command);
}

bool LaunchControlPanel(ZtUINT32 selector, void* window)
{
    if (selector >= sizeof(kPanels) / sizeof(kPanels[0]))
        return false;
    const Panel& panel = kPanels[selector];
    // The module by its full path in the system folder, never through the
    // search order that looks into the application's folder first.
    ZtStringEx path;
    if (!GetSystemFolder(path))
        return false;
    path += "\\";
    path += panel.module;
    WideText wide(path);
    HMODULE module = wide.IsValid() ? LoadLibraryW(wide.Get()) : nullptr;
    if (!module) {
        Trace(kZtTraceError, "LaunchControlPanel: cannot load %s\n", path.GetUTF8());
        return false;
    }
    FARPROC entry = GetProcAddress(module, panel.function);
    if (entry) {
        HWND hwnd = static_cast<HWND>(window);
        if (panel.audio)
            reinterpret_cast<AudioPanelEntry>(reinterpret_cast<void (*)(void)>(entry))(hwnd, 0, 0, 0);
        else
            reinterpret_cast<PanelEntry>(reinterpret_cast<void (*)(void)>(entry))(hwnd);
    } else {
        Trace(kZtTraceError, "LaunchControlPanel: %s has no %s\n", panel.module, panel.function);
    }
    FreeLibrary(module);
    return entry != nullptr;
}

bool IsFileAssociationOurs(const char* extension)
{
    if (!extension || !*extension)
        return false;
    ZtStringEx progId, command;
    if (!ReadKeyText(HKEY_CLASSES_ROOT, ZtStringEx(".") + extension, nullptr, 2048, progId) || progId.IsEmpty())
        return false;
    if (!ReadKeyText(HKEY_CLASSES_ROOT, progId + "\\shell\\open\\command", nullptr, 2048, command))
        return false;
    ZtStringEx executable, ourLong, theirLong;
    if (!GetExecutablePath(executable) || !GetLongPath(executable, ourLong) ||
        !GetLongPath(CommandProgram(command), theirLong)) {
        return false;
    }
    return ourLong.CompareNoCase(theirLong) == 0 && ourLong.GetCharCount() == theirLong.GetCharCount();
}

bool RegisterFileAssociation(const char* extension, ZtINT32 iconIndex, const char* description, const char* prefix)
{
    if (!extension || !*extension || !description)
        return false;
    if (IsFileAssociationOurs(extension))
        return true;
    const ZtStringEx ownPrefix(prefix ? prefix : kDefaultPrefix);
    ZtStringEx progId(ownPrefix);
    progId += ".";
    ZtStringEx blankless(description);
    blankless.ReplaceChars(u" ", 0);
    progId += blankless;
    progId.Trunc(255);

    ZtStringEx executable;
    if (!GetExecutablePath(executable))
        return false;
    ZtStringEx command("\"");
    command += executable;
    command += "\" \"%1\"";
    ZtStringEx icon(executable);
    icon += ",";
    icon += iconIndex;
    bool ok = SetClassText(progId, ZtStringEx(description)) && SetClassText(progId + "\\shell\\open\\command", command);
    SetClassText(progId + "\\DefaultIcon", icon);  // The icon does not count.
    if (!ok)
        return false;

    HKEY key = CreateClassKey(ZtStringEx(".") + extension);
    if (!key)
        return false;
    // Keep the previous handler for UnregisterFileAssociation, but never
    // one of our own ProgIDs (left by an earlier registration, e.g. from
    // an executable since moved): that would lose the handler saved then.
    ZtStringEx previous;
    if (ReadText(key, nullptr, 512, previous) && !previous.IsEmpty()) {
        const bool ours = previous.CompareNoCase(ownPrefix + ".", ownPrefix.GetCharCount() + 1) == 0;
        if (!ours)
            ok = WriteText(key, ownPrefix + "_backup", previous);
    }
    ok = ok && WriteText(key, nullptr, progId);
    RegCloseKey(key);
    if (ok)
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return ok;
}

bool UnregisterFileAssociation(const char* extension, const char* prefix)
{
    if (!IsFileAssociationOurs(extension))
        return true;
    WideText wideKey(ZtStringEx(".") + extension);
    HKEY key = nullptr;
    if (!wideKey.IsValid() ||
        RegOpenKeyExW(HKEY_CLASSES_ROOT, wideKey.Get(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
        return false;
    }
    ZtStringEx progId;
    if (ReadText(key, nullptr, 2048, progId) && !progId.IsEmpty()) {
        WideText wideProgId(progId);
        if (wideProgId.IsValid())
            DeleteKeyTree(HKEY_CLASSES_ROOT, wideProgId.Get());
    }
    const ZtStringEx backupName = ZtStringEx(prefix ? prefix : kDefaultPrefix) + "_backup";
    ZtStringEx backup;
    const bool hadBackup = ReadText(key, backupName, 2048, backup);
    bool ok = true;
    if (hadBackup) {
        WideText wideName(backupName);
        if (wideName.IsValid())
            RegDeleteValueW(key, wideName.Get());
        ok = WriteText(key, nullptr, backup);
    } else {
        // No handler before ours: the type goes back to having none.
        const LSTATUS status = RegDeleteValueW(key, Wide(u""));
        ok = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    if (ok)
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return ok;
}

bool EnsureToneFileKey()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(u".pnq"), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void EscapeURLPath(ZtStringEx& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text.GetUTF8(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c >= 0x7F || std::strchr("\"@;?:+$,<>#%", c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += *p;
        }
    }
    text = out.c_str();
}
