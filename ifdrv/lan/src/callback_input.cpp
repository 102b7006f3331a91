#include "callback_input.h"

#include <sys/socket.h>

#include <cerrno>

namespace lan {

Input classify_records(const uint8_t *bytes, size_t n, size_t cap) {
    if (n == 0) return Input::kNone;
    if (n > cap) return Input::kRefused;  // more waits than any callback needs
    size_t pos = 0, record = 0;
    bool last = false;
    while (pos + 4 <= n) {
        const uint32_t mark = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
                              (uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        const size_t length = mark & 0x7FFFFFFFu;
        record += 4 + length;
        if (record > cap) return Input::kRefused;
        if (pos + 4 + length > n) return Input::kPartial;
        pos += 4 + length;
        last = (mark & 0x80000000u) != 0;
        if (last) record = 0;
    }
    if (pos == n && last) return Input::kWhole;
    // Whole records with the start of another after them: the run time
    // would read on into the unfinished one.
    return Input::kPartial;
}

Input pending_input(int fd) {
    uint8_t bytes[kRecordBytes + 1];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return Input::kEnded;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Input::kNone : Input::kEnded;
    return classify_records(bytes, static_cast<size_t>(n), kRecordBytes);
}

}  // namespace lan
