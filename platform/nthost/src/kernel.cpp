// The kernel's common parts: its lock, the clock, the host's frame around
// driver code, logs, kernel handles, and bringing the kernel up and down.
#include <ctime>
#include <map>

#include "kstate.h"
#include "winhost/logs.h"
#include "winhost/wintime.h"

namespace nthost {

std::mutex &klock() {
    static std::mutex m;
    return m;
}

// Builds the 64-bit count by adding up the steps between 32-bit tick readings. It starts at 0 on
// the first call, so only differences between two results mean anything.
uint64_t host_ms() {
    static std::mutex m;
    static bool started = false;
    static DWORD last = 0;
    static uint64_t total = 0;
    // The tick is read under the lock so that readings reach last in order; an older reading after
    // a newer one would count as a step of nearly 2^32 ms.
    std::lock_guard lock(m);
    DWORD now = GetTickCount();
    if (!started) {
        started = true;
        last = now;
    }
    // The unsigned 32-bit difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it
    // adds 32. This holds while calls are less than 2^32 ms apart.
    total += static_cast<DWORD>(now - last);
    last = now;
    return total;
}

namespace {

// 100 ns units from 1601 to 1970.
constexpr LONGLONG kEpochDelta = 116444736000000000LL;

// Reads the wall clock once, on the first call, and then advances by host_ms(), so a later change
// of the host's date does not move system time. It moves in steps of 10000 units, one millisecond.
LONGLONG system_time() {
    static const LONGLONG base = static_cast<LONGLONG>(std::time(nullptr)) * 10000000LL + kEpochDelta;
    static const uint64_t start = host_ms();
    return base + static_cast<LONGLONG>(host_ms() - start) * 10000LL;
}

}  // namespace

uint64_t interval_ms(LONGLONG interval) {
    // Adding 1 before negating keeps the smallest LONGLONG from overflowing, and the 10000 makes
    // up for it while rounding up: -1 and -10000 both give 1 ms, -10001 gives 2.
    if (interval < 0) return (static_cast<uint64_t>(-(interval + 1)) + 10000) / 10000;
    LONGLONG left = interval - system_time();
    return left <= 0 ? 0 : (static_cast<uint64_t>(left) + 9999) / 10000;
}

ThreadRec &this_thread() {
    thread_local ThreadRec rec;
    return rec;
}

namespace {

// service names the driver, else the driver file holding code does (found
// only when a fault is to be logged).
NTSTATUS run_guarded(const char *service, const void *code, const char *what, const std::function<void()> &fn) {
    // Filled inside the handlers, because the exception and its what() text are gone by the time
    // the line is logged.
    char text[160];
    NTSTATUS answer = STATUS_UNSUCCESSFUL;
    try {
        fn();
        return STATUS_SUCCESS;
    } catch (const NtRaisedStatus &e) {
        std::snprintf(text, sizeof text, "driver fault: status 0x%08X raised in %s", static_cast<unsigned>(e.status),
                      what);
        // A raised status that counts as success is not passed on, since the caller would take the
        // failed run for a good one; STATUS_UNSUCCESSFUL stays the answer.
        if (!NT_SUCCESS(e.status)) answer = e.status;
    } catch (const std::exception &e) {
        std::snprintf(text, sizeof text, "driver fault: exception in %s: %.80s", what, e.what());
    } catch (...) {
        std::snprintf(text, sizeof text, "driver fault: exception in %s", what);
    }
    log_error(service ? service : service_of_code(code).c_str(), text);
    return answer;
}

}  // namespace

NTSTATUS guarded(const char *service, const char *what, const std::function<void()> &fn) {
    return run_guarded(service, nullptr, what, fn);
}

NTSTATUS guarded_code(const void *code, const char *what, const std::function<void()> &fn) {
    return run_guarded(nullptr, code, what, fn);
}

namespace {

void report(const char *source, WORD type, const std::string &text) {
    HANDLE h = RegisterEventSourceA(nullptr, source);
    if (!h) return;
    LPCSTR strings[1] = {text.c_str()};
    ReportEventA(h, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

}  // namespace

void log_error(const char *source, const std::string &text) { report(source, EVENTLOG_ERROR_TYPE, text); }
void log_info(const char *source, const std::string &text) { report(source, EVENTLOG_INFORMATION_TYPE, text); }

// Kernel handles: 4, 8, 12 ... as NT's, never 0 or -1.
namespace {
std::mutex handles_mutex;
std::map<uintptr_t, std::pair<HandleKind, void *>> handles;
uintptr_t next_handle = 4;
}  // namespace

HANDLE handle_add(HandleKind kind, void *object) {
    std::lock_guard lock(handles_mutex);
    while (handles.count(next_handle) || next_handle == 0) next_handle = (next_handle + 4) & 0xFFFFFFu;
    uintptr_t h = next_handle;
    // Handles stay multiples of 4 below 0x1000000. After 0xFFFFFC the mask gives 0, which the loop
    // above skips on the next call, along with handles still in use.
    next_handle = (next_handle + 4) & 0xFFFFFFu;
    handles[h] = {kind, object};
    return reinterpret_cast<HANDLE>(h);
}

bool handle_get(HANDLE h, HandleKind *kind, void **object) {
    std::lock_guard lock(handles_mutex);
    auto it = handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == handles.end()) return false;
    *kind = it->second.first;
    *object = it->second.second;
    return true;
}

// Drops the table entry only; the object it pointed to is left to its owner.
bool handle_remove(HANDLE h) {
    std::lock_guard lock(handles_mutex);
    return handles.erase(reinterpret_cast<uintptr_t>(h)) != 0;
}

std::string narrow(const WCHAR *text, size_t count) {
    std::string s;
    s.reserve(count);
    for (size_t i = 0; i < count; ++i) s.push_back(text[i] > 0xFF ? '?' : static_cast<char>(text[i]));
    return s;
}

std::u16string widen(const std::string &text) {
    std::u16string s;
    s.reserve(text.size());
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // U+00E9, not U+FFE9.
    for (unsigned char c : text) s.push_back(c);
    return s;
}

}  // namespace nthost

using namespace nthost;

namespace {
std::mutex init_mutex;
std::atomic<bool> running{false};
}  // namespace

extern "C" NTSTATUS kh_init(void) {
    if (running.load(std::memory_order_acquire)) return STATUS_SUCCESS;
    std::lock_guard lock(init_mutex);
    if (running) return STATUS_SUCCESS;
    try {
        start_dpc_thread();
        start_interrupt_thread();
    } catch (...) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set last, so a caller that sees true without taking init_mutex can count on both threads
    // having been started.
    running = true;
    return STATUS_SUCCESS;
}

extern "C" void kh_shutdown(void) {
    run_unload_routines();
    {
        std::lock_guard lock(init_mutex);
        if (running) {
            // No interrupt queues a DPC any more; the DPCs queued so far
            // run (a driver's log lines among them) before any driver's
            // devices and records go.
            stop_interrupt_thread();
            stop_dpc_thread();
            running = false;
        }
    }
    // Outside the running check, so the drivers' records go even when the threads were not
    // running.
    forget_all_drivers();
}

extern "C" void KeQuerySystemTime(PLARGE_INTEGER time) {
    if (time) time->QuadPart = system_time();
}
