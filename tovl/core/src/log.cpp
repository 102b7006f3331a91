/*
 * Appends each message to the output named in the environment at that call, so a changed setting
 * applies from the next line.
 */
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tovl::core {

void log_line(const char *text) {
    static std::mutex mutex;
    if (!text) return;
    const char *target = std::getenv("KDIO_TOVL_LOG");
    if (!target || !*target) return;
    std::lock_guard lock(mutex);
    bool to_stderr = std::strcmp(target, "stderr") == 0;
    FILE *f = to_stderr ? stderr : std::fopen(target, "a");
    if (!f) return;
    size_t n = std::strlen(text);
    std::fputs(text, f);
    // An empty text is tested first, since n - 1 would wrap; it yields a bare line end.
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', f);
    if (to_stderr)
        std::fflush(f);
    else
        std::fclose(f);
}

}  // namespace tovl::core
