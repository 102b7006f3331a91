// Console control handlers over SIGINT, SIGQUIT and SIGTERM.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "winhost/console.h"
#include "winhost/synch.h"

namespace winhost {
namespace {

const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM};

struct Control {
    std::mutex mu;
    std::vector<PHANDLER_ROUTINE> handlers;  // oldest first
    bool ignore_ctrl_c = false;
    bool started = false;
};

Control &control() {
    static Control *c = new Control;  // used by the control thread until the process ends
    return *c;
}

int g_pipe[2] = {-1, -1};

extern "C" void on_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (::write(g_pipe[1], &b, 1) < 0) {
        // A full pipe already holds a signal the thread will see.
    }
    errno = saved;
}

DWORD ctrl_type_of(int sig) {
    return sig == SIGINT ? CTRL_C_EVENT : sig == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_SHUTDOWN_EVENT;
}

void dispatch(int sig) {
    std::vector<PHANDLER_ROUTINE> list;
    bool ignore = false;
    {
        Control &c = control();
        std::lock_guard l(c.mu);
        list = c.handlers;
        ignore = c.ignore_ctrl_c;
    }
    const DWORD type = ctrl_type_of(sig);
    if (type == CTRL_C_EVENT && ignore) return;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)(type)) return;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void control_thread() {
    for (;;) {
        unsigned char b = 0;
        ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n == 1) dispatch(b);
        else if (n < 0 && errno != EINTR) return;
    }
}

// A forked child has no control thread: it starts without handlers, its
// signals back at their default actions, and makes its own pipe and thread
// when it adds a handler.
void before_fork() { control().mu.lock(); }
void after_fork_parent() { control().mu.unlock(); }
void after_fork_child() {
    Control &c = control();
    if (c.started) {
        for (int sig : kSignals) ::signal(sig, SIG_DFL);
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
    c.handlers.clear();
    c.ignore_ctrl_c = false;
    c.started = false;
    c.mu.unlock();
}

// Makes the pipe, the thread and the signal handlers once.  Under c.mu.
bool start(Control &c) {
    static const bool fork_handlers = ::pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
    (void)fork_handlers;
    if (c.started) return true;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(control_thread).detach();
    } catch (...) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    c.started = true;
    return true;
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    Control &c = control();
    std::lock_guard l(c.mu);
    if (!handler) {
        c.ignore_ctrl_c = add != FALSE;
        if (add && !start(c)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        return TRUE;
    }
    if (!add) {
        auto it = std::find(c.handlers.rbegin(), c.handlers.rend(), handler);
        if (it == c.handlers.rend()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        c.handlers.erase(std::next(it).base());
        return TRUE;
    }
    if (!start(c)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    c.handlers.push_back(handler);
    return TRUE;
}
