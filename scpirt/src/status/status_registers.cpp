// Posting status codes and the register calls: condition, transition
// filters, event and enable, with the summary bits carried to the parent.
#include "init.h"
#include "records.h"
#include "status.h"
#include "status_internal.h"
#include "tovl.h"

namespace qarto {
namespace {

// Holds TOVL's handler delivery for one status call.
struct Hold {
    // The destructor releases on every return path. Copying is deleted because a copy would
    // release a second time.
    Hold() { iholdintr(); }
    ~Hold() { ireleaseintr(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};

// Index 0 counts as present in any set. It stands for the status-byte object, so callers branch on
// it before they touch registers[], whose element 0 carries no state.
bool has(const qarto_status_set *set, int index) { return set && index >= 0 && index < set->count; }

void set_condition(qarto_status_set *set, int index, unsigned bits);
void clear_condition(qarto_status_set *set, int index, unsigned bits);

// Passes the register's summary up as a condition of its parent: on while any enabled event bit is
// set, off otherwise. The parent may propagate in turn. This ends because status_register_init
// accepts only a parent of lower index, and index 0 goes to the status byte.
void propagate(qarto_status_set *set, int index) {
    StatusRegister &r = set->registers[index];
    if (r.parent < 0 || !has(set, r.parent) || !r.summary) return;
    if (r.event & r.enable)
        set_condition(set, r.parent, r.summary);
    else
        clear_condition(set, r.parent, r.summary);
}

// Event bits are latched: they stay set after the condition falls, until status_event_read takes
// them. The status byte has no event register, so for index 0 the bits go straight into it.
void add_event(qarto_status_set *set, int index, unsigned bits) {
    if (index == 0) {
        set_condition(set, 0, bits);
        return;
    }
    set->registers[index].event |= static_cast<uint16_t>(bits);
    propagate(set, index);
}

// Only a bit going from 0 to 1 and passed by the positive filter becomes an event, so the edge is
// worked out before the condition is updated. With positive 0x10 and condition 0, setting 0x30
// latches event 0x10 and leaves condition 0x30; setting 0x30 again adds no event.
void set_condition(qarto_status_set *set, int index, unsigned bits) {
    if (index == 0) {
        if (set->status_byte) set->status_byte->ops->set_stb(set->status_byte, static_cast<int>(bits));
        return;
    }
    StatusRegister &r = set->registers[index];
    unsigned rising = r.positive & ~r.condition & bits;
    if (rising) add_event(set, index, rising);
    r.condition |= static_cast<uint16_t>(bits);
}

// The mirror of set_condition: a bit going from 1 to 0 and passed by the negative filter also sets
// a bit in event. Clearing a condition never removes an event that is already latched.
void clear_condition(qarto_status_set *set, int index, unsigned bits) {
    if (index == 0) {
        if (set->status_byte) set->status_byte->ops->clear_stb(set->status_byte, static_cast<int>(bits));
        return;
    }
    StatusRegister &r = set->registers[index];
    unsigned falling = r.negative & r.condition & bits;
    if (falling) add_event(set, index, falling);
    r.condition &= static_cast<uint16_t>(~bits);
}

// Negative codes use the run-time table shared by all sets; the others index the set's own table.
// That table carries no length here, so the caller must pass a code it has a row for.
const qarto_status_row *row_of(const qarto_status_set *set, int code) {
    if (code < 0) return runtime_row(code);
    return set->table ? &set->table[code] : nullptr;
}

// Bit 5 gives 0x20. A bit number outside 0-15 gives 0, which changes no register bit.
unsigned bit_value(const qarto_status_row *row) { return row->bit >= 0 && row->bit < 16 ? 1u << row->bit : 0; }

uint16_t status_byte_read(const qarto_status_set *set, bool sre) {
    qarto_stream *b = set->status_byte;
    if (!b) return 0;
    return static_cast<uint16_t>(sre ? b->ops->read_sre(b) : b->ops->read_stb(b));
}

// Runs `body` on a register of the set under the hold; 4 when there is none.
template <class F>
int on_register(qarto_status_set *set, int index, F body) {
    if (!has(set, index)) return 4;
    Hold hold;
    body(set->registers[index]);
    return 0;
}

// Index 0 is refused because the status byte has no such field. The enable and condition reads
// deal with index 0 before they come here; the filter reads do not, and return 4 for it.
int read_field(qarto_status_set *set, int index, uint16_t *value, uint16_t StatusRegister::*field) {
    if (!value || index == 0) return 4;
    return on_register(set, index, [&](StatusRegister &r) { *value = r.*field; });
}

// A new filter value applies to later transitions only; condition and event stay as they are, so
// nothing is propagated.
int write_filter(qarto_status_set *set, int index, int value, uint16_t StatusRegister::*field) {
    if (index == 0) return 4;
    return on_register(set, index, [&](StatusRegister &r) { r.*field = static_cast<uint16_t>(value); });
}

}  // namespace

// The tests run from the most negative class upward, so the first match decides. -113 gives code
// -1 and sets bit 5 of register 1, -222 sets bit 4, -350 or any positive number sets bit 3, and
// -410 sets bit 2. A set that has only the status byte is left alone.
void set_error_class(qarto_status_set *set, int number) {
    int code = number <= -400 ? -4 : number <= -300 || number > 0 ? -3 : number <= -200 ? -2 : number <= -100 ? -1 : 0;
    if (code && has(set, 1)) add_event(set, 1, bit_value(runtime_row(code)));
}

}  // namespace qarto

using qarto::has;

extern "C" {

// The caller must already hold handler delivery; status_write_ptr is the variant that takes the
// hold itself. The result is 1 on every path, so it does not tell whether the code had an effect.
int status_write_noprotect(qarto_status_set *set, int code, const void *extra) {
    if (!set || code == 0) return 1;
    const qarto_status_row *row = qarto::row_of(set, code);
    if (!row) return 1;
    // In a queue row the target is an error number, not a register index, so this case must come
    // before the register check. Code -6, for example, queues -102, and error_write also sets bit
    // 5 of register 1 for it.
    if (row->kind == QARTO_STATUS_QUEUE) {
        error_write(set->queue, row->target, extra);
        return 1;
    }
    // A row that names a register the set does not have is ignored.
    if (!has(set, row->target)) return 1;
    unsigned bits = qarto::bit_value(row);
    if (row->kind == QARTO_STATUS_EVENT)
        qarto::add_event(set, row->target, bits);
    else if (row->kind == QARTO_STATUS_SET_COND)
        qarto::set_condition(set, row->target, bits);
    else if (row->kind == QARTO_STATUS_CLEAR_COND)
        qarto::clear_condition(set, row->target, bits);
    return 1;
}

int status_write_ptr(qarto_status_set *set, int code, const void *extra) {
    qarto::Hold hold;
    return status_write_noprotect(set, code, extra);
}

int status_write(qarto_status_set *set, int code) { return status_write_ptr(set, code, nullptr); }

// Reading an event register clears it, while reading index 0 leaves the status byte unchanged.
int status_event_read(qarto_status_set *set, int index, uint16_t *value) {
    if (!value || !has(set, index)) return 4;
    qarto::Hold hold;
    if (index == 0) {
        *value = qarto::status_byte_read(set, false);
        return 0;
    }
    *value = set->registers[index].event;
    // The clear comes before propagate, so that the parent sees the summary go off.
    set->registers[index].event = 0;
    qarto::propagate(set, index);
    return 0;
}

// The summary is worked out again at once: enabling a bit whose event is already latched raises
// the parent's condition, and disabling the last such bit lowers it.
int status_enbl(qarto_status_set *set, int index, int value) {
    if (!has(set, index)) return 4;
    qarto::Hold hold;
    if (index == 0) {
        // Bit 6 is RQS itself and cannot be enabled as a reason for a service request.
        if (set->status_byte) set->status_byte->ops->write_sre(set->status_byte, value & 0xBF);
        return 0;
    }
    set->registers[index].enable = static_cast<uint16_t>(value);
    qarto::propagate(set, index);
    return 0;
}

int status_enbl_read(qarto_status_set *set, int index, uint16_t *value) {
    if (!value || !has(set, index)) return 4;
    // The hold is taken in this branch only, because read_field takes its own for the other
    // registers.
    if (index == 0) {
        qarto::Hold hold;
        *value = qarto::status_byte_read(set, true);
        return 0;
    }
    return qarto::read_field(set, index, value, &qarto::StatusRegister::enable);
}

int status_cond_read(qarto_status_set *set, int index, uint16_t *value) {
    if (!value || !has(set, index)) return 4;
    if (index == 0) {
        qarto::Hold hold;
        *value = qarto::status_byte_read(set, false);
        return 0;
    }
    return qarto::read_field(set, index, value, &qarto::StatusRegister::condition);
}

int status_rise(qarto_status_set *set, int index, int value) {
    return qarto::write_filter(set, index, value, &qarto::StatusRegister::positive);
}
int status_rise_read(qarto_status_set *set, int index, uint16_t *value) {
    return qarto::read_field(set, index, value, &qarto::StatusRegister::positive);
}
int status_fall(qarto_status_set *set, int index, int value) {
    return qarto::write_filter(set, index, value, &qarto::StatusRegister::negative);
}
int status_fall_read(qarto_status_set *set, int index, uint16_t *value) {
    return qarto::read_field(set, index, value, &qarto::StatusRegister::negative);
}

// Tells whether the state named by the code holds now. For bit 4 and condition 0x10, a code that
// sets the condition reads 1 and a code that clears it reads 0. Codes of other kinds, or without a
// register in the set, read 0 and still return 0.
int status_read(qarto_status_set *set, int code, uint16_t *value) {
    if (!set || !value) return 4;
    *value = 0;
    if (code <= 0 || !set->table) return 0;
    const qarto_status_row *row = &set->table[code];
    if (row->kind != QARTO_STATUS_SET_COND && row->kind != QARTO_STATUS_CLEAR_COND) return 0;
    uint16_t condition = 0;
    if (status_cond_read(set, row->target, &condition) != 0) return 0;
    bool on = condition & qarto::bit_value(row);
    *value = (row->kind == QARTO_STATUS_SET_COND) == on ? 1 : 0;
    return 0;
}

int status_cls(qarto_status_set *set) {
    if (!set) return 4;
    uint16_t v;
    // The order matters: a child's summary going off can latch an event in its parent through the
    // negative filter. A parent has the lower index, so going downward clears that event as well;
    // going upward could leave it set. Index 0 is left out because reading the status byte clears
    // nothing.
    for (int i = set->count - 1; i >= 1; --i) status_event_read(set, i, &v);
    return 0;
}

// An empty queue also returns 0, with *number set to 0.
int status_queue_read_ptr(qarto_status_set *set, int *number, const void **extra) {
    if (!set || !number) return 4;
    qarto::Hold hold;
    return error_read_ptr(set->queue, number, extra);
}

int status_queue_read(qarto_status_set *set, int *number) { return status_queue_read_ptr(set, number, nullptr); }

// The hold outlasts this call and ends only with status_preemptable, so the two must be called in
// pairs.
int status_non_preemptable(void *, void *) {
    iholdintr();
    return 0;
}

int status_preemptable(void *, void *) {
    ireleaseintr();
    return 0;
}

// error_write calls this for each error it stores, and error_read_ptr calls it with 0 when the
// queue runs empty; the 0 is dropped here. For an error posted through status_write_ptr, the
// routine runs while handler delivery is still held. Without a known instrument it gets id 0.
int kdsl_error(qarto_status_set *, int number, qarto_hook_record *hooks) {
    qarto_error_fn routine = qarto::process().on_error;
    if (number == 0 || !routine) return 0;
    qarto::Instrument *in = qarto::instrument_of(hooks ? hooks->driver_record : nullptr);
    routine(in ? in->id : 0, number);
    return 0;
}

}  // extern "C"
