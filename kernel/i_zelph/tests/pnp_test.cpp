// The Plug and Play card and the embedded controller's module: how set-up
// finds, configures and identifies them, and how it fails.
#include <algorithm>

#include "i_pnp/pnp.h"
#include "zelph_fixture.h"

using namespace ztest;

namespace {

constexpr uint32_t kSerial = 0x0001E240;
// Another maker's Plug and Play card, isolated before the system's own.
constexpr uint32_t kOther = 0x25D4C001;
const char *kInstalled = "isagpib: Initialized, slot = 0, symbolic name = kdib7";

// The type-5 card at 0x350 (selector 4) on line 10, and its entry.
Bench pnp_bench() {
    Bench b;
    b.card.type = ZELPH_TYPE_PLUG_AND_PLAY;
    b.card.base = 0x350;
    b.card.irq = 10;
    b.card.pnp_serial = kSerial;
    b.hwarg0 = 4;
    b.line = 10;
    b.pnp_id = static_cast<int32_t>(ZELPH_PNP_ID);
    b.pnp_serial = kSerial;
    return b;
}

Bench with(Bench b, void (*change)(Bench &)) {
    change(b);
    return b;
}

void other_card(kdsim_pc *pc, uint32_t serial) {
    const kdsim_pc_pnp_desc d{kOther, serial, nullptr, 0, nullptr, nullptr, nullptr};
    kdsim_pc_pnp_card *c = nullptr;
    ASSERT_EQ(kdsim_pc_pnp_attach(pc, &d, &c), KDSIM_PC_OK);
}

uint32_t zero_read(void *, uint32_t, int) { return 0x00; }
void drop(void *, uint32_t, int, uint32_t) {}
const kdsim_pc_port_ops kForeign{nullptr, zero_read, drop};

struct PnpCase {
    const char *name;
    Bench bench;
    int type;                        // the type set up, 0 not installed
    std::vector<std::string> lines;  // all of them in the kernel log
    uint32_t read_port = 0x277;      // READ_DATA the search ended on (installed cards)
};

void PrintTo(const PnpCase &c, std::ostream *os) { *os << c.name; }

std::vector<PnpCase> cases() {
    return {
        {"PlugAndPlayCard", pnp_bench(), 5, {": sys-ctrlr, type = 5", kInstalled}},
        {"BehindAnotherMakersCard", with(pnp_bench(), [](Bench &b) { b.machine = [](kdsim_pc *pc) { other_card(pc, 7); }; }),
         5, {": sys-ctrlr, type = 5", kInstalled}},
        // Something that is no Plug and Play card answers on 0x277: the
        // isolation conflicts there and goes on on 0x27B.
        {"DeviceOnTheFirstReadPort",
         with(pnp_bench(),
              [](Bench &b) {
                  b.machine = [](kdsim_pc *pc) { ASSERT_EQ(kdsim_pc_claim_ports(pc, "foreign", 0x274, 4, &kForeign), 0); };
              }),
         5, {": sys-ctrlr, type = 5", kInstalled}, 0x27B},
        // A candidate held by another system driver does not map.
        {"ReservedFirstReadPort",
         with(pnp_bench(),
              [](Bench &b) {
                  b.machine = [](kdsim_pc *pc) { ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_PORTS, 0x274, 0x277, "lpt"), 0); };
              }),
         5, {": sys-ctrlr, type = 5", kInstalled}, 0x27B},
        {"WrongSerial", with(pnp_bench(), [](Bench &b) { b.pnp_serial = kSerial + 1; }), 0,
         {"find_pnp, card not found", "ISA card in slot #0 NOT INSTALLED (Out of resources)"}},
        // Nine other cards take the numbers 1-9; the one sought is tenth.
        {"NineOthersFirst",
         with(pnp_bench(),
              [](Bench &b) {
                  b.machine = [](kdsim_pc *pc) {
                      for (uint32_t i = 1; i <= 9; ++i) other_card(pc, i);
                  };
              }),
         0, {"find_pnp, card not found", "ISA card in slot #0 NOT INSTALLED (Out of resources)"}},
        // The entry names the Plug and Play card, but the PC has none.
        {"NoPlugAndPlayLogic", with(pnp_bench(), [](Bench &b) { b.card.type = 4; b.card.pnp_serial = 0; }), 0,
         {": bmap(addr) failed", "ISA card in slot #0 NOT INSTALLED (Bad address)"}},
        {"NoReadPortLeft",
         with(pnp_bench(),
              [](Bench &b) {
                  b.machine = [](kdsim_pc *) {
                      for (uint32_t p = 0x203; p <= 0x3FF; p += 4) pnpMarkReadBad(p);
                  };
              }),
         0, {"No Read Port found", "ISA card in slot #0 NOT INSTALLED (Out of resources)"}},
        {"NeverActivated", with(pnp_bench(), [](Bench &b) { b.card.faults.pnp_never_active = true; }), 0,
         {": not Activated!", "ISA card in slot #0 NOT INSTALLED (Internal error occurred)"}},
        {"FpgaNeverReady", with(pnp_bench(), [](Bench &b) { b.card.faults.fpga_never_ready = true; }), 0,
         {": cfg_pnp, X-busy-tout, i=0x0", ": Try new BaseAddr", "ISA card in slot #0 NOT INSTALLED (Timeout occurred)"}},
        {"FpgaNeverDone", with(pnp_bench(), [](Bench &b) { b.card.faults.fpga_never_done = true; }), 0,
         {": cfg_pnp, X-done-tout", "ISA card in slot #0 NOT INSTALLED (Timeout occurred)"}},
    };
}

class ZelphPnp : public Zelph, public ::testing::WithParamInterface<PnpCase> {};

TEST_P(ZelphPnp, SetUpFindsAndConfiguresThePlugAndPlayCard) {
    const PnpCase &c = GetParam();
    start(c.bench);
    auto all = lines();
    for (const std::string &line : c.lines)
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line << "\n" << ::testing::PrintToString(all);
    ASSERT_EQ(z != nullptr, c.type != 0);
    if (!z) return;
    EXPECT_EQ(z->card_type, 5);
    EXPECT_EQ(z->pnp_read_port, c.read_port);
    EXPECT_EQ(z->pnp_address, 0u);  // unmapped again
    EXPECT_TRUE(z->has_buffer);
    EXPECT_EQ(z->buffer_size, 4094);
    // The card is active at the entry's base on its line, with image C,
    // and waits for the key again.
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->decoding());
    EXPECT_TRUE(card->fpga_configured());
    EXPECT_EQ(card->fpga_bytes_taken(), zelph_fpga_length(ZELPH_FPGA_C));
    kdsim_pc_pnp_status s{};
    ASSERT_EQ(kdsim_pc_pnp_get_status(card->pnp(), &s), KDSIM_PC_OK);
    EXPECT_EQ(s.state, KDSIM_PC_PNP_WAIT_FOR_KEY);
    EXPECT_EQ(s.number, static_cast<unsigned>(z->pnp_number));
    EXPECT_EQ(s.registers[0x60] << 8 | s.registers[0x61], 0x350);
    EXPECT_EQ(s.registers[0x70], 10);
    EXPECT_EQ(s.registers[0x71], 2);
    EXPECT_EQ(s.registers[0x74], 4);
    EXPECT_EQ(s.registers[ZELPH_PNP_REG_MODE], ZELPH_PNP_MODE);
    EXPECT_EQ(z->hw_ctlr(2), 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, ZelphPnp, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<PnpCase> &info) { return info.param.name; });

// The GPIB chip module of an embedded controller: a type-2 card without
// identification bytes at the base of its instance.
struct ModuleCase {
    const char *name;
    bool controller;
    unsigned slot;
    uint32_t base;
    int32_t hwarg0;
    bool installed;
};

void PrintTo(const ModuleCase &c, std::ostream *os) { *os << c.name; }

class ZelphModule : public Zelph, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ZelphModule, TheModuleIsTypeTwoOnlyOnTheController) {
    const ModuleCase &c = GetParam();
    Bench b;
    b.card.type = ZELPH_TYPE_STREAM;
    b.card.base = c.base;
    b.card.expansion_slot = static_cast<int>(c.slot);
    b.hwarg0 = c.hwarg0;
    if (c.controller)
        b.machine = [](kdsim_pc *pc) { ASSERT_EQ(kdsim_pc_embedded_install(pc, 0xE000, 0, 14), KDSIM_PC_OK); };
    start(b);
    EXPECT_EQ(z != nullptr, c.installed);
    EXPECT_EQ(logged(c.installed ? ": sys-ctrlr, type = 2" : ": setup, no card found"), true);
    if (!z) return;
    EXPECT_EQ(z->card_type, 2);
    EXPECT_TRUE(card->fpga_configured());
}

INSTANTIATE_TEST_SUITE_P(Modules, ZelphModule,
                         ::testing::Values(ModuleCase{"Instance2At0x350", true, 3, 0x350, 4, true},
                                           ModuleCase{"Instance0At0x250", true, 0, 0x250, 0, true},
                                           ModuleCase{"WithoutTheController", false, 3, 0x350, 4, false}),
                         [](const ::testing::TestParamInfo<ModuleCase> &info) { return info.param.name; });

}  // namespace
