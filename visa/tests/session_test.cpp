// Sessions on the test library's resources: attributes, the lock-abiding
// bracket and closing while a call is in progress.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <thread>

#include "eventually.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/resource_lock.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/filemap.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

using namespace visatest;

namespace {

struct Opened {
    ViSession rm = 0, vi = 0;
    Opened() {
        standardStore();
        setDword(cfg("VISAInfo"), "DefaultQSize", 77);
        EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        EXPECT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_SUCCESS);
    }
    ~Opened() { viClose(rm); }
};

Session *sessionOf(ViSession vi) {
    Object *o = nullptr;
    return currentViTable()->lookup(vi, &o) == VI_SUCCESS ? static_cast<Session *>(o) : nullptr;
}

// The closing flag belongs to the VISA lock, as every session field does.
bool closingUnderLock(Session *s) {
    osCritEnter();
    bool closing = s->isClosing();
    osCritLeave();
    return closing;
}

}  // namespace

TEST(SessionAttributes, QueueLengthRules) {
    Opened o;
    ViUInt32 len = 0;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, &len), VI_SUCCESS);
    EXPECT_EQ(len, 77u);  // the configured default
    const struct {
        ViAttrState value;
        ViStatus before, after;  // before and after an event was enabled
        const char *message;
    } rows[] = {
        {100, VI_SUCCESS, VI_ERROR_ATTR_READONLY, nullptr},
        {32767, VI_SUCCESS, VI_ERROR_ATTR_READONLY, nullptr},
        {0, VI_ERROR_NSUP_ATTR_STATE, VI_ERROR_NSUP_ATTR_STATE,
         "Session::setAttribute: VI_ATTR_MAX_QUEUE_LENGTH: value is too small"},
        {32768, VI_ERROR_NSUP_ATTR_STATE, VI_ERROR_ATTR_READONLY,
         "Session::setAttribute: VI_ATTR_QUEUE_LENGTH: value is too large"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, r.value), r.before) << r.value;
        if (r.message) {
            EXPECT_EQ(messages().back(), r.message);
        }
    }
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, &len), VI_SUCCESS);
    EXPECT_EQ(len, 32767u);
    ASSERT_EQ(viEnableEvent(o.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    for (const auto &r : rows) EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, r.value), r.after) << r.value;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, &len), VI_SUCCESS);
    EXPECT_EQ(len, 32767u);
}

TEST(SessionAttributes, ManagerSessionReadOnlyAndPassedOn) {
    Opened o;
    ViSession parent = 99;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_RM_SESSION, &parent), VI_SUCCESS);
    EXPECT_EQ(parent, o.rm);
    EXPECT_EQ(viGetAttribute(o.rm, VI_ATTR_RM_SESSION, &parent), VI_SUCCESS);
    EXPECT_EQ(parent, 0u);
    size_t logged = messages().size();
    for (ViAttr ro : {VI_ATTR_RM_SESSION, VI_ATTR_RSRC_NAME, VI_ATTR_RSRC_LOCK_STATE, VI_ATTR_RSRC_MANF_ID})
        EXPECT_EQ(viSetAttribute(o.vi, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;
    EXPECT_EQ(messages().size(), logged);  // read-only refusals are not logged
    ViAttrState user = 0;
    EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_USER_DATA, 0x123456789aull), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_USER_DATA, &user), VI_SUCCESS);
    EXPECT_EQ(user, 0x123456789aull);
    // What the session does not know goes to its resource.
    ViUInt32 tmo = 0;
    EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    EXPECT_EQ(tmo, 500u);
    char name[256] = "x";
    EXPECT_EQ(viGetAttribute(o.rm, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    EXPECT_STREQ(name, "");
    ViAccessMode state = 9;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, (ViAccessMode)VI_NO_LOCK);
    ViByte buf[4];
    ViUInt32 n = 7;
    EXPECT_EQ(viRead(o.rm, buf, sizeof buf, &n), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(messages().back(), "Session::read");
    EXPECT_EQ(viGetAttribute(o.rm, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_NSUP_ATTR);
}

// Another (running) process's lock, written into the resource's shared
// block and its companion, holds attribute writes back but not reads.  The
// blocks exist before the resource is made, as when another process uses
// the resource already, and the resource takes them as it finds them.
TEST(SessionLocks, AttributeWritesRespectLocksHeldElsewhere) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ResourceLockState),
                                    "GPIB0::22::INSTR__KD__xyyzy_lockShm");
    ASSERT_NE(map, nullptr);
    auto *b = static_cast<ResourceLockState *>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(b, nullptr);
    HANDLE procMap = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(ResourceLockProcesses), "GPIB0::22::INSTR__KD__xyyzy_lockProcs");
    ASSERT_NE(procMap, nullptr);
    auto *procs = static_cast<ResourceLockProcesses *>(MapViewOfFile(procMap, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(procs, nullptr);
    const DWORD other = static_cast<DWORD>(::getppid());
    b->exclusive = 1;
    b->ownerProcess = other;
    Opened o;
    ViAccessMode found = VI_NO_LOCK;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_RSRC_LOCK_STATE, &found), VI_SUCCESS);
    EXPECT_EQ(found, (ViAccessMode)VI_EXCLUSIVE_LOCK);
    const struct {
        ViUInt16 exclusive;
        ViUInt32 shared;
        ViAccessMode state;
    } rows[] = {{1, 0, VI_EXCLUSIVE_LOCK}, {0, 2, VI_SHARED_LOCK}};
    for (const auto &r : rows) {
        b->exclusive = r.exclusive;
        b->ownerProcess = r.exclusive ? other : 0;
        b->ownerSession = r.exclusive ? o.vi : 0;
        b->sharedCount = r.shared;
        procs->entry[0] = ResourceLockProcess{r.shared ? other : 0, r.shared, 0, 0};
        EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_TMO_VALUE, 700), VI_ERROR_RSRC_LOCKED);
        ViUInt32 tmo = 0;
        ViAccessMode state = 0;
        EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
        EXPECT_EQ(tmo, 2000u);
        EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
        EXPECT_EQ(state, r.state);
        // The session's own attributes are not the resource's.
        EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_SUCCESS);
        EXPECT_EQ(b->operations, 0u);
    }
    b->exclusive = 0;
    b->sharedCount = 0;
    procs->entry[0] = ResourceLockProcess{other, 0, 0, 1};
    b->waiters = 1;
    EXPECT_EQ(viSetAttribute(o.vi, VI_ATTR_TMO_VALUE, 700), VI_SUCCESS);
    EXPECT_EQ(b->operations, 0u);
    Session *s = sessionOf(o.vi);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->exitLockOper(), VI_ERROR_NOPER_PENDING);
    EXPECT_EQ(s->enterLockOper(), VI_SUCCESS);
    EXPECT_EQ(b->operations, 1u);
    EXPECT_EQ(s->exitLockOper(), VI_SUCCESS);
    UnmapViewOfFile(procs);
    CloseHandle(procMap);
    UnmapViewOfFile(b);
    CloseHandle(map);
}

TEST(SessionClose, WaitsForACallInProgressOnAnotherThread) {
    Opened o;
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "rmtest_entered");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "rmtest_go");
    ViStatus readStatus = VI_ERROR_SYSTEM_ERROR;
    std::thread reader([&] {
        ViByte buf[4];
        ViUInt32 n = 0;
        readStatus = viRead(o.vi, buf, sizeof buf, &n);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
    std::atomic<bool> closed{false};
    ViStatus closeStatus = VI_ERROR_SYSTEM_ERROR;
    std::thread closer([&] {
        closeStatus = viClose(o.vi);
        closed = true;
    });
    // Wait until the close waits; meanwhile the session stays usable.
    Session *s = sessionOf(o.vi);
    ASSERT_NE(s, nullptr);
    kdio::test::eventually([&] { return closingUnderLock(s); });
    ASSERT_TRUE(closingUnderLock(s));
    ViUInt32 tmo = 0;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    // A second close while the first waits leaves the session to it.
    EXPECT_EQ(viClose(o.vi), VI_SUCCESS);
    EXPECT_FALSE(closed);
    SetEvent(go);
    reader.join();
    closer.join();
    EXPECT_EQ(readStatus, VI_SUCCESS);
    EXPECT_EQ(closeStatus, VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    CloseHandle(entered);
    CloseHandle(go);
}

namespace {

// Whether the handle still names a session that a close is waiting on;
// read under the VISA lock, so a deleted session is never touched.
bool closingUnderLock(ViSession vi) {
    return sessionUnderLock(vi, [](Session *s) { return s->isClosing(); });
}

// Closing the manager session closes the sessions opened through it, so it
// must first wait for their calls, and for another thread's close of one of
// them, instead of deleting a session still in use.
void closeManagerWhileReading(bool sessionCloseFirst) {
    Opened o;
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "rmtest_entered");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "rmtest_go");
    ViStatus readStatus = VI_ERROR_SYSTEM_ERROR;
    std::thread reader([&] {
        ViByte buf[4];
        ViUInt32 n = 0;
        readStatus = viRead(o.vi, buf, sizeof buf, &n);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
    std::atomic<bool> sessionClosed{false}, managerClosed{false};
    ViStatus sessionCloseStatus = VI_SUCCESS, managerCloseStatus = VI_ERROR_SYSTEM_ERROR;
    std::thread sessionCloser;
    if (sessionCloseFirst) {
        sessionCloser = std::thread([&] {
            sessionCloseStatus = viClose(o.vi);
            sessionClosed = true;
        });
        kdio::test::eventually([&] { return closingUnderLock(o.vi); });
    }
    std::thread managerCloser([&] {
        managerCloseStatus = viClose(o.rm);
        managerClosed = true;
    });
    // The manager's close must not finish while the read runs.
    kdio::test::eventually([&] { return managerClosed || closingUnderLock(o.vi); });
    // With the session's close first, the manager's close must not finish
    // either, and no event marks that it did not: the test gives a wrong
    // end time to show.
    if (sessionCloseFirst) Sleep(20);
    EXPECT_FALSE(managerClosed);
    EXPECT_FALSE(sessionClosed);
    SetEvent(go);
    reader.join();
    managerCloser.join();
    if (sessionCloser.joinable()) sessionCloser.join();
    EXPECT_EQ(readStatus, VI_SUCCESS);
    EXPECT_EQ(managerCloseStatus, VI_SUCCESS);
    EXPECT_EQ(sessionCloseStatus, VI_SUCCESS);
    ViUInt32 tmo = 0;
    EXPECT_EQ(viGetAttribute(o.vi, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    CloseHandle(entered);
    CloseHandle(go);
}

}  // namespace

TEST(SessionClose, ManagerSessionCloseWaitsForACallOnItsSession) { closeManagerWhileReading(false); }
TEST(SessionClose, ManagerSessionCloseWaitsForAnotherThreadsCloseOfItsSession) { closeManagerWhileReading(true); }
