#include "buffers.h"

#include <algorithm>

#include "ierrno.h"
#include "vorba.h"

namespace tovl::fmt {

namespace {

// Writes n bytes in as many transfers as the session needs; end marks the
// last byte with END.
int write_all(RawIo &io, const char *p, std::size_t n, bool end) {
    std::size_t done = 0;
    while (done < n) {
        uint32_t actual = 0;
        const uint32_t k = static_cast<uint32_t>(n - done);
        if (int e = io.raw_write(p + done, k, end, &actual)) return e;
        if (actual == 0 || actual > k) return I_ERR_IO;  // a transfer that moves nothing would never end
        done += actual;
    }
    return 0;
}

}  // namespace

int WriteBuffer::put(RawIo &io, const char *p, std::size_t n) {
    while (n) {
        if (used_ == buf_.size()) {
            if (int e = send(io, false)) return e;
            // Whole buffers of the caller's bytes that a later byte pushes
            // out go straight from the caller's memory, in the transfers
            // they would have made through the buffer.
            while (n > buf_.size()) {
                if (int e = write_all(io, p, buf_.size(), false)) return e;
                p += buf_.size();
                n -= buf_.size();
            }
        }
        const std::size_t k = std::min(n, buf_.size() - used_);
        std::memcpy(buf_.data() + used_, p, k);
        used_ += k;
        p += k;
        n -= k;
    }
    return 0;
}

int WriteBuffer::send(RawIo &io, bool end) {
    const int e = write_all(io, buf_.data(), used_, end);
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

std::size_t ReadBuffer::transfer(RawIo &io, char *into) {
    pos_ = len_ = 0;
    uint32_t actual = 0;
    int32_t reason = 0;
    const int e = io.raw_read(into, static_cast<uint32_t>(chunk_), &actual, &reason);
    if (actual > chunk_) actual = static_cast<uint32_t>(chunk_);
    reason_ = reason;
    ended_ = (reason & (I_TERM_END | I_TERM_CHR)) != 0;
    mid_message_ = !ended_;
    if (e) err_ = e;
    else if (actual == 0 && !ended_) err_ = I_ERR_IO;  // nothing read and no end: never wait forever on it
    return actual;
}

int ReadBuffer::underflow(RawIo &io) {
    if (ended_ || err_) return kEof;
    if (buf_.size() < chunk_) buf_.resize(chunk_);
    len_ = transfer(io, buf_.data());
    return pos_ < len_ ? static_cast<unsigned char>(buf_[pos_]) : kEof;
}

std::size_t ReadBuffer::read_direct(RawIo &io, char *dst) { return can_refill() ? transfer(io, dst) : 0; }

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
