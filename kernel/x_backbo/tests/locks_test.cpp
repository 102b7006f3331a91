// The session lock and the lock check of a command.
#include "backbone_host.h"
#include "ierrno.h"
#include "winhost/wintime.h"

namespace {

using xbtest::request;
using xbtest::request_thread;

// Checks a driver's session lock (nesting, refusal, timeout, waiting) and the lock check that a
// device command passes before it runs. The fixture has one interface, a device on it and two
// sessions: a takes the lock first and b competes for it. Calls that return at once go through
// request; calls expected to sleep run on a request_thread, which leaves the test thread free to
// unlock or to measure the wait.
class BackboneLocks : public xbtest::Host {
  protected:
    int lock(selectable_driver &d, session &s) {
        return request([&] { return d.lock(s); });
    }
    int unlock(selectable_driver &d, session &s) {
        return request([&] { return d.unlock(s); });
    }
    xbtest::test_intf up{7};
    xbtest::test_dev d{&up};
    xbtest::test_session a, b;
};

TEST_F(BackboneLocks, LockNestsAndOnlyItsOwnerUnlocks) {
    EXPECT_EQ(lock(up, a), 0);
    EXPECT_EQ(lock(up, a), 0);
    EXPECT_EQ(unlock(up, a), 0);
    // Two locks less one unlock leave a count of 1, so a still owns the lock; the owner is cleared
    // only when the count reaches 0.
    EXPECT_EQ(up.lock_count, 1);
    EXPECT_EQ(up.lock_owner, &a);

    // A stranger's unlock changes nothing.
    EXPECT_EQ(unlock(up, b), I_ERR_NOLOCK);
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-16,ierrno=12)"));
    EXPECT_EQ(up.lock_count, 1);
    EXPECT_EQ(up.lock_owner, &a);

    EXPECT_EQ(unlock(up, a), 0);
    EXPECT_EQ(up.lock_count, 0);
    EXPECT_EQ(up.lock_owner, nullptr);
    EXPECT_EQ(unlock(up, a), I_ERR_NOLOCK);
    EXPECT_EQ(a.timer, -1);
}

TEST_F(BackboneLocks, AnotherOwnersLockWithoutBlockingIsRefused) {
    ASSERT_EQ(lock(up, a), 0);
    // Without this the next lock would sleep on the test thread, which is also the one that would
    // have to unlock a.
    b.may_block = 0;
    EXPECT_EQ(lock(up, b), I_ERR_LOCKED);
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-14,ierrno=11)"));
    EXPECT_EQ(up.lock_owner, &a);
    EXPECT_EQ(up.lock_count, 1);
}

TEST_F(BackboneLocks, LockTimesOutAfterItsTimeout) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 20), 0);
    ASSERT_EQ(lock(up, a), 0);
    b.timeout = 100;
    // Read before the waiter starts, so the difference covers its whole wait.
    DWORD begun = GetTickCount();
    request_thread waiter([&] { return up.lock(b); });
    EXPECT_EQ(waiter.result(), I_ERR_TIMEOUT);
    EXPECT_GE(GetTickCount() - begun, 100u);
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-15,ierrno=15)"));
    EXPECT_EQ(up.lock_owner, &a);
    // A waiter that gives up must take itself off the count and leave the owner as it was.
    EXPECT_EQ(up.lock_waiters, 0);
    EXPECT_EQ(b.timer, -1);
    EXPECT_EQ(b.timed_out, 0);
    EXPECT_TRUE(xbtest::eventually([&] { return up.timeouts.load() >= 1; }));
}

TEST_F(BackboneLocks, LockWaitsUntilTheOwnerUnlocks) {
    ASSERT_EQ(lock(up, a), 0);
    request_thread waiter([&] { return up.lock(b); });
    // The unlock must come after b has begun to wait; otherwise b could find the lock free and the
    // wait would go untested.
    ASSERT_TRUE(xbtest::eventually([&] { return up.lock_waiters == 1; }));
    EXPECT_TRUE(waiter.running());
    EXPECT_EQ(up.lock_owner, &a);
    EXPECT_EQ(unlock(up, a), 0);
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_EQ(up.lock_owner, &b);
    EXPECT_EQ(up.lock_count, 1);
    EXPECT_EQ(up.lock_waiters, 0);
}

TEST_F(BackboneLocks, DeviceCommandWaitsWhileItsInterfaceIsLocked) {
    ASSERT_EQ(lock(up, a), 0);
    b.owner = 1;

    // Without blocking: refused at once, nothing run.
    b.may_block = 0;
    EXPECT_EQ(request([&] { return d.bdocmd(b, 100, 0, nullptr); }), I_ERR_LOCKED);
    EXPECT_TRUE(xbtest::logged("Error(TESTDEV,cid=-18,ierrno=11)"));
    EXPECT_EQ(d.probes, 0);

    // Blocking: it sleeps on the interface's lock until that is free.
    b.may_block = 1;
    request_thread command([&] { return d.bdocmd(b, 100, 0, nullptr); });
    ASSERT_TRUE(xbtest::eventually([&] { return up.lock_waiters == 1; }));
    EXPECT_EQ(d.probes, 0);
    EXPECT_EQ(unlock(up, a), 0);
    EXPECT_EQ(command.result(), 0);
    // The one probe is the second command's; the refused one added none.
    EXPECT_EQ(d.probes, 1);

    // The device's own lock held by another session holds it up too; its
    // owner passes.
    ASSERT_EQ(lock(d, a), 0);
    EXPECT_EQ(request([&] { return d.lock_check(a); }), 0);
    b.may_block = 0;
    // The interface was unlocked above, so this refusal comes from the device's own lock.
    EXPECT_EQ(request([&] { return d.lock_check(b); }), I_ERR_LOCKED);
    // An interface looks at its own lock only.
    EXPECT_EQ(request([&] { return up.lock_check(b); }), 0);
}

TEST_F(BackboneLocks, LockCheckTimesOutOnTheInterfaceLock) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 20), 0);
    ASSERT_EQ(lock(up, a), 0);
    b.owner = 1;
    b.timeout = 100;
    request_thread command([&] { return d.bdocmd(b, 100, 0, nullptr); });
    // Session a never unlocks here, so only b's timeout can end the command.
    EXPECT_EQ(command.result(), I_ERR_TIMEOUT);
    EXPECT_TRUE(xbtest::logged("Error(TESTDEV,cid=-19,ierrno=15)"));
    EXPECT_EQ(d.probes, 0);
    EXPECT_EQ(up.lock_waiters, 0);
}

}  // namespace
