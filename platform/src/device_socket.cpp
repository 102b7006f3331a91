// Devices of the kernel host daemon: one connection of its abstract UNIX
// socket per handle (device_wire.h).  A reader thread per connection ends
// the requests as their replies come; when the host goes, it ends every
// request in flight with STATUS_DEVICE_NOT_CONNECTED, and so does every
// later start.  An open that finds no host starts the service
// "kdkernelhost" and tries again for at most 10 s.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "clock.h"
#include "device_file.h"
#include "winhost/clock_wait.h"
#include "winhost/device_wire_io.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/synch.h"

namespace winhost {
namespace {

constexpr char kService[] = "kdkernelhost";
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kRetryMs = 10;
// How long a closed handle waits for the host's answers to its cancelled
// requests.
constexpr DWORD kCloseWaitMs = 5000;

socklen_t host_address(sockaddr_un &a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    UINT n = kdh_kernel_host_address(a.sun_path + 1, sizeof a.sun_path - 1);
    if (n >= sizeof a.sun_path - 1) return 0;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// A connected socket, or -1 with errno.
int connect_host() {
    sockaddr_un a;
    socklen_t len = host_address(a);
    if (!len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), len) == 0) return s;
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
}

// Real milliseconds since `begun` (real_now_ns).
DWORD real_ms_since(uint64_t begun) { return static_cast<DWORD>((real_now_ns() - begun) / 1000000); }

// Connects, starting the host when none answers.  -1 with *err.  Starting
// the host is a real process start, so its wait is counted in real time,
// whatever the installation's time scale.
int connect_or_start(DWORD *err) {
    int s = connect_host();
    if (s >= 0) return s;
    const uint64_t begun = real_now_ns();
    bool started = false;
    for (;;) {
        if (!started) {
            const DWORD spent = real_ms_since(begun);
            LONG r = kdh_service_start(kService, spent < kStartWaitMs ? kStartWaitMs - spent : 1);
            if (r == ERROR_SERVICE_DOES_NOT_EXIST || r == ERROR_FILE_NOT_FOUND) {
                *err = ERROR_FILE_NOT_FOUND;  // no kernel host, so no such device
                return -1;
            }
            started = r == ERROR_SUCCESS || r == ERROR_SERVICE_ALREADY_RUNNING;
        }
        s = connect_host();
        if (s >= 0) return s;
        if (real_ms_since(begun) >= kStartWaitMs) {
            *err = ERROR_DEVICE_NOT_CONNECTED;
            return -1;
        }
        // A host that was stopping may have ended: start another.
        DWORD state = 0, pid = 0;
        if (started && kdh_service_status(kService, &state, &pid) == ERROR_SUCCESS && state == SERVICE_STOPPED)
            started = false;
        Sleep(kRetryMs);
    }
}

class SocketDevice : public DeviceFile {
public:
    SocketDevice(int sock, bool overlapped) : DeviceFile(overlapped), sock_(sock) {}

    ~SocketDevice() override {
        {
            // After a close the host answers what it cancelled, then ends
            // the connection; a host that takes too long is cut off.
            std::unique_lock<std::mutex> lock(mu_);
            if (closed_ && reader_.joinable()) kdh::wait_ms(gone_cv_, lock, kCloseWaitMs, [&] { return gone_; });
        }
        ::shutdown(sock_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        ::close(sock_);
        for (auto &v : views_) ::munmap(v.second.base, v.second.length);
    }

    // The open request, answered before the reader runs.
    DWORD open(const char *name) {
        kdw_header h{};
        h.op = KDW_OPEN;
        h.tag = 1;
        if (!kdw::send_message(sock_, h, name, static_cast<uint32_t>(std::strlen(name))))
            return ERROR_DEVICE_NOT_CONNECTED;
        std::vector<char> payload;
        // The host answers as soon as the driver's create returns.
        pollfd p{sock_, POLLIN, 0};
        timespec ts = kdh::real_timespec(kStartWaitMs);
        if (::ppoll(&p, 1, &ts, nullptr) != 1) return ERROR_DEVICE_NOT_CONNECTED;
        if (kdw::recv_message(sock_, h, payload) != kdw::Recv::Ok || h.tag != 1) return ERROR_DEVICE_NOT_CONNECTED;
        if (DWORD e = nt_status_to_win32(h.status)) return e;
        reader_ = std::thread([this] { read_replies(); });
        return ERROR_SUCCESS;
    }

    void start(DeviceOp op, uint32_t code, const void *in, uint32_t in_length,
               const std::shared_ptr<DeviceCall> &call) override {
        kdw_header h{};
        h.op = static_cast<uint32_t>(op);
        h.arg0 = op == DeviceOp::Read ? call->out_capacity : code;
        h.arg1 = call->out_capacity;
        if (in_length > KDW_MAX_PAYLOAD || call->out_capacity > KDW_MAX_PAYLOAD) {
            call->complete(kStatusInsufficientResources, 0);
            return;
        }
        send_request(h, in, in_length, call);
    }

    void cancel() override {
        kdw_header h{};
        h.op = KDW_CANCEL;
        std::lock_guard<std::mutex> lock(send_mu_);
        kdw::send_message(sock_, h, nullptr, 0);
    }

    void closing() override {
        // The host cancels what runs, answers it and closes the device; the
        // reader sees the end after the last answer.
        {
            std::lock_guard<std::mutex> lock(mu_);
            closed_ = true;
        }
        ::shutdown(sock_, SHUT_WR);
    }

    void *view(ULONG id) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = views_.find(id);
            if (it != views_.end()) return it->second.at;
        }
        auto call = std::make_shared<DeviceCall>();
        kdw_header h{};
        h.op = KDW_VIEW;
        h.arg0 = id;
        send_request(h, nullptr, 0, call);
        call->wait();
        if (call->status != kStatusSuccess || call->view_fd < 0 || call->view_length == 0) {
            if (call->view_fd >= 0) ::close(call->view_fd);
            return nullptr;
        }
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t lead = call->view_offset % page;
        const size_t length = static_cast<size_t>(call->view_length + lead);
        void *base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, call->view_fd,
                            static_cast<off_t>(call->view_offset - lead));
        ::close(call->view_fd);
        if (base == MAP_FAILED) return nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        auto [it, fresh] = views_.emplace(id, View{base, length, static_cast<char *>(base) + lead});
        if (!fresh) ::munmap(base, length);  // another thread mapped it first
        return it->second.at;
    }

private:
    struct View {
        void *base;
        size_t length;
        void *at;
    };

    void send_request(kdw_header h, const void *payload, uint32_t n, const std::shared_ptr<DeviceCall> &call) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (gone_) {
                call->complete(kStatusDeviceNotConnected, 0);
                return;
            }
            do h.tag = next_tag_++;
            while (h.tag == 0 || calls_.count(h.tag));
            calls_.emplace(h.tag, call);
        }
        bool sent;
        {
            std::lock_guard<std::mutex> lock(send_mu_);
            sent = kdw::send_message(sock_, h, payload, n);
        }
        if (!sent) {
            // The reader ends the call when it sees the end; a write that
            // fails before that is ended here.
            std::shared_ptr<DeviceCall> c = take(h.tag);
            if (c) c->complete(kStatusDeviceNotConnected, 0);
        }
    }

    std::shared_ptr<DeviceCall> take(uint32_t tag) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = calls_.find(tag);
        if (it == calls_.end()) return nullptr;
        auto c = std::move(it->second);
        calls_.erase(it);
        return c;
    }

    void read_replies() {
        kdw_header h{};
        std::vector<char> payload;
        for (;;) {
            int fd = -1;
            if (kdw::recv_message(sock_, h, payload, &fd) != kdw::Recv::Ok) {
                if (fd >= 0) ::close(fd);
                break;
            }
            std::shared_ptr<DeviceCall> c = take(h.tag);
            if (!c) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            uint32_t info = h.arg0;
            if (h.op == KDW_VIEW) {
                if (payload.size() == sizeof(kdw_view)) {
                    kdw_view v;
                    std::memcpy(&v, payload.data(), sizeof v);
                    c->view_offset = v.offset;
                    c->view_length = v.length;
                }
                c->view_fd = fd;
            } else {
                if (fd >= 0) ::close(fd);
                size_t n = std::min<size_t>(payload.size(), std::min<size_t>(c->out_capacity, info));
                if (n) std::memcpy(c->out, payload.data(), n);
                if (h.op != KDW_WRITE) info = static_cast<uint32_t>(n);
            }
            c->complete(h.status, info);
        }
        std::map<uint32_t, std::shared_ptr<DeviceCall>> left;
        bool closed;
        {
            std::lock_guard<std::mutex> lock(mu_);
            gone_ = true;
            closed = closed_;
            left.swap(calls_);
            gone_cv_.notify_all();
        }
        // Requests the host did not answer: cut off by our close, or the
        // host is gone.
        for (auto &l : left) l.second->complete(closed ? kStatusCancelled : kStatusDeviceNotConnected, 0);
    }

    const int sock_;
    std::thread reader_;
    std::mutex send_mu_;  // one message at a time
    std::mutex mu_;       // calls_, next_tag_, gone_, views_
    std::map<uint32_t, std::shared_ptr<DeviceCall>> calls_;
    uint32_t next_tag_ = 2;
    bool gone_ = false;    // the host ended the connection
    bool closed_ = false;  // the handle was closed
    std::condition_variable gone_cv_;
    std::map<ULONG, View> views_;
};

}  // namespace

LONG kernel_driver_control(const char *service, bool load, DWORD timeout_ms) {
    DWORD err = ERROR_SUCCESS;
    int s = load ? connect_or_start(&err) : connect_host();
    if (s < 0) return load ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
    kdw_header h{};
    h.op = load ? KDW_LOAD : KDW_UNLOAD;
    h.tag = 1;
    LONG r = ERROR_SERVICE_REQUEST_TIMEOUT;
    std::vector<char> payload;
    pollfd p{s, POLLIN, 0};
    timespec ts = kdh::real_timespec(timeout_ms);
    if (kdw::send_message(s, h, service, static_cast<uint32_t>(std::strlen(service))) &&
        ::ppoll(&p, 1, timeout_ms == INFINITE ? nullptr : &ts, nullptr) == 1 &&
        kdw::recv_message(s, h, payload) == kdw::Recv::Ok) {
        switch (static_cast<uint32_t>(h.status)) {
        case 0: r = ERROR_SUCCESS; break;
        case 0xC0000035u: r = ERROR_SERVICE_ALREADY_RUNNING; break;  // STATUS_OBJECT_NAME_COLLISION
        case 0xC0000034u: r = ERROR_SERVICE_NOT_ACTIVE; break;       // STATUS_OBJECT_NAME_NOT_FOUND
        case 0xC0000010u: r = ERROR_INVALID_SERVICE_CONTROL; break;  // STATUS_INVALID_DEVICE_REQUEST
        default: r = static_cast<LONG>(nt_status_to_win32(h.status)); break;
        }
    }
    ::close(s);
    return r;
}

std::shared_ptr<DeviceFile> open_socket_device(const char *name, bool overlapped, DWORD *err) {
    int s = connect_or_start(err);
    if (s < 0) return nullptr;
    auto dev = std::make_shared<SocketDevice>(s, overlapped);
    *err = dev->open(name);
    if (*err != ERROR_SUCCESS) return nullptr;
    return dev;
}

}  // namespace winhost

extern "C" UINT kdh_kernel_host_address(char *buf, UINT size) {
    char prefix[64];
    UINT n = kdh_object_prefix(kdh_root(), prefix, sizeof prefix);
    if (n >= sizeof prefix) return n + 16;
    std::string name = std::string(prefix) + "kernelhost";
    if (buf && size > name.size()) std::memcpy(buf, name.c_str(), name.size() + 1);
    return static_cast<UINT>(name.size());
}
