/*
 * Checks and runs formatted writes, reads and queries, with one write buffer and one read buffer
 * serving all calls on the object. Each format is validated in full before the engine starts, so a
 * malformed one is refused before any argument is fetched or byte sent. The engine then works on a
 * copy of the caller's argument list, inside a wrapper that turns memory exhaustion into an error
 * number.
 */
#include <memory>
#include <new>

#include "buffers.h"
#include "engine.h"
#include "ierrno.h"
#include "directive.h"
#include "tovl_fmt.h"

namespace tovl::fmt {

namespace {
// Runs fn; running out of memory becomes an error number, never an exception.
template <class Fn>
int guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return I_ERR_NORSRC;
    }
}
}  // namespace

Formatter::Formatter()
    : wbuf_(std::make_unique<WriteBuffer>(kDefaultBufSize)),
      rbuf_(std::make_unique<ReadBuffer>(kDefaultBufSize)) {}

Formatter::~Formatter() = default;

int Formatter::set_buffers(int mask, int size) {
    if (mask < 1 || mask > (kReadBuf | kWriteBuf) || size < 0 || size > kMaxBufSize) return I_ERR_PARAM;
    return guarded([&] {
        if (mask & kReadBuf) rbuf_->resize(static_cast<std::size_t>(size));
        if (mask & kWriteBuf) wbuf_->resize(static_cast<std::size_t>(size));
        return 0;
    });
}

int Formatter::flush(RawIo &io, int mask) {
    if (mask < 1 || mask > 15) return I_ERR_PARAM;
    return guarded([&] {
        int first = 0;
        auto keep = [&first](int e) {
            // A failed step does not stop the later ones; the first error is the one reported.
            if (!first) first = e;
        };
        if (mask & kWriteBuf) keep(wbuf_->send(io, false));
        if (mask & kWriteDiscard) wbuf_->discard();
        if (mask & kReadBuf) keep(rbuf_->discard(io, true));
        else if (mask & kReadDiscard) rbuf_->discard(io, false);
        return first;
    });
}

int Formatter::vprintf(RawIo &io, const char *format, va_list ap) {
    if (int e = validate_format(format, Dir::Write)) return e;
    va_list aq;
    // A va_list parameter may have decayed to a pointer, so &ap need not be a va_list *; a local
    // copy gives the engine a proper address.
    va_copy(aq, ap);
    int e = guarded([&] { return run_printf(*wbuf_, io, format, &aq); });
    va_end(aq);
    return e;
}

int Formatter::vscanf(RawIo &io, const char *format, va_list ap) {
    if (int e = validate_format(format, Dir::Read)) return e;
    va_list aq;
    va_copy(aq, ap);
    int e = guarded([&] { return run_scanf(*rbuf_, io, format, &aq); });
    va_end(aq);
    return e;
}

int Formatter::vqueryf(RawIo &io, const char *wfmt, const char *rfmt, va_list ap) {
    if (int e = validate_format(wfmt, Dir::Write)) return e;
    // Checked before writing, so a bad read format cannot leave a query sent and its answer
    // unread.
    if (int e = validate_format(rfmt, Dir::Read)) return e;
    va_list aq;
    va_copy(aq, ap);
    int e = guarded([&] {
        int r = run_printf(*wbuf_, io, wfmt, &aq);  // sends all it wrote
        // The same aq goes on, so read arguments follow those the write format consumed.
        return r ? r : run_scanf(*rbuf_, io, rfmt, &aq);
    });
    va_end(aq);
    return e;
}

}  // namespace tovl::fmt
