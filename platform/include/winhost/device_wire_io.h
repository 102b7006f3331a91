// Sending and receiving the messages of device_wire.h (C++ only; the
// device client and the kernel host share it).
#ifndef WINHOST_DEVICE_WIRE_IO_H
#define WINHOST_DEVICE_WIRE_IO_H

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "device_wire.h"

namespace kdw {

// Sends header + payload in one message, with fd as SCM_RIGHTS when it is
// not -1.  false when the peer is gone.
inline bool send_message(int sock, kdw_header h, const void *payload, uint32_t n, int fd = -1) {
    h.length = static_cast<uint32_t>(sizeof h) + n;
    iovec iov[2] = {{&h, sizeof h}, {const_cast<void *>(payload), n}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = n ? 2 : 1;
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        m.msg_control = ctl;
        m.msg_controllen = sizeof ctl;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    size_t total = h.length, sent = 0;
    while (sent < total) {
        ssize_t r = ::sendmsg(sock, &m, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
        // Advance over what went (the descriptor went with the first part).
        m.msg_control = nullptr;
        m.msg_controllen = 0;
        size_t skip = static_cast<size_t>(r);
        while (m.msg_iovlen && skip >= m.msg_iov[0].iov_len) {
            skip -= m.msg_iov[0].iov_len;
            ++m.msg_iov;
            --m.msg_iovlen;
        }
        if (m.msg_iovlen) {
            m.msg_iov[0].iov_base = static_cast<char *>(m.msg_iov[0].iov_base) + skip;
            m.msg_iov[0].iov_len -= skip;
        }
    }
    return true;
}

// Reads exactly n bytes; a descriptor that comes along goes to *fd (when
// fd is given; else it is closed).  false at the end of the stream.
inline bool recv_exact(int sock, void *buf, size_t n, int *fd = nullptr) {
    size_t got = 0;
    while (got < n) {
        iovec iov{static_cast<char *>(buf) + got, n - got};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
        m.msg_control = ctl;
        m.msg_controllen = sizeof ctl;
        ssize_t r = ::recvmsg(sock, &m, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int got_fd;
                std::memcpy(&got_fd, CMSG_DATA(c) + i * sizeof(int), sizeof got_fd);
                if (fd && *fd < 0) *fd = got_fd;
                else ::close(got_fd);
            }
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

enum class Recv { Ok, End, BadLength };

// Reads the next message: its header and payload.  End at the end of the
// stream; BadLength for a length outside [sizeof header, KDW_MAX_MESSAGE],
// after which the stream can no longer be followed.
inline Recv recv_message(int sock, kdw_header &h, std::vector<char> &payload, int *fd = nullptr) {
    if (!recv_exact(sock, &h, sizeof h, fd)) return Recv::End;
    if (h.length < sizeof h || h.length > KDW_MAX_MESSAGE) return Recv::BadLength;
    payload.resize(h.length - sizeof h);
    if (!payload.empty() && !recv_exact(sock, payload.data(), payload.size(), fd)) return Recv::End;
    return Recv::Ok;
}

}  // namespace kdw

#endif
