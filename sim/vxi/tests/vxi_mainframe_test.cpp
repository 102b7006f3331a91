// The mainframe model in process: registers, memory, word serial with the
// 488.2 engine, service requests, faults, SYSRESET, SYSFAIL and MODID.
#include <gtest/gtest.h>

#include "ierrno.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_mainframe.h"

namespace {

using kdsim::VxiFault;
using kdsim::VxiSpace;

constexpr uint8_t kA16 = 0x29, kA24 = 0x39, kA32 = 0x09;

uint32_t cfg(int la, uint32_t offset) { return 0xC000u + 64u * static_cast<uint32_t>(la) + offset; }

class Mainframe : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<kdsim::VxiMainframeBench> frames;
        std::string err;
        ASSERT_TRUE(kdsim::vxi_parse_bench(kdsim::vxi_default_bench(), frames, err)) << err;
        ASSERT_EQ(frames.size(), 2u);  // the link unit's mainframe first
        bus.configure(frames[0].modules);
    }

    uint32_t peek(uint8_t am, uint32_t address, int width, int expect_rc = 0) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(bus.read(am, address, width, v), expect_rc) << std::hex << address;
        return v;
    }

    kdsim::VxiMainframe bus;
};

TEST_F(Mainframe, ListsTheBenchedModulesAndAnswersTheirConfigurationRegisters) {
    EXPECT_EQ(bus.list(), (std::vector<std::string>{
                              "LA 0 slot 0 class message manufacturer 0x5d7 model 0xa1",
                              "LA 24 slot 2 class message manufacturer 0x5d7 model 0x101",
                              "LA 32 slot 3 class register manufacturer 0x5d7 model 0x102",
                          }));
    // Message class, A16/A24, maker 0x5D7.
    EXPECT_EQ(peek(kA16, 0xC600, 2), 0xB5D7u);
    EXPECT_EQ(peek(kA16, 0xC600, 1), 0xB5u);
    EXPECT_EQ(peek(kA16, 0xC601, 1), 0xD7u);
    // Register class in A16/A24 with 64 KB (memory code 7) at offset 0x2000.
    EXPECT_EQ(peek(kA16, cfg(32, 0), 2), 0xC5D7u);
    EXPECT_EQ(peek(kA16, cfg(32, 2), 2), 0x7102u);
    EXPECT_EQ(peek(kA16, cfg(32, 6), 2), 0x2000u);
    EXPECT_EQ(peek(kA16, cfg(32, 0), 4), 0xC5D77102u);
    // The link unit is a commander with a model code below 256.
    EXPECT_EQ(peek(kA16, cfg(0, 8), 2) & 0x8000u, 0u);
    EXPECT_LT(peek(kA16, cfg(0, 2), 2) & 0xFFFu, 256u);
}

TEST_F(Mainframe, WhatNothingAnswersIsABusError) {
    struct Case {
        uint8_t am;
        uint32_t address;
        int width;
        int rc;
    } cases[] = {
        {kA16, cfg(100, 0), 2, I_ERR_BERR},  // no module at 100
        {kA16, 0x1000, 2, I_ERR_BERR},       // below the configuration area
        {kA16, cfg(24, 1), 2, I_ERR_BERR},   // D16 at an odd address
        {kA24, 0x200002, 4, I_ERR_BERR},     // D32 not on 4 bytes
        {kA24, 0x210000, 1, I_ERR_BERR},     // past the memory
        {kA32, 0x200000, 1, I_ERR_BERR},     // the memory is in A24
        {0x77, 0x200000, 1, I_ERR_PARAM},    // no such modifier
        {kA24, 0x200000, 3, I_ERR_PARAM},    // no such width
        {0x3D, 0x200000, 2, 0},              // supervisory A24 reaches it
    };
    for (const Case &c : cases) peek(c.am, c.address, c.width, c.rc);
}

TEST_F(Mainframe, MemoryIsBigEndianAndFollowsTheOffsetRegister) {
    ASSERT_EQ(bus.write(kA24, 0x200000, 4, 0x11223344), 0);
    EXPECT_EQ(peek(kA24, 0x200000, 1), 0x11u);
    EXPECT_EQ(peek(kA24, 0x200002, 2), 0x3344u);
    // Moving the window moves the memory with it.
    ASSERT_EQ(bus.write(kA16, cfg(32, 6), 2, 0x5000), 0);
    peek(kA24, 0x200000, 1, I_ERR_BERR);
    EXPECT_EQ(peek(kA24, 0x500000, 4), 0x11223344u);
    // Without A24/A32 enable nothing answers.
    ASSERT_EQ(bus.write(kA16, cfg(32, 4), 2, 0), 0);
    peek(kA24, 0x500000, 1, I_ERR_BERR);
}

TEST_F(Mainframe, BlockMovesIncrementOrStayAndStopAtABusError) {
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
    uint32_t moved = 0;
    ASSERT_EQ(bus.block_write(kA24, 0x200000, 2, true, in, 8, &moved), 0);
    EXPECT_EQ(moved, 8u);
    ASSERT_EQ(bus.block_read(kA24, 0x200000, 4, true, out, 8, &moved), 0);
    EXPECT_EQ(0, memcmp(in, out, 8));
    // FIFO: every access at one address; the last write stays.
    ASSERT_EQ(bus.block_write(kA24, 0x200010, 1, false, in, 8, &moved), 0);
    EXPECT_EQ(peek(kA24, 0x200010, 1), 8u);
    EXPECT_EQ(peek(kA24, 0x200011, 1), 0u);
    // A move that runs off the memory stops with what it moved.
    EXPECT_EQ(bus.block_read(kA24, 0x20FFFC, 4, true, out, 8, &moved), I_ERR_BERR);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(bus.block_read(kA24, 0x200000, 4, true, out, 6, &moved), I_ERR_PARAM);
}

TEST_F(Mainframe, WordSerialReachesThe4882Engine) {
    std::string reply;
    ASSERT_EQ(bus.query(24, "*IDN?", reply, 1000), 0);
    EXPECT_EQ(reply, "KDIO,SIM-VXI-MSG,0,1.0");
    uint16_t r = 0;
    ASSERT_EQ(bus.ws_command(24, 0xDFFF, true, &r, 1000), 0);  // Read Protocol
    EXPECT_EQ(r & 0x8000, 0x8000);
    ASSERT_EQ(bus.ws_command(24, 0xCAFF, true, &r, 1000), 0);  // one interrupter
    EXPECT_EQ(r, 0xFFF9);
    ASSERT_EQ(bus.ws_command(24, 0xCEFF, true, &r, 1000), 0);  // servant area 0
    EXPECT_EQ(r, 0xFF00);
    ASSERT_EQ(bus.ws_command(0, 0xC7FF, true, &r, 1000), 0);  // the unit: 7 handlers
    EXPECT_EQ(r, 0xFFFF);
    // An unknown command sets ERR*; Read Protocol Error tells why and clears it.
    EXPECT_EQ(bus.ws_command(24, 0x1234, false, nullptr, 1000), I_ERR_IO);
    ASSERT_EQ(bus.ws_command(24, 0xCDFF, true, &r, 1000), 0);
    EXPECT_EQ(r, 0xFFFC);
    ASSERT_EQ(bus.ws_command(24, 0xCDFF, true, &r, 1000), 0);
    EXPECT_EQ(r, 0xFFFF);
    // Not message-based, or absent.
    EXPECT_EQ(bus.query(32, "*IDN?", reply, 1000), I_ERR_NODEV);
    EXPECT_EQ(bus.query(100, "*IDN?", reply, 1000), I_ERR_BERR);
}

TEST_F(Mainframe, AServiceRequestIsOneRequestTrueSignalOrInterrupt) {
    std::string reply;
    ASSERT_EQ(bus.query(24, "*SRE 16", reply, 1000), 0);
    ASSERT_EQ(bus.query(24, "*IDN?", reply, 1000), 0);
    uint16_t sid = 0;
    ASSERT_TRUE(bus.take_signal(sid));
    EXPECT_EQ(sid, 0xFD18);
    EXPECT_FALSE(bus.take_signal(sid));  // one per rising request
    // With an interrupter line assigned it comes as an interrupt instead.
    uint16_t r = 0;
    ASSERT_EQ(bus.ws_command(24, 0xAA13, true, &r, 1000), 0);
    EXPECT_EQ(r, 0xFFFE);
    ASSERT_EQ(bus.ws_command(24, 0xCFFF, true, &r, 1000), 0);  // the poll clears RQS
    ASSERT_EQ(bus.query(24, "*IDN?", reply, 1000), 0);
    EXPECT_EQ(bus.irq_lines(), 1u << 2);
    ASSERT_EQ(bus.iack(3, sid), 0);
    EXPECT_EQ(sid, 0xFD18);
    EXPECT_EQ(bus.iack(3, sid), I_ERR_BERR);
    EXPECT_EQ(bus.irq_lines(), 0u);
}

TEST_F(Mainframe, FaultsOfAModule) {
    uint16_t r = 0;
    std::string reply;
    ASSERT_EQ(bus.fault(24, VxiFault::Missing, 0), 0);
    peek(kA16, 0xC600, 2, I_ERR_BERR);
    EXPECT_EQ(bus.list().size(), 2u);
    ASSERT_EQ(bus.fault(24, VxiFault::None, 0), 0);
    EXPECT_EQ(peek(kA16, 0xC600, 2), 0xB5D7u);

    ASSERT_EQ(bus.fault(32, VxiFault::BusError, 0), 0);
    peek(kA24, 0x200000, 1, I_ERR_BERR);
    EXPECT_EQ(peek(kA16, cfg(32, 0), 2), 0xC5D7u);  // its configuration still answers
    ASSERT_EQ(bus.fault(32, VxiFault::None, 0), 0);

    ASSERT_EQ(bus.fault(24, VxiFault::WsTimeout, 0), 0);
    EXPECT_EQ(bus.ws_command(24, 0xDFFF, true, &r, 20), I_ERR_TIMEOUT);
    ASSERT_EQ(bus.fault(24, VxiFault::None, 0), 0);

    ASSERT_EQ(bus.fault(24, VxiFault::WsError, 0xFFFE), 0);
    EXPECT_EQ(bus.ws_command(24, 0xDFFF, true, &r, 1000), I_ERR_IO);
    ASSERT_EQ(bus.ws_command(24, 0xCDFF, true, &r, 1000), 0);
    EXPECT_EQ(r, 0xFFFE);
    ASSERT_EQ(bus.query(24, "*IDN?", reply, 1000), 0);  // once per arming

    ASSERT_EQ(bus.fault(24, VxiFault::NormalOp, 0x5021), 0);
    ASSERT_EQ(bus.ws_command(24, 0xFCFF, true, &r, 1000), 0);
    EXPECT_EQ(r, 0x5021);

    ASSERT_EQ(bus.fault(24, VxiFault::LostIrq, 0), 0);
    ASSERT_EQ(bus.query(24, "*SRE 16", reply, 1000), 0);
    ASSERT_EQ(bus.query(24, "*IDN?", reply, 1000), 0);
    uint16_t sid = 0;
    EXPECT_FALSE(bus.take_signal(sid));

    EXPECT_EQ(bus.fault(24, VxiFault::OffBus, 0), I_ERR_PARAM);  // the unit's alone
    EXPECT_EQ(bus.fault(100, VxiFault::Missing, 0), I_ERR_PARAM);
}

TEST_F(Mainframe, SysresetRestoresTheBenchState) {
    std::string reply;
    ASSERT_EQ(bus.write(kA24, 0x200000, 2, 0xBEEF), 0);
    ASSERT_EQ(bus.write(kA16, cfg(32, 6), 2, 0x3000), 0);
    ASSERT_EQ(bus.query(24, "*SRE 16", reply, 1000), 0);
    bus.set_commander_ready(true);
    bus.sysreset();
    EXPECT_EQ(peek(kA16, cfg(32, 6), 2), 0x2000u);
    EXPECT_EQ(peek(kA24, 0x200000, 2), 0u);
    ASSERT_EQ(bus.query(24, "*SRE?", reply, 1000), 0);
    EXPECT_EQ(reply, "0");
    EXPECT_FALSE(bus.commander_ready());
}

TEST_F(Mainframe, ResetControlSysfailReadyAndModid) {
    EXPECT_EQ(peek(kA16, cfg(24, 4), 2) & 0xCu, 0xCu);  // passed and ready
    EXPECT_EQ(peek(kA16, cfg(0, 4), 2) & 0x8u, 0u);     // the unit configures
    bus.set_commander_ready(true);
    EXPECT_EQ(peek(kA16, cfg(0, 4), 2) & 0x8u, 0x8u);
    EXPECT_FALSE(bus.sysfail());
    ASSERT_EQ(bus.write(kA16, cfg(24, 4), 2, 1), 0);  // held in reset
    EXPECT_EQ(peek(kA16, cfg(24, 4), 2) & 0xDu, 0x1u);
    EXPECT_TRUE(bus.sysfail());
    ASSERT_EQ(bus.write(kA16, cfg(24, 4), 2, 3), 0);  // with SYSFAIL inhibit
    EXPECT_FALSE(bus.sysfail());
    ASSERT_EQ(bus.write(kA16, cfg(24, 4), 2, 0), 0);  // released: passes
    EXPECT_EQ(peek(kA16, cfg(24, 4), 2) & 0xCu, 0xCu);
    EXPECT_EQ(peek(kA16, cfg(24, 4), 2) & 0x4000u, 0x4000u);
    bus.set_modid(1u << 2);  // slot 2
    EXPECT_EQ(peek(kA16, cfg(24, 4), 2) & 0x4000u, 0u);
    EXPECT_EQ(peek(kA16, cfg(32, 4), 2) & 0x4000u, 0x4000u);
}

TEST_F(Mainframe, TriggersAreCountedPerLine) {
    int events = 0;
    bus.set_event_hook([&] { ++events; });
    EXPECT_EQ(bus.trigger(false, 3), 0);
    EXPECT_EQ(bus.trigger(true, 1), 0);
    EXPECT_EQ(bus.trigger(true, 2), I_ERR_PARAM);
    EXPECT_EQ(bus.trigger(false, 8), I_ERR_PARAM);
    EXPECT_EQ(bus.trigger_count(3), 1u);
    EXPECT_EQ(bus.trigger_count(9), 1u);
    EXPECT_EQ(events, 2);
}

TEST_F(Mainframe, AModuleFactoryReplacesTheBuiltInModel) {
    struct Counter : kdsim::VxiModule {
        using VxiModule::VxiModule;
        bool read_reg(uint32_t offset, uint16_t &value) override {
            if (offset != 0x20) return VxiModule::read_reg(offset, value);
            value = static_cast<uint16_t>(++reads);
            return true;
        }
        int reads = 0;
    };
    bus.set_module_factory([](const kdsim::VxiModuleConfig &c) -> std::unique_ptr<kdsim::VxiModule> {
        if (c.model != 0x102) return nullptr;
        return std::make_unique<Counter>(c);
    });
    std::vector<kdsim::VxiMainframeBench> frames;
    std::string err;
    ASSERT_TRUE(kdsim::vxi_parse_bench(kdsim::vxi_default_bench(), frames, err));
    bus.configure(frames[0].modules);
    EXPECT_EQ(peek(kA16, cfg(32, 0x20), 2), 1u);
    EXPECT_EQ(peek(kA16, cfg(32, 0x20), 2), 2u);
    EXPECT_EQ(peek(kA16, cfg(24, 0), 2), 0xB5D7u);
}

}  // namespace
