// The service's lines: its console (standard output), or a test's sink;
// as a daemon also TOVL's log.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link_service.h"

namespace linksvc {
namespace {

std::atomic<LineSink> g_sink{nullptr};
std::atomic<bool> g_tovl_log{false};

}  // namespace

void set_line_sink(LineSink sink) { g_sink = sink; }
void set_tovl_log(bool on) { g_tovl_log = on; }

void print(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (g_tovl_log) {
        char logged[kLogLineMax + 1];
        const size_t n = strnlen(line, kLogLineMax);
        std::memcpy(logged, line, n);
        logged[n] = 0;
        ilogline(logged);
    }
    if (LineSink sink = g_sink.load()) {
        sink(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

}  // namespace linksvc
