// The card's interrupt service and the chip's event dispatch: SRQ,
// commander events and the interface's interrupt reasons.
#include "chip_regs.h"
#include "i_zelph/zelph.h"

using namespace zchip;

namespace {

// Commander events.
enum {
    CMDR_SERIAL_POLLED = 4,
    CMDR_DEVICE_CLEAR = 5,
    CMDR_PPOLL_CONFIG = 17,
    CMDR_REMOTE_LOCAL = 18,
    CMDR_TRIGGER = 20,
    CMDR_ADDRESSED = 21,
};
// Interface interrupt reasons.
enum { REASON_CONTROL_IN = 1, REASON_CONTROL_OUT = 2, REASON_TRIGGER = 3, REASON_IFC = 16 };

}  // namespace

void zelph::ppoll_configure() {
    const uint8_t ppr =
        ppoll_respond && (ppoll_config & 0x08) ? static_cast<uint8_t>(1u << (ppoll_config & 7)) : uint8_t{0};
    out8(ZELPH_WINDOW_CHIP, PPR, ppr);
}

void zelph::chip_notify_tlac() {
    const uint8_t adsr = in8(ZELPH_WINDOW_CHIP, ADSR);
    int32_t value = 0;
    if (adsr & ADSR_LADS) value |= 1;
    if (adsr & ADSR_TADS) value |= 2;
    kdib_notify_cmdr(CMDR_ADDRESSED, value);
}

void zelph::chip_notify_unc() {
    const uint8_t command = in8(ZELPH_WINDOW_CHIP, CPTR) & 0x7F;
    if (command == CMD_TCT) {
        if (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_TADS) {
            aux(AUX_RQC);
            kdib_notify_intf(REASON_CONTROL_IN, 0);
            cic = 1;
        } else {
            log_line(1, ": TCT received when not talker");
        }
    } else if (command == CMD_PPC) {
        aux(AUX_PTS);  // the PPE or PPD that follows passes through too
    } else if (command >= CMD_PPE && command < CMD_PPD) {
        ppoll_config = command & 0x0F;
        ppoll_configure();
        kdib_notify_cmdr(CMDR_PPOLL_CONFIG, ppoll_respond * 16 + ppoll_config);
    } else if (command == CMD_PPU || command == CMD_PPD) {
        ppoll_respond = 0;
        ppoll_configure();
        kdib_notify_cmdr(CMDR_PPOLL_CONFIG, ppoll_respond * 16 + ppoll_config);
    }
    aux(SET | AUX_DACR);
}

void zelph::dispatch_int1() {
    const uint8_t int1 = in8(ZELPH_WINDOW_CHIP, INT1);
    if (int1 & INT1_UNC) chip_notify_unc();
    if (int1 & INT1_MA) {
        aux(SET | AUX_DACR);
        chip_notify_tlac();
    }
    if (int1 & INT1_GET) {
        aux(SET | AUX_DACR);
        kdib_notify_cmdr(CMDR_TRIGGER, 0);
        kdib_notify_intf(REASON_TRIGGER, 0);
    }
    if (int1 & INT1_DCAS) {
        aux(SET | AUX_DACR);
        kdib_notify_cmdr(CMDR_DEVICE_CLEAR, 0);
    }
    if (int1 & INT1_SRQ) {
        srq_retry = 0;
        xkdib_notify_srq();
    }
    if (int1 & INT1_IFC) {
        if (cic) {
            cic = 0;
            kdib_notify_intf(REASON_CONTROL_OUT, 0);
        }
        kdib_notify_intf(REASON_IFC, 0);
    }
}

void zelph::dispatch_int0() {
    consume(INT0_INT1);
    latch_int0(0);
    if (int0_latch & INT0_SPAS) {
        consume(INT0_SPAS);
        kdib_notify_cmdr(CMDR_SERIAL_POLLED, 0);
    }
    if (int0_latch & INT0_RLC) {
        consume(INT0_RLC);
        kdib_notify_cmdr(CMDR_REMOTE_LOCAL, 0);
    }
    if (int0_latch & INT0_MAC) {
        consume(INT0_MAC);
        chip_notify_tlac();
    }
}

void zelph::dispatch_events() {
    // Mend: INT1 events that keep coming end the dispatch after a bounded
    // number of rounds; the interrupt service comes back for the rest.
    for (int round = 0; round < ZELPH_MAX_SERVICE_PASSES; ++round) {
        dispatch_int1();
        if (!isr_int0) return;
        dispatch_int0();
        if (!(int0_latch & INT0_INT1)) return;
    }
}

void zelph::xintmask0(uint8_t mask) {
    kdib_raised masked(intr_level);
    out8(ZELPH_WINDOW_CHIP, IMR0, mask);
    dispatch_events();
    isr_int0 = mask != 0;
}

int16_t zelph::notify(int, int32_t) {
    if (window_port[ZELPH_WINDOW_CARD] == 0) return 0;
    uint8_t status = in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS);
    int passes = 0;
    while (status & ZELPH_INT_PENDING) {
        // Mend: a card whose status stays pending whatever is served ends
        // the service after a bounded number of passes, with one line,
        // instead of holding the interrupt level for ever.
        if (++passes > ZELPH_MAX_SERVICE_PASSES) {
            log_line(1, ": interrupt status stays pending, service ended");
            break;
        }
        const uint8_t mask = in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK);
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, status & mask);
        if (status & ZELPH_INT_CHIP) dispatch_events();
        if (wstream_state == ZELPH_WSTREAM_RUNNING) {
            if (status & ZELPH_INT_COUNT_DONE)
                wstream_state = ZELPH_WSTREAM_DONE;
            else if (status & ZELPH_INT_PAUSED)
                wstream_state = ZELPH_WSTREAM_PAUSED;
        }
        if (rstream_state == ZELPH_RSTREAM_RUNNING) {
            if (status & ZELPH_INT_STREAM_END)
                rstream_state = ZELPH_RSTREAM_END;
            else if (status & ZELPH_INT_COUNT_DONE)
                rstream_state = ZELPH_RSTREAM_DONE;
            else if (status & ZELPH_INT_PAUSED)
                rstream_state = ZELPH_RSTREAM_PAUSED;
        }
        // A buffered transfer's event ends its sleep; clearing wait_kind
        // tells the sleeper (whose loop sleeps again otherwise) that its
        // event came.
        if (wait_kind == ZELPH_WAIT_SEND && (status & ZELPH_INT_COUNT_DONE)) {
            wait_kind = ZELPH_WAIT_NONE;
            pil_wakeup(&wait_cell);
        } else if (wait_kind == ZELPH_WAIT_RECEIVE) {
            if (status & ZELPH_INT_RECEIVE_STOPPED) {
                if (!latch_int0(INT0_BI)) {
                    end_seen = 1;
                    consume(INT0_END);
                }
                wait_kind = ZELPH_WAIT_NONE;
                pil_wakeup(&wait_cell);
            } else if (status & ZELPH_INT_COUNT_DONE) {
                wait_kind = ZELPH_WAIT_NONE;
                pil_wakeup(&wait_cell);
            }
        }
        status = in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS);
    }
    return 1;
}

void zelph::timeoutproc() {
    kdib_raised masked(intr_level);
    wait_kind = 0;
    pil_wakeup(&wait_cell);
}
