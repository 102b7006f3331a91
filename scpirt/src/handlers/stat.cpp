// The STATus subsystem: the register index is the block's first numeric
// value (the register node's implied value), the parameter slot follows.
#include "handler_args.h"

using qarto::status_of;

namespace {

// Reads and sets the status registers picked by the int16 at the start of the parameter block;
// without a block the index is 0. The three queries share answer and differ only in the read
// function they pass. stat_enab takes its value from the slot after the index, and com_stat_pres
// presets registers 2 and 3.
int register_index(const void *parameters) {
    int16_t index = 0;
    if (parameters) std::memcpy(&index, parameters, sizeof index);
    return index;
}

int answer(void *record, void *parameters, void *response, qarto_exec_context *context,
           int (*read)(qarto_status_set *, int, uint16_t *)) {
    uint16_t v = 0;
    // The index comes from the program, so a failed read is reported as -11 and the response stays
    // untouched.
    if (read(status_of(record, context), register_index(parameters), &v) != 0) return -11;
    qarto::put_int16(response, v);
    return 0;
}

}  // namespace

extern "C" {

int stat_cond_q(void *record, void *parameters, void *response, qarto_exec_context *context) {
    return answer(record, parameters, response, context, status_cond_read);
}

int stat_even_q(void *record, void *parameters, void *response, qarto_exec_context *context) {
    return answer(record, parameters, response, context, status_event_read);
}

int stat_enab_q(void *record, void *parameters, void *response, qarto_exec_context *context) {
    return answer(record, parameters, response, context, status_enbl_read);
}

int stat_enab(void *record, void *parameters, void *, qarto_exec_context *context) {
    int64_t v;
    // Offset 8 skips the index's slot. A decimal is read as an int16, so 32768 to 65535 can arrive
    // only as non-decimal.
    if (!qarto::parameter_value(parameters, 8, &v) || v > 65535) return -11;
    if (status_enbl(status_of(record, context), register_index(parameters), static_cast<int>(v)) != 0) return -11;
    return 0;
}

int com_stat_pres(void *record, void *, void *, qarto_exec_context *context) {
    qarto_status_set *set = status_of(record, context);
    for (int index = 2; index <= 3; ++index) {
        // Clearing the enable mask also tests whether the register exists; if it fails, the
        // filters are left alone.
        if (status_enbl(set, index, 0) != 0) continue;  // OPER only when the set has it
        status_fall(set, index, 0);
        // With the fall mask at 0 and the rise mask full, only a condition bit going from 0 to 1
        // sets its event.
        status_rise(set, index, 0xFFFF);
    }
    return 0;
}

}  // extern "C"
