// The interrupt controller: ISA edges delivered once each, also when they
// came while held off; PCI levels shared and delivered until every device
// is served; masks; the bound on a line no routine clears.
#include <future>

#include "pc_fixture.h"

using namespace pctest;

namespace {

std::promise<void> *held_off = nullptr;
void on_held_off(ULONG) {
    if (held_off) held_off->set_value();
    held_off = nullptr;
}

kdsim_pc_line_state state(kdsim_pc *pc, unsigned line) {
    kdsim_pc_line_state s{};
    EXPECT_EQ(kdsim_pc_get_line_state(pc, line, &s), KDSIM_PC_OK);
    return s;
}

// Runs fn with the interrupt lock held (this thread at level 29), once the
// interrupt thread waits for the lock with a delivery of the line.
void while_held_off(const std::function<void()> &before, const std::function<void()> &after) {
    std::promise<void> p;
    held_off = &p;
    kh_set_interrupt_hook(on_held_off);
    KIRQL old;
    KeRaiseIrql(29, &old);
    before();
    ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    after();
    KeLowerIrql(old);
    kh_set_interrupt_hook(nullptr);
}

}  // namespace

TEST_F(Pc, AnIsaEdgeReachesTheCardOncePerEdgeAlsoWhenItCameWhileMasked) {
    TestCard card(pc, "card", KDSIM_PC_ISA, 0x300, 5);
    ASSERT_EQ(card.claim(), KDSIM_PC_OK);
    Connection c;
    ASSERT_EQ(connect(c, card), STATUS_SUCCESS);
    card.fire();
    ASSERT_TRUE(wait_until([&] { return c.notifies == 1; }));

    // Held off by a raised thread: the first edge waits at the lock, the
    // next two in the line's count; each is one delivery.
    while_held_off([&] { card.fire(); },
                   [&] {
                       card.fire(2);
                       EXPECT_EQ(state(pc, 5).pending_edges, 2u);
                       EXPECT_EQ(c.calls, 1u);
                   });
    ASSERT_TRUE(wait_until([&] { return c.notifies == 4; }));

    // Masked at the controller: edges are held and delivered at unmask.
    ASSERT_EQ(kdsim_pc_mask_line(pc, 5, 1), KDSIM_PC_OK);
    card.fire(3);
    kdsim_pc_line_state s = state(pc, 5);
    EXPECT_EQ(s.pending_edges, 3u);  // none delivered (a delivery takes one)
    EXPECT_EQ(s.deliveries, 4u);
    ASSERT_EQ(kdsim_pc_mask_line(pc, 5, 0), KDSIM_PC_OK);
    ASSERT_TRUE(wait_until([&] { return c.notifies == 7; }));
    EXPECT_EQ(c.calls, 7u);
    EXPECT_EQ(state(pc, 5).deliveries, 7u);
    EXPECT_EQ(state(pc, 5).pending_edges, 0u);

    // ISA lines are exclusive: no second card, no PCI card on it.
    TestCard other(pc, "other", KDSIM_PC_ISA, 0x310, 5), pci(pc, "pci", KDSIM_PC_PCI, 0x320, 5);
    EXPECT_EQ(other.claim(), KDSIM_PC_CONFLICT);
    EXPECT_EQ(pci.claim(), KDSIM_PC_CONFLICT);
    disconnect(c);
}

TEST_F(Pc, ASharedPciLineCallsBothRoutinesAndStaysAssertedUntilBothCardsAreServed) {
    TestCard a(pc, "card A", KDSIM_PC_PCI, 0x300, 11), b(pc, "card B", KDSIM_PC_PCI, 0x310, 11);
    ASSERT_EQ(a.claim(0, 1), KDSIM_PC_OK);
    ASSERT_EQ(b.claim(0, 2), KDSIM_PC_OK);
    Connection ca, cb;
    ASSERT_EQ(connect(ca, a), STATUS_SUCCESS);
    ASSERT_EQ(connect(cb, b), STATUS_SUCCESS);
    // Both assert while the routines are held off; card A has three events
    // and gives up the line after the last.
    while_held_off([&] { a.fire(3); }, [&] {
        b.fire();
        EXPECT_EQ(state(pc, 11).asserting, 2u);
    });
    // Both routines run at every delivery, A's first.
    ASSERT_TRUE(wait_until([&] { return ca.notifies == 3 && cb.calls == ca.calls; }));
    kdsim_pc_line_state s = state(pc, 11);
    EXPECT_EQ(s.asserting, 0u);
    EXPECT_EQ(s.deliveries, 3u);  // again while A still asserted it
    // The line stayed asserted until the last of either card's events was
    // served.
    EXPECT_EQ(cb.notifies, 1u);
    EXPECT_EQ(ca.calls, 3u);
    EXPECT_EQ(cb.calls, 3u);
    EXPECT_EQ(ca.asserting, (std::vector<unsigned>{2, 1, 0}));
    EXPECT_EQ(cb.asserting, (std::vector<unsigned>{1, 1, 0}));

    // A level held while masked is delivered at unmask.
    ASSERT_EQ(kdsim_pc_mask_line(pc, 11, 1), KDSIM_PC_OK);
    b.fire();
    EXPECT_EQ(state(pc, 11).asserting, 1u);
    EXPECT_EQ(state(pc, 11).deliveries, 3u);
    ASSERT_EQ(kdsim_pc_mask_line(pc, 11, 0), KDSIM_PC_OK);
    ASSERT_TRUE(wait_until([&] { return cb.notifies == 2; }));
    EXPECT_EQ(state(pc, 11).asserting, 0u);
    disconnect(ca);
    disconnect(cb);
}

TEST_F(Pc, ALevelNoRoutineClearsIsMaskedAfterTheStormBoundWithAnEventLogLine) {
    TestCard stuck(pc, "stuck", KDSIM_PC_PCI, 0x300, 10);
    TestCard edge(pc, "edge", KDSIM_PC_ISA, 0x310, 7);
    ASSERT_EQ(stuck.claim(0, 1), KDSIM_PC_OK);
    ASSERT_EQ(edge.claim(), KDSIM_PC_OK);
    stuck.set_stuck(true);
    Connection cs, ce;
    ASSERT_EQ(connect(cs, stuck), STATUS_SUCCESS);
    ASSERT_EQ(connect(ce, edge), STATUS_SUCCESS);
    stuck.fire();
    ASSERT_TRUE(wait_until([&] { return cs.calls == KDSIM_PC_LEVEL_STORM; }));
    // The interrupt thread delivers in order: once the edge's routine ran,
    // the stuck line's last delivery has ended.
    edge.fire();
    ASSERT_TRUE(wait_until([&] { return ce.notifies == 1; }));
    kdsim_pc_line_state s = state(pc, 10);
    EXPECT_EQ(s.masked, 1);
    EXPECT_EQ(s.storm_masked, 1);
    EXPECT_EQ(s.asserting, 1u);
    EXPECT_EQ(s.deliveries, uint64_t{KDSIM_PC_LEVEL_STORM});
    EXPECT_EQ(cs.calls, unsigned{KDSIM_PC_LEVEL_STORM});
    bool logged = false;
    for (const std::string &l : event_log())
        logged = logged || (l.find("kdsim_pc") != std::string::npos &&
                            l.find("interrupt line 10 masked") != std::string::npos);
    EXPECT_TRUE(logged);
    // Unmasking once the card is mended serves what it holds.
    stuck.set_stuck(false);
    ASSERT_EQ(kdsim_pc_mask_line(pc, 10, 0), KDSIM_PC_OK);
    ASSERT_TRUE(wait_until([&] { return cs.notifies == KDSIM_PC_LEVEL_STORM + 1; }));
    EXPECT_EQ(state(pc, 10).storm_masked, 0);
    disconnect(cs);
    disconnect(ce);
}

TEST_F(Pc, EdgesBeyondTheLimitOfAMaskedLineAreDroppedWithOneEventLogLine) {
    TestCard card(pc, "card", KDSIM_PC_ISA, 0x300, 9);
    ASSERT_EQ(card.claim(), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_mask_line(pc, 9, 1), KDSIM_PC_OK);
    card.fire(KDSIM_PC_EDGE_LIMIT + 2);
    EXPECT_EQ(state(pc, 9).pending_edges, unsigned{KDSIM_PC_EDGE_LIMIT});
    int lines = 0;
    for (const std::string &l : event_log()) lines += l.find("interrupt line 9:") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // The last claim of a line takes what it counted along.
    kdsim_pc_release_owner(pc, "card");
    EXPECT_EQ(state(pc, 9).pending_edges, 0u);
    EXPECT_EQ(state(pc, 9).bus, 0);
}
