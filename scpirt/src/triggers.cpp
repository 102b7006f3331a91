// Trigger lines: each interface has 11 slots (index 0-10) that an
// instrument reserves, arms and fires; pos_trigger_handler (interfaces.cpp)
// runs the armed routines on TOVL's handler thread.
#include "card_services.h"
#include "init.h"
#include "records.h"
#include "tovl.h"

namespace qarto {
namespace {

constexpr uint32_t EXTERNAL = 0x1000000;  // the external trigger's interrupt mask
constexpr int EXTERNAL_INDEX = 10;

bool valid(int index) { return index >= 0 && index < TRIGGER_LINES; }

// With delivery held: routing and interrupt mask of the interface for its
// armed lines; latch says whether the latch command is sent.
int program_lines(Interface *intf, bool latch_command) {
    TriggerLines &t = process().lines;
    uint32_t mask = 0;
    for (int i = 0; i < TRIGGER_LINES; ++i)
        if (intf->triggers[i].armed) mask |= t.mask[i];
    if (t.latch) {
        uint32_t lines = mask & ~EXTERNAL;
        if (ivxitrigroute(intf->session, lines, TRIGGER_EXTERNAL_LATCH) != 0) return CARD_TOVL;
        t.routed = lines;
        mask = (mask & EXTERNAL) | TRIGGER_EXTERNAL_LATCH;
    } else if (latch_command) {
        uint32_t data[2] = {mask, 10000};
        if (icmd(intf->session, VORBA_CMD_CLEAR_TRIG_LATCH, 8, 4, data) != 0) return CARD_TOVL;
    }
    if (isetintr(intf->session, I_INTR_TRIG, static_cast<int32_t>(mask)) != 0) return CARD_TOVL;
    return CARD_OK;
}

// With delivery held: arms or disarms the instrument's lines and programs
// the interface for those armed.
int set_armed(Instrument *in, int16_t armed, bool latch_command) {
    for (TriggerSlot &slot : in->interface->triggers)
        if (slot.owner == in) slot.armed = armed;
    return program_lines(in->interface, latch_command);
}

using LineCall = int (*)(INST, uint32_t);

int line_call(int index, void *instrument, LineCall call) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in || !in->interface || !valid(index)) return CARD_BAD;
    uint32_t code = process().lines.code[index];
    if (code == 0) return CARD_BAD;
    return call(in->interface->session, code) == 0 ? CARD_OK : CARD_TOVL;
}

}  // namespace
}  // namespace qarto

using namespace qarto;

extern "C" {

int pos_setup_trigger(int index, qarto_trigger_fn routine, void *user1, void *user2, void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    TriggerLines &t = process().lines;
    if (!valid(index) || t.mask[index] == 0) return CARD_TOVL;
    if (!in || !in->interface) return CARD_BAD;
    Interface *intf = in->interface;
    int result = CARD_OK;
    iholdintr();
    if (t.latch && index < EXTERNAL_INDEX) {
        // A latching interface routes all of lines 0-9 together: one owner.
        for (int i = 0; i < EXTERNAL_INDEX; ++i)
            if (i != index && intf->triggers[i].owner) result = CARD_BAD;
    }
    TriggerSlot &slot = intf->triggers[index];
    if (slot.owner && slot.owner != in) result = CARD_BAD;
    if (result == CARD_OK) {
        slot.owner = in;
        slot.routine = routine;
        slot.user1 = user1;
        slot.user2 = user2;
    }
    ireleaseintr();
    return result;
}

int pos_unsetup_trigger(void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in || !in->interface) return CARD_BAD;
    iholdintr();
    for (TriggerSlot &slot : in->interface->triggers) {
        if (slot.owner != in) continue;
        slot.owner = nullptr;
        slot.routine = nullptr;
        slot.armed = 0;
    }
    ireleaseintr();
    return CARD_OK;
}

int pos_arm_trigger(void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in || !in->interface) return CARD_BAD;
    iholdintr();
    int result = CARD_OK;
    for (TriggerSlot &slot : in->interface->triggers)
        if (slot.owner == in && !slot.routine) result = CARD_BAD;
    if (result == CARD_OK) result = set_armed(in, 1, true);
    ireleaseintr();
    return result;
}

int pos_disarm_trigger(void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in || !in->interface) return CARD_BAD;
    iholdintr();
    int result = set_armed(in, 0, false);
    ireleaseintr();
    return result;
}

int pos_trigger_on(int index, void *instrument) { return line_call(index, instrument, ivxitrigon); }
int pos_trigger_off(int index, void *instrument) { return line_call(index, instrument, ivxitrigoff); }
int pos_send_trigger(int index, void *instrument) { return line_call(index, instrument, ixtrig); }

int SHAR_trg_null(void) { return 0; }

}  // extern "C"
