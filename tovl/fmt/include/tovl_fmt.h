// Formatted I/O of a TOVL session: the format language of ivprintf,
// ivscanf and ivqueryf over a session's raw transfers, with the session's
// formatted write and read buffers.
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
