// The registry store's writers' lock and change counter, shared by every
// process that uses one store.
#pragma once

#include <cstdint>
#include <string>

namespace winhost {

// The first bytes of <root>/registry.lock, mapped shared by every process.
// The record crosses processes: fixed-width fields only, no addresses.
struct StoreLockBlock {
    uint32_t serving;      // the ticket whose writer may take the lock now
    uint32_t next_ticket;  // the ticket the next writer draws
    uint32_t generation;   // bumped by every writer that replaced the store file
    uint32_t reserved;
    // The writer with ticket t sleeps on bell[t % kBells]; a turn given to t
    // rings that bell only, so one wake-up serves one writer.
    static constexpr uint32_t kBells = 64;
    uint32_t bell[kBells];
};

// Writers take turns in the order they asked (a ticket each), so none
// starves; the turn's holder also takes an exclusive flock on the file,
// which is what keeps writers apart and what the kernel frees when a holder
// dies.  A turn whose writer is gone (the lock free, the turn unmoved for
// kStallMs) is passed on by the writers waiting behind it.
//
// One object per process and store; callers serialise their own threads
// (the store's process mutex).
class StoreLock {
public:
    StoreLock() = default;
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // Maps the block of lock_path (made when missing; the folder must
    // exist).  Keeps the mapping while the path is the same; false when the
    // file cannot be opened or mapped.
    bool attach(const std::string &lock_path);
    bool attached() const { return block_ != nullptr; }

    // The change counter; 0 when not attached.
    uint32_t generation() const;

    // Waits for the lock, at most kLockWaitMs (file_util.h); false when it
    // was not had within that bound.
    bool lock();
    // Counts a change of the store file when changed, and lets the next
    // writer in.  Returns the counter as this writer left it.
    uint32_t unlock(bool changed);

    // A turn unmoved for this long with the lock free is passed on.
    static constexpr int kStallMs = 100;

private:
    void detach();
    void pass_turn(uint32_t from);

    std::string path_;
    int fd_ = -1;
    StoreLockBlock *block_ = nullptr;
    bool writable_ = false;
    uint32_t forks_ = 0;  // the process's fork count when attached
    uint32_t ticket_ = 0;
    bool held_ = false;
};

}  // namespace winhost
