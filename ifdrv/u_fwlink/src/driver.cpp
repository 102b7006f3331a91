// The driver's process-wide state and its error printer.
#include "fwlink/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "winhost/osversion.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// Holds what the whole process shares: TOVL's callbacks, the root of the tree with its lock, and
// the interrupt-enable event with its count. setTovlInfo stores the callbacks; until it has run,
// errorPrint drops its lines and the count changes without registering anything. The locks are
// made on first use and never deleted, so static constructors and destructors of other files can
// still take them.
struct Callbacks {
    std::mutex lock;
    void (*register_intr_enable)(vorba_intr_enable_fn, int) = nullptr;
    void (*get_intr_enable)(int *) = nullptr;
    void (*put_msg)(const char *) = nullptr;
};

Callbacks &callbacks() {
    static Callbacks *c = new Callbacks;  // outlives every thread that prints
    return *c;
}

Base *g_root = nullptr;

std::mutex &countLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}
int32_t g_count = 0;

// Manual reset, so one set lets all waiters through until a reset; it starts signalled, which
// means interrupts count as enabled until TOVL says otherwise.
HANDLE makeIntrsEnabled() { return CreateEventA(nullptr, TRUE, TRUE, nullptr); }

// ctime's 24-character form of the local time.
void timeText(char out[32]) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME t = {};
    GetLocalTime(&t);
    // wMonth runs from 1 to 12, so January gives (1 + 11) % 12 = 0; the remainders also keep odd
    // values inside the tables.
    std::snprintf(out, 32, "%s %s %2u %02u:%02u:%02u %4u", days[t.wDayOfWeek % 7], months[(t.wMonth + 11) % 12],
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
}

}  // namespace

Base *root() { return g_root; }
void setRoot(Base *base) { g_root = base; }

std::mutex &treeLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

void setTovlInfo(const vorba_tovlinfo *record) {
    if (!record) return;
    Callbacks &c = callbacks();
    std::lock_guard<std::mutex> l(c.lock);
    c.register_intr_enable = record->register_intr_enable;
    c.get_intr_enable = record->get_intr_enable;
    c.put_msg = record->put_msg;
}

HANDLE intrsEnabled() {
    static HANDLE event = makeIntrsEnabled();
    return event;
}

void intrEnableFn(int enabled) {
    if (enabled)
        SetEvent(intrsEnabled());
    else
        ResetEvent(intrsEnabled());
}

void intrEnableCountUp() {
    // Held across the callback too, so registering and unregistering reach TOVL in the order of
    // the counts. Of up, up, down, down only the first and the last call it.
    std::lock_guard<std::mutex> l(countLock());
    if (++g_count != 1) return;
    if (auto reg = callbacks().register_intr_enable) reg(intrEnableFn, 1);
}

void intrEnableCountDown() {
    std::lock_guard<std::mutex> l(countLock());
    if (g_count <= 0) return;  // never below 0: a down without its up changes nothing
    if (--g_count != 0) return;
    if (auto reg = callbacks().register_intr_enable) reg(intrEnableFn, 0);
}

int32_t intrEnableCount() {
    std::lock_guard<std::mutex> l(countLock());
    return g_count;
}

int errorPrint(const char *format, ...) {
    void (*put)(const char *) = nullptr;
    {
        Callbacks &c = callbacks();
        std::lock_guard<std::mutex> l(c.lock);
        // Copied out so that put runs without the lock and may itself call setTovlInfo or
        // errorPrint.
        put = c.put_msg;
    }
    if (!put) return 0;
    char line[1024] = "T5291: ";
    size_t used = std::strlen(line);
    // The prefix takes 7 characters and the stamp with its separator 27, so stamped text starts at
    // 34 and has 990 bytes left, terminator included.
    if (GetVersion() & 0xC0000000u) {
        char stamp[32];
        timeText(stamp);
        used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "%s : ", stamp));
    }
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line + used, sizeof line - used, format, ap);  // a longer line is cut
    va_end(ap);
    // Tests the finished line, so the word also suppresses a line when it comes in through an
    // argument.
    if (std::strstr(line, "ignorethis")) return 0;
    put(line);
    return 0;
}

}  // namespace fwlink
