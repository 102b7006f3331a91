// The interfaces' transfers through a bounce buffer, a chunk at a time
// between the caller's buffer and the card's cread or cwrite.
#include <algorithm>

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "x_backbo/backbone.h"

namespace {

// Reasons that end a read before its count: termination character, END
// or match, no wait.
constexpr int kStopReasons = 0x0E;

}  // namespace

void intf::bounce_read(session &s, void *bounce, uint32_t chunk, void *buffer, uint32_t total, uint32_t &count,
                       int &reason, int badaddr_cid) {
    if (total == 1) {
        char c = 0;
        uint32_t n = 1;
        int e = cread(s, &c, n, reason);
        if (n > 0) {
            if (pil_put_char(buffer, c) != 1) pil_raise(fail(I_ERR_BADADDR, badaddr_cid));
            count = 1;
        }
        pil_check(e);
    } else {
        char *to = static_cast<char *>(buffer);
        while (count < total) {
            const uint32_t size = std::min(total - count, chunk);
            uint32_t n = size;
            int e = cread(s, bounce, n, reason);
            n = std::min(n, size);
            pil_check(pil_copyout(bounce, to + count, n));
            count += n;
            pil_check(e);
            if (reason & kStopReasons) break;
            // Mend: a chunk that brought nothing and no reason ends the
            // read rather than ask the card again without end.
            if (n == 0) break;
        }
    }
    if (count == total)
        reason |= 1;
    else
        reason &= ~1;
}

void intf::bounce_write(session &s, void *bounce, uint32_t chunk, const void *buffer, uint32_t total,
                        uint32_t &count, uint32_t end_bits) {
    const char *from = static_cast<const char *>(buffer);
    while (count < total) {
        const uint32_t size = std::min(total - count, chunk);
        pil_check(pil_copyin(from + count, bounce, size));
        if (count + size == total) s.mode |= end_bits;
        uint32_t n = size;
        int e = cwrite(s, bounce, n);
        count += std::min(n, size);
        pil_check(e);
        if (n < size) break;
    }
}
