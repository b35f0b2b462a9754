// dde.cpp (host only): the DDE management library's client side. Servers
// are the machine shell's (ztm::Shell::InstallDdeServer); none is
// installed by default, so a connection fails as on a system where no
// program serves the names asked for. Every connection attempt and
// execute command is recorded there.
#include "../kernel32/kernel32_private.h"

#include <ddeml.h>
#include <ztmachine/Shell.h>

#include <map>
#include <mutex>

namespace {

struct Instance {
    UINT lastError = DMLERR_NO_ERROR;
};

struct StringHandle {
    DWORD instance;
    std::string text;  // UTF-8
};

struct Conversation {
    DWORD instance;
    size_t record;  // Index in the shell's conversation records.
};

// Handles and instance ids are small numbers from one counter.
std::mutex gLock;
uintptr_t gNext = 1;                               // Guarded by gLock.
std::map<DWORD, Instance> gInstances;              // Guarded by gLock.
std::map<uintptr_t, StringHandle> gStrings;        // Guarded by gLock.
std::map<uintptr_t, Conversation> gConversations;  // Guarded by gLock.

// Sets the instance's last error; false for an unknown instance.
bool SetError(DWORD instance, UINT error)
{
    auto it = gInstances.find(instance);
    if (it == gInstances.end())
        return false;
    it->second.lastError = error;
    return true;
}

}  // namespace

// DdeInitializeW (user32)
// Registers the caller with the DDE management library (*pidInst 0: a
// new instance, whose id it receives). pfnCallback receives the
// transactions a server or a client is sent. Returns DMLERR_NO_ERROR or
// DMLERR_INVALIDPARAMETER (null pidInst or callback, or an unknown
// instance to reinitialise). Strings of a W instance are UTF-16.
// Host only: the callback is never called: clients here receive no
// transactions; afCmd is accepted as it is.
UINT WINAPI DdeInitializeW(LPDWORD pidInst, PFNCALLBACK pfnCallback, DWORD afCmd, DWORD ulRes)
{
    (void)afCmd;
    if (!pidInst || !pfnCallback || ulRes != 0)
        return DMLERR_INVALIDPARAMETER;
    std::lock_guard<std::mutex> hold(gLock);
    if (*pidInst != 0)
        return gInstances.count(*pidInst) ? DMLERR_NO_ERROR : DMLERR_INVALIDPARAMETER;
    const DWORD id = DWORD(gNext++);
    gInstances[id] = Instance();
    *pidInst = id;
    return DMLERR_NO_ERROR;
}

// DdeUninitialize (user32)
// Ends an instance: its conversations end and its string handles are
// freed. FALSE for an unknown instance.
BOOL WINAPI DdeUninitialize(DWORD idInst)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (!gInstances.erase(idInst))
        return FALSE;
    for (auto it = gStrings.begin(); it != gStrings.end();)
        it = it->second.instance == idInst ? gStrings.erase(it) : std::next(it);
    for (auto it = gConversations.begin(); it != gConversations.end();)
        it = it->second.instance == idInst ? gConversations.erase(it) : std::next(it);
    return TRUE;
}

// DdeCreateStringHandleW (user32)
// A handle for the text psz in code page iCodePage (CP_WINUNICODE, or 0
// for the instance's own, UTF-16 here). Null on failure
// (DMLERR_INVALIDPARAMETER for a null text or another code page).
HSZ WINAPI DdeCreateStringHandleW(DWORD idInst, LPCWSTR psz, int iCodePage)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (!gInstances.count(idInst))
        return nullptr;
    if (!psz || (iCodePage != 0 && iCodePage != CP_WINUNICODE)) {
        SetError(idInst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    const uintptr_t h = gNext++;
    gStrings[h] = StringHandle{idInst, ztw::ToUtf8(psz)};
    return reinterpret_cast<HSZ>(h);
}

// DdeFreeStringHandle (user32)
// Frees a string handle of the instance; FALSE when it is none.
BOOL WINAPI DdeFreeStringHandle(DWORD idInst, HSZ hsz)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gStrings.find(reinterpret_cast<uintptr_t>(hsz));
    if (it == gStrings.end() || it->second.instance != idInst)
        return FALSE;
    gStrings.erase(it);
    return TRUE;
}

// DdeConnect (user32)
// Opens a conversation with a server of the service and topic. Null when
// none answers (DMLERR_NO_CONV_ESTABLISHED) or for bad arguments
// (DMLERR_INVALIDPARAMETER).
// Host only: the server is the one the machine's shell has for the
// names; pCC is ignored. Each attempt is recorded.
HCONV WINAPI DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT pCC)
{
    (void)pCC;
    std::string service, topic;
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto s = gStrings.find(reinterpret_cast<uintptr_t>(hszService));
        auto t = gStrings.find(reinterpret_cast<uintptr_t>(hszTopic));
        if (s == gStrings.end() || t == gStrings.end()) {
            SetError(idInst, gInstances.count(idInst) ? DMLERR_INVALIDPARAMETER : DMLERR_DLL_NOT_INITIALIZED);
            return nullptr;
        }
        service = s->second.text;
        topic = t->second.text;
    }
    ztm::Shell& shell = ztm::Shell::Get();
    const bool served = shell.HasDdeServer(service, topic);
    const size_t record = shell.RecordDdeConnect(service, topic, served);
    std::lock_guard<std::mutex> hold(gLock);
    if (!served) {
        SetError(idInst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    const uintptr_t h = gNext++;
    gConversations[h] = Conversation{idInst, record};
    return reinterpret_cast<HCONV>(h);
}

// DdeDisconnect (user32)
// Ends a conversation; FALSE when it is none.
BOOL WINAPI DdeDisconnect(HCONV hConv)
{
    std::lock_guard<std::mutex> hold(gLock);
    return gConversations.erase(reinterpret_cast<uintptr_t>(hConv)) ? TRUE : FALSE;
}

// DdeClientTransaction (user32)
// Sends a transaction on a conversation and, synchronously, waits up to
// dwTimeout ms for the answer. For XTYP_EXECUTE, pData holds the command
// (cbData bytes, with its terminator; UTF-16 in a W instance); the result
// is TRUE when the server accepted it, else null with the error in
// DdeGetLastError (DMLERR_NOTPROCESSED: refused). *pdwResult (optional)
// receives the server's status flags (DDE_FACK on acceptance).
// Host only: only XTYP_EXECUTE; the server answers at once, so no
// time-out occurs; other types fail with DMLERR_INVALIDPARAMETER.
HDDEDATA WINAPI DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ hszItem, UINT wFmt, UINT wType,
                                     DWORD dwTimeout, LPDWORD pdwResult)
{
    (void)hszItem;
    (void)wFmt;
    (void)dwTimeout;
    if (pdwResult)
        *pdwResult = 0;
    Conversation conversation;
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto it = gConversations.find(reinterpret_cast<uintptr_t>(hConv));
        if (it == gConversations.end())
            return nullptr;  // No instance to hold the error, as Windows.
        conversation = it->second;
        if (wType != XTYP_EXECUTE || !pData) {
            SetError(conversation.instance, DMLERR_INVALIDPARAMETER);
            return nullptr;
        }
    }
    std::u16string text;
    for (DWORD i = 0; i + 1 < cbData; i += 2) {
        const char16_t unit = char16_t(pData[i] | (pData[i + 1] << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    const bool accepted =
        ztm::Shell::Get().DdeExecute(conversation.record, ztw::ToUtf8(reinterpret_cast<LPCWSTR>(text.c_str())));
    std::lock_guard<std::mutex> hold(gLock);
    SetError(conversation.instance, accepted ? DMLERR_NO_ERROR : DMLERR_NOTPROCESSED);
    if (!accepted)
        return nullptr;
    if (pdwResult)
        *pdwResult = DDE_FACK;
    return reinterpret_cast<HDDEDATA>(uintptr_t(TRUE));
}

// DdeGetLastError (user32)
// The instance's last error, which the call resets to DMLERR_NO_ERROR;
// DMLERR_DLL_NOT_INITIALIZED for an unknown instance.
UINT WINAPI DdeGetLastError(DWORD idInst)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gInstances.find(idInst);
    if (it == gInstances.end())
        return DMLERR_DLL_NOT_INITIALIZED;
    const UINT error = it->second.lastError;
    it->second.lastError = DMLERR_NO_ERROR;
    return error;
}
