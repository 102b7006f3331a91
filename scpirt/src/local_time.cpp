/*
 * Gives the time of day through a replaceable function pointer, which falls back to the host's
 * clock. The host source reads the wall time once, with the counter beside it, and later readings
 * add the counter's advance to that anchor. Changes to the system's wall clock after the first
 * reading are therefore not followed.
 */
#include "local_time.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "host_counter.h"

namespace qarto {
namespace {

std::atomic<TimeSource> g_source{host_local_time};

struct Anchor {
    bool ok;
    uint64_t wall_ns;
    uint64_t clock_ns;
};

const Anchor &anchor() {
    static Anchor a;
    static std::once_flag once;
    std::call_once(once, [] {
        timespec ts;
        // A negative time would wrap in the unsigned arithmetic below, so it counts as a failed
        // reading, and that result stays for the life of the process.
        a.ok = ::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0;
        a.wall_ns = a.ok ? static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec) : 0;
        a.clock_ns = clock_ns();
    });
    return a;
}

}  // namespace

int host_local_time(LocalTime *now) {
    const Anchor &a = anchor();
    if (!a.ok) return 1;
    uint64_t ns = a.wall_ns + (clock_ns() - a.clock_ns);
    time_t secs = static_cast<time_t>(ns / 1000000000u);
    tm parts;
    if (!::localtime_r(&secs, &parts)) return 1;
    now->seconds = static_cast<long long>(secs);
    now->milliseconds = static_cast<int>(ns % 1000000000u / 1000000u);
    now->year = parts.tm_year + 1900;
    now->month = parts.tm_mon + 1;
    now->day = parts.tm_mday;
    now->hour = parts.tm_hour;
    now->minute = parts.tm_min;
    now->second = parts.tm_sec;
    return 0;
}

void set_time_source(TimeSource source) { g_source.store(source ? source : host_local_time); }

int read_local_time(LocalTime *now) { return g_source.load()(now); }

}  // namespace qarto
