// orbel_server: load the SCPI driver, attach the blocks, open the
// instrument through the run time and run its message loop over the
// instrument block's stream; the watcher thread turns the clients' device
// clears, deadlock reports and end requests into run-time calls.
#include "server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kdvscp.h"
#include "objects.h"
#include "server_stream.h"
#include "srq_raise.h"

namespace orbel {
namespace {

constexpr int WORK_BYTES = 64000;
constexpr DWORD WATCH_SLICE_MS = 100;  // how soon a signal's end is seen

struct Server {
    GlobalAttach global;
    BlockAttach block;
    ServerStream stream;
    const kdvscp_instrument *instrument = nullptr;
};

Server &server() {
    static Server s;
    return s;
}

// The signal handler only notes the signal; the watcher ends the server.
// The handler runs on whichever thread the signal meets and the watcher
// is another, so the note is a lock-free atomic (a volatile sig_atomic_t
// orders nothing between threads).
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");
extern "C" void note_signal(int) { g_signalled.store(true); }

void title(const char *format, const char *a = "", const char *b = "") {
    std::printf(format, a, b);
    std::fflush(stdout);
}

void print_line(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void raise_hook(void *user) {
    Server *s = static_cast<Server *>(user);
    raise_srq(s->global, *s->block.b, print_line);
}

// In the server a deadlock goes straight to the run time.
void deadlock_hook(void *user) {
    Server *s = static_cast<Server *>(user);
    if (s->instrument) status_write(s->instrument->io, -14);
}

// The server's end, reached by the watcher (a signal, the end event) or by
// the message loop's return, whichever comes first; the other thread waits
// here for the process to end.  A block still used by device sessions stays
// with the server ids and running flag 0; otherwise its name leaves its LU
// record; after the message loop the block is no longer running in any
// case.  The block stays mapped and its handles open until the process
// ends: the other thread may be using them at this moment.
[[noreturn]] void end_server(Server &s, bool loop_ended) {
    static std::mutex once;
    once.lock();  // never given back: the first caller ends the process
    if (InstrumentBlock *b = s.block.b) {
        if (loop_ended) b->running = 0;
        if (b->sessions > 0) {
            b->server_pid_dup = 0;
            b->server_pid = 0;
            b->running = 0;
        } else if (s.global.g && b->lu_index >= 0 && b->lu_index < LU_RECORDS) {
            srq_lock(s.global, SRQ_ASSIGN_MUTEX);
            LuRecord &lu = s.global.g->lus[b->lu_index];
            for (auto &name : lu.names)
                if (std::strncmp(name, b->name, NAME_BYTES) == 0) std::memset(name, 0, NAME_BYTES);
            srq_unlock(s.global, SRQ_ASSIGN_MUTEX);
            b->running = 0;
            b->server_pid = b->server_pid_dup = 0;
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}

DWORD watcher(void *) {
    Server &s = server();
    for (;;) {
        DWORD r = WaitForSingleObject(s.block.event(EVENT_WATCHER), WATCH_SLICE_MS);
        if (g_signalled.load()) break;
        if (r != WAIT_OBJECT_0) continue;
        if (WaitForSingleObject(s.block.event(EVENT_DCL), 0) == WAIT_OBJECT_0) {
            pos_send_dcl(s.instrument->instrument);
            s.block.b->dcl_pending = 0;
        }
        if (WaitForSingleObject(s.block.event(EVENT_DEADLOCK), 0) == WAIT_OBJECT_0) status_write(s.instrument->io, -14);
        if (WaitForSingleObject(s.block.event(EVENT_END), 0) == WAIT_OBJECT_0) break;
    }
    end_server(s, false);
}

}  // namespace
}  // namespace orbel

using namespace orbel;

extern "C" int orbel_server(const char *library_path, const char *address, const char *block_name) {
    Server &s = server();
    if (!library_path || !address || !block_name) return 2;
    title("orbel Loading %s\n", library_path);
    HMODULE driver = LoadLibraryA(library_path);
    if (!driver) {
        std::printf("instsrvr: could not load driver %s, error %d\n", library_path, static_cast<int>(GetLastError()));
        std::fflush(stdout);
        return 2;
    }
    auto *tag = reinterpret_cast<const char *>(GetProcAddress(driver, KDH_ORDINAL(1)));
    auto header_fn = reinterpret_cast<qarto_header_fn>(GetProcAddress(driver, KDH_ORDINAL(2)));
    if (!tag || std::strncmp(tag, "SCPI", 4) != 0 || !header_fn) {
        FreeLibrary(driver);
        return 3;
    }

    if (DWORD error = global_attach(s.global, false)) {
        std::printf("instsrvr: could not map shared memory %s, error %d\n", block_name, static_cast<int>(error));
        std::fflush(stdout);
        FreeLibrary(driver);
        return 6;
    }
    if (DWORD error = block_attach(s.block, block_name, false)) {
        std::printf("instsrvr: could not map shared memory %s, error %d\n", block_name, static_cast<int>(error));
        std::fflush(stdout);
        global_detach(s.global);
        FreeLibrary(driver);
        return 7;
    }

    title("orbel %s %s os_init\n", address, library_path);
    os_init();
    pos_setserver(1);
    title("orbel %s %s os_open\n", address, library_path);
    int id = os_open(address, header_fn);
    s.instrument = id ? vscp_last_instrument() : nullptr;
    if (!s.instrument) {
        std::printf("instsrvr: could not open %s, error %d\n", address, *qarto_get_open_error());
        std::fflush(stdout);
        block_detach(s.block);
        global_detach(s.global);
        FreeLibrary(driver);
        return 4;
    }
    title("orbel %s %s create thread\n", address, library_path);
    void *work = std::malloc(WORK_BYTES);
    if (!work) {
        std::fputs("orbel server: error: out of memory\n", stdout);
        std::fflush(stdout);
        return 5;
    }
    server_stream_open(&s.stream, &s.block, StreamHooks{raise_hook, deadlock_hook, &s});
    *s.instrument->io_stream = &s.stream.base;

    HANDLE watch = CreateThread(nullptr, 0, watcher, nullptr, 0, nullptr);
    if (!watch) {
        std::fputs("orbel server: error: out of memory\n", stdout);
        std::fflush(stdout);
        return 5;
    }
    if (!SetThreadPriority(watch, THREAD_PRIORITY_ABOVE_NORMAL)) {
        std::fputs("sc_server setthreadpriority failed\n", stdout);
        std::fflush(stdout);
    }
    std::signal(SIGABRT, note_signal);
    std::signal(SIGTERM, note_signal);
    std::signal(SIGINT, note_signal);

    s.block.b->server_pid_dup = GetCurrentProcessId();
    s.block.b->server_pid = GetCurrentProcessId();
    title("orbel %s %s running\n", address, library_path);
    s.block.b->running = 1;

    kdsl(&s.stream.base, &s.stream.base, work, WORK_BYTES, s.instrument->root, s.instrument->common,
         s.instrument->status, s.instrument->macro, s.instrument->hooks);

    std::free(work);
    os_close(id);
    end_server(s, true);
}
