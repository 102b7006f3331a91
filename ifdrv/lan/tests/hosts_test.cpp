// Host records shared by the sessions to one server, and the LAN timeout
// that follows the I/O timeouts.
#include "lan_fixture.h"

using namespace lantest;

namespace {

// The LAN timeout in ms as docmd 0x60001 reports it.
int32_t lan_timeout(INST intf) {
    int32_t v = -7;
    EXPECT_EQ(icmd(intf, 0x60001, 4, 4, &v), 0);
    return v;
}

// One write with the given I/O timeout.
void write_with(INST id, int32_t timeout_ms) {
    ASSERT_EQ(itimeout(id, timeout_ms), 0);
    uint32_t n = 0;
    ASSERT_EQ(isend(id, "*CLS\n", 5, 1, &n), 0);
}

}  // namespace

TEST_F(Lan, SessionsByNameAndByAddressShareOneHostRecordUntilTheLastCloses) {
    INST by_name = open_device("lan[localhost]:kdib7,5");
    INST by_address = open_device(kDevice);
    ASSERT_NE(by_name, 0);
    ASSERT_NE(by_address, 0);
    EXPECT_EQ(gw->core_connections(), 1u);
    uint32_t n = 0;
    EXPECT_EQ(isend(by_name, "*CLS\n", 5, 1, &n), 0);
    EXPECT_EQ(isend(by_address, "*CLS\n", 5, 1, &n), 0);
    EXPECT_EQ(iclose(by_name), 0);
    EXPECT_EQ(isend(by_address, "*CLS\n", 5, 1, &n), 0);  // the channels stay with the other session
    EXPECT_EQ(iclose(by_address), 0);
    // Both channels went with the last session; the next open makes them anew.
    INST again = open_device(kDevice);
    ASSERT_NE(again, 0);
    EXPECT_EQ(gw->core_connections(), 2u);
    EXPECT_EQ(isend(again, "*CLS\n", 5, 1, &n), 0);
    EXPECT_EQ(iclose(again), 0);
}

TEST_F(Lan, TheLanTimeoutGrowsWithTheIoTimeoutsUntilItIsSet) {
    INST dev = open_device();
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    EXPECT_EQ(lan_timeout(intf), 25000);  // lan_delta until an operation runs
    struct Step {
        int32_t io_timeout_ms;
        int32_t reads;  // the LAN timeout after it
    } steps[] = {{1500, 27000},  // 2 s + lan_delta 25, covering 2000 ms
                  {1800, 27000}, {2000, 27000}, {2001, 28000}, {9000, 34000}, {500, 34000}};
    for (const auto &s : steps) {
        write_with(dev, s.io_timeout_ms);
        EXPECT_EQ(lan_timeout(intf), s.reads) << s.io_timeout_ms;
    }
    int32_t v = 5000;
    ASSERT_EQ(icmd(intf, 0x60000, 4, 4, &v), 0);
    write_with(dev, 60000);  // after an explicit value the rule does nothing
    EXPECT_EQ(lan_timeout(intf), 5000);
    EXPECT_EQ(iclose(dev), 0);
    EXPECT_EQ(iclose(intf), 0);
}

// An unlimited operation, then one of 90 s, under the settings of a case
// (each case runs in a process of its own, as the settings are read once).
struct Unlimited {
    const char *name;
    const char *tovl_infinity, *lan_delta;
    int32_t first, later;  // the LAN timeout after each, in ms
};

void PrintTo(const Unlimited &u, std::ostream *os) { *os << u.name; }

class LanUnlimited : public Lan, public ::testing::WithParamInterface<Unlimited> {};

TEST_P(LanUnlimited, CountsAsTovlInfinitySecondsOrMakesTheLanTimeoutInfinite) {
    const Unlimited &c = GetParam();
    write_interface(c.tovl_infinity, c.lan_delta);
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    INST dev = iopen(kDevice);
    ASSERT_NE(dev, 0);
    write_with(dev, 0);
    EXPECT_EQ(lan_timeout(intf), c.first);
    write_with(dev, 90000);
    EXPECT_EQ(lan_timeout(intf), c.later);
    EXPECT_EQ(iclose(dev), 0);
    EXPECT_EQ(iclose(intf), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, LanUnlimited,
                         ::testing::Values(Unlimited{"Infinite", "0", "25", 0, 0},  // never changed again
                                           Unlimited{"Seconds", "60", "5", 65000, 95000},  // 60 s + 5, then 90 s + 5
                                           // 5*10^9 ms does not wrap to 705 s: the longest there is
                                           Unlimited{"Huge", "5000000", "25", 2147483647, 2147483647}),
                         [](const auto &info) { return std::string(info.param.name); });
