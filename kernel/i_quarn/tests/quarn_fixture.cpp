/*
 * Builds a simulated PC with its GPIB cards, writes the card table and loads the driver against
 * them, so that tests reach the interface through q. The table entry and the simulated cards are
 * set separately, which lets a test make them disagree. TearDown takes everything apart in the
 * reverse order.
 */
#include "quarn_fixture.h"

#include <algorithm>

#include "kernel_log.h"
#include "kernel_support.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"

namespace qtest {

kdsim::GpibPciCardConfig card_config(const std::string &owner) {
    kdsim::GpibPciCardConfig c;
    c.owner = owner;
    c.bus = 1;
    c.device = 3;
    c.irq = 11;
    c.subsystem = kSubsystem;
    c.serial = kSerial;
    return c;
}

// A failed assertion only returns from here and leaves q null, so callers test q before using it.
void Quarn::start_pci(const Bench &bench) {
    ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    for (const kdsim::GpibPciCardConfig &config : bench.cards) {
        std::unique_ptr<kdsim::GpibPciCard> card;
        ASSERT_EQ(kdsim::GpibPciCard::create(pc, config, &card), KDSIM_PC_OK) << config.owner;
        cards.push_back(std::move(card));
    }
    if (bench.machine) bench.machine(pc);
    ASSERT_TRUE(kdio::test::write_card_key("pcigpib32", "", {}));
    ASSERT_TRUE(kdio::test::write_card_key(
        "pcigpib32", "kdib9",
        kdio::test::card_values(9, 0, 21,
                                {QUARN_PCI_VENDOR, QUARN_PCI_DEVICE, bench.subsystem, bench.serial,
                                 static_cast<uint32_t>(bench.system_controller), 0})));
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("pcigpib32", DriverEntry), STATUS_SUCCESS);
    bus *b = pil_arch ? pil_arch->getbus(6, 0) : nullptr;
    // Unit 9 is the one the table entry above names; a failed set-up gives null here.
    q = b ? static_cast<quarn *>(b->getintf(9)) : nullptr;
    z = q;
}

void Quarn::TearDown() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    kh_shutdown();
    // The driver is already shut down, and the PC the cards were created on still exists.
    cards.clear();
    kdsim_pc_destroy(pc);
    pc = nullptr;
}

std::vector<std::string> Quarn::pci_lines() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    return kerneltest::kernel_lines("pcigpib32");
}

bool Quarn::pci_logged(const std::string &line) {
    auto all = pci_lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace qtest
