/*
 * Runs a service function on a thread of its own, one call for each kWmUser message, in the order
 * posted. start() creates the thread and waits for its event; run() sets open_ before signalling
 * it, so post() is accepted as soon as start() has succeeded. post() and loop() share queue_ and
 * open_ under mutex_, and wake_ rouses the loop. stop() posts kWmClose and waits for the thread
 * before it closes the handle.
 */
#include "message_window.h"

#include <cstdio>

#include "winhost/dialogs.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace velvxi31 {

void show(const char *text) { MessageBoxA(nullptr, text, "VELVXI31.DLL", MB_ICONEXCLAMATION); }

namespace {

struct Start {
    MessageWindow *window;
    HANDLE created;
};

}  // namespace

DWORD MessageWindow::run(LPVOID arg) {
    // The argument lives on the stack of start(), which may return once the event is set, so it is
    // copied first.
    const Start start = *static_cast<Start *>(arg);
    {
        std::lock_guard g(start.window->mutex_);
        start.window->open_ = true;
    }
    if (!SetEvent(start.created)) {
        show("manage_interrupt_window():  SetEvent() failure.");
        return 0;
    }
    start.window->loop();
    return 0;
}

bool MessageWindow::start(void (*service)()) {
    Start start{this, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    if (!start.created) {
        show("velvxi_open():  CreateEvent() failure.");
        return false;
    }
    service_ = service;
    {
        std::lock_guard g(mutex_);
        queue_.clear();
    }
    thread_ = CreateThread(nullptr, 0, run, &start, 0, nullptr);
    if (!thread_) {
        show("velvxi_open():  CreateThread() failure.");
        CloseHandle(start.created);
        return false;
    }
    SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
    const bool created = WaitForSingleObject(start.created, 60000) == WAIT_OBJECT_0;
    CloseHandle(start.created);
    if (!created) {
        show("velvxi_open():  WaitForSingleObject(window_creation) failure.");
        stop("velvxi_open()");
        return false;
    }
    return true;
}

bool MessageWindow::post(uint32_t message) {
    std::lock_guard g(mutex_);
    if (!open_) return false;
    queue_.push_back(message);
    wake_.notify_one();
    return true;
}

void MessageWindow::loop() {
    for (;;) {
        uint32_t message = 0;
        {
            std::unique_lock g(mutex_);
            wake_.wait(g, [&] { return !queue_.empty(); });
            message = queue_.front();
            queue_.pop_front();
        }
        // Messages queued behind kWmClose are not served; the next start() clears them.
        if (message == kWmClose) break;  // destroyed: the quit message
        // Called with mutex_ released, so post() does not block while the service runs.
        if (message == kWmUser && service_) service_();
    }
    std::lock_guard g(mutex_);
    open_ = false;
}

void MessageWindow::stop(const char *context) {
    if (!thread_) return;
    char text[96];
    if (!post(kWmClose)) {
        std::snprintf(text, sizeof text, "%s:  PostMessage(WM_CLOSE) failure.", context);
        show(text);
    }
    if (WaitForSingleObject(thread_, 60000) != WAIT_OBJECT_0) {
        std::snprintf(text, sizeof text, "%s:  WaitForSingleObject(thread_demise) failure.", context);
        show(text);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
}

}  // namespace velvxi31
