// The cross-process lock objects of one resource: a named shared block
// holding the lock state, a named semaphore guarding it and a named
// manual-reset event on which lock requests wait.  Every process that
// initialises a resource of the same name attaches to the same three.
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

class ResourceLock {
  public:
    ResourceLock() = default;
    ResourceLock(const ResourceLock &) = delete;
    ResourceLock &operator=(const ResourceLock &) = delete;
    ~ResourceLock() { detach(); }

    // Creates or opens the three objects for the resource name.
    ViStatus attach(const char *resourceName);
    void detach();
    bool attached() const { return state != nullptr; }

    // The guard around every read and write of the block.
    ViStatus enter() { return osSemP(guard); }
    void leave() { osSemV(guard); }
    ResourceLockState *block() { return state; }
    void *lockEvent() { return event; }

  private:
    ResourceLockState *state = nullptr;  // view of the shared block
    void *event = nullptr;
    SemStructure *guard = nullptr;
    void *shm = nullptr;
};
