// Memory probes.  Linux has no probe call of its own, so each page of a
// range is asked of the kernel with a futex operation on one 32-bit word of
// it, which fails with EFAULT where the processor could not make the access
// and otherwise leaves the memory as it was:
//   read:  FUTEX_CMP_REQUEUE with no task to wake or move: reads the word
//          and compares it, nothing more;
//   write: FUTEX_WAKE_OP adding 0 to the word: an atomic read-modify-write
//          that needs write access and changes nothing.
// One system call per page and nothing cached about the memory map, so a
// probe can never accept memory that was unmapped or protected since an
// earlier one.  Longer ranges, and the executable check, read the
// process's memory map.
//
// One range needs no question: the part of the calling thread's own stack
// between the probe's frame and the top of the stack holds the frames of
// the probe's callers, so it is mapped and writable for as long as the
// call runs.  Out-parameters are mostly locals of the caller, and their
// checks cost no system call.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "winhost/memprobe.h"

namespace {

enum class Access { Read, Write, Exec };
enum class Verdict { Good, Bad, Unknown };

constexpr uintptr_t kPage = 4096;  // the smallest page of x86_64 Linux
// Ranges over more pages are judged from the memory map in one go.
constexpr uintptr_t kMaxProbedPages = 16;

// The futex words of the operations' other side: no thread ever waits on
// them, so neither operation wakes or moves anybody there.
uint32_t idle_word;

// The wake-up side of the write probe wakes a private waiter on the probed
// word only when this comparison holds for its value; such a wake is a
// spurious one, which every futex user must expect, and it needs a thread
// of this process sleeping on the caller's buffer with this value.
constexpr int kUnlikelyValue = 0x5a5;

Verdict probe_word(uintptr_t word, Access access) {
    long r;
    if (access == Access::Read)
        r = ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_CMP_REQUEUE_PRIVATE, 0,
                      static_cast<uintptr_t>(0), &idle_word, 0);
    else
        r = ::syscall(SYS_futex, &idle_word, FUTEX_WAKE_OP_PRIVATE, 0, static_cast<uintptr_t>(0),
                      reinterpret_cast<uint32_t *>(word),
                      FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, kUnlikelyValue));
    if (r >= 0) return Verdict::Good;
    if (errno == EAGAIN) return Verdict::Good;  // read: the word differed from the compared value
    if (errno == EFAULT) return Verdict::Bad;
    return Verdict::Unknown;  // the kernel refuses the operation itself
}

// The calling thread's stack as the thread library gives it; bounds 0 when
// unknown.  A thread's stack stays where it is for the thread's life (the
// main thread's grows downwards only), also in a child after fork.
struct StackBounds {
    bool asked;
    uintptr_t low, top;
};
thread_local StackBounds stack_bounds;

const StackBounds &own_stack() {
    StackBounds &s = stack_bounds;
    if (s.asked) return s;
    s.asked = true;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return s;
    void *addr = nullptr;
    size_t size = 0;
    if (::pthread_attr_getstack(&attr, &addr, &size) == 0) {
        s.low = reinterpret_cast<uintptr_t>(addr);
        s.top = s.low + size;
    }
    ::pthread_attr_destroy(&attr);
    return s;
}

// Whether [begin, end) lies between this function's frame and the top of
// the stack the thread runs on.  A thread that runs on another stack (a
// signal stack, a coroutine's) finds its frame outside the bounds.
__attribute__((noinline)) bool in_callers_frames(uintptr_t begin, uintptr_t end) {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const StackBounds &s = own_stack();
    return here >= s.low && here < s.top && begin >= here && end <= s.top;
}

// The range [begin, end) page by page: the word holding begin, then the
// first word of each further page.
Verdict probe_pages(uintptr_t begin, uintptr_t end, Access access) {
    Verdict v = probe_word(begin & ~uintptr_t{3}, access);
    for (uintptr_t page = (begin & ~(kPage - 1)) + kPage; v == Verdict::Good && page < end; page += kPage)
        v = probe_word(page, access);
    return v;
}

// The range [begin, end) by the memory map: every byte in a mapping with
// the permission asked for.
bool map_allows(uintptr_t begin, uintptr_t end, Access access) {
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    const int pos = access == Access::Read ? 0 : access == Access::Write ? 1 : 2;
    const char want = "rwx"[pos];
    char line[512];
    uintptr_t covered = begin;
    bool ok = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        if (hi <= covered) continue;
        if (lo > covered) break;  // a hole
        if (perms[pos] != want) break;
        covered = hi;
        if (covered >= end) {
            ok = true;
            break;
        }
    }
    std::fclose(maps);
    return ok;
}

BOOL bad(const void *address, SIZE_T n, Access access) {
    if (n == 0) return FALSE;
    if (!address) return TRUE;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    if (n > UINTPTR_MAX - begin) return TRUE;
    const uintptr_t end = begin + n;
    const uintptr_t pages = ((end - 1) >> 12) - (begin >> 12) + 1;
    if (access != Access::Exec && in_callers_frames(begin, end)) return FALSE;
    if (access != Access::Exec && pages <= kMaxProbedPages) {
        const Verdict v = probe_pages(begin, end, access);
        if (v != Verdict::Unknown) return v == Verdict::Bad;
    }
    return !map_allows(begin, end, access);
}

}  // namespace

BOOL IsBadReadPtr(LPCVOID address, SIZE_T n) { return bad(address, n, Access::Read); }

BOOL IsBadWritePtr(LPVOID address, SIZE_T n) { return bad(address, n, Access::Write); }

BOOL IsBadCodePtr(LPCVOID address) { return address ? bad(address, 1, Access::Exec) : TRUE; }
