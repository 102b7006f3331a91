// Mutexes, events, semaphores and the waits on them.
#include <climits>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sched.h>
#include <vector>

#include "clock.h"
#include "futex.h"
#include "sync_object.h"
#include "winhost/synch.h"

#if defined(__SANITIZE_THREAD__)
#define KDH_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KDH_THREAD_SANITIZER 1
#endif
#endif
#ifndef KDH_THREAD_SANITIZER
#define KDH_THREAD_SANITIZER 0
#endif

namespace winhost {
namespace {

// A wait for several objects of which one is a mutex (whose owner may die
// without anybody bumping a hub) or whose objects lie in different
// installations re-checks at least this often.
constexpr uint64_t kRecheckNs = 20u * 1000000u;

struct InitArgs {
    Kind kind;
    bool manual, initial;
    LONG count, max;
    bool owned = false;  // set by init_object when it took the new mutex
};

// Runs on a fresh state area before any other thread or process can see
// it, so a mutex made with an initial owner is owned from its first moment.
void init_object(void *area, void *ctx) {
    auto *a = static_cast<InitArgs *>(ctx);
    init_sync_state(area, PTHREAD_MUTEX_RECURSIVE);
    auto *s = static_cast<SyncState *>(area);
    s->manual = a->manual;
    s->signaled = a->initial;
    s->count = a->count;
    s->max = a->max;
    if (a->kind == Kind::Mutex && a->initial) a->owned = ::pthread_mutex_trylock(&s->mutex) == 0;
}

// Creates or opens an object; on success the last error is
// ERROR_ALREADY_EXISTS for an opened one and 0 for a new one.
HANDLE make_object(InitArgs args, LPCSTR name, bool create) {
    std::shared_ptr<Segment> seg;
    bool created = true;
    LONG err;
    if (name && *name) {
        std::string esc;
        err = escape_object_name(name, esc);
        if (!err) err = open_segment(esc, args.kind, create, 0, init_object, &args, seg, created);
    } else if (create) {
        err = new_private_segment(args.kind, 0, init_object, &args, seg);
    } else {
        err = ERROR_INVALID_PARAMETER;
    }
    if (err) {
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    if (created && args.kind == Kind::Mutex && args.initial && !args.owned) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto obj = std::make_shared<SyncObject>(args.kind, seg);
    HANDLE h = add_handle(obj);
    if (h) SetLastError(created ? 0 : (create ? ERROR_ALREADY_EXISTS : 0));
    return h;
}

std::shared_ptr<SyncObject> find_sync(HANDLE h) {
    auto o = find_handle(h);
    if (!o) return nullptr;
    auto s = std::dynamic_pointer_cast<SyncObject>(o);
    if (!s) SetLastError(ERROR_INVALID_HANDLE);
    return s;
}

DWORD wait_failed(DWORD err) {
    SetLastError(err);
    return WAIT_FAILED;
}

// Takes a mutex before a deadline: 0, ETIMEDOUT, EOWNERDEAD or an error
// number.  The thread sanitizer's run time does not follow
// pthread_mutex_clocklock: a mutex taken by it would look free to the
// sanitizer, its release would be "an unlock of an unlocked mutex" and the
// holders' work would look unordered.  Under it every take is a trylock,
// which it follows (an abandoned mutex included); between tries the thread
// sleeps on the mutex's word until that changes, kTryNs at most at a time
// (an unlock wakes only the sleepers the mutex counts).
#if KDH_THREAD_SANITIZER
constexpr uint64_t kTryNs = 1000000;

int lock_by(pthread_mutex_t *m, const Deadline &d) {
    static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0);
    auto *word = reinterpret_cast<uint32_t *>(m);
    for (;;) {
        uint32_t seen = atomic_word(*word).load();
        int r = ::pthread_mutex_trylock(m);
        if (r != EBUSY) return r;
        if (d.passed()) return ETIMEDOUT;
        timespec next = d.capped(kTryNs);
        futex_wait(word, seen, &next);
    }
}
#else
int lock_by(pthread_mutex_t *m, const Deadline &d) {
    return ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &d.when());
}
#endif

DWORD wait_mutex(SyncObject &m, DWORD timeout_ms) {
    Deadline d(timeout_ms);
    int r = d.infinite() ? ::pthread_mutex_lock(&m.st()->mutex) : lock_by(&m.st()->mutex, d);
    switch (r) {
    case 0: return WAIT_OBJECT_0;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case EOWNERDEAD: ::pthread_mutex_consistent(&m.st()->mutex); return WAIT_ABANDONED_0;
    default: return wait_failed(ERROR_INVALID_HANDLE);
    }
}

DWORD wait_one(SyncObject &o, DWORD timeout_ms) {
    if (o.kind == Kind::Mutex) return wait_mutex(o, timeout_ms);
    Deadline d(timeout_ms);
    WaitCtx ctx;
    o.begin(ctx);
    std::atomic<uint32_t> &waiters = atomic_word(o.st()->waiters);
    for (;;) {
        waiters.fetch_add(1);  // before seq is read: see SyncObject::changed
        uint32_t seq = atomic_word(o.st()->seq).load();
        Take t = o.try_take(ctx);
        if (t != Take::No || d.passed()) {
            waiters.fetch_sub(1);
            switch (t) {
            case Take::Yes: return WAIT_OBJECT_0;
            case Take::Abandoned: return WAIT_ABANDONED_0;
            case Take::Failed: return wait_failed(ERROR_INVALID_HANDLE);
            case Take::No: return WAIT_TIMEOUT;
            }
        }
        futex_wait(&o.st()->seq, seq, d.infinite() ? nullptr : &d.when());
        waiters.fetch_sub(1);
    }
}

// The hub a wait on several objects sleeps on, and whether it must also
// re-check now and then (see kRecheckNs).
struct HubChoice {
    HubState *hub = nullptr;
    bool recheck = false;
};

HubChoice choose_hub(const std::vector<std::shared_ptr<SyncObject>> &objs) {
    HubChoice c;
    for (const auto &o : objs) {
        if (o->kind == Kind::Mutex) c.recheck = true;
        if (o->segment().named()) {
            if (!c.hub) c.hub = o->hub();
            else if (c.hub != o->hub()) c.recheck = true;
        }
    }
    if (!c.hub) c.hub = process_hub();
    return c;
}

// Sleeps on the hub until it changes from seq, the deadline or the next
// re-check; the caller counts itself among the hub's waiters.
void sleep_on(const HubChoice &c, uint32_t seq, const Deadline &d) {
    timespec until = c.recheck ? d.capped(kRecheckNs) : d.when();
    futex_wait(&c.hub->seq, seq, c.recheck || !d.infinite() ? &until : nullptr);
}

DWORD wait_any(const std::vector<std::shared_ptr<SyncObject>> &objs, DWORD timeout_ms) {
    Deadline d(timeout_ms);
    std::vector<WaitCtx> ctx(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) objs[i]->begin(ctx[i]);
    HubChoice c = choose_hub(objs);
    HubState *hub = c.hub;
    for (;;) {
        atomic_word(hub->waiters).fetch_add(1);
        uint32_t seq = atomic_word(hub->seq).load();
        for (size_t i = 0; i < objs.size(); ++i) {
            Take t = objs[i]->try_take(ctx[i]);
            if (t == Take::No) continue;
            atomic_word(hub->waiters).fetch_sub(1);
            if (t == Take::Yes) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            if (t == Take::Abandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            return wait_failed(ERROR_INVALID_HANDLE);
        }
        if (d.passed()) {
            atomic_word(hub->waiters).fetch_sub(1);
            return WAIT_TIMEOUT;
        }
        sleep_on(c, seq, d);
        atomic_word(hub->waiters).fetch_sub(1);
    }
}

// Takes every object when all of them are signalled, else none.  The
// guards are taken one blocking and the others only when free, so that two
// such waits in processes that see the objects in another order never hold
// one guard each and wait for the other.
bool try_take_all(const std::vector<std::shared_ptr<SyncObject>> &objs, std::vector<WaitCtx> &ctx) {
    for (;;) {
        objs[0]->lock_guard();
        size_t held = 1;
        while (held < objs.size() && objs[held]->try_lock_guard()) ++held;
        if (held == objs.size()) break;
        while (held--) objs[held]->unlock_guard();
        ::sched_yield();
    }
    bool all = true;
    for (size_t i = 0; i < objs.size(); ++i)
        if (!objs[i]->ready_locked(*objs[i]->st(), ctx[i])) all = false;
    if (all)
        for (const auto &o : objs) o->take_locked(*o->st());
    for (const auto &o : objs) o->unlock_guard();
    return all;
}

DWORD wait_all_of(const std::vector<std::shared_ptr<SyncObject>> &objs, DWORD timeout_ms) {
    for (size_t i = 0; i < objs.size(); ++i) {
        if (objs[i]->kind == Kind::Mutex) return wait_failed(ERROR_NOT_SUPPORTED);
        for (size_t j = 0; j < i; ++j)
            if (objs[j]->st() == objs[i]->st()) return wait_failed(ERROR_INVALID_PARAMETER);
    }
    Deadline d(timeout_ms);
    std::vector<WaitCtx> ctx(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) objs[i]->begin(ctx[i]);
    HubChoice c = choose_hub(objs);
    for (;;) {
        atomic_word(c.hub->waiters).fetch_add(1);
        uint32_t seq = atomic_word(c.hub->seq).load();
        bool taken = try_take_all(objs, ctx);
        if (taken || d.passed()) {
            atomic_word(c.hub->waiters).fetch_sub(1);
            return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
        sleep_on(c, seq, d);
        atomic_word(c.hub->waiters).fetch_sub(1);
    }
}

BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// fn changes the state under the guard and may lower *takers, the number
// of single waits the change lets take the object.
template <class F>
BOOL change(HANDLE h, Kind kind, F fn) {
    auto o = find_sync(h);
    if (!o) return FALSE;
    if (o->kind != kind) return fail(ERROR_INVALID_HANDLE);
    int takers = INT_MAX;
    DWORD err = o->guarded([&](SyncState &s) { return fn(s, &takers); });
    if (err) return fail(err);
    o->changed(takers);
    return TRUE;
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" {

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
    if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_INVALID_PARAMETER);
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, void *dacl, BOOL) {
    if (!sd) return fail(ERROR_INVALID_PARAMETER);
    sd->Dacl = present ? dacl : nullptr;
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
    return make_object({Kind::Mutex, false, initial_owner != 0, 0, 0}, name, true);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return make_object({Kind::Mutex, false, false, 0, 0}, name, false); }

BOOL ReleaseMutex(HANDLE h) {
    auto o = find_sync(h);
    if (!o) return FALSE;
    if (o->kind != Kind::Mutex) return fail(ERROR_INVALID_HANDLE);
    if (!o->held_by_caller() || ::pthread_mutex_unlock(&o->st()->mutex) != 0) return fail(ERROR_NOT_OWNER);
    o->changed();
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
    return make_object({Kind::Event, manual_reset != 0, initial_state != 0, 0, 0}, name, true);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return make_object({Kind::Event, false, false, 0, 0}, name, false); }

BOOL SetEvent(HANDLE h) {
    return change(h, Kind::Event, [](SyncState &s, int *takers) -> DWORD {
        s.signaled = 1;
        if (!s.manual) *takers = 1;
        return 0;
    });
}

BOOL ResetEvent(HANDLE h) {
    return change(h, Kind::Event, [](SyncState &s, int *takers) -> DWORD {
        s.signaled = 0;
        *takers = 0;
        return 0;
    });
}

BOOL PulseEvent(HANDLE h) {
    return change(h, Kind::Event, [](SyncState &s, int *takers) -> DWORD {
        s.signaled = 0;
        ++s.pulse_gen;
        s.pulse_tokens = 1;
        if (!s.manual) *takers = 1;
        return 0;
    });
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return make_object({Kind::Semaphore, false, false, initial_count, maximum_count}, name, true);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return make_object({Kind::Semaphore, false, false, 0, 0}, name, false);
}

BOOL ReleaseSemaphore(HANDLE h, LONG release_count, LONG *previous_count) {
    if (release_count <= 0) return fail(ERROR_INVALID_PARAMETER);
    return change(h, Kind::Semaphore, [&](SyncState &s, int *takers) -> DWORD {
        if (s.count > s.max - release_count) return ERROR_TOO_MANY_POSTS;
        if (previous_count) *previous_count = s.count;
        s.count += release_count;
        *takers = static_cast<int>(release_count);
        return 0;
    });
}

DWORD WaitForSingleObject(HANDLE h, DWORD timeout_ms) {
    auto o = find_sync(h);
    if (!o) return WAIT_FAILED;
    return wait_one(*o, timeout_ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD timeout_ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return wait_failed(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<SyncObject>> objs;
    for (DWORD i = 0; i < count; ++i) {
        auto o = find_sync(handles[i]);
        if (!o) return WAIT_FAILED;
        objs.push_back(std::move(o));
    }
    if (wait_all) return wait_all_of(objs, timeout_ms);
    if (count == 1) return wait_one(*objs[0], timeout_ms);
    return wait_any(objs, timeout_ms);
}

}  // extern "C"
