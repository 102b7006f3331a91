// The mainframe with an MXI extender and a bus behind it, dynamically
// configured modules, MODID by bus and the word-serial answers the bench
// gives.
#include <gtest/gtest.h>

#include "ierrno.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_mainframe.h"

namespace {

using kdsim::VxiBenchSection;

constexpr uint8_t kA16 = 0x29, kA24 = 0x39;

uint32_t cfg(int la, uint32_t offset) { return 0xC000u + 64u * static_cast<uint32_t>(la) + offset; }

class Extender : public ::testing::Test {
protected:
    // The default bench's link mainframe and the sections given.
    void bench(const std::vector<VxiBenchSection> &extra) {
        std::vector<VxiBenchSection> sections = kdsim::vxi_default_bench();
        sections.insert(sections.end(), extra.begin(), extra.end());
        std::vector<kdsim::VxiMainframeBench> frames;
        std::string err;
        ASSERT_TRUE(kdsim::vxi_parse_bench(sections, frames, err)) << err;
        bus.configure(frames[0].modules);
    }
    void SetUp() override {
        bench({{"MAINFRAME0.LA64", {{"Kind", "mxi-extender"}, {"Slot", "5"}, {"Model", "0xE8"}}},
               {"MAINFRAME0.LA72",
                {{"Kind", "register"}, {"Bus", "64"}, {"Slot", "4"}, {"Memory", "A24,0x400000,0x10000"}}},
               {"MAINFRAME0.LA90", {{"Kind", "register"}, {"Bus", "64"}, {"Slot", "2"}, {"Dynamic", "1"}}},
               {"MAINFRAME0.LA100", {{"Kind", "register"}, {"Slot", "6"}, {"Dynamic", "1"}}},
               {"MAINFRAME0.LA110", {{"Kind", "register"}, {"Slot", "7"}, {"Dynamic", "2"}}}});
    }

    int rd(int la, uint32_t offset, uint32_t &v) { return bus.read(kA16, cfg(la, offset), 2, v); }
    uint32_t reg(int la, uint32_t offset) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(rd(la, offset, v), 0) << la << " " << offset;
        return v;
    }
    bool answers(int la) {
        uint32_t v = 0;
        return rd(la, 0, v) == 0;
    }
    void wr(int la, uint32_t offset, uint32_t v, int width = 2) {
        ASSERT_EQ(bus.write(kA16, cfg(la, offset) + (width == 1 ? 1 : 0), width, v), 0) << la << " " << offset;
    }

    kdsim::VxiMainframe bus;
};

TEST_F(Extender, ItsWindowPassesConfigurationAccessesToTheBusBehindIt) {
    EXPECT_EQ(reg(64, 0), 0x75D7u);  // extended class, no memory
    EXPECT_EQ(reg(64, 0x1E), 0x7FF6u);
    EXPECT_EQ(reg(64, 0x0A), 0x1800u);  // closed at reset
    EXPECT_FALSE(answers(72));
    wr(64, 0x0A, 0x7800);  // all 256 addresses
    EXPECT_EQ(reg(72, 0), 0xC5D7u);
    EXPECT_EQ(reg(24, 0) >> 14, 2u);  // the own bus's modules first
    EXPECT_FALSE(answers(73));
    wr(64, 0x0A, 0x7F48);  // 72 and 73
    EXPECT_TRUE(answers(72));
    wr(64, 0x0A, 0x7E48);  // 72 to 75
    EXPECT_TRUE(answers(72));
    wr(64, 0x0A, 0x7F4A);  // 74 and 75
    EXPECT_FALSE(answers(72));
    wr(64, 0x0A, 0x3F48);  // disabled
    EXPECT_FALSE(answers(72));
    // The other window and configuration registers keep what is written.
    for (uint32_t off : {0x0Eu, 0x10u, 0x12u, 0x14u, 0x18u, 0x24u}) {
        wr(64, off, 0x5A00 + off);
        EXPECT_EQ(reg(64, off), 0x5A00 + off) << off;
    }
    // Memory behind it answers where its offset register puts it.
    uint32_t v = 0;
    EXPECT_EQ(bus.read(kA24, 0x400000, 2, v), 0);
    bus.sysreset();
    EXPECT_EQ(reg(64, 0x0A), 0x1800u);
    EXPECT_EQ(reg(64, 0x0E), 0u);
    EXPECT_FALSE(answers(72));
}

TEST_F(Extender, TheInterlockByteInterlocksACardThatIsNot) {
    EXPECT_EQ(reg(64, 0x20) & 0x400, 0x400u);  // interlocked by default
    bench({{"MAINFRAME0.LA64",
            {{"Kind", "mxi-extender"}, {"Slot", "5"}, {"Manufacturer", "0xFF6"}, {"Model", "232"}, {"Interlocked", "0"}}}});
    EXPECT_EQ(reg(64, 0x20) & 0x400, 0u);
    wr(64, 0x20, 0x20);  // the status register's own bits: no interlock
    EXPECT_EQ(reg(64, 0x20) & 0x400, 0u);
    wr(64, 0x20, 1, 1);  // the interlock byte
    EXPECT_EQ(reg(64, 0x20) & 0x400, 0x400u);
    bus.sysreset();
    EXPECT_EQ(reg(64, 0x20) & 0x400, 0u);
}

TEST_F(Extender, DynamicModulesAnswerAt255UnderTheirModidUntilMoved) {
    EXPECT_FALSE(answers(255));
    bus.set_modid(1u << 6);
    EXPECT_EQ(reg(255, 0), 0xF5D7u);  // register-based, no memory
    EXPECT_EQ(reg(255, 6), 0u);       // one address
    EXPECT_EQ(reg(255, 4) & 0x4000, 0u);
    wr(255, 0, 40);  // 0xFFC0
    EXPECT_FALSE(answers(255));
    EXPECT_TRUE(answers(40));
    bus.set_modid(1u << 7);
    EXPECT_EQ(reg(255, 6), 2u);  // two addresses
    wr(255, 0, 2);
    EXPECT_TRUE(answers(2));
    EXPECT_TRUE(answers(3));
    EXPECT_FALSE(answers(4));
    bus.set_modid(0);
    EXPECT_TRUE(answers(40));
    // The one behind the extender: its bus's MODID, set through the
    // extender's protocol register (its model below 256: its bus's slot 0).
    wr(64, 0x0A, 0x7800);
    wr(64, 0x08, 0x2000 | 1u << 2);
    EXPECT_EQ(bus.modid(64), 1u << 2);
    EXPECT_EQ(bus.modid(), 0u);
    EXPECT_TRUE(answers(255));
    EXPECT_EQ(reg(72, 4) & 0x4000, 0x4000u);  // slot 4 of that bus: not selected
    wr(255, 0, 73);
    EXPECT_TRUE(answers(73));
    wr(64, 0x08, 0x2000);  // cleared
    EXPECT_EQ(bus.modid(64), 0u);
    bus.sysreset();
    EXPECT_FALSE(answers(40));
    EXPECT_FALSE(answers(2));
    bus.set_modid(1u << 6);
    EXPECT_TRUE(answers(255));
}

TEST_F(Extender, ARegisterBasedSlot0DrivesItsBussModid) {
    bench({{"MAINFRAME0.LA64", {{"Kind", "mxi-extender"}, {"Slot", "5"}, {"Model", "0x300"}}},
           {"MAINFRAME0.LA65", {{"Kind", "register"}, {"Bus", "64"}, {"Slot", "0"}, {"Model", "0x10"}}},
           {"MAINFRAME0.LA66", {{"Kind", "register"}, {"Bus", "64"}, {"Slot", "9"}}}});
    wr(64, 0x0A, 0x7800);
    wr(64, 0x08, 0x2000 | 1u << 9);  // not slot 0 of its bus: no lines
    EXPECT_EQ(bus.modid(64), 0u);
    wr(65, 0x08, 0x2000 | 1u << 9);
    EXPECT_EQ(bus.modid(64), 1u << 9);
    EXPECT_EQ(reg(66, 4) & 0x4000, 0u);
    EXPECT_EQ(reg(24, 4) & 0x4000, 0x4000u);  // the other bus's slot 9 stays
    wr(65, 0x08, 1u << 9);  // bit 13 clear: no lines driven
    EXPECT_EQ(bus.modid(64), 0u);
    EXPECT_EQ(reg(66, 4) & 0x4000, 0x4000u);
}

TEST_F(Extender, TheBenchGivesTheWordSerialAnswers) {
    bench({{"MAINFRAME0.LA40",
            {{"Kind", "message-488"}, {"ServantArea", "12"}, {"Handlers", "2"}, {"Interrupters", "3"},
             {"ReadProtocol", "0xFF7F"}}},
           {"MAINFRAME0.LA48", {{"Kind", "message-488"}, {"ReadProtocol", "none"}}}});
    struct Case {
        int la;
        uint16_t command;
        int rc;
        uint16_t response;
    } cases[] = {
        {40, 0xCEFF, 0, 0xFF0C},  // Read Servant Area
        {40, 0xC7FF, 0, 0xFFFA},  // Read Handlers
        {40, 0xCAFF, 0, 0xFFFB},  // Read Interrupters
        {40, 0xDFFF, 0, 0xFF7F},  // Read Protocol
        {40, 0xAA31, 0, 0xFFFE},  // Assign Interrupter Line: interrupter 3
        {40, 0xAA41, 0, 0x7FFE},  // there is no fourth
        {40, 0xA921, 0, 0xFFFE},  // Assign Handler Line: handler 2
        {40, 0xA931, 0, 0x7FFE},
        {40, 0xFDFF, 0, 0xFFFE},  // Begin Normal Operation
        {40, 0xFDFF, 0, 0xFFFE},  // and again
        {48, 0xDFFF, I_ERR_IO, 0},
        {24, 0xCEFF, 0, 0xFF00},  // the built-in answers stay
        {24, 0xC7FF, 0, 0xFFF8},
    };
    for (const Case &c : cases) {
        uint16_t r = 0;
        EXPECT_EQ(bus.ws_command(c.la, c.command, c.rc == 0, &r, 1000), c.rc) << std::hex << c.command;
        if (c.rc == 0) {
            EXPECT_EQ(r, c.response) << std::hex << c.command;
        }
    }
}

}  // namespace
