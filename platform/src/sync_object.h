// Waitable objects: mutexes, events, semaphores and threads.
//
// The state of each lives in the state area of its Segment, shared between
// processes for a named object:
//   guard   a robust process-shared mutex, held only while the state is
//           read or changed, never across a wait;
//   mutex   for a mutex object, the mutex itself: robust, process-shared
//           and recursive, so the host marks it when its owner thread or
//           process ends and the next taker learns it was abandoned;
//   seq     bumped at every change; single waits sleep on it;
//   waiters the threads (of any process) between announcing a single
//           wait and leaving it: a change wakes sleepers on seq only when
//           it is not 0.  A process killed while waiting leaves it too
//           high, which costs a wake-up per change and loses none.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <pthread.h>

#include "handles.h"
#include "hub.h"
#include "segment.h"

namespace winhost {

struct SyncState {
    pthread_mutex_t guard;
    pthread_mutex_t mutex;
    uint32_t seq;
    uint32_t manual;
    uint32_t signaled;
    uint32_t pulse_gen;
    uint32_t pulse_tokens;
    int32_t count;
    int32_t max;
    uint32_t waiters;
};
static_assert(sizeof(SyncState) <= kHeaderSize - kStateOffset);

// What one waiter remembers of an object while it waits.
struct WaitCtx {
    uint32_t pulse_gen = 0;
};

enum class Take { No, Yes, Abandoned, Failed };

class SyncObject : public Object {
public:
    SyncObject(Kind k, std::shared_ptr<Segment> seg);
    // A mutex that a thread of this process still owns keeps its page
    // mapped: the thread's robust list points into it, and the host marks
    // it abandoned there when the thread ends.
    ~SyncObject() override;

    SyncState *st() const { return static_cast<SyncState *>(seg_->state()); }
    // For a mutex: whether the calling thread owns it.  A release asks
    // first, so that a thread never unlocks a mutex it does not hold.
    bool held_by_caller() const;
    HubState *hub() const { return hub_; }
    const Segment &segment() const { return *seg_; }

    void begin(WaitCtx &ctx);
    // Takes the object if it is signalled (for an event or thread: observes
    // it), without sleeping.
    Take try_take(WaitCtx &ctx);
    // Wakes the object's waiters after a change of its state: of the single
    // waits, at most `takers` (as many as the change lets take the object:
    // one for a set auto-reset event), since each takes it before it can
    // sleep again; every wait on several objects looks again.
    void changed(int takers = INT_MAX);

    // For a wait on several objects at once (not for a mutex), with the
    // guard held: whether the object would end a wait now (a pulse it can
    // no longer take is forgotten), and taking it when it would.
    bool ready_locked(SyncState &s, WaitCtx &ctx) const;
    void take_locked(SyncState &s) const;
    void lock_guard();
    bool try_lock_guard();
    void unlock_guard() { ::pthread_mutex_unlock(&st()->guard); }

    // Runs fn with the guard held.
    template <class F>
    auto guarded(F fn) {
        lock_guard();
        auto r = fn(*st());
        unlock_guard();
        return r;
    }

private:
    std::shared_ptr<Segment> seg_;
    HubState *hub_;
};

// Initialises a fresh state area; mutex_type is that of the mutex object.
void init_sync_state(void *area, int mutex_type);

// Makes the state of an unnamed event (the end signal of a thread, for
// one); 0 or an error number.
LONG new_event_segment(Kind kind, bool manual, bool initial, std::shared_ptr<Segment> &out);
// Sets an event or thread object.
void set_event(SyncObject &ev);

}  // namespace winhost
