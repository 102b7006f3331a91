// The error queue: a ring of size + 1 entries that keeps at most size - 1
// errors and then "Queue overflow" (-350).
#include "status.h"
#include "status_internal.h"

extern "C" {

int error_open(qarto_error_queue **queue, int size, qarto_status_set *set) {
    if (!queue) return -56;
    *queue = nullptr;
    if (!set || size < 1) return -56;
    void *owner = set->hooks ? set->hooks->driver_record : nullptr;
    auto *q = static_cast<qarto_error_queue *>(os_mem_calloc2(sizeof(qarto_error_queue), owner));
    if (!q) return -56;
    q->ring = static_cast<qarto::ErrorEntry *>(
        os_mem_calloc2(static_cast<int>(sizeof(qarto::ErrorEntry)) * (size + 1), owner));
    if (!q->ring) {
        os_mem_free(q);
        return -56;
    }
    q->size = static_cast<int16_t>(size);
    q->write = q->read = static_cast<int16_t>(size);
    q->set = set;
    *queue = q;
    return 0;
}

int error_write(qarto_error_queue *q, int number, const void *extra) {
    if (!q) return 1;
    int slots = q->size + 1;
    int free = q->read - q->write;
    if (free <= 0) free += slots;
    // Every posted error sets the event bit of its own class, also when the
    // queue is full or "Queue overflow" is stored in its place.
    qarto::set_error_class(q->set, number);
    if (free == 1) return 1;
    int stored = number;
    if (free == 2) {
        stored = -350;
        extra = nullptr;
        qarto::set_error_class(q->set, stored);
    }
    q->write = static_cast<int16_t>((q->write + 1) % slots);
    q->ring[q->write] = {static_cast<int16_t>(stored), extra};
    kdsl_error(q->set, stored, q->set ? q->set->hooks : nullptr);
    return stored == number ? 0 : 1;
}

int error_read_ptr(qarto_error_queue *q, int *number, const void **extra) {
    int n = 0;
    const void *x = nullptr;
    if (q && q->read != q->write) {
        q->read = static_cast<int16_t>((q->read + 1) % (q->size + 1));
        n = q->ring[q->read].number;
        x = q->ring[q->read].extra;
        if (q->read == q->write) kdsl_error(q->set, 0, q->set ? q->set->hooks : nullptr);
    }
    if (number) *number = n;
    if (extra) *extra = x;
    return 0;
}

int error_read(qarto_error_queue *q, int *number) { return error_read_ptr(q, number, nullptr); }

int error_close(qarto_error_queue *q) {
    if (!q) return 0;
    os_mem_free(q->ring);
    os_mem_free(q);
    return 0;
}

}  // extern "C"
