// Drivers filed by key in buckets chosen by a run of key bits.
#include <new>

#include "x_backbo/backbone.h"

namespace {

// The longest run of ones a mask may have: 65536 buckets.
constexpr int kMaxRun = 16;

}  // namespace

ihash::~ihash() { delete[] buckets; }

int16_t ihash::setup(uint32_t m) {
    if (buckets || m == 0) return 0;
    int low = __builtin_ctz(m);
    uint32_t run = m >> low;
    // Mend: the ones must be one run of at most 16; a mask with a gap would
    // pick bucket numbers beyond the array, a longer run an array too big.
    if ((run & (run + 1)) != 0) return 0;
    int length = __builtin_popcount(run);
    if (length > kMaxRun) return 0;
    buckets = new (std::nothrow) driver *[size_t(1) << length]();
    if (!buckets) return 0;
    nbuckets = int32_t(1) << length;
    mask = m;
    shift = low;
    return 1;
}

int16_t ihash::insert(int32_t k, driver *d) {
    if (!buckets || !d) return 0;
    // Mend: a driver filed already is refused; filed twice it would close
    // its chain into a ring.
    for (driver *e = buckets[(uint32_t(d->key) & mask) >> shift]; e; e = e->hash_next)
        if (e == d) return 0;
    driver *&head = buckets[(uint32_t(k) & mask) >> shift];
    d->key = k;
    d->hash_next = head;
    head = d;
    return 1;
}

int16_t ihash::remove(int32_t k, driver *d) {
    if (!buckets || !d || d->key != k) return 0;
    for (driver **link = &buckets[(uint32_t(k) & mask) >> shift]; *link; link = &(*link)->hash_next) {
        if (*link == d) {
            *link = d->hash_next;
            d->hash_next = nullptr;
            return 1;
        }
    }
    return 0;
}

driver *ihash::operator[](int32_t k) const {
    if (!buckets) return nullptr;
    for (driver *e = buckets[(uint32_t(k) & mask) >> shift]; e; e = e->hash_next)
        if (e->key == k) return e;
    return nullptr;
}

driver *ihash::scan_first(ihash_scan &scan) const {
    scan.bucket = 0;
    scan.current = buckets ? buckets[0] : nullptr;
    if (!buckets || scan.current) return scan.current;
    return scan_next_2(scan);
}

driver *ihash::scan_next(ihash_scan &scan) const {
    if (scan.current && scan.current->hash_next) return scan.current = scan.current->hash_next;
    return scan_next_2(scan);
}

driver *ihash::scan_next_2(ihash_scan &scan) const {
    scan.current = nullptr;
    while (buckets && ++scan.bucket < nbuckets)
        if ((scan.current = buckets[scan.bucket])) break;
    if (scan.bucket > nbuckets) scan.bucket = nbuckets;
    return scan.current;
}
