// The records an open instrument consists of: the instrument, its cards
// and the interface records shared by the instruments of one logical unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kdqart.h"
#include "mem_chain.h"

namespace qarto {

struct Instrument;

// One trigger line of an interface.
struct TriggerSlot {
    Instrument *owner;
    int (*routine)(void *driver_record, void *user1, void *user2);
    void *user1, *user2;
    int16_t armed;
};
constexpr int TRIGGER_LINES = 11;

// One per logical unit, never closed while the process runs.
struct Interface {
    Interface *next;  // in qarto_gdata
    int session;
    char name[16];  // the logical unit in decimal
    TriggerSlot triggers[TRIGGER_LINES];
};

struct Card {
    Card *next;
    char *a16;  // the device's register window (map space 3)
    int session;
    Instrument *instrument;
    int (*isr)(void *driver_record, int la, void *user1, void *user2, int value);
    void *isr_user1, *isr_user2;
    int16_t isr_armed;
    void *a24_windows;
    int16_t la;
    uint32_t visa;        // the card's own VISA session (VXIplug&play build), 0 = none
    char visa_name[40];   // its resource name, set when the card opens (same build)
};

typedef int (*CompiledClearFn)(void *driver_record, qarto_exec_context *context);
typedef int (*SrqFn)(int id);

// The first three words are the allocation chain's view (mem_chain.h).
struct Instrument {
    InstrumentHead head;  // execution context, driver record, allocation chain
    Interface *interface;
    qarto_dcl_fn dcl_callback;
    int32_t dcl_argument;
    CompiledClearFn compiled_clear;
    Card *cards;
    void *parse_mark;
    const qarto_tree_level *root;
    const qarto_tree_level *common;
    SrqFn srq_callback;
    int16_t la;
    int16_t interrupt_fired;
    int16_t in_use;
    int16_t srq_pending;
    int16_t dcl_flag;
    qarto_startup_fn startup;  // request 26
    int id;                    // the first card's session
};
static_assert(offsetof(Instrument, head) == 0, "the chain reads the head");

inline Instrument *instrument_of(void *driver_record) {
    return driver_record ? *static_cast<Instrument **>(driver_record) : nullptr;
}

}  // namespace qarto
