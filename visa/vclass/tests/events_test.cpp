// Events of the INSTR sessions: service requests from the driver's thread
// and generated ones, I/O completions of the asynchronous forms, stray
// interrupts, and closes that meet deliveries.
#include <atomic>
#include <thread>

#include "eventually.h"
#include "fixture.h"
#include "kdvisa/oslayer.h"
#include "vclass_fixture.h"
#include "winhost/wintime.h"

using namespace vclasstest;

namespace {

class Events : public Vclass {
  protected:
    void SetUp() override {
        Vclass::SetUp();
        vi = open("GPIB3::7::INSTR");
    }
    void raiseSrq() {
        tovltest::ctl<tdrv_raise_srq_fn>("tdrv_raise_srq")(7);
        tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
    }
    ViSession vi = 0;
};

TEST_F(Events, ServiceRequestsFromTheDriverThread) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    raiseSrq();
    ViEventType type = 0;
    ViEvent ctx = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, &ctx), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_SERVICE_REQ);
    ViEventType ctxType = 0;
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &ctxType), VI_SUCCESS);
    EXPECT_EQ(ctxType, (ViEventType)VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(viSetAttribute(ctx, VI_ATTR_EVENT_TYPE, 1), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viClose(ctx), VI_SUCCESS);
    // Disabled, the driver's handler is gone and nothing more is queued.
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(tovltest::ctl<tdrv_registered_fn>("tdrv_registered")(), 1);  // the interrupt handler stays
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, &ctx), VI_ERROR_TMO);
}

TEST_F(Events, GeneratedServiceRequestQueuesOne) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS_QUEUE_EMPTY);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    // Events of types the session does not enable are dropped.
    EXPECT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_TRIG, 2), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_TRIG, 0, &type, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, 1), VI_ERROR_INV_CONTEXT);
}

TEST_F(Events, AsynchronousFormsCompleteAtOnce) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    reply(7, "hello", true);
    char buf[16] = {};
    ViJobId job = 0;
    EXPECT_EQ(viReadAsync(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &job), VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 1u);
    ViEvent ctx = 0;
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 0, &type, &ctx), VI_SUCCESS);
    ViJobId ctxJob = 0;
    ViStatus status = -1;
    ViUInt64 count = 0;
    ViBuf where = nullptr;
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &ctxJob), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT, &count), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_BUFFER, &where), VI_SUCCESS);
    EXPECT_EQ(ctxJob, 1u);
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(where, reinterpret_cast<ViBuf>(buf));
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(viSetAttribute(ctx, VI_ATTR_JOB_ID, 3), VI_ERROR_ATTR_READONLY);
    viClose(ctx);
    EXPECT_EQ(viWriteAsync(vi, reinterpret_cast<ViConstBuf>("xy"), 2, &job), VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 2u);
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 0, &type, &ctx), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &ctxJob), VI_SUCCESS);
    EXPECT_EQ(ctxJob, 2u);
    viClose(ctx);
}

TEST_F(Events, StrayInterruptIsLogged) {
    tovltest::ctl<tdrv_raise_intr_fn>("tdrv_raise_intr")(7, 5, 1);
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
    EXPECT_TRUE(waitLogged("InstrSession::sessIntrHandler: Stray interrupt occurred, reason=0x5, sec=0x1"));
}

// Deliveries from the driver's thread meet closes on this one: every
// delivery finds its session open or not at all, and a close waits for a
// delivery in progress.  (Run under the sanitizers, a delivery to a
// closed session shows.)
std::atomic<int> handled{0};
ViStatus _VI_FUNCH onSrq(ViSession, ViEventType, ViEvent, ViAddr) {
    ++handled;
    return VI_SUCCESS;
}

TEST_F(Events, ClosesMeetDeliveries) {
    for (int round = 0; round < 40; ++round) {
        ViSession s = open("GPIB3::9::INSTR");
        ASSERT_EQ(viInstallHandler(s, VI_EVENT_SERVICE_REQ, onSrq, VI_NULL), VI_SUCCESS);
        ASSERT_EQ(viEnableEvent(s, VI_EVENT_SERVICE_REQ, VI_HNDLR | VI_QUEUE, VI_NULL), VI_SUCCESS);
        const int before = handled.load();
        for (int i = 0; i < 5; ++i) tovltest::ctl<tdrv_raise_srq_fn>("tdrv_raise_srq")(9);
        // Every other round lets a delivery start before the close.
        if (round % 2 == 0) kdio::test::eventually([&] { return handled.load() != before; });
        ASSERT_EQ(viClose(s), VI_SUCCESS);
    }
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
    EXPECT_GT(handled.load(), 0);
}

// A delivery that comes while the session closes finds it closed and
// delivers nothing: the close holds the lock here while the driver's
// service request comes in, and leaves it only inside the close, where
// TOVL's thread may be waiting for it.
TEST_F(Events, ADeliveryWaitingForTheLockFindsTheSessionClosed) {
    ViSession s = open("GPIB3::9::INSTR");
    ASSERT_EQ(viInstallHandler(s, VI_EVENT_SERVICE_REQ, onSrq, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(s, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    const int before = handled.load();
    osCritEnter();
    tovltest::ctl<tdrv_raise_srq_fn>("tdrv_raise_srq")(9);
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
    EXPECT_EQ(viClose(s), VI_SUCCESS);
    osCritLeave();
    EXPECT_EQ(handled.load(), before);
}

// Closes that meet: the session's own close against its manager's, and two
// closes of one handle.  The session's close leaves the VISA lock around
// its TOVL calls; neither the other close nor any call finds it then.
TEST_F(Events, ClosesOfOneSessionMeet) {
    for (int round = 0; round < 30; ++round) {
        ViSession s = open("GPIB3::9::INSTR");
        ViSession extra = 0;
        ASSERT_EQ(viOpenDefaultRM(&extra), VI_SUCCESS);
        ViSession t = 0;
        ASSERT_EQ(viOpen(extra, "GPIB3::7::INSTR", VI_NULL, VI_NULL, &t), VI_SUCCESS);
        std::atomic<ViStatus> other{1};
        std::thread closer([&] { other = viClose(round % 2 ? s : extra); });
        const ViStatus mine = viClose(round % 2 ? s : t);
        closer.join();
        if (round % 2) {
            // One of the two closes of s deleted it; the other found nothing.
            EXPECT_TRUE((mine == VI_SUCCESS && other == VI_ERROR_INV_OBJECT) ||
                        (mine == VI_ERROR_INV_OBJECT && other == VI_SUCCESS))
                << mine << " " << other.load();
            EXPECT_EQ(viClose(extra), VI_SUCCESS);
        } else {
            EXPECT_EQ(other.load(), VI_SUCCESS);
            EXPECT_TRUE(mine == VI_SUCCESS || mine == VI_ERROR_INV_OBJECT) << mine;
        }
        ViUInt32 tmo = 0;
        EXPECT_EQ(viGetAttribute(t, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    }
}

// VI_ALL_ENABLED_EVENTS: service requests first, then I/O completions.
TEST_F(Events, AllEnabledEventsInTheirOrder) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    ViJobId job = 0;
    ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<ViConstBuf>("x"), 1, &job), VI_SUCCESS_SYNC);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_IO_COMPLETION);
    EXPECT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
}

}  // namespace
