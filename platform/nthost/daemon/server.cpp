#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "nthost/host.h"
#include "host_daemon.h"
#include "peer_check.h"
#include "winhost/clock_wait.h"
#include "winhost/device.h"
#include "winhost/device_wire_io.h"
#include "winhost/logs.h"
#include "winhost/paths.h"

namespace kdkernelhost {
namespace {

// How long the end of a connection waits between cancels of requests that
// are still running (a request started after a cancel is cancelled by the
// next one).
constexpr DWORD kCancelSliceMs = 100;
constexpr DWORD kPollMs = 100;

void log_event(WORD type, const std::string &text) {
    HANDLE src = RegisterEventSourceA(nullptr, "kdkernelhost");
    if (!src) return;
    const char *strings[] = {text.c_str()};
    ReportEventA(src, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(src);
}

// One request waiting for or running on a worker.
struct Job {
    kdw_header h;
    std::vector<char> payload;
    uint64_t cancels;  // the handle's cancel count when it arrived
};

// One client handle.
class Connection {
public:
    explicit Connection(int sock) : sock_(sock) {}
    ~Connection() { ::close(sock_); }

    // Runs the connection to its end (on its own thread).
    void run(uid_t host_uid, gid_t root_gid) {
        PeerCred peer;
        if (!read_peer(sock_, peer) || !peer_admitted(peer, host_uid, root_gid)) {
            log_event(EVENTLOG_WARNING_TYPE, describe_peer(peer));
            kdw_header h{};
            h.tag = 1;
            h.op = KDW_OPEN;
            reply(h, STATUS_ACCESS_DENIED, 0);
            finished_ = true;
            return;
        }
        run_admitted(static_cast<uint32_t>(peer.pid), peer.uid == host_uid);
    }

    // Runs an admitted connection to its end: the open, then its requests.
    // pid: the client's process (0 unknown: the handle stays the host's);
    // administrator: the client is the host's own user (the devices made
    // for the administrators open for it alone).
    void run_admitted(uint32_t pid, bool administrator) {
        if (open(pid, administrator)) serve();
        end();
        finished_ = true;
    }

    // Asks the connection to end (the daemon stops).
    void stop() { ::shutdown(sock_, SHUT_RDWR); }
    bool finished() const { return finished_; }

private:
    void reply(kdw_header h, int32_t status, uint32_t arg0, const void *payload = nullptr, uint32_t n = 0,
               int fd = -1) {
        h.status = status;
        h.arg0 = arg0;
        h.arg1 = 0;
        std::lock_guard<std::mutex> lock(send_mu_);
        kdw::send_message(sock_, h, payload, n, fd);
    }

    // The first message must open a device; the handle belongs to the
    // client's process, so the views its requests make are the process's.
    bool open(uint32_t pid, bool administrator) {
        kdw_header h{};
        std::vector<char> payload;
        kdw::Recv r = kdw::recv_message(sock_, h, payload);
        if (r == kdw::Recv::End) return false;
        if (r == kdw::Recv::BadLength || (h.op != KDW_OPEN && h.op != KDW_LOAD && h.op != KDW_UNLOAD) ||
            payload.empty() || payload.size() > 255 || std::memchr(payload.data(), '\0', payload.size())) {
            reply(h, STATUS_INVALID_PARAMETER, 0);
            return false;
        }
        std::string name(payload.begin(), payload.end());
        if (h.op != KDW_OPEN) {
            reply(h, control_driver(h.op == KDW_LOAD, name.c_str()), 0);
            return false;
        }
        NTSTATUS st = kh_create_as(name.c_str(), pid, administrator ? TRUE : FALSE, &file_);
        if (st != STATUS_SUCCESS) file_ = nullptr;
        reply(h, st, 0);
        return file_ != nullptr;
    }

    void serve() {
        kdw_header h{};
        std::vector<char> payload;
        for (;;) {
            kdw::Recv r = kdw::recv_message(sock_, h, payload);
            if (r == kdw::Recv::End) return;
            if (r == kdw::Recv::BadLength) {
                // The stream cannot be followed past a bad length.
                reply(h, STATUS_INVALID_PARAMETER, 0);
                return;
            }
            switch (h.op) {
            case KDW_CANCEL:
                kh_cancel(file_);
                if (h.tag) reply(h, STATUS_SUCCESS, 0);
                break;
            case KDW_VIEW: view(h); break;
            case KDW_READ:
            case KDW_WRITE:
            case KDW_IOCTL: {
                uint32_t out = h.op == KDW_READ ? h.arg0 : h.op == KDW_IOCTL ? h.arg1 : 0;
                if (out > KDW_MAX_PAYLOAD || (h.op == KDW_READ && !payload.empty())) {
                    reply(h, STATUS_INVALID_PARAMETER, 0);
                    break;
                }
                queue(Job{h, std::move(payload), kh_cancel_count(file_)});
                payload = {};
                break;
            }
            default: reply(h, STATUS_INVALID_DEVICE_REQUEST, 0); break;
            }
        }
    }

    void view(const kdw_header &h) {
        int fd = -1;
        uint64_t offset = 0, length = 0;
        if (!kh_view(file_, h.arg0, &fd, &offset, &length)) {
            reply(h, STATUS_INVALID_PARAMETER, 0);
            return;
        }
        kdw_view v{offset, length};
        reply(h, STATUS_SUCCESS, 0, &v, sizeof v, fd);
    }

    // Hands a request to an idle worker, or to a new one.
    // Mend: a new worker unless an idle one is left for every queued
    // request.  An idle worker counts as idle until it has woken and taken
    // a request, so two requests queued before it woke once found one
    // "idle" worker between them, and the second waited behind the first
    // (forever, behind a parked signal request).
    void queue(Job job) {
        std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back(std::move(job));
        if (static_cast<size_t>(idle_) >= jobs_.size()) {
            cv_.notify_one();
            return;
        }
        workers_.emplace_back([this] { work(); });
    }

    void work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // ending
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            if (ending_) {
                lock.unlock();
                reply(job.h, STATUS_CANCELLED, 0);
                lock.lock();
                continue;
            }
            ++running_;
            lock.unlock();
            run_job(job);
            lock.lock();
            --running_;
            done_cv_.notify_all();
        }
    }

    // The request, on this host thread: its buffers are host memory.
    void run_job(Job &job) {
        const kdw_header &h = job.h;
        ULONG_PTR info = 0;
        NTSTATUS st;
        std::vector<char> out;
        const ULONG in_length = static_cast<ULONG>(job.payload.size());
        // A read or write of no bytes still has a buffer, as a caller's has.
        char none = 0;
        kh_sent_at(file_, job.cancels);  // a CancelIo since it arrived covers it
        switch (h.op) {
        case KDW_READ:
            out.resize(h.arg0);
            st = kh_read(file_, out.empty() ? &none : out.data(), h.arg0, &info, nullptr);
            break;
        case KDW_WRITE:
            st = kh_write(file_, in_length ? job.payload.data() : &none, in_length, &info, nullptr);
            break;
        default:
            out.resize(h.arg1);
            st = kh_ioctl(file_, h.arg0, job.payload.data(), in_length, out.data(), h.arg1, &info, nullptr);
            break;
        }
        uint32_t n = static_cast<uint32_t>(std::min<ULONG_PTR>(info, out.size()));
        reply(h, st, h.op == KDW_WRITE ? static_cast<uint32_t>(info) : n, out.data(), h.op == KDW_WRITE ? 0 : n);
    }

    // The client is gone or closed its handle: cancel what is pending,
    // alert what runs, wait for the workers, close the device.
    void end() {
        if (!file_) return;
        {
            std::unique_lock<std::mutex> lock(mu_);
            ending_ = true;
            cv_.notify_all();
            for (;;) {
                lock.unlock();
                kh_cancel(file_);
                lock.lock();
                if (kdh::wait_ms(done_cv_, lock, kCancelSliceMs, [&] { return running_ == 0 && jobs_.empty(); }))
                    break;
            }
        }
        for (auto &t : workers_) t.join();
        kh_close(file_);
        file_ = nullptr;
        ::shutdown(sock_, SHUT_RDWR);
    }

    const int sock_;
    kh_file *file_ = nullptr;
    std::mutex send_mu_;
    std::mutex mu_;
    std::condition_variable cv_, done_cv_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    int idle_ = 0, running_ = 0;
    bool ending_ = false;
    std::atomic<bool> finished_{false};
};

struct Running {
    std::unique_ptr<Connection> conn;
    std::thread thread;
};

}  // namespace

void serve_connection(int sock) {
    Connection conn(sock);
    conn.run_admitted(0, true);
}

struct Server::Impl {
    int listener = -1;
    std::list<Running> conns;

    void reap(bool all) {
        for (auto it = conns.begin(); it != conns.end();) {
            if (all) it->conn->stop();
            if (all || it->conn->finished()) {
                it->thread.join();
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    impl_->reap(true);
    if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string Server::bind() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    UINT n = kdh_kernel_host_address(a.sun_path + 1, sizeof a.sun_path - 1);
    if (n >= sizeof a.sun_path - 1) return "the socket's name is too long";
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        int e = errno;
        ::close(s);
        return e == EADDRINUSE ? "another kernel host serves this root" : std::string("cannot bind: ") + std::strerror(e);
    }
    impl_->listener = s;
    return "";
}

void Server::serve(bool (*keep_going)(void *), void *context) {
    if (::listen(impl_->listener, 64) != 0) return;
    struct stat st {};
    const gid_t root_gid = ::stat(kdh_root(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
    const uid_t host_uid = ::geteuid();
    while (keep_going(context)) {
        pollfd p{impl_->listener, POLLIN, 0};
        timespec ts = kdh::real_timespec(kPollMs);
        int r = ::ppoll(&p, 1, &ts, nullptr);
        impl_->reap(false);
        if (r != 1) continue;
        int c = ::accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        Running run;
        run.conn = std::make_unique<Connection>(c);
        Connection *conn = run.conn.get();
        run.thread = std::thread([conn, host_uid, root_gid] { conn->run(host_uid, root_gid); });
        impl_->conns.push_back(std::move(run));
    }
    ::close(impl_->listener);
    impl_->listener = -1;
    impl_->reap(true);
}

}  // namespace kdkernelhost
