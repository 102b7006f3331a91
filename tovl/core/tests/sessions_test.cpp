// Opening and closing sessions.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace tovltest;

TEST_F(Tovl, OpenFormsReachTheDriver) {
    struct Case {
        const char *address;
        int primary, secondary;
        const char *bracket, *remote;
    } cases[] = {
        {"gpib0", -1, -1, "(null)", "(null)"},
        {"GPIB0,22", 22, -1, "(null)", "(null)"},  // names compare without case
        {"7,22,3", 22, 3, "(null)", "(null)"},     // a logical unit number
        {"gpib1[FWSERVICE]", -1, -1, "FWSERVICE", "(null)"},
        {"gpib1[host]:inst0", -1, -1, "host", "inst0"},
    };
    for (const auto &c : cases) {
        INST id = iopen(c.address);
        ASSERT_NE(id, 0) << c.address;
        tdrv_last l = last();
        EXPECT_EQ(l.primary, c.primary) << c.address;
        EXPECT_EQ(l.secondary, c.secondary) << c.address;
        EXPECT_STREQ(l.bracket, c.bracket) << c.address;
        EXPECT_STREQ(l.remote, c.remote) << c.address;
        char *text = nullptr;
        ASSERT_EQ(igetaddr(id, &text), 0);
        EXPECT_STREQ(text, c.address);
        EXPECT_EQ(iclose(id), 0);
    }
    EXPECT_EQ(count(TDRV_CLOSE), 5);
}

TEST_F(Tovl, BadAddressesFailAndLeaveNoSession) {
    std::string long_text(300, 'g');
    for (const char *a : {"", "nosuch,3", "gpib0,99,99,1", long_text.c_str()}) {
        icauseerr(0, 0, 0);
        EXPECT_EQ(iopen(a), 0) << a;
        EXPECT_EQ(igeterrno(), I_ERR_BADADDR) << a;
    }
    // The driver refuses an address it does not serve.
    EXPECT_EQ(iopen("gpib0,99"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);
    EXPECT_EQ(count(TDRV_OPEN), 1);
    // No id was handed out: the next session gets the first one.
    INST id = iopen("gpib0,1");
    EXPECT_EQ(id, 1);
}

// Ids stay below 1024, so that tables indexed by id stay small however
// many sessions a program opens one after another; the next id is the one
// free longest (never used ones in ascending order first), so a stale id
// does not reach a new session soon.
TEST_F(Tovl, IopenHandsOutTheIdFreeLongestBelow1024) {
    INST a = iopen("gpib0,1"), b = iopen("gpib0,2"), c = iopen("gpib0,3");
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    ASSERT_EQ(c, 3);
    EXPECT_EQ(iclose(b), 0);
    EXPECT_EQ(iclose(a), 0);
    EXPECT_EQ(iopen("gpib0,4"), 4);
    std::vector<INST> held;
    for (INST expect = 5; expect <= 1023; ++expect) {
        INST id = iopen("gpib1,7");
        ASSERT_EQ(id, expect);
        held.push_back(id);
    }
    // Then the closed ones, in the order they were closed.
    EXPECT_EQ(iopen("gpib0,5"), 2);
    EXPECT_EQ(iopen("gpib0,6"), 1);
    // All 1023 in use: no id, and no driver session left open.
    const int opens = count(TDRV_OPEN);
    icauseerr(0, 0, 0);
    EXPECT_EQ(iopen("gpib0,7"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NORSRC);
    EXPECT_EQ(count(TDRV_OPEN), opens);
    for (INST id : held) ASSERT_EQ(iclose(id), 0);
    for (int i = 0; i < 3000; ++i) {
        INST id = iopen("gpib1,7");
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 1023);
        ASSERT_EQ(iclose(id), 0);
    }
}

// Threads that open, use and close sessions of their own: a call with an
// id its thread has closed fails with I_ERR_BADID and never reaches another
// thread's session, unless every other id was handed out in between.
TEST_F(Tovl, AStaleIdFailsWhileOtherThreadsOpenAndClose) {
    constexpr int THREADS = 8, ROUNDS = 2000;
    std::atomic<long> opened{0};
    std::atomic<int> reached{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            const std::string address = "gpib1," + std::to_string(t + 1);
            for (int i = 0; i < ROUNDS; ++i) {
                INST id = iopen(address.c_str());
                ++opened;
                int p = -1, sec = -1;
                if (!id || igetdevaddr(id, &p, &sec) != 0 || p != t + 1) ++wrong;
                const long before = opened;
                if (iclose(id) != 0) ++wrong;
                const int r = igetdevaddr(id, &p, &sec);
                if (r != I_ERR_BADID && opened - before < 1022) ++reached;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(reached, 0);
}

TEST_F(Tovl, DeviceQueries) {
    INST dev = iopen("gpib1,5,2");
    INST intf = iopen("gpib1");
    ASSERT_NE(dev, 0);
    ASSERT_NE(intf, 0);
    int p = 0, s = 0, lu = 0, type = 0;
    EXPECT_EQ(igetdevaddr(dev, &p, &s), 0);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(igetdevaddr(intf, &p, &s), I_ERR_NODEV);
    EXPECT_EQ(igetlu(dev, &lu), 0);
    EXPECT_EQ(lu, 8);
    EXPECT_EQ(igetintftype(intf, &type), 0);
    EXPECT_EQ(type, VORBA_INTF_GPIB);

    // A device inside a remote address: the driver gives its address
    // (docmd 8), and its refusal is the call's error.
    INST remote = iopen("gpib1[host]:gpib0,5");
    ASSERT_NE(remote, 0);
    const int32_t answer[2] = {5, -1};
    ctl<tdrv_set_reply_fn>("tdrv_set_reply")(VORBA_CMD_DEVADDR, 0, answer, sizeof answer);
    p = s = 0;
    EXPECT_EQ(igetdevaddr(remote, &p, &s), 0);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(last().code, VORBA_CMD_DEVADDR);
    EXPECT_EQ(last().length, 8);
    EXPECT_EQ(last().width, 4);
    ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(VORBA_CMD_DEVADDR, I_ERR_NOTSUPP);
    EXPECT_EQ(igetdevaddr(remote, &p, &s), I_ERR_NOTSUPP);
    ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(VORBA_CMD_DEVADDR, 0);
    EXPECT_EQ(iclose(remote), 0);

    int x = 0;
    void *data = nullptr;
    EXPECT_EQ(igetdata(dev, &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(isetdata(dev, &x), 0);
    EXPECT_EQ(igetdata(dev, &data), 0);
    EXPECT_EQ(data, &x);
    EXPECT_EQ(igetdata(intf, &data), 0);
    EXPECT_EQ(data, nullptr);

    EXPECT_EQ(iclose(dev), 0);
    EXPECT_EQ(iclose(dev), I_ERR_BADID);
    EXPECT_EQ(igetlu(dev, &lu), I_ERR_BADID);
}

TEST_F(Tovl, EachDeviceSessionOwnsItsInterfaceSession) {
    INST a = iopen("gpib0,1");
    INST b = iopen("gpib0,2");
    INST intf = iopen("gpib0");
    INST ia = igetintfsess(a);
    INST ib = igetintfsess(b);
    ASSERT_NE(ia, 0);
    ASSERT_NE(ib, 0);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(igetintfsess(a), ia);  // opened once
    EXPECT_EQ(igetintfsess(intf), intf);
    int lu = 0;
    EXPECT_EQ(igetlu(ia, &lu), 0);
    EXPECT_EQ(lu, 7);
    EXPECT_EQ(last().primary, -1);

    EXPECT_EQ(iclose(a), 0);
    EXPECT_EQ(igetlu(ia, &lu), I_ERR_BADID);  // closed with its device session
    EXPECT_EQ(igetlu(ib, &lu), 0);
}

TEST_F(Tovl, CleanupClosesEverySession) {
    INST a = iopen("gpib0,1");
    INST b = iopen("gpib1");
    igetintfsess(a);
    ASSERT_EQ(_tovlcleanup(), 0);
    EXPECT_EQ(count(TDRV_CLOSE), count(TDRV_OPEN));
    int lu;
    EXPECT_EQ(igetlu(a, &lu), I_ERR_BADID);
    EXPECT_EQ(igetlu(b, &lu), I_ERR_BADID);
    // The store is read again afterwards.
    interface(2, 12, "late", "tdrv");
    EXPECT_NE(iopen("late"), 0);
}
