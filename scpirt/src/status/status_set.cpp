// Making and taking apart a status set.
#include "status.h"

namespace qarto {
namespace {

void *owned_block(int bytes, qarto_hook_record *hooks) {
    return os_mem_calloc2(bytes, hooks ? hooks->driver_record : nullptr);
}

}  // namespace
}  // namespace qarto

extern "C" {

int status_open(qarto_status_set **set, int count, int queue_size, const qarto_status_row *table,
                qarto_hook_record *hooks) {
    if (!set) return -56;
    *set = nullptr;
    // The upper limit of 4 is the size of registers[]; the count includes index 0, the status
    // byte.
    if (count < 1 || count > 4 || queue_size < 1 || queue_size > 1000) return -56;
    auto *s = static_cast<qarto_status_set *>(qarto::owned_block(sizeof(qarto_status_set), hooks));
    if (!s) return -56;
    s->count = static_cast<int16_t>(count);
    s->table = table;
    s->hooks = hooks;
    // -1 means no parent. A parent of 0 would name the status byte.
    for (qarto::StatusRegister &r : s->registers) r.parent = -1;
    // hooks must be set by now, because error_open takes the owner of its memory blocks from it.
    if (error_open(&s->queue, queue_size, s) != 0) {
        os_mem_free(s);
        return -56;
    }
    *set = s;
    return 0;
}

int status_register_init(qarto_status_set *set, int index, int positive, int negative, int parent, int summary,
                         qarto_stream *status_byte) {
    if (!set || index < 0 || index >= set->count) return 4;
    if (index == 0) {
        set->status_byte = status_byte;
        return 0;
    }
    // A parent must have a lower index than its child. This rules out cycles, so propagate ends,
    // and status_cls relies on it for its order.
    if (parent < 0 || parent >= index) return 4;
    qarto::StatusRegister &r = set->registers[index];
    // Starting again from zero also drops the register's enable, condition and event.
    r = {};
    r.positive = static_cast<uint16_t>(positive);
    r.negative = static_cast<uint16_t>(negative);
    r.parent = static_cast<int16_t>(parent);
    r.summary = static_cast<uint16_t>(summary);
    return 0;
}

// The queue goes first because it is reached through the set. The status-byte object is not freed
// here; status_byte_make allocated it separately for the driver record.
int status_close(qarto_status_set *set) {
    if (!set) return 0;
    error_close(set->queue);
    os_mem_free(set);
    return 0;
}

}  // extern "C"
