// Command bytes with ATN, and ATN itself.
#include "chip_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

int zelph::hw_atnctl(session &s, int16_t on) {
    if (hw_ctlr(2)) {
        if (!on)
            aux(AUX_GTS);
        else if ((in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_LADS) && holdoff_pending)
            // Listening with the handshake held off: take control at the
            // byte boundary, so no byte is lost.
            aux(AUX_TCS);
        else
            aux(AUX_TCA);
        pil_short_delay(2);
    }
    if (((in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_ATN) != 0) == (on != 0)) return 0;
    return wait_state(s, ADSR_ATN, on);
}

void zelph::pcmd_track(uint8_t byte, bool more) {
    if (byte == GPIB_LAD + bus_address) {
        aux(SET | AUX_LON);
    } else if (byte == GPIB_TAD + bus_address) {
        aux(SET | AUX_TON);
    } else if (byte == GPIB_UNL) {
        aux(AUX_LON);
    } else if (byte >= GPIB_TAD && byte <= GPIB_UNT) {
        aux(AUX_TON);
    } else if (byte == GPIB_GET) {
        kdib_notify_intf(3, 0);
    } else if (byte == GPIB_TCT) {
        {
            kdib_raised masked(intr_level);
            aux(AUX_RLC);
            cic = 0;
            kdib_notify_intf(2, 0);
        }
        if (more) raise_error(I_ERR_NOINTF, 110);
    }
}

int zelph::hw_pcmd(session &s, const uint8_t *bytes, int n) {
    if (n < 1) return 0;
    if (!bytes) return fail(I_ERR_PARAM, 108);
    wait_polled = wait_slept = 0;
    polled_start();
    int r = pil_catch([&] {
        raise_if(hw_atnctl(s, 1));
        latch_int0(INT0_BO);
        consume(INT0_BO);
        for (int i = 0; i < n; ++i) {
            out8(ZELPH_WINDOW_CHIP, CDOR, bytes[i]);
            wait_bo(s);
            pcmd_track(bytes[i], i + 1 < n);
        }
        return 0;
    });
    // Mend: a command that could not go out without waiting is not sent,
    // and says so; the transfers' "may not wait" success would report
    // bytes the bus never took as sent.
    if (r == ZELPH_WOULD_WAIT) r = fail(I_ERR_TIMEOUT, 111);
    if (r != 0) hw_reset(s, 0, 1);
    polled_finish();
    return r;
}
