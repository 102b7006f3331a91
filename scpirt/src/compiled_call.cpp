// The compiled call path: programs call a driver's handlers directly on
// the instrument's own context.
#include "compiled_call.h"

#include <cstdio>

#include "instrument.h"
#include "session_table.h"
#include "status/status.h"
#include "tovl.h"

namespace qarto {

// Runs a driver's handlers directly on an instrument's own context. The send, query and pmt calls
// look up the id, then run() calls begin_call, fills in the form, parameters and response, calls
// the routine and posts a non-zero result to the status. begin_call has to come first, since it
// nulls the fields that run() then sets. instr_clear stores the routine that begin_call runs once
// after a device clear. The remaining calls only read the instrument's record or set a callback in
// it.
void begin_call(Instrument *in) {
    auto *c = static_cast<qarto_exec_context *>(in->head.context);
    mem_release(in->parse_mark, c->parse_memory);
    c->form = 0;
    c->parameters = nullptr;
    c->response = nullptr;
    // The flag is read and reset with interrupts held, so a clear arriving between the two steps
    // cannot be wiped out unseen.
    iholdintr();
    bool cleared = in->dcl_flag != 0;
    in->dcl_flag = 0;
    ireleaseintr();
    // Runs after the release, on a context already reset. Without a routine the clear is dropped,
    // because the flag is already 0.
    if (cleared && in->compiled_clear) in->compiled_clear(in->head.driver_record, c);
}

}  // namespace qarto

namespace {

using qarto::Instrument;

// The instrument of id, or null after the message (when `tell`).
Instrument *checked(int id, bool tell = true) {
    Instrument *in = id > 0 ? qarto::instrument_by_id(id) : nullptr;
    if (!in && tell) std::fputs("error: invalid instrument id\n", stderr);
    return in;
}

qarto_exec_context *context_of(Instrument *in) { return static_cast<qarto_exec_context *>(in->head.context); }

// Runs routine on the prepared context and posts a non-zero result.
template <class Call>
int run(Instrument *in, int form, void *parameters, void *response, Call call) {
    qarto::begin_call(in);
    qarto_exec_context *c = context_of(in);
    c->form = form;
    c->parameters = parameters;
    c->response = response;
    int rc = call(in->head.driver_record, c);
    // Posted before the callers' os_srq_check, so that the check sees the new status.
    if (rc) status_write(c->status, rc);
    return rc;
}

}  // namespace

extern "C" {

int instr_send(int id, qarto_handler handler, void *parameters) {
    Instrument *in = checked(id);
    if (!in || !handler) return 0;
    run(in, 0, parameters, nullptr,
        [&](void *record, qarto_exec_context *c) { return handler(record, parameters, nullptr, c); });
    // Returns the service request check's result; the handler's own code is found only in the
    // status.
    return os_srq_check(in->head.driver_record);
}

int instr_query(int id, qarto_handler handler, void *parameters, void *response) {
    Instrument *in = checked(id);
    if (!in || !handler) return 0;
    // Form 1 marks a query. Here the handler's code is kept and returned, and the check's result
    // is not.
    int rc = run(in, 1, parameters, response,
                 [&](void *record, qarto_exec_context *c) { return handler(record, parameters, response, c); });
    os_srq_check(in->head.driver_record);
    return rc;
}

int instr_pmt(int id, qarto_pmt_fn routine) {
    Instrument *in = checked(id);
    if (!in || !routine) return 0;
    run(in, 0, nullptr, nullptr, [&](void *record, qarto_exec_context *c) { return routine(record, c, 0); });
    return os_srq_check(in->head.driver_record);
}

int instr_clear(int id, qarto_clear_fn routine) {
    Instrument *in = checked(id);
    if (!in) return 4;
    int rc = pos_send_dcl(in);
    // Stored whatever pos_send_dcl returned; a null routine turns the callback off.
    in->compiled_clear = routine;
    return rc;
}

qarto_exec_context *instr_misc(int id) {
    Instrument *in = checked(id, false);
    return in ? context_of(in) : nullptr;
}

const qarto_tree_level *instr_lang(int id) {
    Instrument *in = checked(id, false);
    return in ? in->root : nullptr;
}

const qarto_tree_level *instr_com_lang(int id) {
    Instrument *in = checked(id, false);
    return in ? in->common : nullptr;
}

int instr_onsrq(int id, qarto_srq_fn routine) {
    if (Instrument *in = checked(id, false)) in->srq_callback = routine;
    return 0;
}

int instr_poll(int id, uint8_t *byte) {
    Instrument *in = checked(id, false);
    uint8_t value = 0;
    if (in) {
        qarto_stream *stb = context_of(in)->input;
        // Only the low eight bits are kept. An unknown id yields a byte of 0.
        value = static_cast<uint8_t>(stb->ops->read_stb(stb));
    }
    if (byte) *byte = value;
    return 0;
}

}  // extern "C"
