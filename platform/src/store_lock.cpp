/*
 * Makes writers in several processes take turns through one lock file, whose mapped block holds
 * ticket counters, bells, a change count and a ring of logged changes. attach must succeed first.
 * lock draws a ticket, waits until serving reaches it and then takes a flock; the ticket gives the
 * order, the flock the exclusion. While the lock is held, log_change and count_change record
 * changes, and unlock hands the turn on. Readers use generation and logged_change without the
 * lock.
 */
#include "store_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.h"
#include "file_util.h"
#include "futex.h"

namespace winhost {

namespace {

// Rounded up to whole 4096-byte pages: a block of 5000 bytes gives 9095 / 4096 = 2 pages, so 8192
// bytes.
constexpr size_t kBlockBytes = (sizeof(StoreLockBlock) + 4095) / 4096 * 4096;
static_assert(sizeof(StoreLockBlock) <= kBlockBytes);

// The lock's bounds are of real time, not of the layer's clock.
int64_t now_ms() { return static_cast<int64_t>(real_now_ns() / 1000000u); }

timespec at_ms(int64_t ms) { return ns_to_timespec(static_cast<uint64_t>(ms) * 1000000u); }

// Sleeps while *word == seen, until woken or the monotonic time until_ms.
void wait_change(uint32_t *word, uint32_t seen, int64_t until_ms) {
    timespec until = at_ms(until_ms);
    futex_wait(word, seen, &until);
}

// Counts forks: a child opens the lock file afresh, for a flock belongs to
// an open file and a child shares its parent's.
std::atomic<uint32_t> fork_count{0};
// The handler runs only in the child, so the child's count departs from the forks_ that attach
// stored and its next attach reopens the file.
[[maybe_unused]] const int fork_hook = ::pthread_atfork(nullptr, nullptr, [] { fork_count.fetch_add(1); });

// a comes after b in ticket order (wrapping).
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

StoreLock::~StoreLock() { detach(); }

void StoreLock::detach() {
    // In a forked child this undoes only the child's mapping and descriptor. Closing leaves the
    // parent's flock in place, where an explicit LOCK_UN on the shared open file would drop it.
    if (block_) ::munmap(block_, kBlockBytes);
    if (fd_ >= 0) ::close(fd_);
    block_ = nullptr;
    fd_ = -1;
    path_.clear();
}

bool StoreLock::attach(const std::string &lock_path) {
    uint32_t forks = fork_count.load(std::memory_order_relaxed);
    if (block_ && path_ == lock_path && forks_ == forks) return true;
    detach();
    forks_ = forks;
    bool writable = true;
    int fd = open_group_file(lock_path, O_RDWR);
    // Without write access the block is still mapped for reading: generation and logged_change
    // work, while lock refuses.
    if (fd < 0) {
        writable = false;
        fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    struct stat st;
    // Touching a mapped page past the end of the file raises SIGBUS, so a short file is first
    // grown, with zeros. A read-only opener cannot grow it and fails.
    if (::fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(kBlockBytes) &&
         (!writable || ::ftruncate(fd, static_cast<off_t>(kBlockBytes)) != 0))) {
        ::close(fd);
        return false;
    }
    void *p = ::mmap(nullptr, kBlockBytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    block_ = static_cast<StoreLockBlock *>(p);
    writable_ = writable;
    path_ = lock_path;
    return true;
}

uint32_t StoreLock::generation() const {
    return block_ ? atomic_word(block_->generation).load(std::memory_order_seq_cst) : 0;
}

// Moves serving from `from` to the next ticket. Several processes may try this for the same turn;
// the exchange lets one succeed, so no ticket is skipped twice.
void StoreLock::pass_turn(uint32_t from) {
    auto &serving = atomic_word(block_->serving);
    uint32_t expected = from;
    if (!serving.compare_exchange_strong(expected, from + 1, std::memory_order_seq_cst)) return;
    // Ring only when somebody waits behind the turn just given.
    if (atomic_word(block_->next_ticket).load(std::memory_order_seq_cst) == from + 1) return;
    uint32_t &bell = block_->bell[(from + 1) % StoreLockBlock::kBells];
    atomic_word(bell).fetch_add(1, std::memory_order_seq_cst);
    futex_wake_all(&bell);
}

// Returns false when not attached, read-only, already held, or kLockWaitMs runs out.
bool StoreLock::lock() {
    if (!block_ || !writable_ || held_) return false;
    auto &serving = atomic_word(block_->serving);
    auto &next = atomic_word(block_->next_ticket);
    const int64_t deadline = now_ms() + kLockWaitMs;
    uint32_t t = next.fetch_add(1, std::memory_order_seq_cst);
    uint32_t last = serving.load(std::memory_order_seq_cst);
    int64_t last_moved = now_ms();
    for (;;) {
        uint32_t &bell = block_->bell[t % StoreLockBlock::kBells];
        // The bell is read before serving. If the turn moves to this ticket in between, the bell
        // no longer equals rung and the futex wait returns at once instead of missing the wake.
        uint32_t rung = atomic_word(bell).load(std::memory_order_seq_cst);
        uint32_t s = serving.load(std::memory_order_seq_cst);
        int64_t now = now_ms();
        if (s == t) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                ticket_ = t;
                held_ = true;
                return true;
            }
            // Our turn, but a writer whose turn was passed on still works.
            if (now >= deadline) {
                pass_turn(t);
                return false;
            }
            // The late writer's unlock finds serving already moved and rings no bell, so the flock
            // is tried again every millisecond.
            wait_change(&bell, rung, now + 1);
            continue;
        }
        // The signed difference survives wrapping: with s = 1 and t = 0xFFFFFFFF, s - t is 2, so
        // the turn has gone past.
        if (after(s, t)) {
            // Our turn was passed on while this process was held up: queue again.
            t = next.fetch_add(1, std::memory_order_seq_cst);
            continue;
        }
        if (now >= deadline) return false;  // the turn, when it comes, is passed on
        if (s != last) {
            last = s;
            last_moved = now;
        } else if (now - last_moved >= kStallMs) {
            // The turn has not moved: when nobody holds the lock, its writer
            // is gone (or never came); pass the turn on.
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                pass_turn(s);
                // With serving at 5, the waiter with ticket 6 passes the turn to itself and keeps
                // the flock it just took. The one with ticket 7 must release it, so that ticket 6
                // can go first.
                if (serving.load(std::memory_order_seq_cst) == t) {
                    ticket_ = t;
                    held_ = true;
                    return true;
                }
                ::flock(fd_, LOCK_UN);
            }
            last_moved = now;
            continue;
        }
        int64_t until = last_moved + kStallMs;
        wait_change(&bell, rung, until < deadline ? until : deadline);
    }
}

void StoreLock::log_change(uint32_t generation, const LoggedChange &c) {
    if (!held_) return;
    StoreLogSlot &slot = block_->log[generation % StoreLockBlock::kLog];
    auto &gen = atomic_word(slot.generation);
    // Zero marks the slot as being rewritten, so a reader that arrives midway rejects it. The real
    // number is stored last, once all fields are in place.
    gen.store(0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool fits = c.logged && c.op.size() <= sizeof slot.op;
    slot.used = fits ? static_cast<uint32_t>(c.op.size()) : StoreLogSlot::kTooBig;
    slot.dev = c.dev;
    slot.ino = c.ino;
    slot.size = c.size;
    slot.mtime_s = c.mtime.tv_sec;
    slot.mtime_ns = c.mtime.tv_nsec;
    slot.ctime_s = c.ctime.tv_sec;
    slot.ctime_ns = c.ctime.tv_nsec;
    slot.verified_s = c.verified.tv_sec;
    slot.verified_ns = c.verified.tv_nsec;
    if (fits) std::memcpy(slot.op, c.op.data(), c.op.size());
    std::atomic_thread_fence(std::memory_order_seq_cst);
    gen.store(generation);
}

// Copies without the lock and checks the slot's number before and after. On false, c may be partly
// overwritten and must not be used.
bool StoreLock::logged_change(uint32_t generation, LoggedChange &c) const {
    if (!block_ || generation == 0) return false;
    StoreLogSlot &slot = block_->log[generation % StoreLockBlock::kLog];
    auto &gen = atomic_word(slot.generation);
    if (gen.load() != generation) return false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Taken once, so the length checked against op is also the length copied.
    uint32_t used = slot.used;
    c.logged = used <= sizeof slot.op;
    c.dev = slot.dev;
    c.ino = slot.ino;
    c.size = slot.size;
    c.mtime = timespec{static_cast<time_t>(slot.mtime_s), static_cast<long>(slot.mtime_ns)};
    c.ctime = timespec{static_cast<time_t>(slot.ctime_s), static_cast<long>(slot.ctime_ns)};
    c.verified = timespec{static_cast<time_t>(slot.verified_s), static_cast<long>(slot.verified_ns)};
    if (c.logged) c.op.assign(slot.op, slot.op + used);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A writer that came round the log meanwhile leaves another number.
    return gen.load() == generation;
}

// Counts a change while the lock stays held; a later unlock(true) would add another.
uint32_t StoreLock::count_change() {
    if (!held_) return generation();
    return atomic_word(block_->generation).fetch_add(1, std::memory_order_seq_cst) + 1;
}

uint32_t StoreLock::unlock(bool changed) {
    if (!held_) return generation();
    auto &gen = atomic_word(block_->generation);
    // The count rises before the flock is dropped, so the next holder already sees it.
    uint32_t left = changed ? gen.fetch_add(1, std::memory_order_seq_cst) + 1 : gen.load(std::memory_order_seq_cst);
    ::flock(fd_, LOCK_UN);
    held_ = false;
    // Comes after the flock is released, so the woken writer can take it at once. If a waiter
    // already passed this turn on, the call does nothing.
    pass_turn(ticket_);
    return left;
}

}  // namespace winhost
