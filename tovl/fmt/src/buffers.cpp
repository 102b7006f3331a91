#include "buffers.h"

#include <algorithm>

#include "ierrno.h"
#include "vorba.h"

namespace tovl::fmt {

int WriteBuffer::put(RawIo &io, const char *p, std::size_t n) {
    while (n) {
        if (used_ == buf_.size())
            if (int e = send(io, false)) return e;
        const std::size_t k = std::min(n, buf_.size() - used_);
        std::memcpy(buf_.data() + used_, p, k);
        used_ += k;
        p += k;
        n -= k;
    }
    return 0;
}

int WriteBuffer::send(RawIo &io, bool end) {
    std::size_t done = 0;
    int e = 0;
    while (done < used_) {
        uint32_t actual = 0;
        const uint32_t n = static_cast<uint32_t>(used_ - done);
        e = io.raw_write(buf_.data() + done, n, end, &actual);
        if (e) break;
        if (actual == 0 || actual > n) {
            e = I_ERR_IO;  // a transfer that moves nothing would never end
            break;
        }
        done += actual;
    }
    used_ = 0;
    return e;
}

void ReadBuffer::resize(std::size_t size) {
    chunk_ = size ? size : 1;
    const std::size_t held = len_ - pos_;
    std::memmove(buf_.data(), buf_.data() + pos_, held);
    pos_ = 0;
    len_ = held;
    buf_.resize(std::max(chunk_, held));
}

int ReadBuffer::underflow(RawIo &io) {
    if (ended_ || err_) return kEof;
    pos_ = len_ = 0;
    if (buf_.size() < chunk_) buf_.resize(chunk_);
    uint32_t actual = 0;
    int32_t reason = 0;
    int e = io.raw_read(buf_.data(), static_cast<uint32_t>(chunk_), &actual, &reason);
    if (actual > chunk_) actual = static_cast<uint32_t>(chunk_);
    len_ = actual;
    reason_ = reason;
    ended_ = (reason & (I_TERM_END | I_TERM_CHR)) != 0;
    mid_message_ = !ended_;
    if (e) {
        err_ = e;
        return pos_ < len_ ? static_cast<unsigned char>(buf_[pos_]) : kEof;
    }
    if (actual == 0 && !ended_) {
        err_ = I_ERR_IO;  // nothing read and no end: never wait forever on it
        return kEof;
    }
    return pos_ < len_ ? static_cast<unsigned char>(buf_[pos_]) : kEof;
}

int ReadBuffer::discard(RawIo &io, bool to_end) {
    pos_ = len_ = 0;
    err_ = 0;
    if (!to_end) return 0;
    while (mid_message_) {
        uint32_t actual = 0;
        int32_t reason = 0;
        if (buf_.size() < chunk_) buf_.resize(chunk_);
        int e = io.raw_read(buf_.data(), static_cast<uint32_t>(chunk_), &actual, &reason);
        mid_message_ = (reason & (I_TERM_END | I_TERM_CHR)) == 0;
        if (e) return e;
        if (actual == 0 && mid_message_) return I_ERR_IO;
    }
    ended_ = true;
    return 0;
}

}  // namespace tovl::fmt
