// The cross-process lock objects of one resource: a named shared block
// holding the lock state, a companion block with each process's part of
// it, a named mutex guarding both and a named auto-reset event on which
// lock requests wait: a release wakes one of them.  Every process that initialises a resource of the
// same name attaches to the same four.
#pragma once

#include "kdvisa/oslayer.h"
#include "visa.h"

// Separator between a resource name and the suffixes of its objects' names;
// also the tail of a generated shared-lock key.
inline constexpr const char KD_LOCK_SEPARATOR[] = "__KD__xyyzy";

// The shared block, little-endian, read and written only under the guard.
// It crosses processes, so the owner session is the session's handle
// number (meaningful inside the owner process only), not its address.
struct ResourceLockState {
    char key[256];         // the shared lock's access key; empty while none is held
    ViUInt16 exclusive;    // 1 while an exclusive lock is held
    ViUInt16 reserved;
    ViUInt32 ownerThread;  // thread that took the exclusive lock
    ViUInt32 ownerSession; // handle of the session that holds it
    ViUInt32 ownerProcess; // process of that session
    ViUInt32 sharedCount;  // shared locks held, all processes together
    ViUInt32 operations;   // lock-abiding operations in progress
    ViUInt32 waiters;      // lock requests waiting
};
static_assert(sizeof(ResourceLockState) == 284, "the shared lock block is 284 bytes");

// One process's part of the counts of the shared block, so that what a
// process that died held can be given back.  An entry is free (pid 0)
// while all its counts are 0.
struct ResourceLockProcess {
    ViUInt32 pid;
    ViUInt32 sharedLocks;  // shared locks its sessions hold
    ViUInt32 operations;   // its lock-abiding operations in progress
    ViUInt32 waiters;      // its lock requests waiting
};

inline constexpr int KD_LOCK_PROCESSES = 64;

// The companion block, beside the shared block under the same guard.
// Fixed-width fields only: it crosses processes.
struct ResourceLockProcesses {
    ResourceLockProcess entry[KD_LOCK_PROCESSES];
};

class ResourceLock {
  public:
    // The longest the guard is waited for.
    static constexpr ViUInt32 GUARD_WAIT_MS = 5000;

    ResourceLock() = default;
    ResourceLock(const ResourceLock &) = delete;
    ResourceLock &operator=(const ResourceLock &) = delete;
    ~ResourceLock() { detach(); }

    // Creates or opens the objects for the resource name.
    ViStatus attach(const char *resourceName);
    void detach();
    bool attached() const { return state != nullptr; }

    // The guard around every read and write of the blocks: VI_SUCCESS, or
    // VI_ERROR_SYSTEM_ERROR (logged) when it was not free within
    // GUARD_WAIT_MS.  A guard left behind by a process that died inside it
    // is taken over and the totals are counted again from the entries.
    ViStatus enter();
    void leave();
    ResourceLockState *block() { return state; }
    void *lockEvent() { return event; }

    // The rest runs under the guard.
    // This process's entry; with make, a free one is taken when it has
    // none.  Null when it has none (or none is free).
    ResourceLockProcess *mine(bool make);
    // Frees the entry when all its counts are 0.
    void dropIfIdle(ResourceLockProcess *e);
    // A release, or another change that may let a waiter go on: wakes one
    // waiter while there are any (the event stays set until one waits).
    // A waiter that was woken and does not take the lock passes the wake
    // on, so none is lost.
    void wake();
    // Counts a waiter in or out.
    void addWaiter(ResourceLockProcess *e);
    void removeWaiter(ResourceLockProcess *e);
    // Gives back the exclusive lock, shared locks, operations and waits of
    // processes that no longer run; true when there was any.
    bool reclaim();

  private:
    // The totals of the shared block from the entries.
    void recount();

    ResourceLockState *state = nullptr;  // view of the shared block
    ResourceLockProcesses *procs = nullptr;  // view of the companion block
    void *event = nullptr;
    void *guard = nullptr;  // named mutex
    void *shm = nullptr;
    void *procShm = nullptr;
    int slot = -1;  // index of this process's entry, as last found
    ViUInt32 self = 0;  // this process's id, taken at attach
};
