// The formatted write and read buffers of a session.  The formatting code
// works on these with inline calls; the session's raw transfers are called
// only when a buffer fills or runs dry.
#ifndef TOVL_FMT_BUFFERS_H
#define TOVL_FMT_BUFFERS_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "ierrno.h"
#include "tovl_fmt.h"
#include "vorba.h"

namespace tovl::fmt {

class WriteBuffer {
public:
    explicit WriteBuffer(std::size_t size) : buf_(size ? size : 1) {}

    // Changes the size.  Every format sends what it wrote before it
    // returns, so the buffer holds nothing here.
    void resize(std::size_t size) {
        buf_.assign(size ? size : 1, 0);
        used_ = 0;
    }

    // Appends bytes, sending the full buffer (without END) first when needed.
    // A byte is only sent once a later byte needs its place, so that the
    // last byte of a message can still carry END.
    int put(RawIo &io, const char *p, std::size_t n);
    int put(RawIo &io, char c) {
        if (used_ == buf_.size())
            if (int e = send(io, false)) return e;
        buf_[used_++] = c;
        return 0;
    }
    // Room for n contiguous bytes (n <= capacity()), sending first when
    // needed; the caller writes them and calls commit.  Null on error (*err).
    char *room(RawIo &io, std::size_t n, int *err) {
        if (n > buf_.size()) {
            *err = I_ERR_INTERNAL;
            return nullptr;
        }
        if (buf_.size() - used_ < n) {
            if ((*err = send(io, false))) return nullptr;
        }
        return buf_.data() + used_;
    }
    void commit(std::size_t n) { used_ += n; }
    std::size_t capacity() const { return buf_.size(); }

    // Sends what the buffer holds; end marks the last byte with END.  The
    // buffer is empty afterwards, also after a failure.
    int send(RawIo &io, bool end);
    void discard() { used_ = 0; }
    std::size_t pending() const { return used_; }

private:
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

class ReadBuffer {
public:
    static constexpr int kEof = -1;
    explicit ReadBuffer(std::size_t size) : buf_(size ? size : 1), chunk_(buf_.size()) {}

    // Changes the transfer size; data the buffer holds is kept.
    void resize(std::size_t size);

    // Starts one formatted read: a message that ended before is over, so
    // the next transfer may start a new one.
    void begin_read() {
        if (pos_ == len_) ended_ = false;
        err_ = 0;
    }
    // The next byte of the message, or kEof when the message has ended (END
    // or termination character) or a transfer failed (error()).
    int peek(RawIo &io) {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
        return underflow(io);
    }
    void advance() { ++pos_; }
    int get(RawIo &io) {
        int c = peek(io);
        if (c != kEof) ++pos_;
        return c;
    }
    // The bytes available without a transfer (after a peek that was not kEof).
    const char *data() const { return buf_.data() + pos_; }
    std::size_t available() const { return len_ - pos_; }
    void consume(std::size_t n) { pos_ += n; }

    // The transfer size.
    std::size_t chunk() const { return chunk_; }
    // Whether the buffer is used up and the next byte needs a transfer.
    bool can_refill() const { return pos_ == len_ && !ended_ && !err_; }
    // When can_refill(): one transfer of chunk() bytes straight into dst
    // (room for chunk() bytes), with the effects of a refill on the message
    // state, and the buffer left empty.  Returns the bytes read; 0 when
    // !can_refill().
    std::size_t read_direct(RawIo &io, char *dst);

    int error() const { return err_; }
    // The message being read has ended and all of it has been used.
    bool at_message_end() const { return pos_ == len_ && ended_ && !err_; }
    // Lets the next transfer start a new message.
    void next_message() { ended_ = false; }
    // Whether the message ended by END (not only by the termination character).
    bool ended_by_end() const { return (reason_ & I_TERM_END) != 0; }

    // Discards what the buffer holds; with to_end also reads and discards the
    // rest of a message whose end has not been read yet.
    int discard(RawIo &io, bool to_end);

private:
    int underflow(RawIo &io);
    // One transfer of chunk() bytes into `into`; sets the message state.
    std::size_t transfer(RawIo &io, char *into);
    std::vector<char> buf_;
    std::size_t chunk_;
    std::size_t pos_ = 0, len_ = 0;
    bool ended_ = false;        // the data up to len_ ends a message
    bool mid_message_ = false;  // the last transfer did not end its message
    int reason_ = 0;
    int err_ = 0;
};

}  // namespace tovl::fmt

#endif
