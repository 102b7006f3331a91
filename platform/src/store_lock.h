// The registry store's writers' lock and change counter, shared by every
// process that uses one store.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace winhost {

// One change in the writers' log: the change (its encoded bytes) and the
// store file it left behind.
struct StoreLogSlot {
    uint32_t generation;  // the counter the change left; 0 while being written
    uint32_t used;        // bytes of op; kTooBig: the change was not logged
    uint64_t dev, ino;
    int64_t size, mtime_s, mtime_ns, ctime_s, ctime_ns, verified_s, verified_ns;
    uint8_t op[1968];
    static constexpr uint32_t kTooBig = 0xFFFFFFFFu;
};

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
    // The last changes, the one that left the counter at g in log[g % kLog].
    static constexpr uint32_t kLog = 64;
    StoreLogSlot log[kLog];
};

// A change as the log holds it.
struct LoggedChange {
    bool logged = false;  // false: too big for the log, or not known
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    timespec mtime{}, ctime{}, verified{};
    std::vector<uint8_t> op;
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
    // The lock's holder counts a change already logged, keeping the lock.
    // Returns the new counter.
    uint32_t count_change();

    // The lock's holder records the change that will leave the counter at
    // generation (before unlock counts it).
    void log_change(uint32_t generation, const LoggedChange &c);
    // Copies the change that left the counter at generation; false when the
    // log no longer holds it.
    bool logged_change(uint32_t generation, LoggedChange &c) const;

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
