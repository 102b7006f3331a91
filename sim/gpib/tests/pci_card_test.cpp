// The PCI card model's own rules: where it may sit, and what it claims.
#include <gtest/gtest.h>

#include "i_quarn/quarn_card.h"
#include "kdsim/gpib_pci_card.h"

namespace {

// A config that create accepts as it stands; each refusal case then spoils it in one respect, so
// the refusal can only come from that change.
kdsim::GpibPciCardConfig good() {
    kdsim::GpibPciCardConfig c;
    c.owner = "GPIB2";
    c.bus = 1;
    c.irq = 11;
    return c;
}

class PciCard : public ::testing::Test {
  protected:
    // Each test gets a PC of its own, so no claim made in one test can disturb the counts or
    // conflicts of another.
    void SetUp() override { ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK); }
    void TearDown() override { kdsim_pc_destroy(pc); }
    kdsim_pc *pc = nullptr;
};

TEST_F(PciCard, ABadPlaceOrLineIsRefusedAndClaimsNothing) {
    const struct {
        const char *name;
        void (*change)(kdsim::GpibPciCardConfig &);
    } cases[] = {
        {"bus 0 device 0", [](kdsim::GpibPciCardConfig &c) { c.bus = 0, c.device = 0; }},
        {"bus 8", [](kdsim::GpibPciCardConfig &c) { c.bus = 8; }},
        {"device 32", [](kdsim::GpibPciCardConfig &c) { c.device = 32; }},
        {"line 16", [](kdsim::GpibPciCardConfig &c) { c.irq = 16; }},
        {"no owner", [](kdsim::GpibPciCardConfig &c) { c.owner.clear(); }},
    };
    // The count is compared with what the new PC already holds, not with zero, so resources the PC
    // has of its own do not matter.
    const int before = kdsim_pc_resource_count(pc);
    for (const auto &c : cases) {
        kdsim::GpibPciCardConfig config = good();
        c.change(config);
        std::unique_ptr<kdsim::GpibPciCard> card;
        EXPECT_EQ(kdsim::GpibPciCard::create(pc, config, &card), KDSIM_PC_INVALID) << c.name;
        EXPECT_EQ(card, nullptr) << c.name;
        EXPECT_EQ(kdsim_pc_resource_count(pc), before) << c.name;
    }
}

TEST_F(PciCard, TwoCardsShareALineAndASecondOnTheSameSlotClaimsNothing) {
    // The cards are locals of the test body, so they are destroyed before TearDown destroys the PC
    // they sit on.
    std::unique_ptr<kdsim::GpibPciCard> a, b, c;
    ASSERT_EQ(kdsim::GpibPciCard::create(pc, good(), &a), KDSIM_PC_OK);
    kdsim::GpibPciCardConfig other = good();
    other.owner = "OTHER";
    other.device = 4;
    ASSERT_EQ(kdsim::GpibPciCard::create(pc, other, &b), KDSIM_PC_OK);
    const int before = kdsim_pc_resource_count(pc);
    // Only the owner changes, so the conflict comes from bus 1, device 4 being taken.
    other.owner = "THIRD";
    EXPECT_EQ(kdsim::GpibPciCard::create(pc, other, &c), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_resource_count(pc), before);
    kdsim_pc_line_state line{};
    ASSERT_EQ(kdsim_pc_get_line_state(pc, 11, &line), KDSIM_PC_OK);
    EXPECT_EQ(line.bus, KDSIM_PC_PCI);
    b.reset();
    a.reset();
    EXPECT_EQ(kdsim_pc_release_owner(pc, "GPIB2"), KDSIM_PC_NOT_FOUND);
}

}  // namespace
