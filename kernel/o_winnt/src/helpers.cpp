// Number parsing, interrupt levels, thread tokens and the copies to and from a request's
// caller.
#include <atomic>
#include <cstring>

#include "ierrno.h"
#include "os_internal.h"

int32_t pil_getnum(const char *text) {
    if (!text) return 0;
    uint32_t base = 10;
    if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    uint32_t value = 0;
    for (; *text; ++text) {
        char c = *text;
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else break;
        if (digit >= base) return 0;
        value = value * base + digit;
    }
    return static_cast<int32_t>(value);
}

int32_t pil_getintr(int, int32_t vector) { return vector; }

uint32_t pil_current_thread() {
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t token = next.fetch_add(1);
    return token;
}

// Mend: the four copies move the bytes.  A request's caller buffer is a
// host buffer the kernel host gives the request, so transfers that do not
// hand the caller's buffer straight to the chip lose nothing (they used
// to answer I_ERR_NOTIMPL).
int pil_copyin(const void *from, void *to, uint32_t count) {
    if (count == 0) return 0;
    if (!from || !to) return I_ERR_BADADDR;
    std::memmove(to, from, count);
    return 0;
}

int pil_copyout(const void *from, void *to, uint32_t count) { return pil_copyin(from, to, count); }

int pil_get_char(const void *from, char &c) {
    if (!from) return 0;
    c = *static_cast<const char *>(from);
    return 1;
}

int pil_put_char(void *to, char c) {
    if (!to) return 0;
    *static_cast<char *>(to) = c;
    return 1;
}
