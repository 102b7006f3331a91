/*
 * Keeps a simulated millisecond clock that reads offset + scale * CLOCK_MONOTONIC, and turns
 * timeouts on that clock into real deadlines. The setting sits in one atomic word, filled from the
 * environment on first use and replaced whole by kdh_clock_set. The tick and performance counter
 * calls combine it with the real clock, while Deadline, and Sleep through it, go the other way and
 * divide a timeout by the scale.
 */
#include "clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <unistd.h>

#include "winhost/wintime.h"

namespace winhost {
namespace {

constexpr DWORD kMaxScale = 1000;

// The scale and the offset change together: both live in one word, the
// scale in its low kScaleBits and the (signed) offset in milliseconds
// above them, so a reader never sees one setting's scale with another's
// offset.  54 bits of offset span the tick plus centuries of scaled
// uptime.
constexpr unsigned kScaleBits = 10;
static_assert(kMaxScale < (1u << kScaleBits));

struct Setting {
    int64_t offset;
    uint32_t scale;
};

// The scale is ORed in unmasked, so it must stay below 1024 or it would spill into the offset.
// Offset -1 with scale 1 packs to 0xFFFFFFFFFFFFFC01.
uint64_t pack(Setting s) {
    return (static_cast<uint64_t>(s.offset) << kScaleBits) | s.scale;
}

// The right shift works on the signed value, so a negative offset keeps its sign.
Setting unpack(uint64_t w) {
    return {static_cast<int64_t>(w) >> kScaleBits, static_cast<uint32_t>(w & ((1u << kScaleBits) - 1))};
}

struct ClockSettings {
    std::atomic<uint64_t> word{pack({0, 1})};
    Setting load() const { return unpack(word.load()); }
    void store(Setting s) { word.store(pack(s)); }
};

uint64_t real_ms() { return real_now_ns() / 1000000u; }

// Base 0 accepts decimal, 0x hex and leading-0 octal. Overflow shows only in errno, hence the
// reset before the call; on failure out is left alone.
bool parse_number(const char *s, uint64_t &out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno || *end || s[0] == '-') return false;
    out = v;
    return true;
}

ClockSettings &settings() {
    static ClockSettings cs;
    static std::once_flag once;
    std::call_once(once, [] {
        uint64_t v = 0;
        Setting st{0, 1};
        if (parse_number(std::getenv("KDIO_TIME_SCALE"), v) && v >= 1 && v <= kMaxScale)
            st.scale = static_cast<uint32_t>(v);
        // Solves for the offset that makes the clock read the start value now, so the scale has to
        // be settled first. With scale 10, start 100 and 5000 real ms, the offset is 100 - 50000 =
        // -49900. KDIO_TICK_OFFSET is looked at only when there is no valid start.
        if (parse_number(std::getenv("KDIO_TICK_START"), v) && v <= 0xFFFFFFFFu)
            st.offset = static_cast<int64_t>(v) - static_cast<int64_t>(st.scale * real_ms());
        else if (parse_number(std::getenv("KDIO_TICK_OFFSET"), v) && v <= 0xFFFFFFFFu)
            st.offset = static_cast<int64_t>(v);
        cs.store(st);
    });
    return cs;
}

}  // namespace

uint64_t real_now_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

timespec ns_to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

ClockView clock_view() {
    Setting st = settings().load();
    return {st.offset, st.scale, real_now_ns()};
}

uint64_t clock_ms() {
    Setting st = settings().load();
    return static_cast<uint64_t>(st.offset + static_cast<int64_t>(st.scale * real_ms()));
}

Deadline::Deadline(DWORD timeout_ms) : infinite_(timeout_ms == INFINITE) {
    if (infinite_) return;
    // A simulated 1000 ms at scale 10 is 100 ms of real time. The scale is read once here, so a
    // later kdh_clock_set does not move this deadline.
    uint64_t ns = static_cast<uint64_t>(timeout_ms) * 1000000u / settings().load().scale;
    when_ = ns_to_timespec(real_now_ns() + ns);
}

bool Deadline::passed() const {
    if (infinite_) return false;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > when_.tv_sec || (now.tv_sec == when_.tv_sec && now.tv_nsec >= when_.tv_nsec);
}

uint64_t Deadline::left_ns() const {
    uint64_t when = static_cast<uint64_t>(when_.tv_sec) * 1000000000u + static_cast<uint64_t>(when_.tv_nsec);
    uint64_t now = real_now_ns();
    // Compared before subtracting, because the unsigned difference would wrap once the deadline
    // has passed.
    return when > now ? when - now : 0;
}

timespec Deadline::capped(uint64_t ns) const {
    timespec cap = ns_to_timespec(real_now_ns() + ns);
    if (infinite_) return cap;
    if (cap.tv_sec < when_.tv_sec || (cap.tv_sec == when_.tv_sec && cap.tv_nsec < when_.tv_nsec))
        return cap;
    return when_;
}

}  // namespace winhost

extern "C" {

// Keeps the low 32 bits, so the tick wraps to 0 after 0xFFFFFFFF.
DWORD GetTickCount(void) { return static_cast<DWORD>(winhost::clock_ms()); }

DWORD timeGetTime(void) { return GetTickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER *count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The tick's clock in nanoseconds (offset in ms, scaled real time),
    // then in counts; 128 bits, so nothing overflows on the way.
    const winhost::ClockView v = winhost::clock_view();
    const __int128 ns = static_cast<__int128>(v.offset_ms) * 1000000 + static_cast<__int128>(v.scale) * v.real_ns;
    count->QuadPart = static_cast<int64_t>(ns * KDH_PERFORMANCE_FREQUENCY / 1000000000);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = KDH_PERFORMANCE_FREQUENCY;
    return TRUE;
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    winhost::Deadline d(ms);
    if (d.infinite()) {
        for (;;) ::pause();
    }
    // The deadline is absolute, so a sleep restarted after a signal does not grow longer.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d.when(), nullptr) == EINTR) {
    }
}

LONG kdh_clock_set(DWORD tick_now, DWORD scale) {
    if (scale < 1 || scale > winhost::kMaxScale) return ERROR_INVALID_PARAMETER;
    winhost::settings().store(
        {static_cast<int64_t>(tick_now) - static_cast<int64_t>(scale * winhost::real_ms()), scale});
    return ERROR_SUCCESS;
}

DWORD kdh_clock_scale(void) { return winhost::settings().load().scale; }

}  // extern "C"
