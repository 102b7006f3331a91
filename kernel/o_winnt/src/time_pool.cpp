// Time stamps and pool memory.
#include "os_internal.h"

void pil_gettime(LARGE_INTEGER &t) { KeQuerySystemTime(&t); }

int32_t pil_getelapsed(const LARGE_INTEGER &start, const LARGE_INTEGER &end) {
    // System time counts 100 ns units, so ten make a microsecond; the 32-bit result spans about 35
    // minutes.
    return static_cast<int32_t>((end.QuadPart - start.QuadPart) / 10);
}

void *pil_getmem(short size) {
    if (size < 1) return nullptr;
    return ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(size), pil_os::kPoolTag);
}

void pil_freemem(void *p, short) {
    if (p) ExFreePool(p);
}
