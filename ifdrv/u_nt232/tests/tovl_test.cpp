// The driver as TOVL loads it: librsport32.so bound through the store's
// interface entry, talking to the pseudo-terminal instrument.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "eventually.h"
#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "store_fixture.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

using storetest::put;

constexpr int COM = 3;


class ThroughTovl : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KDIO_LIBPATH", RSPORT_LIBDIR, 1);
        inst = kdsim::SerialInstrument::on_pty();
        ASSERT_TRUE(inst);
        put("", {});
        put("PARAMS", {{"rsport", "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl"}});
        put("Aliases", {{"Serial", "rsport"}});
        put("INTF0", {{"LU", "1"}, {"Name", "COM3"}, {"Interface", "Serial"}, {"PortNumber", std::to_string(COM)},
                      {"SRQ", "NONE"}, {"HWFlowControl", "DTR/DSR"}});
        put("SerialDevices", {{"COM" + std::to_string(COM), inst->slave_path()}});
        WriteProfileStringA("ports", "COM3:", "19200,n,8,1");
        intf = iopen("COM3");
        dev = iopen("COM3,488");
        ASSERT_NE(intf, 0) << igeterrno();
        ASSERT_NE(dev, 0) << igeterrno();
        itimeout(dev, 2000);
        itimeout(intf, 2000);
    }
    void TearDown() override { _tovlcleanup(); }

    int serialctrl(int32_t code, int32_t value) {
        int32_t d[2] = {code, value};
        return icmd(intf, 0x40000, 8, 4, d);
    }

    std::unique_ptr<kdsim::SerialInstrument> inst;
    INST intf = 0, dev = 0;
};

}  // namespace

TEST_F(ThroughTovl, QueriesTheInstrumentWithFormattedIo) {
    int type = 0;
    ASSERT_EQ(igetintftype(dev, &type), 0);
    EXPECT_EQ(type, 3);
    char idn[128] = {};
    ASSERT_EQ(iprintf(dev, "*IDN?\n"), 0);
    ASSERT_EQ(iscanf(dev, "%t", idn), 0);
    EXPECT_STREQ(idn, "KDIO,SIM-SERIAL,0,1.0\n");

    // The line feed is END and, once chosen, the termination character.
    ASSERT_EQ(itermchr(dev, '\n'), 0);
    uint32_t n = 0;
    ASSERT_EQ(isend(dev, "*OPC?\n", 6, 1, &n), 0);
    char buf[32] = {};
    int reason = 0;
    ASSERT_EQ(irecv(dev, buf, sizeof buf, &reason, &n), 0);
    EXPECT_EQ(std::string(buf, n), "1\n");
    EXPECT_EQ(reason, I_TERM_END | I_TERM_CHR);
}

TEST_F(ThroughTovl, EndModesMapTheTopBit) {
    ASSERT_EQ(serialctrl(11, 0x400), 0);
    uint32_t n = 0;
    ASSERT_EQ(isend(dev, "AB", 2, 1, &n), 0);
    EXPECT_EQ(n, 2u);
    kdio::test::eventually([&] { return inst->received().size() >= 2; });
    EXPECT_EQ(inst->received(), (std::vector<uint8_t>{0x41, 0xC2}));

    ASSERT_EQ(serialctrl(10, 0x400), 0);
    inst->send_raw("7\xB0");
    char buf[16] = {};
    int reason = 0;
    ASSERT_EQ(irecv(dev, buf, sizeof buf, &reason, &n), 0);
    EXPECT_EQ(std::string(buf, n), "70");
    EXPECT_EQ(reason, I_TERM_END);
}

TEST_F(ThroughTovl, SerialPollAndTrigger) {
    unsigned char stb = 0;
    inst->engine().set_reply("*STB?", "65");
    ASSERT_EQ(irecvstb(dev, &stb), 0);
    EXPECT_EQ(stb, 65);
    // A reply that is no number is no status byte.
    inst->engine().set_reply("*STB?", "none");
    EXPECT_EQ(irecvstb(dev, &stb), I_ERR_IO);
    EXPECT_EQ(stb, 65);
    ASSERT_EQ(itrigger(dev), 0);
    kdio::test::eventually([&] { return inst->engine().triggers() != 0; });
    EXPECT_EQ(inst->engine().triggers(), 1u);
}

// iclose of a session ends its read that waits without a limit on
// another thread, and returns: the driver's close ends the read with 17
// while the interface session keeps the port open.
TEST_F(ThroughTovl, CloseEndsAReadThatWaitsWithoutLimit) {
    // The driver's shared port records, to see the read begin.
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 204800,
                                      "RSPORT32 port records");
    ASSERT_NE(block, nullptr);
    auto *records = static_cast<const volatile uint8_t *>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(records, nullptr);
    auto dav_state = [&] { return *reinterpret_cast<const volatile int32_t *>(records + (COM - 1) * 680 + 676); };
    ASSERT_EQ(itimeout(dev, 0), 0);
    std::atomic<int> rc{-1};
    std::thread reader([&] {
        char buf[16];
        int reason = 0;
        uint32_t n = 0;
        rc = irecv(dev, buf, sizeof buf, &reason, &n);
    });
    kdio::test::eventually([&] { return dav_state() == 1; });
    ASSERT_EQ(dav_state(), 1);  // the read waits in the driver
    EXPECT_EQ(iclose(dev), 0);
    reader.join();
    EXPECT_EQ(rc, I_ERR_IO);
    dev = 0;
    UnmapViewOfFile(const_cast<const uint8_t *>(records));
    CloseHandle(block);
}

TEST_F(ThroughTovl, SerialCallsReachThePortAndOtherKindsAreRefused) {
    // A pseudo-terminal takes no width but 8, so the width goes 8 -> 8.
    ASSERT_EQ(iserialctrl(intf, 1, 9600), 0);
    ASSERT_EQ(iserialctrl(intf, 4, 8), 0);
    int32_t value = 0;
    ASSERT_EQ(iserialstat(intf, 1, &value), 0);
    EXPECT_EQ(value, 9600);
    ASSERT_EQ(iserialstat(intf, 4, &value), 0);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(iserialctrl(intf, 4, 9), I_ERR_PARAM);
    EXPECT_EQ(iserialbreak(intf), 0);
    ASSERT_EQ(iserialstat(intf, 7, &value), 0);
    EXPECT_EQ(value & 0x20, 0x20);  // output drained
    ASSERT_EQ(iserialmclctrl(intf, 0x1000, 1), 0);
    ASSERT_EQ(iserialmclstat(intf, 0x1000, &value), 0);
    EXPECT_EQ(value, 1);

    // Calls of other interface kinds, and serial calls on the device session.
    unsigned char record[TOVL_RMINFO_SIZE];
    EXPECT_EQ(iserialctrl(dev, 1, 9600), I_ERR_NOTSUPP);
    EXPECT_EQ(igpibsendcmd(intf, "?", 1), I_ERR_NOTSUPP);
    EXPECT_EQ(ivxitrigon(intf, 1), I_ERR_NOTSUPP);
    EXPECT_EQ(ibusrminfo(intf, 0, record), I_ERR_NOTSUPP);
    EXPECT_EQ(imapx(intf, 1, 0, 1), 0u);
    EXPECT_EQ(igeterrno(), I_ERR_NOTSUPP);
}
