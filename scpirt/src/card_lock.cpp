// The instrument lock, device clear and the waits of the card services.
// The flags are shared with TOVL's handler thread: they change only with
// delivery held, and the waits poll them once per iwaithdlr step.
#include <algorithm>
#include <cstdint>

#include "card_services.h"
#include "records.h"
#include "tovl.h"
#include "winhost/wintime.h"

namespace qarto {
namespace {
constexpr int WAIT_INTERRUPTED = 129;  // iwaithdlr ended by TOVL's clean-up
constexpr uint32_t WAIT_STEP_MS = 1000;
}  // namespace

// Waits with delivery held (the caller holds it) until done(in) is true,
// the device-clear flag is set or timeout_ms passed (0 = no limit).  Each
// step is iwaithdlr(min(1000, time left)); an interrupted wait counts as a
// device clear.  0, 1 (device clear) or 2 (timed out).
int wait_held(Instrument *in, uint32_t timeout_ms, bool (*done)(Instrument *)) {
    if (done(in)) return CARD_OK;  // the common case reads no clock
    const uint32_t start = timeGetTime();
    for (;;) {
        if (in->dcl_flag) return CARD_DCL;
        uint32_t step = WAIT_STEP_MS;
        if (timeout_ms != 0) {
            uint32_t passed = timeGetTime() - start;
            if (passed >= timeout_ms) return CARD_TIMEOUT;
            step = std::min(step, timeout_ms - passed);
        }
        if (iwaithdlr(step) == WAIT_INTERRUPTED) {
            ireleaseintr();
            pos_send_dcl(in);
            iholdintr();
        }
        if (done(in)) return CARD_OK;
    }
}

}  // namespace qarto

using qarto::Instrument;

extern "C" {

int pos_card_request(int timeout_ms, void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in) return qarto::CARD_BAD;
    iholdintr();
    int result = qarto::wait_held(in, static_cast<uint32_t>(timeout_ms),
                                  [](Instrument *i) { return i->in_use == 0; });
    if (result == qarto::CARD_OK) in->in_use = 1;
    ireleaseintr();
    return result;
}

int pos_card_free(void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in) return qarto::CARD_BAD;
    iholdintr();
    in->in_use = 0;
    ireleaseintr();
    return 0;
}

int pos_send_dcl(void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in) return qarto::CARD_BAD;
    iholdintr();
    in->dcl_flag = 1;
    qarto_dcl_fn callback = in->dcl_callback;
    int32_t argument = in->dcl_argument;
    ireleaseintr();
    if (callback) callback(in->head.driver_record, argument);
    return 0;
}

int pos_waithdlr(int) { return iwaithdlr(1000); }

int pos_wait_isr(int timeout_ms, void *instrument) {
    auto *in = static_cast<Instrument *>(instrument);
    if (!in) return qarto::CARD_BAD;
    iholdintr();
    int result = qarto::wait_held(in, static_cast<uint32_t>(timeout_ms),
                                  [](Instrument *i) { return i->interrupt_fired != 0; });
    if (result == qarto::CARD_OK) in->interrupt_fired = 0;
    ireleaseintr();
    return result;
}

}  // extern "C"
