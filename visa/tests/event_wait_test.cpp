// Waiting for events through the C API on a resource-manager session of a
// root without configuration, and the VISA lock around waits.  The host
// layer's clock runs faster than real time here, so the long waits take a
// fraction of their time.
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "kdvisa/oslayer.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

using namespace visatest;

namespace {

bool inUseUnderLock(ViSession vi) {
    return sessionUnderLock(vi, [](Session *s) { return s->inUse(); });
}

ViStatus waitAll(ViSession vi, ViUInt32 timeout) {
    ViEventType type = 0;
    ViEvent ctx = 0;
    return viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, timeout, &type, &ctx);
}

}  // namespace

TEST(ManagerSessionEvents, OnlyAllEnabledEventsAreAccepted) {
    useLogging("TOVL");
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const struct {
        const char *what;
        std::function<ViStatus()> call;
        ViStatus status;
        const char *message;
    } rows[] = {
        {"enable all", [&] { return viEnableEvent(rm, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL); }, VI_SUCCESS,
         nullptr},
        {"disable all", [&] { return viDisableEvent(rm, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); }, VI_SUCCESS, nullptr},
        {"discard all", [&] { return viDiscardEvents(rm, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); }, VI_SUCCESS,
         nullptr},
        {"enable", [&] { return viEnableEvent(rm, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL); }, VI_ERROR_INV_EVENT,
         "Session::enableEvent, eventType = 0x3fff200b"},
        {"disable", [&] { return viDisableEvent(rm, VI_EVENT_SERVICE_REQ, VI_QUEUE); }, VI_ERROR_INV_EVENT,
         "Session::disableEvent, eventType = 0x3fff200b"},
        {"discard", [&] { return viDiscardEvents(rm, VI_EVENT_SERVICE_REQ, VI_QUEUE); }, VI_ERROR_INV_EVENT,
         "Session::discardEvents, eventType = 0x3fff200b"},
        {"context", [&] { return viEnableEvent(rm, VI_ALL_ENABLED_EVENTS, VI_QUEUE, 7); }, VI_ERROR_INV_CONTEXT,
         "Session::enableEvent"},
        {"wait", [&] { return waitAll(rm, 0); }, VI_ERROR_TMO, "Session::waitOnEvent: Timeout occurred"},
        {"wait type", [&] { return viWaitOnEvent(rm, VI_EVENT_SERVICE_REQ, 0, nullptr, nullptr); },
         VI_ERROR_INV_EVENT, "Session::getIntrData: eventType 3fff200b not supported"},
    };
    for (const auto &r : rows) {
        size_t logged = messages().size();
        EXPECT_EQ(r.call(), r.status) << r.what;
        if (r.message) {
            EXPECT_EQ(messages().back(), r.message) << r.what;
        } else {
            EXPECT_EQ(messages().size(), logged) << r.what;
        }
    }
    // Enabling all enabled events fixes no queue length.
    EXPECT_EQ(viSetAttribute(rm, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_SUCCESS);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(ManagerSessionEvents, LongWaitLetsOtherThreadsRunAndHoldsTheClose) {
    emptyStore();
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 5), 0);
    ViSession rm = 0, other = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
    const DWORD start = GetTickCount();
    std::atomic<bool> waited{false};
    ViStatus waitStatus = VI_SUCCESS;
    std::thread waiter([&] {
        waitStatus = waitAll(rm, 1500);
        waited = true;
    });
    while (!inUseUnderLock(rm)) std::this_thread::yield();
    std::thread callers[2];
    for (auto &c : callers)
        c = std::thread([&] {
            for (int i = 0; i < 10; ++i) {
                ViUInt32 len = 0;
                EXPECT_EQ(viGetAttribute(i % 2 ? rm : other, VI_ATTR_MAX_QUEUE_LENGTH, &len), VI_SUCCESS);
            }
        });
    for (auto &c : callers) c.join();
    EXPECT_FALSE(waited);  // the calls did not queue up behind the wait
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    const DWORD closedAt = GetTickCount();
    waiter.join();
    EXPECT_EQ(waitStatus, VI_ERROR_TMO);
    EXPECT_GE(closedAt - start, 1500u);  // the close waited for the wait
    EXPECT_EQ(viClose(other), VI_SUCCESS);
}

// The elapsed time is counted modulo 2^32: a wait that spans the tick's
// wrap lasts what was asked, not that plus the time before the wrap.
TEST(ManagerSessionEvents, WaitAcrossTheTickWrapEndsOnTime) {
    emptyStore();
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(kdh_clock_set(0xFFFFFFFFu - 499, 4), 0);  // 500 ms before the wrap
    const DWORD start = GetTickCount();
    EXPECT_EQ(waitAll(rm, 1000), VI_ERROR_TMO);
    const DWORD now = GetTickCount();
    EXPECT_LT(now, start);  // wrapped
    EXPECT_GE(now - start, 1000u);
    EXPECT_LT(now - start, 1500u);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(VisaLock, LeaveAllLeavesEveryLevelAndReentersToTheSameDepth) {
    emptyStore();
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);  // makes the lock
    for (int i = 0; i < 3; ++i) osCritEnter();
    ViUInt32 levels = osCritLeaveAll();
    EXPECT_EQ(levels, 3u);
    std::thread([] {
        osCritEnter();
        EXPECT_EQ(osCritLeaveAll(), 1u);
    }).join();
    osCritReenter(levels);
    EXPECT_EQ(osCritLeaveAll(), 3u);
    EXPECT_EQ(osCritLeaveAll(), 0u);
    osCritLeave();  // a leave without an enter does nothing
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

namespace {

// Runs wait() on a thread that holds the VISA lock two levels deep, as an
// operation of a resource class making a nested VISA call does, and checks
// that another thread's call goes through while that thread is still
// inside the wait.
void othersRunDuring(ViSession probe, const std::function<void()> &wait, const std::function<void()> &release) {
    std::atomic<bool> inWait{false};
    std::thread t([&] {
        osCritEnter();
        osCritEnter();
        inWait = true;
        wait();
        inWait = false;
        osCritLeave();
        osCritLeave();
    });
    while (!inWait) std::this_thread::yield();
    ViUInt32 len = 0;
    EXPECT_EQ(viGetAttribute(probe, VI_ATTR_MAX_QUEUE_LENGTH, &len), VI_SUCCESS);
    EXPECT_TRUE(inWait);
    release();
    t.join();
}

}  // namespace

TEST(VisaLock, NestedWaitsLeaveEveryLevel) {
    standardStore();
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 5), 0);
    ViSession rm = 0, vi = 0, probe = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&probe), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_SUCCESS);
    auto none = [] {};
    othersRunDuring(probe, [&] { EXPECT_EQ(waitAll(rm, 1000), VI_ERROR_TMO); }, none);
    othersRunDuring(probe, [] { osLongDelay(1000); }, none);
    // The close wait: a read on another thread keeps the session in use.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, "rmtest_entered");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "rmtest_go");
    std::thread reader([&] {
        ViByte buf[4];
        ViUInt32 n = 0;
        EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
    othersRunDuring(probe, [&] { EXPECT_EQ(viClose(vi), VI_SUCCESS); }, [&] { SetEvent(go); });
    reader.join();
    CloseHandle(entered);
    CloseHandle(go);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    EXPECT_EQ(viClose(probe), VI_SUCCESS);
}
