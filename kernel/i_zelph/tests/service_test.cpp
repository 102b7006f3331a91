// The interrupt service against a card whose status never lets go.
#include <atomic>

#include "chip_regs.h"
#include "nthost/host.h"
#include "zelph_fixture.h"

using namespace ztest;

namespace {

// Clear of the fixture's own card, whose windows start at 0x250 and lie 0x400 apart.
constexpr uint32_t kBase = 0x6000;
std::atomic<int> status_reads{0};

// Plays a card whose interrupt status is pending on each read: INT0 points to INT1, and INT1
// reports IFC every time, so no pass of the service finds the card idle. Other registers read 0.
uint32_t stuck_read(void *, uint32_t port, int) {
    const uint32_t window = (port - kBase) / ZELPH_WINDOW_STRIDE, offset = (port - kBase) % ZELPH_WINDOW_STRIDE;
    if (window == ZELPH_WINDOW_CARD && offset == ZELPH_CARD_INT_STATUS) {
        ++status_reads;
        return ZELPH_INT_PENDING | ZELPH_INT_CHIP;
    }
    if (window == ZELPH_WINDOW_CARD && offset == ZELPH_CARD_INT_MASK) return ZELPH_INT_CHIP;
    if (window == ZELPH_WINDOW_CHIP && offset == zchip::INT0) return zchip::INT0_INT1;
    if (window == ZELPH_WINDOW_CHIP && offset == zchip::INT1) return zchip::INT1_IFC;
    return 0;
}

void drop(void *, uint32_t, int, uint32_t) {}

TEST_F(Zelph, AStatusThatStaysPendingEndsTheServiceWithOneLine) {
    start();
    const kh_port_model stuck{nullptr, stuck_read, drop};
    zelph card_stuck(50);
    for (unsigned w = 0; w < ZELPH_WINDOWS; ++w) {
        ASSERT_TRUE(kh_add_ports(zelph_window_port(kBase, w), ZELPH_WINDOW_PORTS, &stuck));
        card_stuck.window_port[w] = zelph_window_port(kBase, w);
    }
    recording_session own;
    own.want_intr = 1;
    // Reason 16 is reported for each IFC, so the session shows that events were delivered before
    // the service gave up.
    own.intr_reasons[16] = 1;
    request([&] { return card_stuck.add_session(&own); });
    // Mend: the service (and each event dispatch in it) ends after a
    // bounded number of passes.
    EXPECT_EQ(card_stuck.notify(0, 0), 1);
    EXPECT_LE(status_reads.load(), ZELPH_MAX_SERVICE_PASSES + 1);
    EXPECT_FALSE(own.reasons().empty());
    int count = 0;
    for (const std::string &l : lines()) count += l == ": interrupt status stays pending, service ended";
    EXPECT_EQ(count, 1);
    // own is declared after card_stuck and so destroyed first; it has to leave the card's sessions
    // while it still exists.
    request([&] { return card_stuck.del_session(&own); });
}

}  // namespace
