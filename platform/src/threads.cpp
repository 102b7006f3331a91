// Threads, thread-local slots, ids and the attach/detach hooks.
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "futex.h"
#include "sync_object.h"
#include "winhost/threads.h"

namespace winhost {
namespace {

constexpr size_t kMaxHooks = 16;

struct Hooks {
    std::mutex mu;
    kdh_thread_hook attach[kMaxHooks] = {};
    kdh_thread_hook detach[kMaxHooks] = {};
    size_t n = 0;
};

Hooks &hooks() {
    static Hooks *h = new Hooks;
    return *h;
}

void run_hooks(bool attach) {
    kdh_thread_hook list[kMaxHooks];
    size_t n;
    {
        Hooks &h = hooks();
        std::lock_guard<std::mutex> lock(h.mu);
        n = h.n;
        for (size_t i = 0; i < n; ++i) list[i] = attach ? h.attach[i] : h.detach[i];
    }
    for (size_t i = 0; i < n; ++i)
        if (list[i]) list[i]();
}

// Thread-local slots: a slot's generation changes at every TlsAlloc and
// TlsFree, so a value stored under an earlier owner of the index reads NULL.
struct Slots {
    std::mutex mu;
    bool used[TLS_MINIMUM_AVAILABLE] = {};
    std::atomic<uint32_t> gen[TLS_MINIMUM_AVAILABLE] = {};
};

Slots &slots() {
    static Slots *s = new Slots;
    return *s;
}

// The values of this thread.  A thread not made by CreateThread that used a
// slot runs the detach hooks when it ends.
struct ThreadValues {
    uint32_t gen[TLS_MINIMUM_AVAILABLE] = {};
    void *value[TLS_MINIMUM_AVAILABLE] = {};
    bool managed = false;
    bool used = false;
    ~ThreadValues() {
        if (used && !managed && ::syscall(SYS_gettid) != ::getpid()) run_hooks(false);
    }
};

thread_local ThreadValues tv;

class Thread : public SyncObject {
public:
    Thread(std::shared_ptr<Segment> seg) : SyncObject(Kind::Thread, std::move(seg)) {}
    std::atomic<DWORD> exit_code{STILL_ACTIVE};
    uint32_t tid = 0;  // set by the thread itself as it starts
    uint32_t suspended = 0;  // 1 until ResumeThread lets a suspended thread run
    LPTHREAD_START_ROUTINE fn = nullptr;
    LPVOID param = nullptr;
};

void *thread_main(void *arg) {
    // The start record holds a reference until the thread has ended.
    std::shared_ptr<Thread> t(*static_cast<std::shared_ptr<Thread> *>(arg));
    delete static_cast<std::shared_ptr<Thread> *>(arg);
    tv.managed = true;
    atomic_word(t->tid).store(static_cast<uint32_t>(::syscall(SYS_gettid)));
    futex_wake_all(&t->tid);
    while (atomic_word(t->suspended).load() != 0) futex_wait(&t->suspended, 1, nullptr);
    run_hooks(true);
    DWORD code = t->fn(t->param);
    run_hooks(false);
    t->exit_code = code;
    set_event(*t);
    return nullptr;
}

BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

bool valid_slot(DWORD index) {
    if (index >= TLS_MINIMUM_AVAILABLE) return false;
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.used[index];
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE fn, LPVOID param,
                    DWORD flags, LPDWORD thread_id) {
    if (!fn || (flags & ~CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Segment> seg;
    if (LONG err = new_event_segment(Kind::Thread, true, false, seg)) {
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    auto t = std::make_shared<Thread>(seg);
    t->fn = fn;
    t->param = param;
    t->suspended = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = add_handle(t);
    if (!h) return nullptr;

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size) ::pthread_attr_setstacksize(&attr, stack_size < 65536 ? 65536 : stack_size);
    auto *start = new std::shared_ptr<Thread>(t);
    pthread_t pt;
    int r = ::pthread_create(&pt, &attr, thread_main, start);
    ::pthread_attr_destroy(&attr);
    if (r != 0) {
        delete start;
        remove_handle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (thread_id) {
        // The id is known once the thread runs; it reports it at once.
        while (atomic_word(t->tid).load() == 0) futex_wait(&t->tid, 0, nullptr);
        *thread_id = atomic_word(t->tid).load();
    }
    return h;
}

DWORD ResumeThread(HANDLE thread) {
    auto t = find_as<Thread>(thread, Kind::Thread);
    if (!t) return 0xFFFFFFFFu;
    DWORD before = atomic_word(t->suspended).exchange(0);
    if (before) futex_wake_all(&t->suspended);
    return before;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (!find_as<Thread>(thread, Kind::Thread)) return FALSE;
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return TRUE;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
    auto t = find_as<Thread>(thread, Kind::Thread);
    if (!t) return FALSE;
    if (!exit_code) return fail(ERROR_INVALID_PARAMETER);
    *exit_code = t->exit_code;
    return TRUE;
}

// The process id, read once and again in the child after each fork, so
// that asking for it costs no system call.  (A child made by vfork or a raw
// clone runs no fork handler; it must not call the layer before exec.)
namespace {
std::atomic<DWORD> process_id{0};
// The calling thread's id, likewise kept per thread; the child's one
// thread is given its own at the fork.
thread_local DWORD thread_id = 0;

DWORD refresh_process_id() {
    const DWORD pid = static_cast<DWORD>(::getpid());
    process_id.store(pid, std::memory_order_relaxed);
    return pid;
}

[[maybe_unused]] const bool process_id_kept = [] {
    ::pthread_atfork(nullptr, nullptr, [] {
        refresh_process_id();
        thread_id = 0;
    });
    refresh_process_id();
    return true;
}();
}  // namespace

DWORD GetCurrentProcessId(void) {
    const DWORD pid = process_id.load(std::memory_order_relaxed);
    return pid ? pid : refresh_process_id();
}

DWORD GetCurrentThreadId(void) {
    if (!thread_id) thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
    return thread_id;
}

DWORD TlsAlloc(void) {
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    for (DWORD i = 0; i < TLS_MINIMUM_AVAILABLE; ++i) {
        if (s.used[i]) continue;
        s.used[i] = true;
        s.gen[i].fetch_add(1);
        return i;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    if (index >= TLS_MINIMUM_AVAILABLE || !s.used[index]) return fail(ERROR_INVALID_PARAMETER);
    s.used[index] = false;
    s.gen[index].fetch_add(1);
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (!valid_slot(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(0);
    if (tv.gen[index] != slots().gen[index].load()) return nullptr;
    return tv.value[index];
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (!valid_slot(index)) return fail(ERROR_INVALID_PARAMETER);
    tv.gen[index] = slots().gen[index].load();
    tv.value[index] = value;
    tv.used = true;
    return TRUE;
}

LONG kdh_add_thread_hooks(kdh_thread_hook attach, kdh_thread_hook detach) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    if (h.n == kMaxHooks) return ERROR_NOT_ENOUGH_MEMORY;
    h.attach[h.n] = attach;
    h.detach[h.n] = detach;
    ++h.n;
    return ERROR_SUCCESS;
}

void kdh_remove_thread_hooks(kdh_thread_hook attach, kdh_thread_hook detach) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    for (size_t i = 0; i < h.n; ++i) {
        if (h.attach[i] != attach || h.detach[i] != detach) continue;
        for (size_t j = i + 1; j < h.n; ++j) {
            h.attach[j - 1] = h.attach[j];
            h.detach[j - 1] = h.detach[j];
        }
        --h.n;
        return;
    }
}

LONG kdh_set_thread_name(LPCSTR name) {
    if (!name) return ERROR_INVALID_PARAMETER;
    char cut[16] = {};
    for (size_t i = 0; i + 1 < sizeof cut && name[i]; ++i) cut[i] = name[i];
    int r = ::pthread_setname_np(::pthread_self(), cut);
    return r == 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

}  // extern "C"
