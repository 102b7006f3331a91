// The interface records: one per logical unit, shared by every instrument
// on it, with the trigger routine installed on its session.
#include <cstdio>
#include <cstring>

#include "init.h"
#include "records.h"
#include "session_table.h"
#include "tovl.h"

namespace qarto {
namespace {

constexpr int32_t CMD_MAP_WINDOWS = VORBA_CMD_CONTROLLER_KIND;

// An interface with only one map window switches the run time to
// single-map mode.
void query_single_map(int session) {
    unsigned char answer[4] = {};
    if (icmd(session, CMD_MAP_WINDOWS, 4, 1, answer) != 0) return;
    uint16_t windows;
    std::memcpy(&windows, answer, 2);
    if (windows >= 2) process().single_map = 1;
}

// Which lines the interface can interrupt on and release; once per
// process.
void probe_trigger_lines(int session) {
    TriggerLines &t = process().lines;
    if (t.probed) return;
    t.probed = true;
    for (int i = 0; i < TRIGGER_LINES; ++i) {
        if (isetintr(session, I_INTR_TRIG, static_cast<int32_t>(t.mask[i])) != 0) t.mask[i] = 0;
        isetintr(session, I_INTR_TRIG, 0);
        if (ivxitrigoff(session, t.code[i]) != 0) t.code[i] = 0;
    }
    if (t.mask[0] == 0 && t.code[0] != 0) {
        // No interrupts on the lines themselves: latch them.
        t.latch = true;
        for (int i = 0; i < 8; ++i) t.mask[i] = t.code[i];
        t.routed = 0;
    }
}

}  // namespace

// The interface record of the card session's logical unit, made (and its
// session opened) on first use; null with the open error set.
Interface *interface_of(int card_session) {
    Process &p = process();
    int lu = 0;
    if (igetlu(card_session, &lu) != 0) {
        p.open_error = QARTO_OPEN_LU;
        return nullptr;
    }
    if (lu <= 0) {
        icauseerr(0, I_ERR_OS, 1);
        p.open_error = QARTO_OPEN_BAD_LU;
        return nullptr;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%d", lu);
    for (Interface *i = interfaces(); i; i = i->next)
        if (std::strcmp(i->name, name) == 0) return i;

    auto *record = static_cast<Interface *>(os_mem_calloc(sizeof(Interface)));
    if (!record) {
        icauseerr(0, I_ERR_NORSRC, 1);
        p.open_error = QARTO_OPEN_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(record->name, name, sizeof name);
    record->session = open_table_session(name);
    if (record->session == 0) {
        os_mem_free(record);
        p.open_error = QARTO_OPEN_INTERFACE;
        return nullptr;
    }
    query_single_map(record->session);
    probe_trigger_lines(record->session);
    if (ionintr(record->session, pos_trigger_handler) != 0) {
        int error = igeterrno();
        iclose(record->session);
        icauseerr(0, error, 0);
        os_mem_free(record);
        p.open_error = QARTO_OPEN_TRIGGER;
        return nullptr;
    }
    record->next = interfaces();
    set_interfaces(record);
    pos_isetqartodata(record->session, record);
    return record;
}

}  // namespace qarto

// Runs on TOVL's handler thread for the interface session: every armed
// line among `lines` gets its routine.
extern "C" void pos_trigger_handler(int session, int32_t reason, int32_t value) {
    using namespace qarto;
    auto *intf = static_cast<Interface *>(session_entry(session));
    if (!intf || reason != I_INTR_TRIG) return;
    Process &p = process();
    TriggerLines &t = p.lines;
    uint32_t lines = static_cast<uint32_t>(value);
    int16_t level = p.int_level;
    p.int_level = 1;
    if (t.latch && (lines & TRIGGER_EXTERNAL_LATCH)) lines = t.routed;
    for (TriggerSlot &slot : intf->triggers) {
        int index = static_cast<int>(&slot - intf->triggers);
        uint32_t mask = t.mask[index];
        if (!slot.armed || !slot.routine || !slot.owner || mask == 0 || (mask & lines) != mask) continue;
        if (slot.routine(slot.owner->head.driver_record, slot.user1, slot.user2) == 1) slot.owner->interrupt_fired = 1;
    }
    p.int_level = level;
    if (!t.latch) {
        uint32_t latch[2] = {lines, 0};
        icmd(session, VORBA_CMD_CLEAR_TRIG_LATCH, 8, 4, latch);
        // One word, as the interface's contract sizes it: an interface that
        // checks the length would refuse a longer block, and the lines
        // would never interrupt again.
        icmd(session, VORBA_CMD_ENABLE_TRIG_INTR, 4, 4, &lines);
    }
}
