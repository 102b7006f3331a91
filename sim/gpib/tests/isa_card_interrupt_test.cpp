// The card's interrupt path: mask and status, acknowledges, the chip's
// output, the request's rising edges on the ISA line, the line the code
// selects, and a service routine serving the card through its ports.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "isa_card_fixture.h"
#include "kdsim/gpib_chip.h"

using namespace isatest;
using kdsim::GpibChip;
using kdsim::GpibIsaCard;
using kdsim::GpibIsaCardConfig;

namespace {

constexpr uint8_t kOn = ZELPH_CONTROL_SYSTEM_CONTROLLER | ZELPH_CONTROL_INTERRUPTS_ON;

class IsaCardInterrupts : public IsaCard {
protected:
    // A type-4 card wired to line; its PC line masked, so that each edge
    // waits in the line's count.
    GpibIsaCard &wired(unsigned line, bool eight_bit = false) {
        GpibIsaCardConfig c;
        c.type = 4;
        c.irq = line;
        c.eight_bit_slot = eight_bit;
        GpibIsaCard &card = make(c);
        EXPECT_EQ(kdsim_pc_mask_line(pc, line, 1), KDSIM_PC_OK);
        return card;
    }
    unsigned edges(unsigned line) {
        kdsim_pc_line_state s{};
        EXPECT_EQ(kdsim_pc_get_line_state(pc, line, &s), KDSIM_PC_OK);
        return s.pending_edges;
    }
};

uint8_t status(const Ports &p) { return p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS); }

}  // namespace

TEST_F(IsaCardInterrupts, EngineEventsPendOnlyThroughTheMaskAndEachRisingRequestIsOneEdge) {
    GpibIsaCard &card = wired(15);
    const Ports p = ports(card);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, static_cast<uint8_t>(zelph_irq_code(15)));
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_COUNT_DONE);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, ZELPH_CONTROL_SYSTEM_CONTROLLER);

    // Interrupts off: pending, but no request.
    card.raise_events(ZELPH_INT_COUNT_DONE);
    EXPECT_EQ(status(p), ZELPH_INT_COUNT_DONE | ZELPH_INT_PENDING);
    EXPECT_EQ(edges(15), 0u);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, kOn);  // on with an event pending: an edge
    EXPECT_EQ(edges(15), 1u);

    // More events while the request stands make no edge; an event outside
    // the mask shows without pending.
    card.raise_events(ZELPH_INT_PAUSED | 0x81);  // 0x81 are no engine events
    EXPECT_EQ(status(p), ZELPH_INT_COUNT_DONE | ZELPH_INT_PAUSED | ZELPH_INT_PENDING);
    EXPECT_EQ(edges(15), 1u);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, ZELPH_INT_COUNT_DONE | ZELPH_INT_PENDING);
    EXPECT_EQ(status(p), ZELPH_INT_PAUSED);
    EXPECT_FALSE(card.requesting());
    // Unmasking the waiting event raises the request again.
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_COUNT_DONE | ZELPH_INT_PAUSED);
    EXPECT_EQ(edges(15), 2u);
    EXPECT_EQ(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK), ZELPH_INT_COUNT_DONE | ZELPH_INT_PAUSED);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, 0xFF);
    EXPECT_EQ(status(p), 0);
    card.raise_events(ZELPH_INT_COUNT_DONE);
    EXPECT_EQ(edges(15), 3u);
}

TEST_F(IsaCardInterrupts, TheChipsOutputIsStatusBitOneUntilTheChipIsServed) {
    GpibIsaCard &card = wired(11);
    const Ports p = ports(card);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, static_cast<uint8_t>(zelph_irq_code(11)));
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_CHIP);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, kOn);
    p.out8(ZELPH_WINDOW_CHIP, W_IMR0, GpibChip::INT0_BO);
    for (unsigned round = 1; round <= 2; ++round) {
        p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x8A);  // ton: BO
        EXPECT_EQ(status(p), ZELPH_INT_CHIP | ZELPH_INT_PENDING);
        EXPECT_EQ(edges(11), round);
        // An acknowledge does not clear the chip's output; reading INT0 does.
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, 0xFF);
        EXPECT_EQ(status(p), ZELPH_INT_CHIP | ZELPH_INT_PENDING);
        EXPECT_EQ(p.in8(ZELPH_WINDOW_CHIP, R_INT0) & GpibChip::INT0_BO, GpibChip::INT0_BO);
        EXPECT_EQ(status(p), 0);
        p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0A);
    }
    EXPECT_EQ(edges(11), 2u);
}

TEST_F(IsaCardInterrupts, OnlyACodeOfTheWiredLineReachableFromTheSlotRaisesIt) {
    struct Case {
        unsigned wired;
        bool eight_bit;
        unsigned code_line;  // the line whose code is written
        bool reaches;
    } cases[] = {
        {15, false, 15, true}, {15, false, 12, false}, {5, false, 5, true},
        {15, true, 15, false}, {5, true, 5, true},     {9, true, 9, true},
    };
    for (const Case &c : cases) {
        GpibIsaCard &card = wired(c.wired, c.eight_bit);
        const Ports p = ports(card);
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, static_cast<uint8_t>(zelph_irq_code(c.code_line)));
        EXPECT_EQ(card.irq_code(), zelph_irq_code(c.code_line));
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_STREAM_END);
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, kOn);
        card.raise_events(ZELPH_INT_STREAM_END);
        EXPECT_EQ(status(p) & ZELPH_INT_PENDING, ZELPH_INT_PENDING);
        EXPECT_EQ(edges(c.wired), c.reaches ? 1u : 0u) << c.wired << " " << c.eight_bit << " " << c.code_line;
        cards.clear();
        kdsim_pc_mask_line(pc, c.wired, 0);
    }
}

namespace {

// A service routine as the card driver's: while the card shows pending,
// acknowledge what the mask allows and serve the chip through INT0.
struct Service {
    uint32_t base = 0;
    std::mutex m;
    std::condition_variable cv;
    unsigned calls = 0, engine = 0, chip = 0;
};

BOOLEAN serve(PKINTERRUPT, PVOID context) {
    auto *s = static_cast<Service *>(context);
    const Ports p{s->base};
    unsigned engine = 0, chip = 0;
    for (uint8_t st = status(p); st & ZELPH_INT_PENDING; st = status(p)) {
        const uint8_t mask = p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK);
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, st & mask);
        if (st & mask & ZELPH_INT_COUNT_DONE) ++engine;
        if (st & mask & ZELPH_INT_CHIP) {
            p.in8(ZELPH_WINDOW_CHIP, R_INT0);
            ++chip;
        }
    }
    std::lock_guard lock(s->m);
    ++s->calls;
    s->engine += engine;
    s->chip += chip;
    s->cv.notify_all();
    return TRUE;
}

}  // namespace

TEST_F(IsaCard, AServiceRoutineOnTheLineServesEachRequestThroughThePorts) {
    GpibIsaCardConfig c;
    c.irq = 12;
    GpibIsaCard &card = make(c);
    const Ports p = ports(card);
    Service s;
    s.base = card.config().base;
    KIRQL irql;
    ULONG affinity;
    const ULONG vector = HalGetInterruptVector(Isa, 0, 12, 12, &irql, &affinity);
    ASSERT_NE(vector, 0u);
    PKINTERRUPT interrupt = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&interrupt, serve, &s, nullptr, vector, irql, irql, Latched, FALSE, affinity, FALSE),
              STATUS_SUCCESS);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, static_cast<uint8_t>(zelph_irq_code(12)));
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_CHIP | ZELPH_INT_COUNT_DONE);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, kOn);
    p.out8(ZELPH_WINDOW_CHIP, W_IMR0, GpibChip::INT0_BO);

    auto wait_calls = [&](unsigned n) {
        std::unique_lock lock(s.m);
        return s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.calls >= n; });
    };
    card.raise_events(ZELPH_INT_COUNT_DONE);
    ASSERT_TRUE(wait_calls(1));
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x8A);  // the chip's BO
    ASSERT_TRUE(wait_calls(2));
    card.raise_events(ZELPH_INT_COUNT_DONE);
    ASSERT_TRUE(wait_calls(3));
    IoDisconnectInterrupt(interrupt);
    std::lock_guard lock(s.m);
    EXPECT_EQ(s.calls, 3u);
    EXPECT_EQ(s.engine, 2u);
    EXPECT_EQ(s.chip, 1u);
    EXPECT_EQ(status(p), 0);
}
