// The card's set-up from its card-table entry: each value outside its
// table fails with its line and leaves the card uninstalled; the default
// entry programs the card as the installation has it.
#include <algorithm>

#include "i_t8374/t8374_card.h"
#include "t8374_fixture.h"

using namespace gtest8374;

namespace {

struct SetupCase {
    const char *name;
    Bench bench;
    const char *line;       // in the kernel log
    const char *installed;  // the bus's line, or null for an installed card
};

Bench with(void (*change)(Bench &)) {
    Bench b;
    change(b);
    return b;
}

const char *kInvalid = "ISA card in slot #0 NOT INSTALLED (Invalid parameter)";

std::vector<SetupCase> cases() {
    return {
        {"Default", Bench{}, "giocard: Initialized, slot = 0, symbolic name = gpio12", nullptr},
        {"SwitchSettingOdd", with([](Bench &b) { b.hwarg[0] = 1; }), "KDt8374: GPIO config, bad dip_switch entry",
         kInvalid},
        {"SwitchSettingAbove14", with([](Bench &b) { b.hwarg[0] = 16; }),
         "KDt8374: GPIO config, bad dip_switch entry", kInvalid},
        {"NoCardAtTheBase", with([](Bench &b) { b.with_card = false; }), "KDt8374: GPIO config, bmap() failed",
         "ISA card in slot #0 NOT INSTALLED (Bad address)"},
        {"SomethingElseAtTheBase", with([](Bench &b) { b.foreign_ports = true; }),
         "KDt8374: GPIO config, no recognized card found", "ISA card in slot #0 NOT INSTALLED (Interface not active)"},
        {"EightBitSlot", with([](Bench &b) { b.card.eight_bit_slot = true; }),
         "KDt8374: GPIO config, 8-bit slot not allowed", kInvalid},
        {"LineWithoutCode", with([](Bench &b) { b.hwarg[1] = 4; }), "KDt8374: GPIO config, bad irq entry", kInvalid},
        {"PolarityAbove31", with([](Bench &b) { b.hwarg[2] = 32; }), "KDt8374: GPIO config, bad polarity entry",
         kInvalid},
        {"ChannelLowNibble", with([](Bench &b) { b.busaddr = 3; }), "KDt8374: GPIO config, bad DMA entry", kInvalid},
        {"ChannelBit3", with([](Bench &b) { b.busaddr = 0x08; }), "KDt8374: GPIO config, bad DMA entry", kInvalid},
        {"ChannelHighNibble", with([](Bench &b) { b.busaddr = 0x30; }), "KDt8374: GPIO config, bad DMA entry",
         kInvalid},
        {"ChannelNegative", with([](Bench &b) { b.busaddr = -1; }), "KDt8374: GPIO config, bad DMA entry", kInvalid},
        {"ChannelFive", with([](Bench &b) { b.busaddr = 0x25; }), "giocard: Initialized, slot = 0, symbolic name = gpio12",
         nullptr},
        {"ModeLowNibble", with([](Bench &b) { b.hwarg[3] = 3; }), "KDt8374: GPIO config, bad mode entry", kInvalid},
        {"ModeAbove50", with([](Bench &b) { b.hwarg[3] = 51; }), "KDt8374: GPIO config, bad mode entry", kInvalid},
        {"ReadClock35", with([](Bench &b) { b.hwarg[4] = 35; }), "KDt8374: GPIO config, bad read_clk entry",
         kInvalid},
        {"DelayAbove7", with([](Bench &b) { b.hwarg[5] = 8; }), "KDt8374: GPIO config, bad delay entry", kInvalid},
    };
}

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

class T8374Setup : public T8374, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(T8374Setup, EndsAsTheEntrySays) {
    const SetupCase &c = GetParam();
    start(c.bench);
    EXPECT_EQ(g != nullptr, c.installed == nullptr);
    auto all = lines();
    for (const char *line : {c.line, c.installed}) {
        if (!line) continue;
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line << "\n" << ::testing::PrintToString(all);
    }
    // A card left uninstalled is left quiet.
    if (c.installed && card) {
        EXPECT_EQ(card->enables(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, T8374Setup, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SetupCase> &i) { return std::string(i.param.name); });

TEST_F(T8374, TheDefaultEntryProgramsTheCard) {
    start();
    ASSERT_NE(g, nullptr);
    // Polarity 0 (bits 6-7 11), read clock 0 (0x36); lines 7; line 7's
    // code 2 and delay 1; mode 0: synchronous, automatic handshake, the
    // separate data paths, reset and run.
    EXPECT_EQ(card->config_register(T8374_CFG_CLOCK), 0xF6);
    EXPECT_EQ(card->config_register(T8374_CFG_POLARITY), 0x07);
    EXPECT_EQ(card->config_register(T8374_CFG_LINE), 0x21);
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & 0x70, 0x70);
    EXPECT_EQ(g->sync_mode, 1);
    EXPECT_EQ(g->auto_hdsk_on, 1);
    EXPECT_EQ(g->combined_data, 0);
    EXPECT_FALSE(card->handshake_busy());
}

TEST_F(T8374, ModesSetTheHandshakeAndTheDataPath) {
    Bench b;
    b.hwarg[3] = 0x32;  // full handshake, combined data path, data out cleared at reset
    start(b);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sync_mode, 0);
    EXPECT_EQ(g->combined_data, 1);
    EXPECT_EQ(g->clear_on_reset, 1);
    EXPECT_EQ(card->config_register(T8374_CFG_LINE) & T8374_FULL_HANDSHAKE, T8374_FULL_HANDSHAKE);
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & T8374_CONTROL_SEPARATE, 0);
    // The auxiliary word is there only with the combined data path.
    EXPECT_EQ(ctrl(1, 0xBEEF), 0);
    EXPECT_EQ(card->auxiliary_word(), 0xBEEF);
}

}  // namespace
