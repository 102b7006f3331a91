// Pointer probes.  The host has no probe of its own, so an address range is
// judged by the process's memory map: every byte must lie in a mapping
// with the permission asked for.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kdvisa/oslayer.h"

namespace {

enum Access { READ, WRITE, EXEC };

bool rangeHas(const void *address, size_t n, Access access) {
    if (!address) return true;
    uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    if (n > UINTPTR_MAX - begin) return false;
    uintptr_t end = begin + n;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    char line[512];
    uintptr_t covered = begin;
    bool ok = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        if (hi <= covered) continue;
        if (lo > covered) break;  // a hole
        char want = access == READ ? 'r' : access == WRITE ? 'w' : 'x';
        int pos = access == READ ? 0 : access == WRITE ? 1 : 2;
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

}  // namespace

extern "C" ViBoolean osIsBadCodePtr(const void *address) {
    return !address || !rangeHas(address, 1, EXEC);
}

extern "C" ViBoolean osIsBadReadPtr(const void *address, size_t n) {
    if (n == 0) return VI_FALSE;
    return !address || !rangeHas(address, n, READ);
}

extern "C" ViBoolean osIsBadWritePtr(void *address, size_t n) {
    if (n == 0) return VI_FALSE;
    return !address || !rangeHas(address, n, WRITE);
}
