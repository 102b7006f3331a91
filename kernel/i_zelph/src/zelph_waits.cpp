// The chip waits: an INT0 event, an address-state bit, a received byte.
// Each spins on the chip for a budget, then gives the driver mutex up for
// one yield, until the event comes, the session's request timer marks it
// timed out or the request is alerted.
#include "chip_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

namespace {

constexpr int32_t kSpinUs = 1000;
// The budget of the first wait after a wait that had to yield and then
// got its event: a byte-by-byte partner that just woke up keeps pace
// without another yield.
constexpr int32_t kLongSpinUs = 40000;

bool may_wait(const session &s) { return (s.mode & KDIB_MODE_MAYWAIT) != 0; }

}  // namespace

int zelph::wait_intr(session &s, uint8_t mask) {
    if (latch_int0(mask)) {
        consume(mask);
        wait_polled = 1;
        return 0;
    }
    if (!may_wait(s)) return ZELPH_WOULD_WAIT;
    for (;;) {
        int32_t budget = kSpinUs;
        if (wait_polled && wait_slept) {
            budget = kLongSpinUs;
            wait_polled = wait_slept = 0;
        }
        if (s.timed_out) return fail(I_ERR_TIMEOUT, 102);
        LARGE_INTEGER start, now;
        pil_gettime(start);
        do {
            if (latch_int0(mask)) {
                consume(mask);
                wait_polled = 1;
                return 0;
            }
            pil_gettime(now);
        } while (pil_getelapsed(start, now) <= budget);
        wait_polled = 0;
        wait_slept = 1;
        if (int r = pil_long_delay(0)) return r;
    }
}

int zelph::wait_state(session &s, uint8_t mask, int16_t want) {
    auto matches = [&] { return ((in8(ZELPH_WINDOW_CHIP, zchip::ADSR) & mask) != 0) == (want != 0); };
    int r = pil_catch([&] {
        if (matches()) return 0;
        if (!may_wait(s)) pil_raise(ZELPH_WOULD_WAIT);
        for (;;) {
            LARGE_INTEGER start, now;
            pil_gettime(start);
            do {
                if (matches()) return 0;
                pil_gettime(now);
            } while (pil_getelapsed(start, now) <= kSpinUs);
            if (s.timed_out) raise_error(I_ERR_TIMEOUT, 103);
            raise_if(pil_long_delay(0));
        }
    });
    if (r == ZELPH_WOULD_WAIT) return 0;
    if (r != 0) hw_reset(s, 0, 1);
    return r;
}

int zelph::chip_poll_bi(session &s, int16_t &end) {
    end = 0;
    if (!latch_int0(zchip::INT0_BI) && !latch_int0(zchip::INT0_BI)) {
        if (int r = wait_intr(s, zchip::INT0_BI)) return r;
    } else {
        consume(zchip::INT0_BI);
    }
    if (int0_latch & zchip::INT0_END) {
        consume(zchip::INT0_END);
        end = 1;
    }
    return 0;
}
