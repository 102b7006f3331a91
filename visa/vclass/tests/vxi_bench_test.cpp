// The VXI INSTR resources of the default installation on the bench:
// `kdbench start` brings up the mainframe behind the 1394 link and runs
// the resource manager for it, so VXI0::24::INSTR (message-based, the
// link unit's servant) and VXI0::32::INSTR (register-based, 64 KB of A24
// memory) are found as the resource manager left them.
#include <gtest/gtest.h>

#include <string>

#include "bench_root.h"
#include "kdsim/vxi_client.h"
#include "kdsim/vxi_mainframe.h"
#include "visa.h"

namespace {

using vclasstest::kdbench;

class VxiBench : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(vclasstest::layOutBenchRoot(), "");
        ASSERT_EQ(kdbench("start"), 0);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override {
        if (rm) viClose(rm);
        kdbench("stop");
    }
    ViSession open(const char *name) {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm, name, VI_NULL, VI_NULL, &vi), VI_SUCCESS) << name;
        return vi;
    }
    ViSession rm = 0;
};

}  // namespace

TEST_F(VxiBench, TheMainframesModulesAsInstrResources) {
    ViSession msg = open("VXI0::24::INSTR"), reg = open("VXI0::32::INSTR");
    ASSERT_TRUE(msg && reg);
    char idn[256] = {};
    ASSERT_EQ(viQueryf(msg, "*IDN?\n", "%255t", idn), VI_SUCCESS);
    EXPECT_NE(std::string(idn).find("SIM-VXI-MSG"), std::string::npos) << idn;

    // The codes the resource manager read are the registers' own.
    for (ViSession vi : {msg, reg}) {
        ViUInt16 id = 0, type = 0, manf = 0, model = 0;
        ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0, &id), VI_SUCCESS);
        ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 2, &type), VI_SUCCESS);
        ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MANF_ID, &manf), VI_SUCCESS);
        ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MODEL_CODE, &model), VI_SUCCESS);
        EXPECT_EQ(manf, id & 0xFFF);
        EXPECT_EQ(model, type & 0xFFF);
    }
    // The A24 module's memory: its size from the device type's memory
    // code, its base from the offset register.
    ViUInt16 type = 0, offsetReg = 0, space = 0;
    ViBusAddress base = 0;
    ViBusSize size = 0;
    ASSERT_EQ(viIn16(reg, VI_A16_SPACE, 2, &type), VI_SUCCESS);
    ASSERT_EQ(viIn16(reg, VI_A16_SPACE, 6, &offsetReg), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(reg, VI_ATTR_MEM_SPACE, &space), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(reg, VI_ATTR_MEM_BASE, &base), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(reg, VI_ATTR_MEM_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(space, VI_A24_SPACE);
    EXPECT_EQ(size, ViBusSize{1} << (23 - (type >> 12)));
    EXPECT_EQ(base, ViBusAddress{offsetReg} << 8);
    ASSERT_EQ(viOut32(reg, VI_A24_SPACE, 0x100, 0xCAFEF00D), VI_SUCCESS);
    ViUInt32 back = 0;
    ASSERT_EQ(viIn32(reg, VI_A24_SPACE, 0x100, &back), VI_SUCCESS);
    EXPECT_EQ(back, 0xCAFEF00Du);
    kdsim::VxiClient bus;
    uint32_t direct = 0;
    ASSERT_EQ(bus.read(kdsim::VxiSpace::A24, static_cast<uint32_t>(base + 0x100), 4, direct), 0);
    EXPECT_EQ(direct, 0xCAFEF00Du);

    // TTL0 both ways.
    ASSERT_EQ(viSetAttribute(msg, VI_ATTR_TRIG_ID, VI_TRIG_TTL0), VI_SUCCESS);
    uint8_t irq = 0;
    uint32_t before[10] = {}, after[10] = {};
    ASSERT_EQ(bus.events(irq, before), 0);
    ASSERT_EQ(viAssertTrigger(msg, VI_TRIG_PROT_SYNC), VI_SUCCESS);
    ASSERT_EQ(bus.events(irq, after), 0);
    EXPECT_EQ(after[0], before[0] + 1);
    ASSERT_EQ(viEnableEvent(msg, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(bus.trigger(false, 0), 0);
    ViEventType got = 0;
    ViEvent ev = 0;
    ASSERT_EQ(viWaitOnEvent(msg, VI_EVENT_TRIG, 10000, &got, &ev), VI_SUCCESS);
    ViInt16 id = -2;
    ASSERT_EQ(viGetAttribute(ev, VI_ATTR_RECV_TRIG_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, VI_TRIG_TTL0);
    viClose(ev);
}

// The link unit's shared memory, where the resource manager put it, is
// memory the unit answers, reached device-relative through VXI0::0::INSTR.
TEST_F(VxiBench, TheLinkUnitAnswersItsSharedMemory) {
    ViSession vi = open("VXI0::0::INSTR");
    ASSERT_TRUE(vi);
    ViUInt16 space = 0;
    ViBusAddress base = 0;
    ViBusSize size = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MEM_SPACE, &space), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MEM_BASE, &base), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MEM_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(space, VI_A24_SPACE);
    EXPECT_EQ(size, ViBusSize{kdsim::kLinkUnitMemory});
    for (ViBusAddress at : {ViBusAddress{0}, ViBusAddress{size - 2}}) {
        const ViUInt16 word = static_cast<ViUInt16>(0xA5C3 ^ at);
        ASSERT_EQ(viOut16(vi, VI_A24_SPACE, at, word), VI_SUCCESS) << at;
        ViUInt16 back = 0;
        ASSERT_EQ(viIn16(vi, VI_A24_SPACE, at, &back), VI_SUCCESS) << at;
        EXPECT_EQ(back, word) << at;
        kdsim::VxiClient bus;
        uint32_t direct = 0;
        ASSERT_EQ(bus.read(kdsim::VxiSpace::A24, static_cast<uint32_t>(base + at), 2, direct), 0);
        EXPECT_EQ(direct, word);
    }
    ViUInt16 v = 0;
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, size, &v), VI_ERROR_INV_OFFSET);
    viClose(vi);
}

// Every memory access of both interfaces' MEMACC resources reaches the
// bus: the first mainframe module's ID register reads as the backplane
// has it, and the configuration registers of a logical address without a
// device (192, A16 0xF000) give a bus error, however they are reached.
TEST_F(VxiBench, MemoryAccessReachesTheBusOnEveryInterface) {
    constexpr ViBusAddress kNobody = 0xF000;
    for (const char *name : {"VXI0::MEMACC", "VXI1::MEMACC"}) {
        SCOPED_TRACE(name);
        ViSession vi = open(name);
        ASSERT_TRUE(vi);
        ViUInt16 id = 0;
        ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0xC000, &id), VI_SUCCESS);
        EXPECT_EQ(id & 0xFFF, 0x5D7);
        ViUInt16 words[4] = {};
        ASSERT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0xC000, 1, words), VI_SUCCESS);
        EXPECT_EQ(words[0], id);

        ViUInt8 b = 0;
        ViUInt16 w = 0;
        ViUInt32 l = 0;
        EXPECT_EQ(viIn8(vi, VI_A16_SPACE, kNobody, &b), VI_ERROR_BERR);
        EXPECT_EQ(viIn16(vi, VI_A16_SPACE, kNobody, &w), VI_ERROR_BERR);
        EXPECT_EQ(viIn32(vi, VI_A16_SPACE, kNobody, &l), VI_ERROR_BERR);
        EXPECT_EQ(viOut8(vi, VI_A16_SPACE, kNobody, 1), VI_ERROR_BERR);
        EXPECT_EQ(viOut16(vi, VI_A16_SPACE, kNobody, 1), VI_ERROR_BERR);
        EXPECT_EQ(viOut32(vi, VI_A16_SPACE, kNobody, 1), VI_ERROR_BERR);
        EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, kNobody, 4, words), VI_ERROR_BERR);
        EXPECT_EQ(viMoveOut16(vi, VI_A16_SPACE, kNobody, 4, words), VI_ERROR_BERR);

        ViAddr a = nullptr;
        ASSERT_EQ(viMapAddress(vi, VI_A16_SPACE, 0xC000, 0x4000, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
        char *window = static_cast<char *>(a);
        ASSERT_EQ(viPeek16(vi, window, &w), VI_SUCCESS);
        EXPECT_EQ(w, id);
        EXPECT_EQ(viPeek16(vi, window + (kNobody - 0xC000), &w), VI_ERROR_BERR);
        EXPECT_EQ(viPoke16(vi, window + (kNobody - 0xC000), 1), VI_ERROR_BERR);
        EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
        viClose(vi);
    }
}
