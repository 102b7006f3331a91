/*
 * Binds the process to its 16-bit driver and carries calls both ways. connect loads the driver,
 * trades tables with it and publishes the driver's calls in to16_ThunkData32, while
 * to32_ThunkData32 gives the driver the services that reach TOVL and run handlers. TOVL's
 * callbacks arrive separately through keep_tovlinfo, so the code here that uses them copes with
 * their absence. Calls through to16_ThunkData32 need a successful connect first.
 */
#include "shim.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config_store.h"
#include "far16.h"
#include "isr_window.h"
#include "winhost/loader.h"
#include "winhost/threads.h"

namespace kdpili {
namespace {

// Null until keep_tovlinfo stores them. A user loads the pointer once into a local, so the pointer
// tested is the one called.
std::atomic<void (*)(vorba_intr_enable_fn, int)> tovl_register{nullptr};
std::atomic<void (*)(int *)> tovl_get_enable{nullptr};
std::atomic<void (*)(const char *)> tovl_put_msg{nullptr};

// The delivery function registered with TOVL: its flag goes on as call 2.
void deliver(int enabled) { to16_ThunkData32.intr_delivery(static_cast<uint16_t>(enabled)); }

void svc_register(int32_t on) {
    if (auto fn = tovl_register.load()) fn(deliver, on);
}
// Answers 0 while TOVL has given no callback.
int32_t svc_delivery_state() {
    int state = 0;
    if (auto fn = tovl_get_enable.load()) fn(&state);
    return state;
}
void svc_srq(vorba_srq_handler handler, void *argument) {
    if (handler) handler(argument);
}
void svc_intr(vorba_intr_handler handler, void *argument, int32_t reason, int32_t value) {
    if (handler) handler(argument, reason, value);
}

const kdpili_system16 system16 = {map_sl, window_post};

std::mutex connect_mutex;
bool connected = false;
HMODULE driver16 = nullptr;
std::string paths[2];

// Every slot of the 16-bit driver's table is set.
bool complete(const kdpili_calls16 &c) {
    return c.thread_ended && c.tovlinfo_given && c.intr_delivery && c.set_intr && c.install_intr &&
           c.install_srq && c.unlock && c.lock && c.unmap && c.map && c.docmd && c.read && c.write && c.close &&
           c.open && c.serve_interrupt;
}

// The installation folder as a drive path ("C:\KDIO"), or "" when the
// store names none: the 16-bit driver is never sought relative to the
// current folder.
std::string base_folder() {
    std::string base = get_base_dir();
    // "C:\KDIO" passes, but "C:KDIO" has 'K' at index 2 and gives "", since such a path depends on
    // the drive's current folder.
    bool drive = base.size() >= 3 && base[1] == ':' && base[2] == '\\';
    return drive ? base : std::string();
}

// Call 0 when a thread that called into the shim ends.
struct ThreadNotice {
    bool armed = false;
    ~ThreadNotice() {
        if (armed) to16_ThunkData32.thread_ended(GetCurrentThreadId());
    }
};
// Destroyed on the ending thread itself, so GetCurrentThreadId in the destructor still names the
// right thread.
thread_local ThreadNotice notice;

}  // namespace

bool connect() {
    std::lock_guard g(connect_mutex);
    if (connected) return true;
    std::string base = base_folder();
    if (base.empty()) return false;
    // Filled once and kept after a failed attempt, because path16 and path32 hand out pointers
    // into these strings.
    if (paths[0].empty()) {
        paths[0] = base + "\\DRIVERS\\" + build.prefix + "17.dll";
        paths[1] = base + "\\DRIVERS\\" + build.prefix + "31.dll";
    }
    HMODULE module = LoadLibraryA(paths[0].c_str());
    if (!module) return false;
    auto fn = reinterpret_cast<kdpili16_connect_fn>(GetProcAddress(module, KDPILI16_CONNECT_SYMBOL));
    kdpili_calls16 calls{};
    // The driver fills a local table, so a refusal or an incomplete table leaves to16_ThunkData32
    // untouched.
    if (!fn || !fn(paths[0].c_str(), paths[1].c_str(), &calls, &to32_ThunkData32, &system16) || !complete(calls)) {
        FreeLibrary(module);
        return false;
    }
    to16_ThunkData32 = calls;
    driver16 = module;
    connected = true;
    return true;
}

const char *path16() { return paths[0].c_str(); }
const char *path32() { return paths[1].c_str(); }

void note_thread() { notice.armed = true; }

void keep_tovlinfo(const vorba_tovlinfo *record) {
    tovl_register = record->register_intr_enable;
    tovl_get_enable = record->get_intr_enable;
    tovl_put_msg = record->put_msg;
}

void put_msg(const char *format, ...) {
    auto fn = tovl_put_msg.load();
    if (!fn) return;
    char line[160];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 159 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fn(line);
}

}  // namespace kdpili

extern "C" {
kdpili_calls16 to16_ThunkData32 = {};
const kdpili_services32 to32_ThunkData32 = {
    kdpili::svc_register, kdpili::svc_delivery_state, kdpili::svc_srq, kdpili::svc_intr};
}
