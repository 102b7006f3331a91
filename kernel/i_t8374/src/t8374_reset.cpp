// The card's reset, the resynchronisation of its handshake state and its
// interrupt service.
#include "i_t8374/kdt8374.h"
#include "i_t8374/t8374_card.h"

namespace {

// Safe form: passes of the resynchronisation before it gives up on a
// flip-flop that never settles; it runs under the driver mutex.
constexpr int kResyncPasses = 64;

}  // namespace

void kdt8374::resync_handshake() {
    const uint8_t enables = io_in(T8374_IO_INTR) & T8374_ENABLES;
    const uint8_t hold = static_cast<uint8_t>(enables | T8374_HANDSHAKE_HOLD);
    if (sync_mode) {
        for (int pass = 0; pass < kResyncPasses; ++pass) {
            const uint8_t before = io_in(T8374_IO_RESET) & T8374_HANDSHAKE_BUSY;
            if (before)
                io_out(T8374_IO_STATUS,
                       static_cast<uint8_t>((T8374_STATUS_INIT & ~T8374_STATUS_HANDSHAKE_BITS) |
                                            T8374_STATUS_CLEAR_HANDSHAKE));
            else
                io_out(T8374_IO_INTR, hold);
            const uint8_t after = io_in(T8374_IO_RESET) & T8374_HANDSHAKE_BUSY;
            if (before == after) break;
        }
    } else {
        io_out(T8374_IO_INTR, hold);
    }
    io_out(T8374_IO_INTR, static_cast<uint8_t>(enables | T8374_HANDSHAKE_RUN));
}

int kdt8374::hw_reset() {
    if (clear_on_reset) {
        const int16_t was = auto_hdsk_on;
        if (was) set_auto(0);
        io_out16(data_out_port(), 0);
        if (was) set_auto(1);
    }
    io_out(T8374_IO_RESET, T8374_RESET_LINE);
    pil_short_delay(12);
    io_out(T8374_IO_RESET, 0);
    pil_short_delay(4);
    resync_handshake();
    io_out(T8374_IO_STATUS, T8374_STATUS_INIT);
    return 0;
}

int16_t kdt8374::notify(int, int32_t) {
    // Mend: reading the status is what clears the card's pending bit; a
    // bit left set would keep the edge-triggered line from interrupting
    // again.
    const uint8_t status = io_in(T8374_IO_STATUS);
    if (!(status & T8374_STATUS_PENDING)) return 0;
    if (status & T8374_STATUS_READY) send_dointr(GPIO_INTR_READY, 0, 0);
    if (cfg_in(T8374_CFG_CONTROL) & T8374_CONTROL_EXTERNAL) {
        send_dointr(GPIO_INTR_EXTERNAL, 0, 0);
        send_dosrq();
    }
    return 1;
}
