// The log stream pil_log: lines built character by character, then
// written by pil_os_log.
#include <cstring>

#include "os_internal.h"

namespace {

constexpr int kLineChars = 256;

struct Line {
    char buffer[kLineChars + 1];
    int length = 0;
    int level = 2;
};

// Mend: each thread builds its line in a buffer of its own.  Requests,
// DPCs and service routines run on threads of their own in the kernel
// host, so lines written at the same time by several contexts never mix;
// one buffer for the whole driver let them.
thread_local Line line;

void append(char c) {
    if (line.length < kLineChars) line.buffer[line.length++] = c;
}

bool kept(unsigned char c) { return c == '\t' || c == '\n' || (c >= 32 && c <= 127); }

}  // namespace

pil_log_stream pil_log;

pil_log_stream &pil_log_stream::operator<<(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 8) {
        line.level = u;
    } else if (u == '\n') {
        line.buffer[line.length] = '\0';
        if (line.length > 0) pil_os_log(line.level, line.buffer);
        line.length = 0;
        line.level = 2;
    } else {
        append(c);
    }
    return *this;
}

pil_log_stream &pil_log_stream::operator<<(const char *text) {
    if (!text) text = "<null>";
    size_t n = std::strlen(text);
    size_t room = size_t(kLineChars - line.length);
    if (n > room) n = room;
    for (size_t i = 0; i < n; ++i)
        if (kept(static_cast<unsigned char>(text[i]))) append(text[i]);
    return *this;
}

pil_log_stream &pil_log_stream::operator<<(long long v) {
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    // The magnitude as unsigned, so the most negative value prints too.
    unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[--i] = char('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) digits[--i] = '-';
    return *this << &digits[i];
}

pil_log_stream &pil_log_stream::operator<<(unsigned long long v) {
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    digits[--i] = 'x';
    digits[--i] = '0';
    return *this << &digits[i];
}

void ohno(int, int, const char *text) { pil_log << "OHNO:  " << text << '\n'; }
