// Formatted I/O of a TOVL session: the format language of ivprintf,
// ivscanf and ivqueryf over a session's raw transfers, with the session's
// formatted write and read buffers.
//
// Write: %[flags][width][,count][.prec][@1|@2|@3|@H|@Q|@B][h|l|ll|L]conv for
// d i o u x X e E f g G c s; %[count][h|l|ll|z|Z]b|B (definite-length block,
// big- or little-endian) and %[!ob|!ol][count][size]y (bare binary).  Counts
// are digits, '*' or '#' (an int argument before the data).  l is 32 bits,
// ll 64; arrays of f are float, of lf double.  Each line feed of the format
// text (also "\n") ends a message: it carries END and is sent at once; the
// rest is sent when the buffer fills and when the format ends.
// Read: %[*][#|width][,count|,#][!ob|!ol][size]conv for the numbers (any
// decimal, #H, #Q and #B form), c s [set] t (to END or the termination
// character) T (to a line feed) b B (also #0 blocks) y.  '#' takes an int*
// before the destination: its capacity in (for texts the buffer size with
// the zero), the amount stored out; what does not fit is read and dropped.
// A conversion that finds its message used up starts on the next message;
// %t, %T and the format's own characters stay in the message being read.
#ifndef TOVL_FMT_H
#define TOVL_FMT_H

#include <cstdarg>
#include <cstdint>
#include <memory>

namespace tovl::fmt {

// What the formatted layer needs of a session: its raw transfers.
class RawIo {
public:
    virtual ~RawIo() = default;
    // Sends count bytes; end marks the last byte with END.  ierrno; *actual = bytes sent.
    virtual int raw_write(const char *buf, uint32_t count, bool end, uint32_t *actual) = 0;
    // Reads up to size bytes (the session's termination character and timeout apply);
    // *reason gets I_TERM_MAXCNT/I_TERM_CHR/I_TERM_END bits.  ierrno.
    virtual int raw_read(char *buf, uint32_t size, uint32_t *actual, int32_t *reason) = 0;
};

class WriteBuffer;
class ReadBuffer;

// Masks of set_buffers and flush.
constexpr int kReadBuf = 1;          // set_buffers: read buffer; flush: discard it and the rest of the message
constexpr int kWriteBuf = 2;         // set_buffers: write buffer; flush: send what it holds
constexpr int kReadDiscard = 4;      // flush: discard the read buffer, no I/O
constexpr int kWriteDiscard = 8;     // flush: discard the write buffer, no I/O
constexpr int kDefaultBufSize = 4096;
constexpr int kMaxBufSize = 1 << 24;  // larger set_buffers sizes fail with I_ERR_PARAM

// The formatted-I/O state of one session: its write and read buffers.
// Not thread-safe: the session serialises its calls.  No member throws; a
// failed allocation is I_ERR_NORSRC.
class Formatter {
public:
    Formatter();
    ~Formatter();
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    int set_buffers(int mask, int size);  // isetbuf(id, mask, size): ierrno
    int flush(RawIo &io, int mask);       // iflush(id, mask) with masks 1..15: ierrno
    int vprintf(RawIo &io, const char *format, va_list ap);                        // ivprintf
    int vscanf(RawIo &io, const char *format, va_list ap);                         // ivscanf
    int vqueryf(RawIo &io, const char *wfmt, const char *rfmt, va_list ap);        // ivqueryf

private:
    std::unique_ptr<WriteBuffer> wbuf_;
    std::unique_ptr<ReadBuffer> rbuf_;
};

}  // namespace tovl::fmt

#endif
