/*
 * Formats an error line in a stack buffer and passes it to TOVL's put_msg, dropping it when the
 * switch is off or no callback is known.
 */
#include "lan_lines.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "global.h"

namespace lan {
namespace {

std::atomic<bool> lines_on{true};

// The longest line, its line end included.
constexpr size_t kLineMax = 499;

}  // namespace

void set_error_lines(bool on) { lines_on = on; }

void lan_line(int code, const char *text) {
    vorba_tovlinfo t = tovlinfo();
    if (!lines_on || !t.put_msg) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    char line[kLineMax + 1];
    int head = code ? std::snprintf(line, sizeof line, "ilan<> Error %d, ", code)
                    : std::snprintf(line, sizeof line, "ilan<> Error, ");
    // With code 5 the head is 16 characters, so room is 482; the line end then lands at index 498
    // and the zero at 499, the buffer's last byte.
    size_t room = kLineMax - 1 - static_cast<size_t>(head);  // one for the line end
    if (n > room) n = room;
    std::memcpy(line + head, text, n);
    line[head + n] = '\n';
    line[head + n + 1] = '\0';
    t.put_msg(line);
}

}  // namespace lan
