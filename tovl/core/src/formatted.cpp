// Formatted I/O: each session's formatter writes and reads through the
// session's driver entries.
#include <cstdarg>

#include "errors.h"
#include "io.h"

using namespace tovl::core;

namespace {

// Lets the formatter pass null for results it does not need: session_write and session_read store
// through their pointers unconditionally, so locals receive the values first. Counts are handed on
// even with an error, so a partial transfer stays visible.
class SessionIo final : public tovl::fmt::RawIo {
public:
    explicit SessionIo(Session &s) : s_(s) {}
    int raw_write(const char *buf, uint32_t count, bool end, uint32_t *actual) override {
        uint32_t moved = 0;
        int err = session_write(s_, buf, count, end, &moved);
        if (actual) *actual = moved;
        return err;
    }
    int raw_read(char *buf, uint32_t size, uint32_t *actual, int32_t *reason) override {
        uint32_t moved = 0;
        int32_t why = 0;
        int err = session_read(s_, buf, size, &moved, &why);
        if (actual) *actual = moved;
        if (reason) *reason = why;
        return err;
    }

private:
    Session &s_;
};

// Runs f with the session's io_mutex held for the whole call, because the formatter is shared by
// all formatted calls on the session. The lock ends with the lambda, so finish, which may run the
// error handler, is called without it. An unknown id also reaches finish, as I_ERR_BADID.
template <class F>
int formatted(INST id, F f) {
    int err = with_session(id, [&](Session &s) {
        std::lock_guard lock(s.io_mutex);
        SessionIo io(s);
        return f(s.formatter, io);
    });
    return finish(id, err);
}

}  // namespace

extern "C" int ivprintf(INST id, const char *format, va_list ap) {
    return formatted(id, [&](tovl::fmt::Formatter &f, SessionIo &io) { return f.vprintf(io, format, ap); });
}

// Returns ivprintf's result as it is: finish has already run there, and a second call would run
// the error handler twice.
extern "C" int iprintf(INST id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ivprintf(id, format, ap);
    va_end(ap);
    return r;
}

extern "C" int ivscanf(INST id, const char *format, va_list ap) {
    return formatted(id, [&](tovl::fmt::Formatter &f, SessionIo &io) { return f.vscanf(io, format, ap); });
}

extern "C" int iscanf(INST id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ivscanf(id, format, ap);
    va_end(ap);
    return r;
}

// The write and the read share one hold of io_mutex, so no other thread's formatted call on this
// session can come between query and answer.
extern "C" int ivqueryf(INST id, const char *wformat, const char *rformat, va_list ap) {
    return formatted(id,
                     [&](tovl::fmt::Formatter &f, SessionIo &io) { return f.vqueryf(io, wformat, rformat, ap); });
}

extern "C" int iqueryf(INST id, const char *wformat, const char *rformat, ...) {
    va_list ap;
    va_start(ap, rformat);
    int r = ivqueryf(id, wformat, rformat, ap);
    va_end(ap);
    return r;
}

extern "C" int isetbuf(INST id, int mask, int size) {
    return formatted(id, [&](tovl::fmt::Formatter &f, SessionIo &) { return f.set_buffers(mask, size); });
}

extern "C" int iflush(INST id, int mask) {
    return formatted(id, [&](tovl::fmt::Formatter &f, SessionIo &io) { return f.flush(io, mask); });
}
