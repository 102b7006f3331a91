#include "sync_object.h"

#include <cerrno>
#include <cstddef>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "futex.h"

namespace winhost {
namespace {

void init_robust(pthread_mutex_t *m, int type) {
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutexattr_settype(&a, type);
    ::pthread_mutex_init(m, &a);
    ::pthread_mutexattr_destroy(&a);
}

// The thread that owns a robust mutex: the low bits of its futex word, the
// word the host itself reads at the owner's end.
pid_t owner_tid(pthread_mutex_t *m) {
    static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0);
    auto *word = reinterpret_cast<uint32_t *>(m);
    return static_cast<pid_t>(atomic_word(*word).load() & FUTEX_TID_MASK);
}

bool owned_in_this_process(pthread_mutex_t *m) {
    pid_t tid = owner_tid(m);
    return tid != 0 && ::syscall(SYS_tgkill, ::getpid(), tid, 0) == 0;
}

}  // namespace

void init_sync_state(void *area, int mutex_type) {
    auto *s = static_cast<SyncState *>(area);
    init_robust(&s->guard, PTHREAD_MUTEX_NORMAL);
    init_robust(&s->mutex, mutex_type);
}

SyncObject::SyncObject(Kind k, std::shared_ptr<Segment> seg)
    : Object(k), seg_(std::move(seg)), hub_(seg_->named() ? root_hub(seg_->root()) : process_hub()) {}

SyncObject::~SyncObject() {
    if (kind == Kind::Mutex && owned_in_this_process(&st()->mutex)) seg_->keep_mapped();
}

bool SyncObject::held_by_caller() const { return owner_tid(&st()->mutex) == ::gettid(); }

void SyncObject::lock_guard() {
    int r = ::pthread_mutex_lock(&st()->guard);
    // A process died within the few instructions of a state change; the
    // state is still whole (every change is a single store), so go on.
    if (r == EOWNERDEAD) ::pthread_mutex_consistent(&st()->guard);
}

bool SyncObject::try_lock_guard() {
    int r = ::pthread_mutex_trylock(&st()->guard);
    if (r == EOWNERDEAD) ::pthread_mutex_consistent(&st()->guard);
    return r == 0 || r == EOWNERDEAD;
}

void SyncObject::begin(WaitCtx &ctx) {
    if (kind == Kind::Mutex) return;
    ctx.pulse_gen = guarded([](SyncState &s) { return s.pulse_gen; });
}

bool SyncObject::ready_locked(SyncState &s, WaitCtx &ctx) const {
    if (kind == Kind::Semaphore) return s.count > 0;
    if (s.signaled) return true;
    if (s.pulse_gen != ctx.pulse_gen) {
        // A pulse came while this waiter waited.
        if (s.manual || s.pulse_tokens) return true;
        ctx.pulse_gen = s.pulse_gen;
    }
    return false;
}

void SyncObject::take_locked(SyncState &s) const {
    if (kind == Kind::Semaphore) {
        --s.count;
    } else if (s.signaled) {
        if (!s.manual) s.signaled = 0;
    } else if (!s.manual) {
        s.pulse_tokens = 0;
    }
}

Take SyncObject::try_take(WaitCtx &ctx) {
    if (kind == Kind::Mutex) {
        switch (::pthread_mutex_trylock(&st()->mutex)) {
        case 0: return Take::Yes;
        case EBUSY: return Take::No;
        case EOWNERDEAD: ::pthread_mutex_consistent(&st()->mutex); return Take::Abandoned;
        default: return Take::Failed;
        }
    }
    return guarded([this, &ctx](SyncState &s) {
        if (!ready_locked(s, ctx)) return Take::No;
        take_locked(s);
        return Take::Yes;
    });
}

// The bump of seq comes before the look at waiters, and a waiter counts
// itself before it reads seq (both sequentially consistent): either this
// change sees the waiter and wakes it, or the waiter reads the new seq
// (and the new state) and does not sleep on the old one.
void SyncObject::changed(int takers) {
    atomic_word(st()->seq).fetch_add(1);
    if (atomic_word(st()->waiters).load() != 0) futex_wake(&st()->seq, takers);
    hub_bump(hub_);
}

LONG new_event_segment(Kind kind, bool manual, bool initial, std::shared_ptr<Segment> &out) {
    struct Init {
        bool manual, initial;
    } init{manual, initial};
    return new_private_segment(
        kind, 0,
        [](void *area, void *ctx) {
            init_sync_state(area, PTHREAD_MUTEX_NORMAL);
            auto *s = static_cast<SyncState *>(area);
            auto *i = static_cast<Init *>(ctx);
            s->manual = i->manual;
            s->signaled = i->initial;
        },
        &init, out);
}

void set_event(SyncObject &ev) {
    ev.guarded([](SyncState &s) {
        s.signaled = 1;
        return 0;
    });
    ev.changed();
}

}  // namespace winhost
