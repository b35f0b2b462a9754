// message.cpp (host only): user32's per-thread message queues: posted
// messages, thread messages, the quit flag, and messages sent from other
// threads, which the receiving thread handles inside its next message
// retrieval (GetMessage, PeekMessage) or while it waits in a SendMessage
// of its own, as on Windows.
//
// A thread gets its queue on its first GetMessage, PeekMessage or
// CreateWindowEx; the queue and the thread's windows go when the thread
// ends, and senders still waiting on it get 0.
#include "user32_private.h"

#include <deque>
#include <map>

namespace ztu {
namespace {

struct Posted {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    std::shared_ptr<void> payload;  // Kept alive until retrieved (see PostWithPayload).
};

struct Sent {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;  // Guarded by the dispatcher lock.
};

struct Queue {
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    bool quit = false;
    int quitCode = 0;
};

// Guarded by the dispatcher lock.
std::map<DWORD, std::shared_ptr<Queue>>& Queues()
{
    static auto* queues = new std::map<DWORD, std::shared_ptr<Queue>>;
    return *queues;
}

// The payload of the message the thread retrieved last: a notice's record
// must outlive DispatchMessage of that message.
thread_local std::shared_ptr<void> tRetrievedPayload;

// Ends the thread's queue when the thread ends.
struct ThreadQueueOwner {
    DWORD threadId = 0;
    ~ThreadQueueOwner()
    {
        if (!threadId)
            return;
        {
            std::lock_guard<std::mutex> hold(ztw::DispatcherLock());
            auto it = Queues().find(threadId);
            if (it != Queues().end()) {
                for (auto& sent : it->second->sent)
                    sent->done = true;  // The sender gets 0.
                Queues().erase(it);
            }
        }
        ztw::SignalWaiters();
        ForgetThreadWindows(threadId);
    }
};
thread_local ThreadQueueOwner tQueueOwner;

// Caller holds the dispatcher lock.
std::shared_ptr<Queue> QueueOf(DWORD threadId)
{
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second;
}

bool InRange(UINT message, UINT low, UINT high)
{
    return (low == 0 && high == 0) || (message >= low && message <= high);
}

// Handles the messages other threads sent to this one. Caller holds the
// dispatcher lock through lock; it is left while each procedure runs.
void HandleSent(const std::shared_ptr<Queue>& queue, std::unique_lock<std::mutex>& lock)
{
    while (!queue->sent.empty()) {
        std::shared_ptr<Sent> sent = queue->sent.front();
        queue->sent.pop_front();
        lock.unlock();
        const LRESULT result = CallWindowProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        lock.lock();
        sent->result = result;
        sent->done = true;
        ztw::SignalWaiters();
    }
}

// GetMessage (wait) and PeekMessage. Returns 1 for a message, 0 for
// WM_QUIT (GetMessage) or none (PeekMessage), -1 on failure.
int Retrieve(LPMSG msg, HWND hwnd, UINT low, UINT high, bool wait, bool remove)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    EnsureQueue();
    const DWORD self = GetCurrentThreadId();
    ztw::ThreadObject& thread = ztw::CurrentThread();
    const bool threadOnly = hwnd == reinterpret_cast<HWND>(LONG_PTR(-1));
    std::unique_lock<std::mutex> lock(ztw::DispatcherLock());
    std::shared_ptr<Queue> queue = QueueOf(self);
    for (;;) {
        if (thread.terminated) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return -1;
        }
        HandleSent(queue, lock);
        if (hwnd && !threadOnly) {
            std::shared_ptr<Window> window = FindWindowRecord(hwnd);
            if (!window || window->threadId != self) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
        }
        for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
            const bool windowMatch = threadOnly ? it->hwnd == nullptr : (!hwnd || it->hwnd == hwnd);
            if (!windowMatch || !InRange(it->message, low, high))
                continue;
            msg->hwnd = it->hwnd;
            msg->message = it->message;
            msg->wParam = it->wParam;
            msg->lParam = it->lParam;
            msg->time = it->time;
            msg->pt = POINT{0, 0};
            if (remove) {
                tRetrievedPayload = it->payload;
                queue->posted.erase(it);
            }
            return 1;
        }
        // WM_QUIT has no window: a fetch filtered on a window never sees it.
        if (queue->quit && (!hwnd || threadOnly)) {
            if (remove)
                queue->quit = false;
            *msg = MSG{};
            msg->message = WM_QUIT;
            msg->wParam = WPARAM(queue->quitCode);
            msg->time = GetTickCount();
            return wait ? 0 : 1;
        }
        if (!wait)
            return 0;
        ztw::WaitForSignal(lock);
    }
}

BOOL Post(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<void> payload)
{
    {
        std::lock_guard<std::mutex> hold(ztw::DispatcherLock());
        std::shared_ptr<Queue> queue = QueueOf(threadId);
        if (!queue) {
            SetLastError(hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        queue->posted.push_back(Posted{hwnd, message, wParam, lParam, GetTickCount(), std::move(payload)});
    }
    ztw::SignalWaiters();
    return TRUE;
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = FindWindowRecord(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const DWORD self = GetCurrentThreadId();
    if (window->threadId == self)
        return CallWindowProcedure(hwnd, message, wParam, lParam);
    auto sent = std::make_shared<Sent>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    ztw::ThreadObject& thread = ztw::CurrentThread();
    std::unique_lock<std::mutex> lock(ztw::DispatcherLock());
    std::shared_ptr<Queue> target = QueueOf(window->threadId);
    if (!target)
        return 0;
    target->sent.push_back(sent);
    ztw::SignalWaiters();
    while (!sent->done) {
        if (thread.terminated)
            return 0;
        // Messages sent to this thread meanwhile are handled while it
        // waits, so two threads sending to each other do not deadlock.
        if (std::shared_ptr<Queue> own = QueueOf(self))
            HandleSent(own, lock);
        if (!sent->done)
            ztw::WaitForSignal(lock);
    }
    return sent->result;
}

}  // namespace

void EnsureQueue()
{
    const DWORD self = GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> hold(ztw::DispatcherLock());
        if (QueueOf(self))
            return;
        Queues()[self] = std::make_shared<Queue>();
    }
    tQueueOwner.threadId = self;
}

BOOL PostWithPayload(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<void> payload)
{
    std::shared_ptr<Window> window = FindWindowRecord(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Post(window->threadId, hwnd, msg, wParam, lParam, std::move(payload));
}

void DropWindowMessages(HWND hwnd, DWORD threadId)
{
    std::lock_guard<std::mutex> hold(ztw::DispatcherLock());
    std::shared_ptr<Queue> queue = QueueOf(threadId);
    if (!queue)
        return;
    for (auto it = queue->posted.begin(); it != queue->posted.end();)
        it = it->hwnd == hwnd ? queue->posted.erase(it) : it + 1;
}

}  // namespace ztu

using namespace ztu;

// GetMessageA (user32)
// Waits for the next message of the calling thread: messages other
// threads send are handled first, inside this call; then posted messages
// in order, filtered by window (NULL: any, including thread messages;
// (HWND)-1: thread messages only) and by range (0, 0: all); then WM_QUIT
// once the quit flag is set, which returns 0. WM_QUIT has no window, so a
// fetch filtered on one window never retrieves it. Returns -1 with
// ERROR_INVALID_WINDOW_HANDLE when hWnd is not a window of this thread,
// ERROR_INVALID_PARAMETER for a null lpMsg.
// Host only: the wait is a platform wait: after TerminateThread it fails
// with -1 and ERROR_OPERATION_ABORTED. pt is always (0, 0).
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
}

// GetMessageW (user32)
// As GetMessageA.
BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
}

// PeekMessageA (user32)
// As GetMessageA without waiting: TRUE when a message (WM_QUIT included)
// was there, FALSE when none; PM_REMOVE takes it off the queue.
// Host only: a failure (bad window) answers FALSE.
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, false, (wRemoveMsg & PM_REMOVE) != 0) == 1;
}

// PeekMessageW (user32)
// As PeekMessageA.
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, false, (wRemoveMsg & PM_REMOVE) != 0) == 1;
}

// TranslateMessage (user32)
// FALSE: no keyboard exists here, so no message is ever translated.
BOOL WINAPI TranslateMessage(const MSG* lpMsg)
{
    (void)lpMsg;
    return FALSE;
}

// DispatchMessageA (user32)
// Calls the procedure of lpMsg->hwnd with the message and returns its
// result; 0 for a thread message, a window that no longer exists or one
// of another thread.
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg || !lpMsg->hwnd)
        return 0;
    std::shared_ptr<Window> window = FindWindowRecord(lpMsg->hwnd);
    if (!window || window->threadId != GetCurrentThreadId())
        return 0;
    return CallWindowProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// DispatchMessageW (user32)
// As DispatchMessageA.
LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    return DispatchMessageA(lpMsg);
}

// PostMessageA (user32)
// Queues the message for the window's thread and returns at once; hWnd
// NULL posts a thread message to the calling thread. Fails with FALSE and
// ERROR_INVALID_WINDOW_HANDLE for a handle that is not a window.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!hWnd) {
        EnsureQueue();
        return Post(GetCurrentThreadId(), nullptr, Msg, wParam, lParam, nullptr);
    }
    return PostWithPayload(hWnd, Msg, wParam, lParam, nullptr);
}

// PostMessageW (user32)
// As PostMessageA.
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageA(hWnd, Msg, wParam, lParam);
}

// PostThreadMessageA (user32)
// Queues a thread message (no window). Fails with FALSE and
// ERROR_INVALID_THREAD_ID when the thread has no message queue (it has
// made no GetMessage, PeekMessage or CreateWindowEx call yet, or ended).
BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return Post(idThread, nullptr, Msg, wParam, lParam, nullptr);
}

// PostThreadMessageW (user32)
// As PostThreadMessageA.
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return Post(idThread, nullptr, Msg, wParam, lParam, nullptr);
}

// SendMessageA (user32)
// Calls the window's procedure and returns its result. For a window of
// another thread the caller blocks until that thread handles the message
// in its next retrieval (or SendMessage of its own), handling messages
// sent to itself meanwhile. 0 with ERROR_INVALID_WINDOW_HANDLE for no
// window; 0 when the window's thread ends first.
// Host only: after TerminateThread of the sender the wait ends with 0.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return Send(hWnd, Msg, wParam, lParam);
}

// SendMessageW (user32)
// As SendMessageA.
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return Send(hWnd, Msg, wParam, lParam);
}

// PostQuitMessage (user32)
// Sets the calling thread's quit flag: its GetMessage returns 0 with
// WM_QUIT (wParam nExitCode) once no posted message matches before it.
void WINAPI PostQuitMessage(int nExitCode)
{
    EnsureQueue();
    {
        std::lock_guard<std::mutex> hold(ztw::DispatcherLock());
        std::shared_ptr<Queue> queue = QueueOf(GetCurrentThreadId());
        if (queue) {
            queue->quit = true;
            queue->quitCode = nExitCode;
        }
    }
    ztw::SignalWaiters();
}
