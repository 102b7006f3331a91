// SYSTem:ERRor?, SYSTem:VERSion?, *IDN? and the DISPlay:MONitor set.
#include <cstdio>

#include "handler_args.h"

using qarto::status_of;

namespace {

// Answers the error, version and identity queries and keeps the display monitor switch. Model,
// version and revision come from the description in the driver record, with fallbacks when there
// is none. The monitor switch is one bit in the record's flags slot, which flags_of returns by
// address so that the command can change it in place.
const qarto_description *description_of(void *record) {
    return record ? static_cast<const qarto_description *>(QARTO_DRIVER_SLOT(record, QARTO_DRIVER_DESCRIPTION_SLOT))
                  : nullptr;
}

constexpr intptr_t MONITOR = 8;  // bit 3 of the driver's flags word

intptr_t *flags_of(void *record) {
    return record ? reinterpret_cast<intptr_t *>(&QARTO_DRIVER_SLOT(record, QARTO_DRIVER_FLAGS_SLOT)) : nullptr;
}

}  // namespace

extern "C" {

int syst_err_q(void *record, void *, void *response, qarto_exec_context *context) {
    int number = 0;
    // Read before the response is checked, so the entry leaves the queue even when there is
    // nowhere to put it.
    status_queue_read(status_of(record, context), &number);
    if (!response) return 0;
    int32_t n = number;
    std::memcpy(response, &n, sizeof n);
    // The response holds the int32 number at offset 0 and a pointer to the text at offset 8.
    qarto::put_text(response, 8, lookup_error_string(number));
    return 0;
}

int syst_vers_q(void *record, void *, void *response, qarto_exec_context *) {
    const qarto_description *d = description_of(record);
    qarto::put_text(response, 0, d && d->version ? d->version : "1990.0");
    return 0;
}

int com_idn_q(void *record, void *, void *response, qarto_exec_context *context) {
    constexpr int BYTES = 73;
    // The response carries only a pointer, so the text must outlive this call. Parse memory does,
    // until it is released to the instrument's mark.
    char *text = static_cast<char *>(mem_alloc(BYTES, context ? context->parse_memory : nullptr));
    if (!text) return -56;
    const qarto_description *d = description_of(record);
    // Mend: the model and revision texts are the driver's; the reply is
    // bounded to 72 characters and a NUL whatever their lengths.
    int n = std::snprintf(text, BYTES, "KORVANE-DULCETT,%s,0,%.8s", d && d->model ? d->model : "",
                          d ? d->revision : "");
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had. If that is 90, only 72 characters
    // are in the buffer, and the count has to match them.
    if (n > BYTES - 1) n = BYTES - 1;
    // The count at 0 and the address at 8 form the layout that span_of reads.
    qarto::put_int16(response, n);
    qarto::put_text(response, 8, text);
    return 0;
}

int com_disp_mon(void *record, void *parameters, void *, qarto_exec_context *) {
    int64_t v;
    intptr_t *flags = flags_of(record);
    // Without a record or a readable parameter the flags stay as they are.
    if (!flags || !qarto::parameter_value(parameters, 0, &v)) return -11;
    *flags = v != 0 ? (*flags | MONITOR) : (*flags & ~MONITOR);
    return 0;
}

int com_disp_mon_q(void *record, void *, void *response, qarto_exec_context *) {
    intptr_t *flags = flags_of(record);
    // A missing record answers 0, the same as monitor off.
    qarto::put_int16(response, flags && (*flags & MONITOR) ? 1 : 0);
    return 0;
}

int com_disp_mon_null(void *, void *, void *, qarto_exec_context *) { return 0; }

int com_disp_mon_num_q(void *, void *, void *response, qarto_exec_context *) {
    qarto::put_int16(response, 0);
    return 0;
}

int com_disp_mon_str_q(void *, void *, void *response, qarto_exec_context *) {
    // A string literal lasts for the whole run, so the stored pointer stays valid.
    qarto::put_text(response, 0, "");
    return 0;
}

int ds_ui_clear(void) { return 0; }

}  // extern "C"
