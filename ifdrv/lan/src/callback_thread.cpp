// The callback thread and the delivery of callbacks to the handlers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "callback.h"
#include "callback_thread.h"
#include "callback_input.h"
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
// How often a connection with a part of a record is looked at again.
constexpr DWORD kRecheckMs = 20;

// A connection the RPC run time serves.  Only this thread uses them.
struct Peer {
    SVCXPRT *xprt = nullptr;
    // When the record it owes began: the accept, or the first bytes of a
    // record still in part; 0 while it owes nothing (idle between calls).
    DWORD owed_since = 0;
    bool partial = false;    // bytes of a record are waiting, not all of it
    DWORD last_call = 0;     // when its latest whole call was served
};
std::map<int, Peer> peers;

// Drops a connection: the run time closes its socket.
void drop(std::map<int, Peer>::iterator it) {
    svc_destroy(it->second.xprt);
    peers.erase(it);
}

// Accepts a connection on the listening socket and hands it to the RPC
// run time, when it comes from the address of a host record in use; any
// other is closed at once.  With kMaxPeers served already, the one idle
// longest goes first.
void accept_checked() {
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (peer.sin_family != AF_INET || !host_in_use(peer.sin_addr.s_addr)) {
        ::close(fd);
        return;
    }
    // A peer that does not take its replies cannot hold the thread.
    const timespec limit = kdh::real_timespec(kSendLimitMs);
    const timeval send_limit = {limit.tv_sec, limit.tv_nsec / 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    SVCXPRT *xprt = svc_fd_create(fd, 0, 0);
    if (!xprt) {
        ::close(fd);
        return;
    }
    if (peers.size() >= kMaxPeers) {
        auto oldest = peers.begin();
        for (auto it = peers.begin(); it != peers.end(); ++it)
            if (it->second.last_call < oldest->second.last_call) oldest = it;
        drop(oldest);
    }
    const DWORD now = GetTickCount();
    peers[fd] = Peer{xprt, now ? now : 1, false, now};
}

// Forgets the connections the run time ended itself (a peer that closed,
// a call it could not answer).
void forget_ended() {
    std::vector<int> live;
    for (int i = 0; i < svc_max_pollfd; ++i)
        if (svc_pollfd[i].fd >= 0) live.push_back(svc_pollfd[i].fd);
    for (auto it = peers.begin(); it != peers.end();)
        it = std::find(live.begin(), live.end(), it->first) == live.end() ? peers.erase(it) : std::next(it);
}

DWORD callback_loop(LPVOID) {
    callback_thread_id = GetCurrentThreadId();
    std::vector<pollfd> fds;
    for (;;) {
        forget_ended();
        fds.assign(1, pollfd{listener, POLLIN, 0});
        bool recheck = false;
        for (const auto &[fd, p] : peers) {
            // A part of a record stays readable: it is looked at again on
            // the recheck, not on every wake.
            fds.push_back({fd, static_cast<short>(p.partial ? 0 : POLLIN), 0});
            recheck = recheck || p.owed_since != 0;
        }
        const timespec slice = kdh::real_timespec(recheck ? kRecheckMs : kPollSliceMs);
        int n = ::ppoll(fds.data(), fds.size(), &slice, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            lan_line(errno, "error in async select()");
            return 0;
        }
        if (n == 0 && !recheck) continue;
        // Serves nothing while TOVL holds delivery back.
        if (WaitForSingleObject(intr_enable_event(), INFINITE) != WAIT_OBJECT_0) {
            lan_line(I_ERR_OS, "wait for intr enable failed");
            continue;
        }
        const DWORD now = GetTickCount();
        for (const pollfd &f : fds) {
            if (f.fd == listener) {
                if (f.revents) accept_checked();
                continue;
            }
            auto it = peers.find(f.fd);
            if (it == peers.end()) continue;
            Peer &p = it->second;
            if (!f.revents && !p.owed_since) continue;
            switch (pending_input(f.fd)) {
            case Input::kWhole:
                p.owed_since = 0;
                p.partial = false;
                p.last_call = now;
                svc_getreq_common(f.fd);
                break;
            case Input::kEnded: svc_getreq_common(f.fd); break;  // the run time ends it
            case Input::kRefused: drop(it); break;
            case Input::kPartial:
                if (!p.owed_since) p.owed_since = now ? now : 1;
                p.partial = true;
                if (now - p.owed_since >= kRecordLimitMs) drop(it);
                break;
            case Input::kNone:  // nothing yet (a new connection), or a wake without bytes
                if (p.owed_since && now - p.owed_since >= kRecordLimitMs) drop(it);
                break;
            }
        }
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
