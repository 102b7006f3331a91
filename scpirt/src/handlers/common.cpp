// The IEEE 488.2 common commands on the status model.
#include "handler_args.h"

using qarto::status_of;

namespace {

// A register's value through one of the status reads, into the response.
int answer(void *record, void *response, qarto_exec_context *context, int index,
           int (*read)(qarto_status_set *, int, uint16_t *)) {
    // Stays the answer if the read stores nothing, since its return code is not looked at.
    uint16_t v = 0;
    read(status_of(record, context), index, &v);
    qarto::put_int16(response, v);
    return 0;
}

// A value 0-255 from the first parameter, else -11.
int byte_parameter(const void *parameters, int *value) {
    int64_t v;
    // The kind is tested first, because parameter_value leaves v unset when it fails. A
    // non-decimal 255 passes and 256 gives -11.
    if (!qarto::parameter_value(parameters, 0, &v) || v < 0 || v > 255) return -11;
    *value = static_cast<int>(v);
    return 0;
}

}  // namespace

extern "C" {

int com_cls(void *record, void *, void *, qarto_exec_context *context) {
    qarto_status_set *set = status_of(record, context);
    status_cls(set);
    int number = 0;
    // Each read takes one entry off the error queue, and number 0 means that none is left.
    do {
        // A failing read might never yield 0, so it ends the loop as well.
        if (status_queue_read(set, &number) != 0) break;
    } while (number != 0);
    return 0;
}

int com_ese(void *record, void *parameters, void *, qarto_exec_context *context) {
    int v;
    // Returns before the register is touched, so a refused value leaves the old mask in place.
    if (int rc = byte_parameter(parameters, &v)) return rc;
    // Index 1 selects the standard event register, for the mask here as for *ESR?.
    status_enbl(status_of(record, context), 1, v);
    return 0;
}

int com_ese_q(void *record, void *, void *response, qarto_exec_context *context) {
    return answer(record, response, context, 1, status_enbl_read);
}

int com_esr_q(void *record, void *, void *response, qarto_exec_context *context) {
    return answer(record, response, context, 1, status_event_read);
}

int com_sre(void *record, void *parameters, void *, qarto_exec_context *context) {
    int v;
    if (int rc = byte_parameter(parameters, &v)) return rc;
    // Index 0 selects the status byte, so this mask is the service request enable.
    status_enbl(status_of(record, context), 0, v);
    return 0;
}

int com_sre_q(void *record, void *, void *response, qarto_exec_context *context) {
    return answer(record, response, context, 0, status_enbl_read);
}

int com_stb_q(void *record, void *, void *response, qarto_exec_context *context) {
    // The status byte is fetched by the same read function as the event registers, with index 0.
    return answer(record, response, context, 0, status_event_read);
}

}  // extern "C"
