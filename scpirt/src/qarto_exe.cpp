// qarto_exe: one program message for an open instrument.
#include <cstdio>

#include "buffer_stream.h"
#include "compiled_call.h"
#include "instrument.h"
#include "message_loop.h"
#include "session_table.h"
#include "tovl.h"

namespace {
constexpr int LOOP_PARSE_BYTES = 64000;
}

extern "C" {

// The streams wrap the caller's two buffers, the message loop runs between them, and both are
// closed before the service-request check. The result is that of the service-request callback, or
// 0 when none ran. A bad or unregistered id also gives 0, after a line on stderr, and a stream
// that cannot be opened gives 4.
int qarto_exe(int id, const char *message, int length, char *reply, int reply_size) {
    using namespace qarto;
    if (id < 0 || id >= SESSION_TABLE_SIZE) {
        std::fputs("error: invalid instrument id\n", stderr);
        return 0;
    }
    Instrument *in = instrument_by_id(id);
    if (!in) {
        std::fputs("qarto_exe: error: not REGISTER instrument\n", stderr);
        return 0;
    }
    qarto_buffer_stream input, output;
    if (qarto_buffer_input_open(&input, message, length) != 0) return 4;
    if (qarto_buffer_output_open(&output, reply, reply_size) != 0) return 4;
    auto *c = static_cast<qarto_exec_context *>(in->head.context);
    void *record = in->head.driver_record;
    begin_call(in);
    void *work = os_mem_alloc(LOOP_PARSE_BYTES);
    if (work) {
        run_message_loop({&input.base, &output.base, work, LOOP_PARSE_BYTES, in->root, in->common, c->status,
                          c->macro, c->hooks});
        os_mem_free(work);
    }
    input.base.ops->close(&input.base);
    output.base.ops->close(&output.base);
    return os_srq_check(record);
}

// The flag is read and cleared with handler delivery held, so a request arriving in between is not
// lost. The callback runs after the release, outside this function's hold. Several requests before
// one check lead to a single call.
int os_srq_check(void *driver_record) {
    qarto::Instrument *in = qarto::instrument_of(driver_record);
    if (!in) return 0;
    iholdintr();
    bool pending = in->srq_pending != 0;
    in->srq_pending = 0;
    qarto::SrqFn callback = in->srq_callback;
    ireleaseintr();
    return pending && callback ? callback(in->id) : 0;
}

}  // extern "C"
