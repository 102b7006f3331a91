// Service requests and interrupts from the simulated backplane through the
// bus library to the handlers the harness installs, the reason table and
// delivery held back by TOVL.
#include "harness.h"

namespace {

using namespace velvxi_test;

void *const kIntfUser = reinterpret_cast<void *>(0x11);
void *const kDevUser = reinterpret_cast<void *>(0x22);

class VelvxiEvents : public Harness {
protected:
    // A device session with an interrupt handler and reason 16 enabled.
    void *open_signalled(int32_t la, void *user) {
        void *s = nullptr;
        EXPECT_EQ(open(la, &s), 0);
        EXPECT_EQ(table.install_intr(s, on_intr, user), 0);
        EXPECT_EQ(table.set_intr(s, 16, 1), 0);
        return s;
    }
};

TEST_F(VelvxiEvents, AServantsRequestIsAServiceRequestAndANonServantsInterruptIsReason18) {
    // reg32 answers to msg24 here, so it is no servant of the controller.
    append_database("name=reg32, media=VXI, ula=32, slot=3, commander=msg24\n");
    load();
    open_watch();
    void *intf = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(table.install_srq(intf, on_srq, kIntfUser), 0);
    ASSERT_EQ(table.install_intr(intf, on_intr, kIntfUser), 0);
    ASSERT_EQ(table.set_intr(intf, 18, 1), 0);
    EXPECT_EQ(tovl.registrations, 1) << "one registration for the process";
    interrupt(24, 1, 0xFD18);
    ASSERT_TRUE(wait_call());
    interrupt(32, 2, 0xFD20);
    ASSERT_TRUE(wait_call());
    // A servant's status other than a request: nothing.
    interrupt(24, 1, 0x1218);
    auto got = calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].user, kIntfUser);
    EXPECT_EQ(got[0].reason, 0xFFFF);
    EXPECT_EQ(got[1].reason, 18);
    EXPECT_EQ(got[1].value, 0);
    // Withdrawing both handlers withdraws the registration.
    ASSERT_EQ(table.install_srq(intf, nullptr, nullptr), 0);
    EXPECT_EQ(tovl.withdrawals, 0);
    ASSERT_EQ(table.install_intr(intf, nullptr, nullptr), 0);
    EXPECT_EQ(tovl.withdrawals, 1);
}

TEST_F(VelvxiEvents, DeviceSessionsSeeTheirOwnDevice) {
    load();
    open_watch();
    open_signalled(32, kDevUser);
    void *msg = open_signalled(24, kIntfUser);
    ASSERT_EQ(table.install_srq(msg, on_srq, kIntfUser), 0);
    // Register-based: every interrupt of its own address, the whole value.
    interrupt(32, 3, 0x1220);
    ASSERT_TRUE(wait_call());
    // Message-based: 0xFD a request, 0xFF and 10xxxxxx reason 16, others
    // nothing.
    interrupt(24, 1, 0x4418);
    interrupt(24, 1, 0xFD18);
    ASSERT_TRUE(wait_call());
    interrupt(24, 1, 0x8318);
    ASSERT_TRUE(wait_call());
    auto got = calls();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].user, kDevUser);
    EXPECT_EQ(got[0].reason, 16);
    EXPECT_EQ(got[0].value, 0x1220);
    EXPECT_EQ(got[1].reason, 0xFFFF);
    EXPECT_EQ(got[2].reason, 16);
    EXPECT_EQ(got[2].value, 0x8318);
}

TEST_F(VelvxiEvents, TheReasonTable) {
    load();
    void *intf = nullptr, *dev = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(open(24, &dev), 0);
    struct Case {
        bool interface;
        int32_t reason, value;
        int expected;
    };
    const Case cases[] = {
        {true, 1, 1, I_ERR_NOTIMPL}, {false, 1, 1, I_ERR_NOTSUPP}, {true, 17, 1, I_ERR_NOTIMPL},
        {false, 4, 1, I_ERR_NOTSUPP}, {true, 19, 1, I_ERR_NOTSUPP}, {true, 6, 1, I_ERR_PARAM},
        {false, 15, 1, I_ERR_PARAM}, {true, 21, 1, I_ERR_PARAM}, {true, -1, 1, I_ERR_PARAM},
        {true, 16, 1, I_ERR_NOTSUPP}, {false, 16, 1, 0}, {false, 18, 1, I_ERR_NOTSUPP},
        {true, 18, 1, 0}, {true, 20, 1, 0}, {false, 20, 1, I_ERR_NOTSUPP},
        {false, 3, 0x1000, I_ERR_NOTSUPP}, {true, 3, 0x1000, 0}, {true, 3, 0x4, I_ERR_PARAM},
        {true, 3, 0x10000000, I_ERR_NOTIMPL}, {true, 3, 0, 0}, {true, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(table.set_intr(c.interface ? intf : dev, c.reason, c.value), c.expected)
            << c.interface << " " << c.reason << " " << c.value;
}

TEST_F(VelvxiEvents, HeldDeliveryKeepsTheEventsInOrder) {
    load();
    open_watch();
    open_signalled(32, kDevUser);
    ASSERT_NE(tovl.enable_fn, nullptr);
    tovl.enable_fn(0);  // TOVL holds delivery
    for (uint16_t status : {0x0120, 0x0220, 0x0320}) interrupt(32, 4, status);
    EXPECT_TRUE(calls().empty());
    tovl.enable_fn(1);
    for (int i = 0; i < 3 && calls().size() < 3; ++i) ASSERT_TRUE(wait_call());
    auto got = calls();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, 0x0120);
    EXPECT_EQ(got[1].value, 0x0220);
    EXPECT_EQ(got[2].value, 0x0320);
}

void *closing = nullptr;
HMODULE closing_module = nullptr;
int close_result = -1;

void close_inside(void *) {
    auto close = reinterpret_cast<int (*)(void *)>(GetProcAddress(closing_module, "velvxi_close"));
    close_result = close(closing);
}

TEST_F(VelvxiEvents, AHandlerThatClosesItsOwnSessionReturnsFirst) {
    load();
    open_watch();
    void *reg = open_signalled(32, kDevUser);
    closing = reg;
    closing_module = module;
    close_result = -1;
    tovl.inside = close_inside;
    interrupt(32, 5, 0x0520);
    ASSERT_TRUE(wait_call());
    forget(reg);
    interrupt(32, 5, 0x0620);  // its handler is gone with it
    EXPECT_EQ(close_result, 0);
    EXPECT_EQ(calls().size(), 1u);
    tovl.inside = nullptr;
    // It was the process's last session: its record went back after the
    // delivery, and the next open makes a new one (the same session record
    // from the pool).
    void *again = nullptr;
    ASSERT_EQ(open(32, &again), 0);
    EXPECT_EQ(again, reg);
    EXPECT_EQ(tovl.withdrawals, 1);
}

}  // namespace
