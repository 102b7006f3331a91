// The kernel host daemon's messages (winhost/device_wire.h): any byte
// stream, served as one admitted connection (kdkernelhost::serve_connection)
// against the kernel of this process with the test driver ktest loaded.
// The harness follows the stream as the daemon must and checks the
// replies, read with the client's kdw::recv_message: each is well formed
// (a length the reader takes, arg1 0), answers a request that was sent
// whole (its tag and op), with the status the error paths promise, never
// STATUS_PENDING, no more bytes than were asked for, and no reply is
// missing or extra.  A message cut short by the end of the stream, or one
// whose length runs past it, gets none; a bad length gets the error and
// ends the connection.
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "fuzz_util.h"
#include "ktest.h"
#include "ktest_ioctl.h"
#include "nthost/host.h"
#include "server.h"
#include "winhost/device_wire_io.h"

namespace {

// A reply the stream asks for.
struct Expected {
    uint32_t tag, op;
    int32_t status;  // the status an error path promises; 1: any the driver answers
    uint32_t limit;  // the most payload bytes (READ, IOCTL), or written (WRITE)
    bool matched = false;
};

constexpr int32_t kAny = 1;
constexpr int32_t kSuccess = 0;
constexpr int32_t kPending = 0x103;
constexpr int32_t kInvalidParameter = static_cast<int32_t>(0xC000000Du);
constexpr int32_t kInvalidDeviceRequest = static_cast<int32_t>(0xC0000010u);

struct Message {
    kdw_header h;
    std::string payload;
};

// The stream as the daemon reads it: its whole messages, up to the end or
// to a length outside [header, KDW_MAX_MESSAGE] (bad), which stops it.
struct Stream {
    std::vector<Message> messages;
    bool bad = false;
    kdw_header bad_header{};
};

Stream split(const uint8_t *data, size_t size) {
    Stream s;
    size_t at = 0;
    while (size - at >= sizeof(kdw_header)) {
        kdw_header h;
        std::memcpy(&h, data + at, sizeof h);
        if (h.length < sizeof h || h.length > KDW_MAX_MESSAGE) {
            s.bad = true;
            s.bad_header = h;
            break;
        }
        if (h.length > size - at) break;  // runs past the stream: never served
        s.messages.push_back({h, std::string(reinterpret_cast<const char *>(data + at + sizeof h),
                                             h.length - sizeof h)});
        at += h.length;
    }
    return s;
}

// Requests whose end a cancel does not bring: a timer the driver waits out.
bool unbounded(const Message &m) {
    if (m.h.op != KDW_IOCTL || m.h.arg0 != IOCTL_KTEST_PEND_TIMER) return false;
    uint32_t ms = 0;
    if (m.payload.size() >= sizeof ms) std::memcpy(&ms, m.payload.data(), sizeof ms);
    return m.payload.size() < sizeof ms || ms > 20;
}

bool plain_name(const std::string &p) {
    return !p.empty() && p.size() <= 255 && p.find('\0') == std::string::npos;
}

// The replies the stream asks for, the first request's first (an open's
// outcome, taken from its reply, decides whether the rest are served).
std::vector<Expected> expected(const Stream &s, const std::vector<kdw_header> &replies) {
    std::vector<Expected> e;
    if (s.messages.empty()) {
        if (s.bad) e.push_back({s.bad_header.tag, s.bad_header.op, kInvalidParameter, 0});
        return e;
    }
    const Message &first = s.messages[0];
    const uint32_t op = first.h.op;
    if ((op != KDW_OPEN && op != KDW_LOAD && op != KDW_UNLOAD) || !plain_name(first.payload)) {
        e.push_back({first.h.tag, op, kInvalidParameter, 0});
        return e;
    }
    e.push_back({first.h.tag, op, kAny, 0});
    if (op != KDW_OPEN) return e;
    // The open's reply comes first: nothing else runs before it.
    if (replies.empty() || replies[0].status != kSuccess) return e;
    for (size_t i = 1; i < s.messages.size(); ++i) {
        const kdw_header &h = s.messages[i].h;
        const std::string &p = s.messages[i].payload;
        switch (h.op) {
        case KDW_CANCEL:
            if (h.tag) e.push_back({h.tag, h.op, kSuccess, 0});
            break;
        case KDW_VIEW: e.push_back({h.tag, h.op, kAny, sizeof(kdw_view)}); break;
        case KDW_READ:
            if (h.arg0 > KDW_MAX_PAYLOAD || !p.empty()) e.push_back({h.tag, h.op, kInvalidParameter, 0});
            else e.push_back({h.tag, h.op, kAny, h.arg0});
            break;
        case KDW_IOCTL:
            if (h.arg1 > KDW_MAX_PAYLOAD) e.push_back({h.tag, h.op, kInvalidParameter, 0});
            else e.push_back({h.tag, h.op, kAny, h.arg1});
            break;
        case KDW_WRITE: e.push_back({h.tag, h.op, kAny, static_cast<uint32_t>(p.size())}); break;
        default: e.push_back({h.tag, h.op, kInvalidDeviceRequest, 0}); break;
        }
    }
    if (s.bad) e.push_back({s.bad_header.tag, s.bad_header.op, kInvalidParameter, 0});
    return e;
}

void start_kernel() {
    static const bool ready = [] {
        kdio::fuzz::fresh_root();
        if (kh_init() != STATUS_SUCCESS) std::abort();
        std::atexit([] { kh_shutdown(); });  // before the kernel's threads are destroyed
        if (!NT_SUCCESS(kh_load_driver_entry("ktest", ktest_driver_entry))) std::abort();
        return true;
    }();
    (void)ready;
}

struct Reply {
    kdw_header h;
    std::vector<char> payload;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start_kernel();
    const Stream stream = split(data, size);
    for (const Message &m : stream.messages)
        if (unbounded(m)) return 0;

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    const int client = sv[0];
    // The stream, whole, then its end: the socket's buffer holds it.
    size_t sent = 0;
    while (sent < size) {
        ssize_t r = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
        if (r <= 0) std::abort();
        sent += static_cast<size_t>(r);
    }
    ::shutdown(client, SHUT_WR);
    std::thread server([s = sv[1]] { kdkernelhost::serve_connection(s); });

    std::vector<Reply> replies;
    for (;;) {
        Reply r;
        int fd = -1;
        kdw::Recv got = kdw::recv_message(client, r.h, r.payload, &fd);
        if (fd >= 0) ::close(fd);
        if (got == kdw::Recv::End) break;
        FUZZ_CHECK(got == kdw::Recv::Ok, "a reply with length %u", r.h.length);
        replies.push_back(std::move(r));
    }
    server.join();
    ::close(client);

    std::vector<kdw_header> headers;
    for (const Reply &r : replies) headers.push_back(r.h);
    std::vector<Expected> want = expected(stream, headers);
    FUZZ_CHECK(replies.size() == want.size(), "%zu replies to a stream that asks for %zu", replies.size(),
               want.size());
    // The others may come in any order: the largest answers first, each to
    // the request of the same tag and op that holds it, one whose error
    // path promises the reply's status first, then the smallest limit.
    std::vector<size_t> order(replies.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto amount = [](const Reply &r) {
        return r.h.op == KDW_WRITE ? r.h.arg0 : static_cast<uint32_t>(r.payload.size());
    };
    std::stable_sort(order.begin() + (order.empty() ? 0 : 1), order.end(),
                     [&](size_t a, size_t b) { return amount(replies[a]) > amount(replies[b]); });
    for (size_t k = 0; k < order.size(); ++k) {
        const Reply &r = replies[order[k]];
        FUZZ_CHECK(r.h.length == sizeof r.h + r.payload.size(), "reply length %u for %zu payload bytes", r.h.length,
                   r.payload.size());
        FUZZ_CHECK(r.h.arg1 == 0, "reply arg1 %u", r.h.arg1);
        FUZZ_CHECK(r.h.status != kPending, "a pending status in a reply (op %u)", r.h.op);
        if (r.h.op != KDW_WRITE) {
            FUZZ_CHECK(r.h.op == KDW_VIEW || r.h.arg0 == r.payload.size() || r.payload.empty(),
                       "reply arg0 %u with %zu bytes", r.h.arg0, r.payload.size());
        } else {
            FUZZ_CHECK(r.payload.empty(), "a write's reply with %zu bytes", r.payload.size());
        }
        if (r.h.op == KDW_VIEW)
            FUZZ_CHECK(r.payload.size() == (r.h.status == kSuccess ? sizeof(kdw_view) : 0u),
                       "a view reply of %zu bytes", r.payload.size());
        Expected *best = nullptr;
        for (size_t i = k == 0 ? 0 : 1; i < (k == 0 ? 1 : want.size()); ++i) {
            Expected &w = want[i];
            if (w.matched || w.tag != r.h.tag || w.op != r.h.op || amount(r) > w.limit) continue;
            if (w.status != kAny && w.status != r.h.status) continue;
            // A request whose error path promises this very status takes
            // the reply before one that takes any (two requests of one tag
            // and op: the refused one's reply must not use up the other's).
            const bool exact = w.status != kAny, best_exact = best && best->status != kAny;
            if (!best || (exact && !best_exact) || (exact == best_exact && w.limit < best->limit)) best = &w;
        }
        FUZZ_CHECK(best, "reply tag %u op %u status 0x%x with %u bytes answers no request", r.h.tag, r.h.op,
                   static_cast<unsigned>(r.h.status), amount(r));
        best->matched = true;
    }
    return 0;
}
