// The service's lines: its console (standard output), or a test's sink.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "link_service.h"

namespace linksvc {
namespace {

std::atomic<LineSink> g_sink{nullptr};

}  // namespace

void set_line_sink(LineSink sink) { g_sink = sink; }

void print(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (LineSink sink = g_sink.load()) {
        sink(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

}  // namespace linksvc
