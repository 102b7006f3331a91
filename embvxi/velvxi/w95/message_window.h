// The hidden window of the Windows 95 variant: a message queue served by
// a thread of its own (time-critical priority) from the first open to the
// last close.  WM_USER runs the 16-bit driver's interrupt service,
// WM_CLOSE ends the loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "winhost/threads.h"

namespace velvxi31 {

constexpr uint32_t kWmClose = 0x10, kWmUser = 0x400;

class MessageWindow {
public:
    // Starts the thread and waits up to 60 s until its queue runs: false
    // (with the message shown) when it does not.
    bool start(void (*service)());
    // Posts WM_CLOSE and waits up to 60 s for the thread to end; context
    // names the entry in the messages ("velvxi_close()" or
    // "velvxi_open()").
    void stop(const char *context);
    bool post(uint32_t message);
    bool running() const { return thread_ != nullptr; }

private:
    static DWORD run(LPVOID arg);
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<uint32_t> queue_;
    bool open_ = false;
    void (*service_)() = nullptr;
    HANDLE thread_ = nullptr;
};

// A message of this library: caption "VELVXI31.DLL", a warning icon.
void show(const char *text);

}  // namespace velvxi31
