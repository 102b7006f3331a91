// The C++ run time of a kernel driver: global allocation from the pool
// and the handler of a pure virtual call.  Linked into driver images only;
// a program that linked it would route its own allocations to the pool.
#include <cstddef>
#include <new>

#include "o_winnt/pil_os.h"
#include "os_internal.h"

namespace {

void *pool(std::size_t n) {
    return ExAllocatePoolWithTag(NonPagedPool, n ? n : 1, pil_os::kPoolTag);
}

// Plain new has no null answer to give: an empty pool raises
// STATUS_INSUFFICIENT_RESOURCES, which the request's own handler or the
// host's frame catches.  Code that checks for null uses new (std::nothrow).
void *pool_or_raise(std::size_t n) {
    void *p = pool(n);
    if (!p) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    return p;
}

void release(void *p) {
    if (p) ExFreePool(p);
}

}  // namespace

void *operator new(std::size_t n) { return pool_or_raise(n); }
void *operator new[](std::size_t n) { return pool_or_raise(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return pool(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return pool(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }

// Mend: after its line the handler raises the driver-internal-error
// status instead of returning into a call that has no function.
extern "C" [[noreturn]] void __cxa_pure_virtual() {
    ohno(0, 0, "Pure virtual function called!");
    ExRaiseStatus(static_cast<NTSTATUS>(0xC0000183));  // driver internal error
}
