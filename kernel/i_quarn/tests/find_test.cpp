// Finding the card by its identifiers, subsystem word and EEPROM serial,
// and loading its FPGA when it reports unconfigured.
#include <algorithm>

#include "ierrno.h"
#include "quarn_fixture.h"

using namespace qtest;

namespace {

class QuarnFind : public Quarn {};

// Two wrong cards sit beside the right one, one differing only in its subsystem word and one only
// in a single bit of its serial, so each comparison in find_pnp has to reject a card by itself.
TEST_F(QuarnFind, TheCardWhoseSubsystemAndSerialBothMatchIsUsed) {
    Bench b;
    auto other_subsystem = card_config("OTHER_SUBSYSTEM");
    other_subsystem.bus = 0;
    other_subsystem.device = 5;
    other_subsystem.subsystem = kSubsystem + 1;
    auto other_serial = card_config("OTHER_SERIAL");
    other_serial.bus = 0;
    other_serial.device = 7;
    other_serial.serial = kSerial ^ 0x10;
    auto right = card_config("RIGHT");
    right.bus = 2;
    right.device = 1;
    b.cards = {other_subsystem, other_serial, right};
    start_pci(b);
    ASSERT_NE(q, nullptr);
    // The card with another subsystem is never asked for its serial; the
    // one with another serial was read and let go again.
    EXPECT_TRUE(cards[0]->bridge_writes().empty());
    EXPECT_FALSE(cards[1]->bridge_writes().empty());
    // Loading starts only after the serial has matched, so the rejected card keeps its FPGA
    // unconfigured.
    EXPECT_FALSE(cards[1]->fpga_configured());
    EXPECT_TRUE(cards[2]->fpga_configured());
    // Its four windows are mapped in order and nothing is left mapped of
    // the other card.
    const uint64_t base = KDSIM_GPIB_PCI_MEMORY + (2 * 32 + 1) * 0x10000;
    // Bus 2 device 1 gives (64 + 1) * 0x10000 = 0x410000 above the start of the simulated PCI
    // memory. Dropping the low 16 bits of each physical address leaves the card's own 64 KB block,
    // whichever window it is.
    for (unsigned w = 0; w < QUARN_WINDOWS; ++w) {
        const PHYSICAL_ADDRESS a = MmGetPhysicalAddress(reinterpret_cast<PVOID>(q->window_port[w]));
        EXPECT_EQ(static_cast<uint64_t>(a.QuadPart) & ~uint64_t{0xFFFF}, base) << w;
    }
    EXPECT_TRUE(pci_logged("pcigpib: Initialized, slot = 0, symbolic name = kdib9"));
}

// The expected sequence is one select word, two words for each of 9 command bits, two for each of
// 32 data bits and one idle word: 1 + 18 + 64 + 1 = 84.
TEST_F(QuarnFind, TheSerialIsReadByItsCommandBitsAndThirtyTwoClocks) {
    start_pci();
    ASSERT_NE(q, nullptr);
    const std::vector<uint32_t> words = cards[0]->bridge_writes();
    std::vector<uint32_t> want{QUARN_BRIDGE_SELECT};
    for (int bit = QUARN_EEPROM_COMMAND_BITS - 1; bit >= 0; --bit) {
        // The words are written out as numbers so that the test does not repeat the driver's own
        // composition: 0x02C40C9B with the data bit 0x04000000 is 0x06C40C9B.
        const uint32_t low = (QUARN_EEPROM_READ >> bit) & 1 ? 0x06C40C9Bu : 0x02C40C9Bu;
        want.push_back(low);
        want.push_back(low | QUARN_BRIDGE_CLOCK);
    }
    for (int bit = 0; bit < QUARN_EEPROM_DATA_BITS; ++bit) {
        want.push_back(0x02C40C9B);
        // The select word with the clock bit 0x01000000 added; the data bit stays clear while the
        // EEPROM is answering.
        want.push_back(0x03C40C9B);
    }
    want.push_back(QUARN_BRIDGE_IDLE);
    ASSERT_GE(words.size(), want.size());
    // Only the beginning is compared, because loading the FPGA writes further bridge words after
    // the serial has been read.
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + static_cast<long>(want.size())), want);
}

// The parameter says whether the card already reports its FPGA as configured when the driver
// loads.
class QuarnFpga : public Quarn, public ::testing::WithParamInterface<bool> {};

TEST_P(QuarnFpga, IsLoadedOnlyWhenItReportsUnconfiguredAndTheCardIsTestedEitherWay) {
    const bool configured = GetParam();
    Bench b;
    b.cards[0].configured = configured;
    start_pci(b);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(cards[0]->fpga_configured());
    EXPECT_EQ(cards[0]->fpga_bytes_taken(), configured ? 0u : QUARN_FPGA_LENGTH);
    const auto words = cards[0]->bridge_writes();
    // The program word occurs once in the pulse that config_pcipnp sends, so its count tells
    // whether loading was started.
    EXPECT_EQ(std::count(words.begin(), words.end(), QUARN_BRIDGE_PROGRAM), configured ? 0 : 1);
    // The scratch patterns went to the counter, and the set-up ended.
    const auto counter = cards[0]->counter_writes();
    // Later writes to the counter are allowed; the first four must be the scratch patterns in
    // their order.
    ASSERT_GE(counter.size(), 4u);
    EXPECT_EQ(std::vector<uint16_t>(counter.begin(), counter.begin() + 4),
              (std::vector<uint16_t>{0x00, 0xFF, 0xA5, 0x5A}));
    // The bench asks for a system controller by default, and card_setup sets the type to 6.
    EXPECT_TRUE(pci_logged(": sys-ctrlr, type = 6"));
}

INSTANTIATE_TEST_SUITE_P(Cards, QuarnFpga, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Configured" : "Unconfigured"; });

// One way for set-up to fail: change alters the bench before the start, and each of the lines must
// then be in the log, in any order. The plain function pointer means the lambdas cannot capture
// anything.
struct FailCase {
    const char *name;
    void (*change)(Bench &);
    std::vector<std::string> lines;
};

// Makes the test framework print a case by its name instead of its raw bytes.
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class QuarnNotInstalled : public Quarn, public ::testing::WithParamInterface<FailCase> {};

TEST_P(QuarnNotInstalled, LeavesTheInterfaceOutWithItsMessages) {
    const FailCase &c = GetParam();
    Bench b;
    c.change(b);
    start_pci(b);
    EXPECT_EQ(q, nullptr);
    const auto all = pci_lines();
    for (const std::string &line : c.lines)
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line << "\n"
                                                                      << ::testing::PrintToString(all);
}

// The subsystem and serial cases alter the card table's entry and not the card: 0x123410B5 becomes
// 0x123510B5, and the search runs out of cards. The FPGA cases find the card but fail in the
// loading that follows.
INSTANTIATE_TEST_SUITE_P(
    Cards, QuarnNotInstalled,
    ::testing::Values(
        FailCase{"NoCard", [](Bench &b) { b.cards.clear(); },
                 {"PCI intf slot 0 NOT INSTALLED", "PCI err: Out of resources"}},
        FailCase{"AnotherSubsystem", [](Bench &b) { b.subsystem ^= 0x10000; },
                 {"PCI intf slot 0 NOT INSTALLED", "PCI err: Out of resources"}},
        FailCase{"AnotherSerial", [](Bench &b) { b.serial ^= 1; },
                 {"PCI intf slot 0 NOT INSTALLED", "PCI err: Out of resources"}},
        // Its FPGA status window points where nothing is: the register
        // block and buffer mapped before it are given back (Mend).
        FailCase{"AWindowThatDoesNotMap",
                 [](Bench &b) {
                     // Runs once the cards exist and before the driver loads, so the driver's
                     // search reads the altered header. Bus 1 slot 3 is where card_config puts the
                     // card.
                     b.machine = [](kdsim_pc *) {
                         unsigned char header[64];
                         ASSERT_EQ(HalGetBusData(PCIConfiguration, 1, 3, header, sizeof header), sizeof header);
                         // The highest byte of the little-endian address register, which moves the
                         // window's base to 0x70000000 or above. This window is third in mapping
                         // order, so two are already mapped when it fails.
                         header[QUARN_CFG_BAR4 + 3] = 0x70;
                         ASSERT_EQ(HalSetBusData(PCIConfiguration, 1, 3, header, sizeof header), sizeof header);
                     };
                 },
                 {": setup, quarn bmap() failed", "PCI intf slot 0 NOT INSTALLED"}},
        FailCase{"FpgaNeverReady", [](Bench &b) { b.cards[0].faults.fpga_never_ready = true; },
                 {": cfg_pnp, X-busy-tout, i=0x0", ": Try new BaseAddr", "PCI intf slot 0 NOT INSTALLED"}},
        FailCase{"FpgaNeverDone", [](Bench &b) { b.cards[0].faults.fpga_never_done = true; },
                 {": cfg_pnp, X-done-tout", "PCI intf slot 0 NOT INSTALLED"}}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return info.param.name; });

}  // namespace
