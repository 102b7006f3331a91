// The configuration queries against the bench's command module.
#include <string>

#include "kdsim/vxi_mainframe.h"
#include "module_fixture.h"

namespace {

using gpvxtest::Module;

// imm starts at 77, not zero, so that a check can tell an output the library left alone from one
// it set to zero.
struct Info {
    ViUInt16 manf = 0, model = 0, cls = 0, space = 0;
    ViUInt32 base = 0, size = 0;
    ViInt16 slot = 0, frame = 0, cmdr = 0, imm = 77, primary = 0, secondary = 0;
};

ViStatus info(ViSession s, ViUInt16 la, Info &i) {
    return KDGPVX_getDevInfo(s, la, &i.manf, &i.model, &i.cls, &i.space, &i.base, &i.size, &i.slot, &i.frame, &i.cmdr,
                             &i.imm, &i.primary, &i.secondary);
}

TEST_F(Module, CountsAndMapsTheBackplanesDevices) {
    ViInt16 count = 0;
    ASSERT_EQ(KDGPVX_numDevs(s, &count), VI_SUCCESS);
    EXPECT_EQ(count, 3);
    // sent() empties the record it returns, so this is the whole traffic of one count query: a
    // status clear, then the question.
    EXPECT_EQ(sent(), "\n*CLS\nVXI:CONF:DNUM?\n");
    ViUInt32 map[8] = {};
    ASSERT_EQ(KDGPVX_getDevs(s, map), VI_SUCCESS);
    // Address la sits at bit la % 32 of word la / 32: 24 is bit 24 of word 0, 32 is bit 0 of word
    // 1.
    EXPECT_EQ(map[0], 1u | 1u << 24);  // la 0 (the module) and 24
    EXPECT_EQ(map[1], 1u);             // la 32
    for (int w = 2; w < 8; ++w) EXPECT_EQ(map[w], 0u);
    // Listed addresses that are no logical address set no bit.
    module->set_reply("VXI:CONF:DLAD?", "24,300,-1");
    ASSERT_EQ(KDGPVX_getDevs(s, map), VI_SUCCESS);
    // The map still held the earlier result, so the lost bit 0 here and the empty word 1 show that
    // the call clears the map before it fills it. Address 300 would fall in word 9, past the eight
    // words.
    EXPECT_EQ(map[0], 1u << 24);
    EXPECT_EQ(map[1], 0u);
    // No device at all.
    module->set_reply("VXI:CONF:DNUM?", "0");
    // Having no devices is reported as an error, yet the count is still written.
    EXPECT_EQ(KDGPVX_numDevs(s, &count), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KDGPVX_getDevs(s, map), VI_ERROR_RSRC_NFOUND);
}

TEST_F(Module, DeviceRecordsFollowTheListLines) {
    Info i;
    ASSERT_EQ(info(s, 24, i), VI_SUCCESS);
    // A record costs two exchanges: the devices are counted first, then the line of this one
    // address is asked for.
    EXPECT_EQ(sent(), "\n*CLS\nVXI:CONF:DNUM?\n\n*CLS\nVXI:CONF:DLIS? 24\n");
    EXPECT_EQ(i.manf, 0x5D7);
    EXPECT_EQ(i.model, 0x101);
    EXPECT_EQ(i.cls, 2);
    EXPECT_EQ(i.space, VI_A16_SPACE);
    // Each logical address owns 64 bytes of A16 from 0xC000 up, so 24 starts at 0xC600.
    EXPECT_EQ(i.base, 0xC000u + 64 * 24);
    EXPECT_EQ(i.size, 64u);
    EXPECT_EQ(i.slot, 2);
    EXPECT_EQ(i.cmdr, i.frame);
    EXPECT_EQ(i.imm, 77);  // not written
    EXPECT_EQ(i.primary, 9);
    EXPECT_EQ(i.secondary, 3);
    // A24 memory: the base from the type and offset registers.
    ASSERT_EQ(info(s, 32, i), VI_SUCCESS);
    // The registers are peeked at 0x1F0000 plus their A16 address: la 32 starts at 0xC800, so its
    // registers at 2 and 6 are 0x1FC802 (2082818) and 0x1FC806 (2082822).
    EXPECT_EQ(sent(), "\n*CLS\nVXI:CONF:DNUM?\n\n*CLS\nVXI:CONF:DLIS? 32\nDIAG:PEEK? 2082818,16\nDIAG:PEEK? 2082822,16\n");
    EXPECT_EQ(i.cls, 3);
    EXPECT_EQ(i.space, VI_A24_SPACE);
    EXPECT_EQ(i.base, 0x200000u);
    EXPECT_EQ(i.size, 0x10000u);
    // The record still held 3 from la 24, so -1 is written when there is no secondary address.
    EXPECT_EQ(i.secondary, -1);

    // ADDR counts only with a number that ends the line: "SLOT 4 ADDR 3" gives 3, while "ADDR 3
    // IRQ 5" and a bare "ADDR" give -1. An unknown class such as XYZ becomes 0xFFFF without
    // failing the call.
    struct Case {
        const char *line;
        ViStatus want;
        ViUInt16 cls, space;
        ViInt16 secondary;
    } cases[] = {
        {"24,0,1495,257,2,0,MSG,NONE,0,0,SLOT 4 ADDR 3", VI_SUCCESS, 2, VI_A16_SPACE, 3},
        {"24,0,1495,257,2,0,MSG,RES ,0,0,ADDR 3 IRQ 5", VI_SUCCESS, 2, VI_A16_SPACE, -1},
        {"24,0,1495,257,2,0,XYZ,A16 ,0,0,ADDR", VI_SUCCESS, 0xFFFF, VI_A16_SPACE, -1},
        {"24,0,1495,257,2,0,EXT,A32 ,0,0,ADDR 12", VI_SUCCESS, 1, VI_A32_SPACE, 12},
        // A space the library does not know leaves no memory fields.
        {"24,0,1495,257,2,0,MSG,B64 ,0,0,ADDR 3", VI_ERROR_SYSTEM_ERROR, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        module->set_reply("VXI:CONF:DLIS? 24", c.line);
        // A fresh record per case keeps one case's values from passing for the next one's. The
        // failing case needs it: its class is filled in, its space must still be zero.
        Info got;
        EXPECT_EQ(info(s, 24, got), c.want);
        EXPECT_EQ(got.cls, c.cls);
        EXPECT_EQ(got.space, c.space);
        if (c.want == VI_SUCCESS) {
            EXPECT_EQ(got.secondary, c.secondary);
        }
    }
    EXPECT_NE(gpvxtest::logged().find("unknown address space \"B64 \""), std::string::npos) << gpvxtest::logged();
    // A line longer than the rest's buffer is read to its end.
    module->set_reply("VXI:CONF:DLIS? 24", "24,0,1495,257,2,0,MSG,NONE,0,0," + std::string(1000, 'x') + " ADDR 5");
    EXPECT_EQ(info(s, 24, i), VI_SUCCESS);
    EXPECT_EQ(i.secondary, -1);  // beyond what is kept
    module->set_reply("VXI:CONF:DLIS? 24", "");
    ViInt16 count = 0;
    EXPECT_EQ(KDGPVX_numDevs(s, &count), VI_SUCCESS);
}

// A register device whose type register reads memory code m = 4.
class CodeFourModule : public kdsim::VxiModule {
  public:
    using VxiModule::VxiModule;
    bool read_reg(uint32_t offset, uint16_t &value) override {
        // Other offsets keep the base class's registers, among them the offset register at 6 that
        // the test sets.
        if (offset != 2) return VxiModule::read_reg(offset, value);
        value = 0x4102;
        return true;
    }
};

TEST_F(Module, TheA24BaseKeepsTheBitsTheMemoryCodeLeaves) {
    module->backplane().set_module_factory([](const kdsim::VxiModuleConfig &c) -> std::unique_ptr<kdsim::VxiModule> {
        if (c.la != 32) return nullptr;
        return std::make_unique<CodeFourModule>(c);
    });
    module->rebuild();
    ASSERT_EQ(KDGPVX_out(s, VI_A16_SPACE, 16, 0xC000 + 64 * 32 + 6, 0x1234), VI_SUCCESS);
    Info i;
    ASSERT_EQ(info(s, 32, i), VI_SUCCESS);
    // The low bits of 0x1234 are dropped: 0x1000 shifted left by 8 is 0x100000, where the whole
    // register would give 0x123400.
    EXPECT_EQ(i.base, 0x100000u);
}

}  // namespace
