// The SCPI run time on the simulated embedded controller of the default
// installation: the run time -> TOVL -> velvxi32 -> the bus library ->
// the bus driver -> the simulated backplane, with the run time's test
// driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus_root.h"
#include "kdqart.h"
#include "test_driver.h"
#include "tovl.h"

namespace {

using namespace qartotest;

uint16_t word(const void *table, int offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const char *>(table) + offset, 2);
    return v;
}

class VelvxiScpi : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_bus_root();
        driver() = TestDriver{};
        ASSERT_EQ(os_init(), 0);
    }
    void TearDown() override {
        _tovlcleanup();
        kdio::test::stop_vxi_service();
    }
};

TEST_F(VelvxiScpi, ARegisterCardRunsOnTheEmbeddedController) {
    const int id = os_open("vxi1,32", test_header_fn);
    ASSERT_GT(id, 0);
    const Request *start = nullptr;
    for (const Request &r : driver().requests)
        if (r.code == 1 && !start) start = &r;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->args[0], 32);
    EXPECT_EQ(start->args[1], 1);
    EXPECT_EQ(start->args[2], 0);
    EXPECT_NE(start->driver_record, nullptr);
    void *in = QARTO_DRIVER_SLOT(driver().startup_record, 0);
    // The identification register read through the A16 window: the
    // database's manufacturer (attribute 6) of LA 32.
    EXPECT_EQ(pos_rmgr_dev_mfrid(32, in), 0x5D7);
    void *table = nullptr;
    EXPECT_EQ(get_card_list(driver().startup_record, &table), 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(word(table, 0), 1);
    EXPECT_EQ(word(table, 12), 0x5D7);
    EXPECT_EQ(word(table, 16), 32);
    EXPECT_EQ(word(table, 18), 0xC800);
    char reply[256] = {};
    qarto_exe(id, "*IDN?", 5, reply, sizeof reply);
    EXPECT_EQ(std::string(reply), "KORVANE-DULCETT,T1000,0,A.01.00\n");
    os_close(id);
}

}  // namespace
