#include "isr_window.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "ierrno.h"
#include "shim.h"
#include "winhost/synch.h"

namespace kdpili {
namespace {

// How long an open waits for a new window thread to report that it runs;
// the open holds the window state meanwhile.
constexpr DWORD kStartBoundMs = 10000;

// The window: its handle and its thread's message queue.
struct Window {
    kdpili_hwnd16 handle = 0;
    HANDLE started = nullptr;  // signalled by the thread once it runs
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<uint32_t> messages;

    ~Window() {
        if (started) CloseHandle(started);
    }
    void post(uint32_t message) {
        {
            std::lock_guard g(mutex);
            messages.push_back(message);
        }
        cv.notify_one();
    }
    // The next message; the thread holds nothing else while it waits.
    uint32_t get() {
        std::unique_lock g(mutex);
        cv.wait(g, [this] { return !messages.empty(); });
        uint32_t m = messages.front();
        messages.pop_front();
        return m;
    }
};

struct State {
    std::mutex mutex;  // open count and window
    int open_count = 0;
    std::shared_ptr<Window> window;  // the window whose thread runs
    HANDLE thread = nullptr;
    kdpili_hwnd16 last_handle = 0;
};

State &state() {
    static auto *s = new State;  // used by threads that end after static destruction
    return *s;
}

HANDLE create_event() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }
HANDLE create_thread(LPTHREAD_START_ROUTINE fn, void *param) { return CreateThread(nullptr, 0, fn, param, 0, nullptr); }

DWORD window_thread(void *param) {
    std::shared_ptr<Window> w(std::move(*static_cast<std::shared_ptr<Window> *>(param)));
    delete static_cast<std::shared_ptr<Window> *>(param);
    kdh_set_thread_name("ISR Window32");
    note_thread();
    SetEvent(w->started);
    // The window procedure: KDPILI_WM_USER is call 15, KDPILI_WM_CLOSE ends
    // the loop; everything else is left alone.
    for (;;) {
        uint32_t m = w->get();
        if (m == KDPILI_WM_USER) to16_ThunkData32.serve_interrupt();
        if (m == KDPILI_WM_CLOSE) break;
    }
    return 0;
}

// Posts KDPILI_WM_CLOSE, forgets the window and closes the thread handle.
// Under the state mutex.
void close_window(State &s) {
    s.window->post(KDPILI_WM_CLOSE);
    s.window.reset();
    if (s.thread) CloseHandle(s.thread);
    s.thread = nullptr;
}

// Starts the window thread and waits until it runs.  Under the state mutex.
int start_window(State &s) {
    auto w = std::make_shared<Window>();
    w->started = window_start().create_event();
    if (!w->started) {
        put_msg("thunk_open:CreateEvent failed, error = %d\n", static_cast<int>(GetLastError()));
        return I_ERR_NORSRC;
    }
    // A 16-bit handle no earlier window had last.
    s.last_handle = static_cast<kdpili_hwnd16>(s.last_handle == 0xFFFF ? 1 : s.last_handle + 1);
    w->handle = s.last_handle;
    auto *param = new std::shared_ptr<Window>(w);
    HANDLE thread = window_start().create_thread(window_thread, param);
    if (!thread) {
        delete param;
        put_msg("thunk_open:CreateThread failed, error = %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    // Bounded, since the state mutex is held: a thread that has not run by
    // then counts as one that could not be started, and ends as soon as it
    // runs.
    if (WaitForSingleObject(w->started, kStartBoundMs) != WAIT_OBJECT_0) {
        w->post(KDPILI_WM_CLOSE);
        CloseHandle(thread);
        put_msg("thunk_open:CreateThread failed, error = %d\n", static_cast<int>(WAIT_TIMEOUT));
        return 0;
    }
    s.window = w;
    s.thread = thread;
    return 0;
}

}  // namespace

WindowStart &window_start() {
    static WindowStart start{create_event, create_thread};
    return start;
}

int window_acquire(kdpili_hwnd16 *window) {
    State &s = state();
    std::lock_guard g(s.mutex);
    if (s.open_count == 0 && !s.window) {
        if (int r = start_window(s)) return r;
    }
    ++s.open_count;
    *window = s.window ? s.window->handle : 0;
    return 0;
}

void window_release() {
    State &s = state();
    std::lock_guard g(s.mutex);
    if (s.open_count > 0) --s.open_count;
    if (s.open_count == 0 && s.window) close_window(s);
}

bool window_running() {
    State &s = state();
    std::lock_guard g(s.mutex);
    return s.window != nullptr;
}

int32_t window_post(kdpili_hwnd16 window, uint32_t message) {
    State &s = state();
    std::shared_ptr<Window> w;
    {
        std::lock_guard g(s.mutex);
        if (!s.window || window == 0 || s.window->handle != window) return 0;
        w = s.window;
    }
    w->post(message);
    return 1;
}

}  // namespace kdpili
