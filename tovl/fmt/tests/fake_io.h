// A session stand-in for the formatted layer: it records every write with
// its END mark and answers reads from scripted replies.
#ifndef TOVL_FMT_FAKE_IO_H
#define TOVL_FMT_FAKE_IO_H

#include <cstdarg>
#include <deque>
#include <string>
#include <vector>

#include "ierrno.h"
#include "tovl_fmt.h"
#include "vorba.h"

namespace tovl::fmt::test {

class FakeIo : public RawIo {
public:
    struct Write {
        std::string bytes;
        bool end;
    };
    std::vector<Write> writes;
    std::vector<uint32_t> read_sizes;  // size of each raw_read
    std::vector<const char *> write_from, read_into;  // the memory of each transfer
    int termchar = -1;                 // the session's termination character, -1 = off
    int write_error = 0;               // returned by the write numbered fail_write_at
    std::size_t fail_write_at = SIZE_MAX;
    uint32_t write_limit = UINT32_MAX; // most bytes one write accepts

    // A reply; with end, its last byte carries END.
    void reply(std::string text, bool end = true) { replies_.push_back({std::move(text), end}); }

    std::string wire() const {
        std::string all;
        for (auto &w : writes) all += w.bytes;
        return all;
    }
    // The wire bytes with "<END>" after each byte that carried END.
    std::string marked() const {
        std::string all;
        for (auto &w : writes) all += w.bytes + (w.end ? "<END>" : "");
        return all;
    }
    std::size_t unread() const {
        std::size_t n = 0;
        for (auto &r : replies_) n += r.text.size() - r.pos;
        return n;
    }

    int raw_write(const char *buf, uint32_t count, bool end, uint32_t *actual) override {
        *actual = 0;
        write_from.push_back(buf);
        if (writes.size() == fail_write_at) {
            writes.push_back({"", false});
            return write_error;
        }
        const uint32_t n = count < write_limit ? count : write_limit;
        writes.push_back({std::string(buf, n), end && n == count});
        *actual = n;
        return 0;
    }

    int raw_read(char *buf, uint32_t size, uint32_t *actual, int32_t *reason) override {
        read_sizes.push_back(size);
        read_into.push_back(buf);
        *actual = 0;
        *reason = 0;
        while (!replies_.empty() && replies_.front().pos == replies_.front().text.size() &&
               !replies_.front().text.empty())
            replies_.pop_front();
        if (replies_.empty()) return I_ERR_TIMEOUT;
        Reply &r = replies_.front();
        uint32_t n = 0;
        while (n < size && r.pos < r.text.size()) {
            const char c = r.text[r.pos++];
            buf[n++] = c;
            if (termchar >= 0 && static_cast<unsigned char>(c) == termchar) {
                *reason |= I_TERM_CHR;
                break;
            }
        }
        if (r.pos == r.text.size() && r.end) *reason |= I_TERM_END;
        if (n == size && !*reason) *reason = I_TERM_MAXCNT;
        *actual = n;
        if (r.pos == r.text.size()) replies_.pop_front();
        return 0;
    }

private:
    struct Reply {
        std::string text;
        bool end;
        std::size_t pos = 0;
    };
    std::deque<Reply> replies_;
};

// Variadic front ends in the manner of the session's C entries.
inline int printf_to(Formatter &f, RawIo &io, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int e = f.vprintf(io, format, ap);
    va_end(ap);
    return e;
}
inline int scanf_from(Formatter &f, RawIo &io, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int e = f.vscanf(io, format, ap);
    va_end(ap);
    return e;
}
inline int queryf(Formatter &f, RawIo &io, const char *wfmt, const char *rfmt, ...) {
    va_list ap;
    va_start(ap, rfmt);
    int e = f.vqueryf(io, wfmt, rfmt, ap);
    va_end(ap);
    return e;
}

}  // namespace tovl::fmt::test

#endif
