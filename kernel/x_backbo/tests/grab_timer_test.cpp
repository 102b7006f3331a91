// The driver grab and the request timer.
#include <vector>

#include "backbone_host.h"
#include "ierrno.h"
#include "winhost/wintime.h"

namespace {

using xbtest::request;
using xbtest::request_thread;

// The interface is declared before the device because the device's constructor stores its address
// and reads its logical unit.
class BackboneGrab : public xbtest::Host {
  protected:
    int grab(selectable_driver &d, session &s) {
        return request([&] { return d.grab_driver(s); });
    }
    xbtest::test_intf up{7};
    xbtest::test_dev d{&up};
    xbtest::test_session a, b;
};

// Nesting goes by thread, not by session: b gets in while a holds the grab because both carry the
// same owner. The owner is cleared only when the count falls from 1 to 0, so after the first of
// the two releases it still stands.
TEST_F(BackboneGrab, OneThreadNests) {
    a.owner = pil_current_thread();
    b.owner = a.owner;  // another session of the same thread
    EXPECT_EQ(grab(up, a), 0);
    EXPECT_EQ(grab(up, b), 0);
    EXPECT_EQ(up.grab_count, 2u);
    EXPECT_EQ(up.grab_owner, a.owner);
    up.release_driver();
    EXPECT_EQ(up.grab_owner, a.owner);
    up.release_driver();
    EXPECT_EQ(up.grab_count, 0u);
    EXPECT_EQ(up.grab_owner, 0u);
    up.release_driver();  // one too many: nothing changes
    EXPECT_EQ(up.grab_count, 0u);
}

// The release may come only once the waiter is counted in grab_waiters; earlier, the waiter could
// find the grab free and never sleep. It can run at all because a sleeping request gives up the
// driver mutex.
TEST_F(BackboneGrab, AnotherThreadWaitsForTheRelease) {
    a.owner = pil_current_thread();
    ASSERT_EQ(grab(up, a), 0);
    uint32_t theirs = 0;
    request_thread waiter([&] {
        b.owner = theirs = pil_current_thread();
        return up.grab_driver(b);
    });
    ASSERT_TRUE(xbtest::eventually([&] { return up.grab_waiters == 1; }));
    EXPECT_EQ(up.grab_owner, a.owner);
    request([&] {
        up.release_driver();
        return 0;
    });
    // Taking the result first also makes it valid to read theirs, which the other thread wrote
    // before it finished.
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_EQ(up.grab_count, 1u);
    EXPECT_EQ(up.grab_owner, theirs);
    EXPECT_EQ(up.grab_waiters, 0);
}

// a.owner + 1 only has to differ from the holder's number; no such thread needs to run.
TEST_F(BackboneGrab, AnotherThreadWithoutBlockingIsRefused) {
    a.owner = pil_current_thread();
    ASSERT_EQ(grab(up, a), 0);
    b.owner = a.owner + 1;
    b.may_block = 0;
    EXPECT_EQ(grab(up, b), I_ERR_LOCKED);
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-20,ierrno=11)"));
    EXPECT_EQ(up.grab_count, 1u);
    EXPECT_EQ(up.grab_owner, a.owner);
}

// In the second case command 100 first grabs the device, then sleeps on the interface. The timer
// was armed by the device, so its procedure must wake the interface's cells as well, and the
// record names TESTIF because that is the driver waited for.
TEST_F(BackboneGrab, TimerEndsAWaitForTheGrab) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 20), 0);
    a.owner = pil_current_thread();
    b.owner = a.owner + 1;
    b.timeout = 100;
    // sihint grabs the driver itself; command 100 of a device also grabs
    // its interface, whose sleepers the device's timer wakes too.
    struct Case {
        selectable_driver *held;
        selectable_driver *target;
        int32_t command;
        const char *record;
    } cases[] = {
        {&d, &d, 12, "Error(TESTDEV,cid=-22,ierrno=15)"},
        {&up, &d, 100, "Error(TESTIF,cid=-22,ierrno=15)"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(grab(*c.held, a), 0);
        int16_t method = 1;
        request_thread waiter([&] { return c.target->bdocmd(b, c.command, 2, &method); });
        EXPECT_EQ(waiter.result(), I_ERR_TIMEOUT) << c.command;
        EXPECT_TRUE(xbtest::logged(c.record)) << c.record;
        // Only the grab the test itself holds may remain: in the second case the device's count is
        // back to 0, although the command had grabbed it before it timed out.
        EXPECT_EQ(d.grab_count, c.held == &d ? 1u : 0u);
        EXPECT_EQ(up.grab_count, c.held == &up ? 1u : 0u);
        EXPECT_EQ(b.timer, -1);
        // The timer's mark is cleared with the command, or the next case's wait would start out
        // timed out.
        EXPECT_EQ(b.timed_out, 0);
        request([&] {
            c.held->release_driver();
            return 0;
        });
    }
    // Method 1 would have stored 0x10, so the 0 shows that the handler never ran.
    EXPECT_EQ(d.sihint, 0);
    EXPECT_EQ(d.probes, 0);
}

class BackboneTimer : public xbtest::Host {
  protected:
    static void never(void *) { ADD_FAILURE() << "a filler timer fired"; }
    // Arms every one of the 100 OS timers.
    void fill() {
        // Expecting index i on round i requires an empty table, so filling it doubles as a check
        // that no earlier timer is still armed. A failed assertion here leaves this helper, not
        // the test that called it.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(pil_attime_set(600000, never, nullptr), i);
    }
    void empty() {
        for (int i = 0; i < 100; ++i) pil_attime_reset(i);
    }
    xbtest::test_intf up{7};
    xbtest::test_session a, b;
};

// settimer runs before the lock is counted or the driver grabbed, so its failure leaves nothing to
// undo. Method 4 is 0x110, which tells the later successful command from the refused one.
TEST_F(BackboneTimer, NoFreeTimerFailsATimedLockOrCommand) {
    fill();
    a.timeout = 1000;
    int16_t method = 4;
    EXPECT_EQ(request([&] { return up.lock(a); }), I_ERR_NORSRC);
    EXPECT_EQ(request([&] { return up.bdocmd(a, 12, 2, &method); }), I_ERR_NORSRC);
    EXPECT_EQ(up.lock_count, 0);
    EXPECT_EQ(up.sihint, 0);
    EXPECT_EQ(up.grab_count, 0u);
    EXPECT_EQ(a.timer, -1);
    // Without a timeout no timer is needed.
    a.timeout = 0;
    EXPECT_EQ(request([&] { return up.bdocmd(a, 12, 2, &method); }), 0);
    EXPECT_EQ(up.sihint, 0x110);
    EXPECT_EQ(request([&] { return up.lock(a); }), 0);
    empty();
}

// Covers a granted lock, a finished command, a refused lock and a destroyed session. The timeouts
// are ten minutes long, so a timer left behind would still hold its entry when fill() looks for
// it.
TEST_F(BackboneTimer, FinishedRequestsLeaveNoTimerArmed) {
    a.timeout = 600000;
    int16_t method = 1;
    ASSERT_EQ(request([&] { return up.lock(a); }), 0);
    ASSERT_EQ(request([&] { return up.bdocmd(a, 12, 2, &method); }), 0);
    b.timeout = 600000;
    b.may_block = 0;
    ASSERT_EQ(request([&] { return up.lock(b); }), I_ERR_LOCKED);
    {
        // A session that goes away armed disarms its timer.
        xbtest::test_session gone;
        gone.timeout = 600000;
        ASSERT_EQ(up.settimer(gone), 0);
        ASSERT_NE(gone.timer, -1);
    }
    fill();
    empty();
}

// Without the disarm the second call would take another entry, and the first index would be lost
// with its timer still running.
TEST_F(BackboneTimer, RearmingDisarmsTheTimerBefore) {
    a.timeout = 600000;
    ASSERT_EQ(up.settimer(a), 0);
    int first = a.timer;
    ASSERT_EQ(up.settimer(a), 0);
    EXPECT_EQ(a.timer, first);  // the same entry, freed and taken again
    up.unsettimer(a);
    EXPECT_EQ(a.timer, -1);
    fill();
    empty();
}

}  // namespace
