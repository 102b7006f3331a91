// The callback thread and the delivery of callbacks to the handlers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "callback.h"
#include "callback_thread.h"
#include "connect.h"
#include "global.h"
#include "ierrno.h"
#include "lan_lines.h"
#include "sessions.h"
#include "winhost/clock_wait.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace lan {
namespace {

std::atomic<DWORD> callback_thread_id{0};
int listener = -1;

// How long one poll of the service sockets lasts before it looks again.
constexpr DWORD kPollSliceMs = 2000;

// Accepts a connection on the listening socket and hands it to the RPC
// run time, when it comes from the address of a host record in use; any
// other is closed at once.
void accept_checked() {
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (peer.sin_family != AF_INET || !host_in_use(peer.sin_addr.s_addr) || !svc_fd_create(fd, 0, 0)) ::close(fd);
}

// Every service socket of the RPC run time (only this thread changes the
// set once it runs).
std::vector<pollfd> service_sockets() {
    std::vector<pollfd> fds;
    for (int fd = 0; fd < FD_SETSIZE; ++fd)
        if (FD_ISSET(fd, &svc_fdset)) fds.push_back({fd, POLLIN, 0});
    return fds;
}

DWORD callback_loop(LPVOID) {
    callback_thread_id = GetCurrentThreadId();
    for (;;) {
        std::vector<pollfd> fds = service_sockets();
        const timespec slice = kdh::real_timespec(kPollSliceMs);
        int n = ::ppoll(fds.data(), fds.size(), &slice, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            lan_line(errno, "error in async select()");
            return 0;
        }
        if (n == 0) continue;
        // Serves nothing while TOVL holds delivery back.
        if (WaitForSingleObject(intr_enable_event(), INFINITE) != WAIT_OBJECT_0) {
            lan_line(I_ERR_OS, "wait for intr enable failed");
            continue;
        }
        fd_set ready;
        FD_ZERO(&ready);
        bool any = false;
        for (const pollfd &p : fds) {
            if (!p.revents) continue;
            if (p.fd == listener) {
                accept_checked();
            } else {
                FD_SET(p.fd, &ready);
                any = true;
            }
        }
        if (any) svc_getreqset(&ready);
    }
}

// The session a callback's handle names, held; null (with the line) for a
// handle of another length or one that names nothing.
std::shared_ptr<Session> named(const char *handle, unsigned len, const char *bad_length_line) {
    if (len != 4 || !handle) {
        lan_line(0, bad_length_line);
        return nullptr;
    }
    uint32_t id;
    std::memcpy(&id, handle, 4);
    std::shared_ptr<Session> s = find_by_handle(id);
    if (!s) lan_line(I_ERR_BADID, "bad ID");
    return s;
}

// Runs the handler that pick chooses (under the session's handler lock)
// for the session the handle names, unless it is closing, holding the
// session and counting the run for wait_handlers.
void deliver(const char *handle, unsigned len, const char *bad_length_line,
             const std::function<std::function<void()>(Session &)> &pick) {
    std::shared_ptr<Session> s = named(handle, len, bad_length_line);
    if (!s) return;
    std::function<void()> call;
    {
        std::lock_guard g(s->handler_mutex);
        if (s->closed) return;
        call = pick(*s);
        ++s->handlers_running;
    }
    call();
    std::lock_guard g(s->handler_mutex);
    --s->handlers_running;
    s->handler_done.notify_all();
}

}  // namespace

bool start_callback_thread(int listen_fd) {
    listener = listen_fd;
    HANDLE t = CreateThread(nullptr, 0, callback_loop, nullptr, 0, nullptr);
    if (!t) return false;
    CloseHandle(t);  // it runs for the life of the process
    return true;
}

bool on_callback_thread() { return callback_thread_id != 0 && callback_thread_id == GetCurrentThreadId(); }

void deliver_srq(const char *handle, unsigned len) {
    deliver(handle, len, "server returned invalid handle with SRQ", [](Session &s) {
        return [fn = s.srq, user = s.srq_user] {
            if (fn) fn(user);
        };
    });
}

void deliver_intr(const char *handle, unsigned len, int32_t reason, int32_t value) {
    deliver(handle, len, "server returned invalid handle with interrupt", [=](Session &s) {
        return [fn = s.intr, user = s.intr_user, reason, value] {
            if (fn) fn(user, reason, value);
        };
    });
}

void wait_handlers(Session &s) {
    if (on_callback_thread()) return;
    std::unique_lock g(s.handler_mutex);
    kdh::wait_ms(s.handler_done, g, kHandlerWaitMs, [&] { return s.handlers_running == 0; });
}

}  // namespace lan
