/*
 * Turns a TCP stream into RPC records and back, and builds and parses message headers. read_record
 * gathers the fragments, parse_call checks the header and finds where the arguments begin, and the
 * reply functions put a header from accepted before the body and send both through write_record.
 * Numbers travel as big-endian 32-bit words, and counted bytes are padded to a multiple of 4.
 */
#include "rpc_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kdsim::lanwire {
namespace {

// The most bytes of a fragment read (and allocated) at a time.
constexpr size_t kReadStep = 64u << 10;

// recv may return fewer bytes than asked, so this loops until n bytes have come; a stream that
// ends midway counts as a failure.
bool read_all(int fd, void *buf, size_t n) {
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// ok is only ever cleared here, so a caller can read several words in a row and test it once. A
// failed read gives 0 and leaves pos alone.
uint32_t get_u32(const std::vector<uint8_t> &b, size_t &pos, bool &ok) {
    if (pos + 4 > b.size()) {
        ok = false;
        return 0;
    }
    uint32_t v;
    std::memcpy(&v, b.data() + pos, 4);
    pos += 4;
    return ntohl(v);
}

bool skip_auth(const std::vector<uint8_t> &b, size_t &pos) {
    bool ok = true;
    get_u32(b, pos, ok);  // flavor
    uint32_t len = get_u32(b, pos, ok);
    // The limit is tested before the rounding below, which would wrap for a length near 2^32. A
    // length of 5 then skips 8 bytes.
    if (!ok || len > 400) return false;
    pos += (len + 3u) & ~3u;
    return pos <= b.size();
}

}  // namespace

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    v = htonl(v);
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    out.insert(out.end(), p, p + 4);
}

bool read_record(int fd, std::vector<uint8_t> &out) {
    out.clear();
    for (;;) {
        uint32_t mark;
        if (!read_all(fd, &mark, 4)) return false;
        mark = ntohl(mark);
        // The top bit marks the last fragment and the other 31 bits are its length: 0x80000028 is
        // a last fragment of 40 bytes.
        size_t len = mark & 0x7FFFFFFFu;
        if (out.size() + len > kMaxRecord) return false;
        // The buffer grows with the bytes that came, not with the length a
        // peer claims.
        while (len > 0) {
            const size_t step = len < kReadStep ? len : kReadStep;
            const size_t at = out.size();
            out.resize(at + step);
            if (!read_all(fd, out.data() + at, step)) return false;
            len -= step;
        }
        if (mark & 0x80000000u) return true;
    }
}

bool write_record(int fd, const Piece *pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size;
    uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(total));
    std::vector<iovec> iov;
    iov.push_back({&mark, 4});
    for (size_t i = 0; i < count; ++i)
        if (pieces[i].size) iov.push_back({const_cast<void *>(pieces[i].data), pieces[i].size});
    size_t first = 0;
    while (first < iov.size()) {
        msghdr m = {};
        m.msg_iov = iov.data() + first;
        m.msg_iovlen = iov.size() - first;
        ssize_t w = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // sendmsg may take only a part. With pieces of 4, 24 and 10 bytes and 30 bytes sent, the
        // first two are dropped and the third resumes 2 bytes in.
        size_t n = static_cast<size_t>(w);
        while (first < iov.size() && n >= iov[first].iov_len) n -= iov[first++].iov_len;
        if (first < iov.size()) {
            iov[first].iov_base = static_cast<uint8_t *>(iov[first].iov_base) + n;
            iov[first].iov_len -= n;
        }
    }
    return true;
}

bool counted_fits(const std::vector<uint8_t> &rec, size_t off, size_t at) {
    size_t pos = off + at;
    bool ok = true;
    const uint32_t length = get_u32(rec, pos, ok);
    // ok is tested first: it means pos is within the record, so the subtraction cannot wrap.
    return ok && length <= rec.size() - pos;
}

// Six words are followed by the credentials and the verifier. When both are empty they take 8
// bytes each, so args_offset is 24 + 16 = 40.
bool parse_call(const std::vector<uint8_t> &b, CallHeader &out) {
    size_t pos = 0;
    bool ok = true;
    out.xid = get_u32(b, pos, ok);
    uint32_t type = get_u32(b, pos, ok);
    uint32_t rpcvers = get_u32(b, pos, ok);
    out.prog = get_u32(b, pos, ok);
    out.vers = get_u32(b, pos, ok);
    out.proc = get_u32(b, pos, ok);
    if (!ok || type != 0 || rpcvers != 2) return false;
    if (!skip_auth(b, pos) || !skip_auth(b, pos)) return false;
    out.args_offset = pos;
    return true;
}

std::vector<uint8_t> accepted(uint32_t xid, AcceptStat stat) {
    std::vector<uint8_t> h;
    put_u32(h, xid);
    put_u32(h, 1);  // REPLY
    put_u32(h, 0);  // MSG_ACCEPTED
    put_u32(h, 0);  // verifier AUTH_NONE
    put_u32(h, 0);
    put_u32(h, stat);
    if (stat == kProgMismatch) {
        put_u32(h, 1);
        put_u32(h, 1);
    }
    return h;
}

std::vector<uint8_t> denied(uint32_t xid) {
    std::vector<uint8_t> h;
    put_u32(h, xid);
    put_u32(h, 1);  // REPLY
    put_u32(h, 1);  // MSG_DENIED
    put_u32(h, 1);  // AUTH_ERROR
    put_u32(h, 1);  // AUTH_BADCRED
    return h;
}

int listen_loopback(uint16_t port, uint16_t &bound, std::string &err) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted server bind a fixed port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // The text is made before close, which could change errno.
        err = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // getsockname has overwritten a, so this is the real port even when 0 was asked for.
    bound = ntohs(a.sin_port);
    return fd;
}

bool reply_status(int fd, uint32_t xid, AcceptStat stat) {
    std::vector<uint8_t> r = accepted(xid, stat);
    Piece p = {r.data(), r.size()};
    return write_record(fd, &p, 1);
}

bool reply(int fd, uint32_t xid, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> head = accepted(xid, kSuccess);
    Piece p[] = {{head.data(), head.size()}, {body.data(), body.size()}};
    return write_record(fd, p, 2);
}

// The data follows error, reason and its own length, and zeros pad it: 5 bytes get 3 of them, 8
// bytes get none.
bool reply_read(int fd, uint32_t xid, int32_t error, int32_t reason, const std::string &data) {
    std::vector<uint8_t> head = accepted(xid, kSuccess);
    put_u32(head, static_cast<uint32_t>(error));
    put_u32(head, static_cast<uint32_t>(reason));
    put_u32(head, static_cast<uint32_t>(data.size()));
    static const uint8_t zeros[4] = {};
    Piece pieces[] = {{head.data(), head.size()}, {data.data(), data.size()}, {zeros, (4 - data.size() % 4) % 4}};
    return write_record(fd, pieces, 3);
}

}  // namespace kdsim::lanwire
