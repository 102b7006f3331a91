// viLock and viUnlock in one process, through the C API on the default
// installation's resource manager, whose own resource every manager
// session shares.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "kdvisa/oslayer.h"
#include "kdvisa/resource.h"
#include "kdvisa/session.h"
#include "lock_fixture.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

using namespace locktest;
using visatest::messages;

namespace {

const std::string GENERATED_KEY = KD_LOCK_SEPARATOR;  // the manager's name is empty

class Locks : public ::testing::Test {
  protected:
    void SetUp() override {
        defaultInstallation();
        for (ViSession *s : {&a, &b, &c}) ASSERT_EQ(viOpenDefaultRM(s), VI_SUCCESS);
    }
    void TearDown() override {
        for (ViSession s : {c, b, a})
            if (s) viClose(s);
    }
    std::string lastMessage() { return messages().empty() ? "" : messages().back(); }
    // Waits (yielding, bounded) until the resource has n waiting requests.
    bool waitersReach(ViUInt32 n) {
        for (int i = 0; i < 2000000; ++i) {
            if (blockOf(a).waiters == n) return true;
            std::this_thread::yield();
        }
        return false;
    }
    ViSession a = 0, b = 0, c = 0;
    ViChar key[256] = {};
};

}  // namespace

TEST_F(Locks, NestingCountsAndTheirStatuses) {
    EXPECT_EQ(viUnlock(a), VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(lastMessage(), "Session::lock: unlock called when no locks owned");
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(lockState(b), VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(lastMessage(), "Session::lock: shared lock requested when exlusive lock owned");
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_EXCLUSIVE);
    // Only the second unlock releases.
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(lastMessage(), "Resource::lock: already exclusively locked");
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(lockState(b), VI_NO_LOCK);

    // A shared holder may lock exclusively while others share.
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    ASSERT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, key), VI_SUCCESS);
    EXPECT_EQ(viLock(c, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(lastMessage(), "Resource::lock: already shared locked, cannot grant exclusive lock");
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(lockState(c), VI_EXCLUSIVE_LOCK);
    // The right key does not share past another session's exclusive lock.
    EXPECT_EQ(viLock(c, VI_SHARED_LOCK, 0, key, key), VI_ERROR_TMO);
    EXPECT_EQ(lastMessage(), "Resource::lock: can't share lock when already exclusively locked");
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_SHARED);
    EXPECT_EQ(lockState(c), VI_SHARED_LOCK);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(lockState(c), VI_SHARED_LOCK);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    EXPECT_EQ(lockState(c), VI_NO_LOCK);
    EXPECT_STREQ(blockOf(c).key, "");
}

TEST_F(Locks, SharedKeys) {
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    EXPECT_EQ(key, GENERATED_KEY);
    ViChar other[256] = {};
    EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, other), VI_SUCCESS);
    EXPECT_EQ(other, GENERATED_KEY);
    // The same session nests with its key, an empty or no key; not another.
    EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "", other), VI_SUCCESS_NESTED_SHARED);
    EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "mine", other), VI_ERROR_INV_ACCESS_KEY);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS_NESTED_SHARED);
    const struct {
        const char *requested;
        const char *message;
    } refused[] = {
        {"another key", "Resource::lock: shared lock key doesn't match existing key"},
        {nullptr, "Resource::lock: requestedKey does not match existing key"},
        {noAccess(), "Resource::lock: requestedKey does not match existing key"},
    };
    for (const auto &r : refused) {
        DWORD t0 = GetTickCount();
        EXPECT_EQ(viLock(c, VI_SHARED_LOCK, 300, r.requested, other), VI_ERROR_TMO) << r.message;
        EXPECT_GE(GetTickCount() - t0, 300u);
        EXPECT_EQ(lastMessage(), r.message);
    }
    EXPECT_EQ(lockState(c), VI_SHARED_LOCK);
    EXPECT_EQ(blockOf(c).sharedCount, 2u);
    EXPECT_EQ(blockOf(c).waiters, 0u);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    EXPECT_EQ(lockState(c), VI_NO_LOCK);
}

TEST_F(Locks, KeyLengthsAndBuffers) {
    std::string longest(255, 'k');
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, longest.c_str(), key), VI_SUCCESS);
    EXPECT_EQ(key, longest);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    std::string tooLong(256, 'k');
    char *tight = bufferBeforeGuardPage(4);
    const struct {
        const char *what;
        ViAccessMode type;
        const char *requested;
        ViChar *out;
        ViStatus status;
        const char *message;
    } rows[] = {
        {"256 characters", VI_SHARED_LOCK, tooLong.c_str(), key, VI_ERROR_RSRC_LOCKED,
         "Resource::lock: requested access key greater or equal to 256"},
        {"small buffer", VI_SHARED_LOCK, "abcd", tight, VI_ERROR_INV_ACCESS_KEY,
         "Resource::lock: key buffer is too small"},
        {"no buffer", VI_SHARED_LOCK, VI_NULL, VI_NULL, VI_ERROR_INV_ACCESS_KEY,
         "Resource::lock: key buffer is too small"},
        {"unreadable key", VI_SHARED_LOCK, noAccess(), key, VI_ERROR_INV_ACCESS_KEY,
         "Resource::lock: requestedKey is not readable"},
        {"type 0", 0, VI_NULL, key, VI_ERROR_INV_LOCK_TYPE, "Session::lock: invalid lock type specifier"},
        {"type 3", 3, VI_NULL, key, VI_ERROR_INV_LOCK_TYPE, "Session::lock: invalid lock type specifier"},
    };
    for (const auto &r : rows) {
        // Refused at once, also with a timeout, and the block unchanged.
        DWORD t0 = GetTickCount();
        EXPECT_EQ(viLock(a, r.type, 2000, r.requested, r.out), r.status) << r.what;
        EXPECT_LT(GetTickCount() - t0, 2000u) << r.what;
        EXPECT_EQ(lastMessage(), r.message) << r.what;
        ResourceLockState s = blockOf(a);
        EXPECT_EQ(s.sharedCount, 0u) << r.what;
        EXPECT_EQ(s.waiters, 0u) << r.what;
        EXPECT_STREQ(s.key, "") << r.what;
        EXPECT_EQ(viUnlock(a), VI_ERROR_SESN_NLOCKED) << r.what;
    }
    // The key fits a buffer of exactly its size.
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "abc", tight), VI_SUCCESS);
    EXPECT_STREQ(tight, "abc");
    // No access key ever reaches the log.
    for (const std::string &r : visatest::records()) {
        EXPECT_EQ(r.find("kkkk"), std::string::npos);
        EXPECT_EQ(r.find("abcd"), std::string::npos);
    }
}

TEST_F(Locks, ResourceAttributeWritesRespectAnotherSessionsLock) {
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    size_t logged = messages().size();
    EXPECT_EQ(viSetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, VI_NO_LOCK), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(messages().size(), logged);  // refused without a message
    ViAccessMode m = 0;
    EXPECT_EQ(viGetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, &m), VI_SUCCESS);
    EXPECT_EQ(m, VI_EXCLUSIVE_LOCK);
    // The holder's own write reaches the resource, which refuses it.
    EXPECT_EQ(viSetAttribute(a, VI_ATTR_RSRC_LOCK_STATE, VI_NO_LOCK), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(blockOf(a).operations, 0u);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, VI_NO_LOCK), VI_ERROR_ATTR_READONLY);
}

// The waiting request leaves every level of the VISA lock, also inside a
// nested VISA call, so the holder's unlock or close on the main thread
// goes on and then the waiter gets the lock.
TEST_F(Locks, InfiniteWaitOnAnotherThreadDoesNotHoldUpTheRelease) {
    for (int variant = 0; variant < 3; ++variant) {
        bool byClose = variant == 1, nested = variant == 2;
        SCOPED_TRACE(byClose ? "close" : nested ? "nested" : "unlock");
        ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
        std::atomic<ViStatus> got{1};
        std::thread waiter([&] {
            if (nested) osCritEnter();
            got = viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL);
            if (nested) osCritLeave();
        });
        ASSERT_TRUE(waitersReach(1));
        if (byClose) {
            EXPECT_EQ(viClose(a), VI_SUCCESS);
            a = 0;
        } else {
            EXPECT_EQ(viUnlock(a), VI_SUCCESS);
        }
        waiter.join();
        EXPECT_EQ(got.load(), VI_SUCCESS);
        EXPECT_EQ(lockState(b), VI_EXCLUSIVE_LOCK);
        EXPECT_EQ(viUnlock(b), VI_SUCCESS);
        EXPECT_EQ(blockOf(b).waiters, 0u);
        if (!a) {
            ASSERT_EQ(viOpenDefaultRM(&a), VI_SUCCESS);
        }
    }
}

// A close of a session whose request waits: with the entry layer's call
// bracket it waits for the request, which then gets the lock, and gives
// the lock back; without it (check level 1) the close goes on at once and
// the request ends with VI_ERROR_INV_OBJECT, counted out of the waiters.
TEST_F(Locks, CloseOfAWaitingSession) {
    for (ViUInt16 level : {0, 1}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, level), VI_SUCCESS);
        ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
        std::atomic<ViStatus> got{1}, closed{1};
        std::thread waiter([&] { got = viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL); });
        ASSERT_TRUE(waitersReach(1));
        std::thread closer([&] { closed = viClose(b); });
        if (level == 0) {
            bool closing = false;
            for (int i = 0; i < 2000000 && !closing; ++i) {
                closing = visatest::sessionUnderLock(b, [](Session *s) { return s->isClosing(); });
                std::this_thread::yield();
            }
            EXPECT_TRUE(closing);
            EXPECT_EQ(viUnlock(a), VI_SUCCESS);
        }
        waiter.join();
        closer.join();
        EXPECT_EQ(got.load(), level == 0 ? VI_SUCCESS : VI_ERROR_INV_OBJECT);
        EXPECT_EQ(closed.load(), VI_SUCCESS);
        EXPECT_EQ(blockOf(a).waiters, 0u);
        if (level == 1) {
            EXPECT_EQ(lockState(a), VI_EXCLUSIVE_LOCK);
            EXPECT_EQ(viUnlock(a), VI_SUCCESS);
        }
        EXPECT_EQ(lockState(a), VI_NO_LOCK);
        ASSERT_EQ(viOpenDefaultRM(&b), VI_SUCCESS);
    }
    EXPECT_EQ(viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 0), VI_SUCCESS);
}

// A session destroyed with nested locks of both kinds gives each back once.
TEST_F(Locks, CloseReleasesBothKindsOnce) {
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS_NESTED_SHARED);
    ASSERT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, key), VI_SUCCESS);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    a = 0;
    ResourceLockState s = blockOf(b);
    EXPECT_EQ(s.exclusive, 0);
    EXPECT_EQ(s.sharedCount, 1u);
    EXPECT_EQ(lockState(b), VI_SHARED_LOCK);
}

// A session's own lock-abiding operation does not hold up its own lock
// request; another session's does, and its end wakes the waiter.
TEST_F(Locks, LockAbidingOperations) {
    auto enter = [](ViSession vi) {
        return visatest::sessionUnderLock(vi, [](Session *s) { return s->enterLockOper() == VI_SUCCESS; });
    };
    auto exit = [](ViSession vi) {
        return visatest::sessionUnderLock(vi, [](Session *s) { return s->exitLockOper() == VI_SUCCESS; });
    };
    ASSERT_TRUE(enter(a));
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(lastMessage(), "Resource::lock: lock-abiding operation is in progress");
    std::atomic<ViStatus> got{1};
    std::thread waiter([&] { got = viLock(b, VI_SHARED_LOCK, VI_TMO_INFINITE, VI_NULL, key); });
    ASSERT_TRUE(waitersReach(1));
    EXPECT_TRUE(exit(a));
    waiter.join();
    EXPECT_EQ(got.load(), VI_SUCCESS);
    EXPECT_FALSE(exit(a));  // none admitted any more: VI_ERROR_NOPER_PENDING
    // Another session's operation is not admitted while b shares.
    EXPECT_FALSE(enter(a));
    EXPECT_TRUE(enter(b));
    EXPECT_TRUE(exit(b));
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
}

// A release wakes one waiter, not all: the event is set once, for the
// first wait, and only while somebody waits.
TEST(LockBookkeeping, AReleaseWakesOneWaiter) {
    visatest::useLogging("TOVL");
    ResourceLock l;
    ASSERT_EQ(l.attach("LOCKTEST"), VI_SUCCESS);
    ASSERT_EQ(l.enter(), VI_SUCCESS);
    ResourceLockProcess *me = l.mine(true);
    ASSERT_NE(me, nullptr);
    l.wake();  // nobody waits
    EXPECT_EQ(WaitForSingleObject(l.lockEvent(), 0), WAIT_TIMEOUT);
    l.addWaiter(me);
    l.addWaiter(me);
    l.wake();
    EXPECT_EQ(WaitForSingleObject(l.lockEvent(), 0), WAIT_OBJECT_0);  // the first waiter
    EXPECT_EQ(WaitForSingleObject(l.lockEvent(), 0), WAIT_TIMEOUT);   // not the second
    l.removeWaiter(me);
    l.removeWaiter(me);
    EXPECT_EQ(l.mine(false), nullptr);  // the idle entry is given back
    EXPECT_EQ(l.block()->waiters, 0u);
    l.leave();
}
