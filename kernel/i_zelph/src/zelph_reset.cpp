// The chip's reset (with the interface clear of a system controller) and
// the T1 settling time.
#include "chip_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

int zelph::hw_reset(session &s, int16_t pulse_ifc, int16_t assert_ren) {
    out8(ZELPH_WINDOW_CHIP, IMR1, 0);
    {
        kdib_raised masked(intr_level);
        out8(ZELPH_WINDOW_CHIP, IMR0, 0);
        dispatch_events();
        isr_int0 = 0;
    }
    int16_t system_controller = 0;
    if (int r = card_busstatus(4, system_controller)) return r;
    const bool ifc = pulse_ifc && system_controller;
    if (ifc) aux(SET | AUX_SIC);
    aux(SET | AUX_SWRST);
    chip_sett1delay(s, t1_ns);
    // Mend: the card's fast handshake outlives the chip's reset, and so
    // does the T1 it stands for (the chip's own is the fastest, 800).
    if (fast_handshake) t1_ns = ZELPH_FAST_T1_NS;

    out8(ZELPH_WINDOW_CHIP, IMR0, 0);
    out8(ZELPH_WINDOW_CHIP, IMR1, 0);
    out8(ZELPH_WINDOW_CHIP, ADR, static_cast<uint8_t>(bus_address));
    aux(AUX_HDFA);
    holdoff_pending = 0;
    ppoll_respond = 0;
    ppoll_config = 0;
    aux(AUX_HDFE);
    aux(SET | AUX_DACR);
    aux(AUX_RPP);
    aux(AUX_DAI);
    aux(AUX_SHDW);
    out8(ZELPH_WINDOW_CHIP, SPMR, 0);
    out8(ZELPH_WINDOW_CHIP, PPR, 0);
    aux(AUX_SWRST);
    // What the chip held before the reset is gone, and so is what the
    // latch kept of it.
    if (reset_reads_chip) {
        (void)in8(ZELPH_WINDOW_CHIP, DIR);
        (void)in8(ZELPH_WINDOW_CHIP, INT0);
    }
    {
        kdib_raised masked(intr_level);
        int0_latch = 0;
    }

    if (ifc) {
        pil_short_delay(200);
        aux(AUX_SIC);
        pil_short_delay(4);
        {
            kdib_raised masked(intr_level);
            if (!cic) kdib_notify_intf(1, 0);
            cic = 1;
        }
        if (!hw_ctlr(2)) log_line(1, ": pulsed IFC, but not active!");
        if (assert_ren)
            if (int r = hw_renctl(s, 1)) return r;
    } else if (cic) {
        aux(AUX_RQC);
        pil_short_delay(4);
        if (!hw_ctlr(2)) log_line(1, ": issued RQC, but not active!");
    }

    out8(ZELPH_WINDOW_CHIP, IMR1, IMR1_IDLE);
    kdib_raised masked(intr_level);
    out8(ZELPH_WINDOW_CHIP, IMR0, IMR0_IDLE);
    dispatch_events();
    isr_int0 = 1;
    return 0;
}

int zelph::chip_sett1delay(session &, int ns) {
    if (ns <= 800) {
        aux(SET | AUX_VSTDL);
        aux(SET | AUX_STDL);
        t1_ns = 800;
    } else if (ns <= 1600) {
        aux(AUX_VSTDL);
        aux(SET | AUX_STDL);
        t1_ns = 1600;
    } else {
        aux(AUX_VSTDL);
        aux(AUX_STDL);
        t1_ns = 2400;
    }
    return 0;
}

int zelph::hw_sett1delay(session &s, int ns) {
    int r = chip_sett1delay(s, ns);
    if (ns < ZELPH_FAST_T1_NS + 1 && has_fast_handshake()) {
        fast_handshake = 1;
        t1_ns = ZELPH_FAST_T1_NS;
        return 0;
    }
    fast_handshake = 0;
    return r;
}

bool zelph::has_fast_handshake() const {
    return card_type == ZELPH_TYPE_BUFFER || card_type == ZELPH_TYPE_PLUG_AND_PLAY;
}

int zelph::hw_gett1delay(session &, int *ns) {
    if (!ns) return fail(I_ERR_PARAM, 107);
    *ns = t1_ns;
    return 0;
}
