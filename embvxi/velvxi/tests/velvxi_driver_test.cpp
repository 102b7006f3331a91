// The driver as TOVL sees it on a default installation: the entry table,
// the load, opens, word-serial I/O and the session lock.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "harness.h"
#include "winhost/dialogs.h"

namespace {

using namespace velvxi_test;

using VelvxiDriver = Harness;

TEST_F(VelvxiDriver, TheEntryTableHoldsFourteenSlotsAndTheCardName) {
    load();
    const void *const slots[] = {
        reinterpret_cast<void *>(table.open),        reinterpret_cast<void *>(table.close),
        reinterpret_cast<void *>(table.write),       reinterpret_cast<void *>(table.read),
        reinterpret_cast<void *>(table.docmd),       reinterpret_cast<void *>(table.map),
        reinterpret_cast<void *>(table.unmap),       reinterpret_cast<void *>(table.lock),
        reinterpret_cast<void *>(table.unlock),      reinterpret_cast<void *>(table.install_srq),
        reinterpret_cast<void *>(table.install_intr), reinterpret_cast<void *>(table.set_intr),
        reinterpret_cast<void *>(table.tovlinfo),    reinterpret_cast<void *>(table.abort)};
    for (const void *slot : slots) EXPECT_NE(slot, nullptr);
    EXPECT_STREQ(info.cardname, "Velkorn VXI VORBA Driver");
    EXPECT_EQ(info.intftype, VORBA_INTF_VXI);
    // The first 13 are the exports of those names; abort is not exported.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, "velvxi_open")), reinterpret_cast<void *>(table.open));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, "velvxi_tovlinfo")),
              reinterpret_cast<void *>(table.tovlinfo));
    EXPECT_EQ(GetProcAddress(module, "velvxi_abort"), nullptr);
    void *intf = nullptr, *dev = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(open(24, &dev), 0);
    // A device session accepts the abort; the interface session, opened with -1, is refused
    // although the slot is filled.
    EXPECT_EQ(table.abort(dev), 0);
    EXPECT_EQ(table.abort(intf), I_ERR_NOTSUPP);
}

TEST_F(VelvxiDriver, OpensCheckTheAddressAndTheDeviceClass) {
    // A device the database has but whose registers do not answer: no
    // class.
    append_database("name=ghost, media=VXI, ula=40, slot=5\n");
    load();
    void *s = nullptr;
    struct Case {
        int32_t primary;
        int expected;
    };
    // -1 opens the interface and -2 has an answer of its own; 256 is one past the last logical
    // address, 255. 41 has no database entry and is refused as an address, while 40 is found there
    // and fails only when its class is looked for, hence I_ERR_OS.
    for (const Case &c : {Case{-2, I_ERR_NOTIMPL}, {256, I_ERR_INVLADDR}, {-3, I_ERR_INVLADDR},
                          {41, I_ERR_INVLADDR}, {40, I_ERR_OS}, {-1, 0}, {24, 0}, {32, 0}, {0, 0}})
        EXPECT_EQ(open(c.primary, &s), c.expected) << c.primary;
}

TEST_F(VelvxiDriver, TheSessionLimitIsTheBusLibrarysArena) {
    load();
    // s is overwritten on every round; the sessions stay reachable through the harness's opened
    // list. The cap of 300 lies above the 256 records, so a driver without a limit would leave
    // status at 0 and fail the first check instead of looping for ever.
    int served = 0, status = 0;
    void *s = nullptr;
    while (served < 300 && (status = open(24, &s)) == 0) ++served;
    EXPECT_EQ(status, I_ERR_NORSRC);
    EXPECT_GT(served, 100);
    EXPECT_LT(served, 256) << "the arena, not the driver's 256 records, ends it";
    // A close gives one back.
    table.close(opened.back());
    opened.pop_back();
    EXPECT_EQ(open(24, &s), 0);
}

TEST_F(VelvxiDriver, TheIdentityQueryTravelsByWordSerial) {
    load();
    void *dev = nullptr, *reg = nullptr, *intf = nullptr;
    ASSERT_EQ(open(24, &dev), 0);
    ASSERT_EQ(open(32, &reg), 0);
    ASSERT_EQ(open(-1, &intf), 0);
    uint32_t n = 99;
    ASSERT_EQ(table.write(dev, VORBA_FLAG_END, 2000, "*IDN?\n", 6, &n), 0);
    EXPECT_EQ(n, 6u);
    char buf[128] = {};
    int32_t reason = -1;
    // The terminator goes in as 0x10A and the read still stops at the line feed, 0x0A: only the
    // low byte takes part in the comparison.
    ASSERT_EQ(table.read(dev, VORBA_FLAG_TERMCHR, 2000, 0x10A, buf, sizeof buf, &n, &reason), 0);
    EXPECT_EQ(std::string(buf, n), "KDIO,SIM-VXI-MSG,0,1.0\n");
    EXPECT_TRUE(reason & I_TERM_CHR) << reason;
    // A read that fills its buffer ends by count.
    ASSERT_EQ(table.write(dev, VORBA_FLAG_END, 2000, "*IDN?\n", 6, &n), 0);
    // The answer is 23 bytes long. Four fill the buffer here, and the other 19 stay for the next
    // read.
    ASSERT_EQ(table.read(dev, 0, 2000, 0, buf, 4, &n, &reason), 0);
    EXPECT_EQ(std::string(buf, n), "KDIO");
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    // Without VORBA_FLAG_TERMCHR the line feed is no terminator; the reason is compared whole, so
    // I_TERM_CHR must not be set beside I_TERM_END.
    ASSERT_EQ(table.read(dev, 0, 2000, 0, buf, sizeof buf, &n, &reason), 0);
    EXPECT_EQ(reason, I_TERM_END) << "END with the line feed";
    // Neither the register-based module nor the interface does word serial.
    n = 99;
    EXPECT_EQ(table.write(reg, VORBA_FLAG_END, 2000, "*IDN?\n", 6, &n), I_ERR_NOTSUPP);
    // A refused write must still store the count: the 99 set above has to turn into 0.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(table.write(intf, 0, 2000, "x", 1, &n), I_ERR_NOTSUPP);
    EXPECT_EQ(table.read(intf, 0, 2000, 0, buf, sizeof buf, &n, &reason), I_ERR_NOTSUPP);
}

TEST_F(VelvxiDriver, TheSessionLockNestsAndBlocksOthers) {
    load();
    void *a = nullptr, *b = nullptr, *intf = nullptr, *other = nullptr;
    ASSERT_EQ(open(24, &a), 0);
    ASSERT_EQ(open(24, &b), 0);
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(open(32, &other), 0);
    // The lock counts per session: these two calls bring a to level 2, and b, on the same address
    // 24, is refused until both are undone.
    ASSERT_EQ(table.lock(a, 0, 0), 0);
    ASSERT_EQ(table.lock(a, 0, 0), 0) << "the owner passes its own lock";
    EXPECT_EQ(table.lock(b, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(table.lock(other, 0, 0), 0) << "another logical address";
    EXPECT_EQ(table.unlock(other), 0);
    uint32_t n = 0;
    // The lock guards I/O as well: a write from b is turned away, not only its lock call.
    EXPECT_EQ(table.write(b, VORBA_FLAG_END, 2000, "*IDN?\n", 6, &n), I_ERR_LOCKED);
    EXPECT_EQ(table.unlock(b), I_ERR_NOLOCK);
    // With the wait flag the result changes from I_ERR_LOCKED to I_ERR_TIMEOUT, once the time-out
    // of 5 has run out.
    EXPECT_EQ(table.lock(b, VORBA_FLAG_LOCKWAIT, 5), I_ERR_TIMEOUT);
    EXPECT_EQ(table.unlock(a), 0);
    EXPECT_EQ(table.lock(b, 0, 0), I_ERR_LOCKED) << "two locks need two unlocks";
    // Time-out 0 with the wait flag waits until the holder unlocks.
    std::atomic<int> waited{-1};
    std::thread t([&] { waited = table.lock(b, VORBA_FLAG_LOCKWAIT, 0); });
    // True whether or not the thread has got as far as the lock call: a still has one level, so b
    // cannot have it yet.
    EXPECT_EQ(waited.load(), -1);
    EXPECT_EQ(table.unlock(a), 0);
    t.join();
    EXPECT_EQ(waited.load(), 0);
    // The lock belongs to the session, not to the thread: t took it for b and this thread gives it
    // back.
    EXPECT_EQ(table.unlock(b), 0);
    // An interface lock blocks every other session.
    ASSERT_EQ(table.lock(intf, 0, 0), 0);
    EXPECT_EQ(table.lock(other, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(table.unlock(a), I_ERR_NOLOCK);
    EXPECT_EQ(table.unlock(intf), 0);
    // Closing a holder releases every level it held.
    ASSERT_EQ(table.lock(a, 0, 0), 0);
    ASSERT_EQ(table.lock(a, 0, 0), 0);
    // a is at level 2 again, and one close has to clear both, or b's lock below would be refused.
    EXPECT_EQ(table.close(a), 0);
    forget(a);
    EXPECT_EQ(table.lock(b, 0, 0), 0);
    EXPECT_EQ(table.unlock(b), 0);
}

TEST_F(VelvxiDriver, OffWindowsNtTheLoadIsRefusedWithAMessage) {
    struct Case {
        const char *setting;
        const char *text;
    };
    for (const Case &c : {Case{"95", "The operating system is not Windows NT"},
                          Case{"win32s", "The operating system is not Windows NT"}}) {
        ::setenv("KDIO_OS_VERSION", c.setting, 1);
        // EXPECT, not ASSERT: returning from here would leave the setting in the environment for
        // later tests in this process.
        EXPECT_EQ(LoadLibraryA("velvxi32.dll"), nullptr);
        ::unsetenv("KDIO_OS_VERSION");
        char caption[64] = {}, text[256] = {};
        UINT style = 0;
        ASSERT_GT(kdh_last_message_box(caption, sizeof caption, text, sizeof text, &style), 0u);
        EXPECT_STREQ(caption, "VELVXI32.DLL");
        EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
        EXPECT_EQ(style, MB_SYSTEMMODAL);
    }
    load();  // NT loads again
}

}  // namespace
