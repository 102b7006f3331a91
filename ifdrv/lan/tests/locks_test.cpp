// Locks: nesting, the server lock, and sessions of one process that wait
// for each other.
#include <thread>

#include "lan_fixture.h"

using namespace lantest;
using kdsim::LanGateway;

TEST_F(Lan, NestedLocksSendOneServerLockAndUnlock) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    ASSERT_EQ(ilock(id), 0);
    ASSERT_EQ(ilock(id), 0);
    EXPECT_EQ(count(LanGateway::kLock), 1u);
    ASSERT_EQ(iunlock(id), 0);
    EXPECT_EQ(count(LanGateway::kUnlock), 0u);
    ASSERT_EQ(iunlock(id), 0);
    EXPECT_EQ(count(LanGateway::kUnlock), 1u);
    EXPECT_EQ(iunlock(id), I_ERR_NOLOCK);
    EXPECT_EQ(count(LanGateway::kUnlock), 1u);
}

TEST_F(Lan, ServerUnlockFailuresKeepTheSessionLocked) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    struct Case {
        int32_t error;
        const char *line;
    } cases[] = {{I_ERR_TIMEOUT, "ilan<> Error 15, unlock timeout, possible client/server lock discrepancy"},
                 {I_ERR_NOLOCK, "ilan<> Error 17, client/server lock discrepancy"}};
    ASSERT_EQ(ilock(id), 0);
    for (const auto &c : cases) {
        gw->lock_errors(0, c.error);
        EXPECT_EQ(iunlock(id), c.error);
        EXPECT_NE(log().find(c.line), std::string::npos) << c.line;
    }
    gw->lock_errors(0, 0);
    EXPECT_EQ(iunlock(id), 0);  // still locked until the server agreed
    gw->lock_errors(I_ERR_LOCKED, 0);
    EXPECT_EQ(ilock(id), I_ERR_LOCKED);
    EXPECT_EQ(iunlock(id), I_ERR_NOLOCK);
}

TEST_F(Lan, ASecondSessionWaitsForTheFirstsUnlock) {
    INST a = open_device();
    INST b = open_device();
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_EQ(ilock(a), 0);
    int b_locked = -1;
    std::thread other([&] { b_locked = ilock(b); });
    ASSERT_EQ(iunlock(a), 0);
    other.join();
    EXPECT_EQ(b_locked, 0);
    // The server saw a's lock and unlock before b's lock: b never asked
    // while a held it.
    std::vector<uint32_t> order;
    for (const auto &c : gw->calls())
        if (c.proc == LanGateway::kLock || c.proc == LanGateway::kUnlock) order.push_back(c.proc);
    EXPECT_EQ(order, (std::vector<uint32_t>{LanGateway::kLock, LanGateway::kUnlock, LanGateway::kLock}));
    ASSERT_EQ(iunlock(b), 0);

    // With a LAN timeout of 0 s the wait gives up at once.
    INST intf = iopen("lan");
    ASSERT_EQ(ilock(a), 0);
    int32_t ms = 1;
    ASSERT_EQ(icmd(intf, 0x60000, 4, 4, &ms), 0);
    EXPECT_EQ(ilock(b), I_ERR_TIMEOUT);
    ms = 5000;
    ASSERT_EQ(icmd(intf, 0x60000, 4, 4, &ms), 0);
    // Closing the holder lets the waiter in.
    EXPECT_EQ(iclose(a), 0);
    EXPECT_EQ(ilock(b), 0);
}
