// The embedded controller's probes: the ROM information block and the
// GPIB chip module in an expansion slot.
#include <cstring>

#include "i_zelph/zelph_card.h"
#include "pnp_fixture.h"

using namespace pnptest;

namespace {

struct RomCase {
    const char *name;
    uint32_t offset;  // of the block in the BIOS area; 0 no block
    unsigned format;
    bool found;
    unsigned short type;
};

void PrintTo(const RomCase &c, std::ostream *os) { *os << c.name; }

class Rom : public Probe, public ::testing::WithParamInterface<RomCase> {};

TEST_P(Rom, IsQbxReadsTheTypeWhereTheFormatPutsIt) {
    const RomCase &c = GetParam();
    auto *bios = static_cast<unsigned char *>(kdsim_pc_isa_memory(pc, KDSIM_PC_BIOS_BASE, KDSIM_PC_BIOS_LENGTH));
    if (c.offset) {
        // The type's bytes at 19 and 23 differ, so a wrong offset shows.
        unsigned char block[32] = {};
        std::memcpy(block, "VelkornRomInfo", 14);
        block[14] = static_cast<unsigned char>(c.format);
        block[19] = 0x0E;
        block[23] = 0x22;
        std::memcpy(bios + c.offset, block, std::min<size_t>(sizeof block, KDSIM_PC_BIOS_LENGTH - c.offset));
        bios[c.offset - 7] = 'V';  // a false start before it
    }
    unsigned short type = 99;
    EXPECT_EQ(is_qbx(type), c.found);
    EXPECT_EQ(type, c.type);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Rom,
                         ::testing::Values(RomCase{"NoBlock", 0, 0, false, 0}, RomCase{"Format0", 0x4000, 0, true, 14},
                                           RomCase{"Format2", 0x8123, 2, true, 34},
                                           RomCase{"UnknownFormat", 0x8000, 7, true, 0},
                                           // Its type would lie past the window.
                                           RomCase{"AtTheWindowsEnd", 0xFFEA, 1, true, 0}),
                         [](const ::testing::TestParamInfo<RomCase> &info) { return info.param.name; });

TEST_F(Probe, TheModuleIsFoundByItsInstanceInAnExpansionSlot) {
    EXPECT_FALSE(ovu_zelph_found(2));  // no controller: nothing answers
    ASSERT_EQ(kdsim_pc_embedded_install(pc, 0xE000, 0, 14), KDSIM_PC_OK);
    const unsigned char other[8] = {0xD8, 0x8F, 0x05};
    const unsigned char module[8] = {ZELPH_MODULE_ID, 0x8F, 2 << 1 | 1};
    ASSERT_EQ(kdsim_pc_expansion_slot(pc, 1, other), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_expansion_slot(pc, 4, module), KDSIM_PC_OK);
    for (int instance = 0; instance < 4; ++instance) EXPECT_EQ(ovu_zelph_found(instance), instance == 2) << instance;
    // No slot is left selected.
    EXPECT_EQ(portinb(0x100), 0xFF);
    unsigned short type = 0;
    EXPECT_TRUE(is_qbx(type));
    EXPECT_EQ(type, 14);
}

}  // namespace
