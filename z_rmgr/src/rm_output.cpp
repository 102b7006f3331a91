/*
 * Formats a message, writes it to the log if one is open, and passes it to the registered output
 * function. rm_error, rm_verbose and rm_final differ only in the channel they give emit, which
 * decides whether the verbose level applies and whether a message without an output function ends
 * the run.
 */
#include "rm_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "rm_run.h"

namespace rmgr {
namespace {

rm_output_fn g_output = nullptr;
std::mutex g_lock;

enum class Channel { kError, kVerbose, kFinal };

// True when the message ends the run.
bool emit(Channel channel, const char *format, va_list ap) {
    char text[kMessageMax + 1];
    std::vsnprintf(text, sizeof text, format, ap);
    bool end = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Run &r = run();
        if (r.log) {
            std::fputs(text, r.log);
            std::fflush(r.log);
        }
        if (channel == Channel::kVerbose && r.opt.verbose < 1) return false;
        if (g_output) {
            // Called with g_lock held, so the function must not send a message or call set_output
            // itself: the mutex is not recursive.
            g_output(text);
            return false;
        }
        if (channel == Channel::kVerbose) {
            std::fputs("No output function registered\n", stdout);
            std::fflush(stdout);
        }
        end = channel != Channel::kFinal;
    }
    // fatal_end may throw, so emit only returns the verdict; the caller runs va_end first, with
    // the lock already released.
    return end;
}

}  // namespace

void set_output(rm_output_fn fn) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_output = fn;
}

rm_output_fn output() { return g_output; }

void rm_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool end = emit(Channel::kError, format, ap);
    va_end(ap);
    if (end) fatal_end();
}

void rm_verbose(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool end = emit(Channel::kVerbose, format, ap);
    va_end(ap);
    if (end) fatal_end();
}

void rm_final(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool end = emit(Channel::kFinal, format, ap);
    va_end(ap);
    if (end) fatal_end();
}

void rm_syserr(const char *what) {
    // Saved first, before a later call can change errno.
    const int err = errno;
    rm_error("%s: %s\n", what, std::strerror(err));
}

}  // namespace rmgr
