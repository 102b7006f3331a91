// GPIB device sessions over the test driver: the address attributes and
// trigger events, armed on the interface session.
#include "fixture.h"
#include "vclass_fixture.h"

using namespace vclasstest;

namespace {

// Checks GPIB device sessions by two routes: the VISA calls' own results, and the driver calls
// that the test driver counts and records. Trigger events are raised either from the driver with
// raiseIntr or by setting VI_KDATTR_GEN_TRIG on the session, and are then taken from the session's
// queue. The tests compare counts of TDRV_SET_INTR before and after a step to see whether the
// interface was really armed or disarmed. Answers set for the driver stay in force until set back
// to 0, so their order around opens and enables matters.
class Gpib : public Vclass {
  protected:
    static void raiseIntr(int primary, int reason, int value) {
        tovltest::ctl<tdrv_raise_intr_fn>("tdrv_raise_intr")(primary, reason, value);
        tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
    }
    // Waits for one trigger event on vi; its trigger id.
    static ViStatus waitTrig(ViSession vi, ViUInt32 ms, ViInt16 *id) {
        ViEvent ctx = 0;
        ViEventType type = 0;
        ViStatus s = viWaitOnEvent(vi, VI_EVENT_TRIG, ms, &type, &ctx);
        // Errors are negative. On a timeout there is no event context to read or close, and id
        // keeps the caller's value.
        if (s < 0) return s;
        viGetAttribute(ctx, VI_ATTR_RECV_TRIG_ID, id);
        // The context was handed over by viWaitOnEvent, so it has to be closed here once the id
        // has been read.
        viClose(ctx);
        return s;
    }
};

TEST_F(Gpib, AddressesAndFixedFlagsAreReadOnlyAttributes) {
    const struct {
        const char *name;
        ViUInt16 primary, secondary;
    } cases[] = {
        {"GPIB3::7::INSTR", 7, VI_NO_SEC_ADDR},
        {"GPIB3::7::3::INSTR", 7, 3},
    };
    for (const auto &c : cases) {
        ViSession vi = open(c.name);
        ViUInt16 primary = 0, secondary = 0;
        // Both flags start at the opposite of the value expected, so a call that reports success
        // but writes nothing is noticed.
        ViBoolean readdr = VI_FALSE, unaddr = VI_TRUE;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_SUCCESS);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_SECONDARY_ADDR, &secondary), VI_SUCCESS);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_READDR_EN, &readdr), VI_SUCCESS);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_UNADDR_EN, &unaddr), VI_SUCCESS);
        EXPECT_EQ(primary, c.primary) << c.name;
        EXPECT_EQ(secondary, c.secondary) << c.name;
        EXPECT_EQ(readdr, VI_TRUE);
        EXPECT_EQ(unaddr, VI_FALSE);
        for (ViAttr a : {VI_ATTR_GPIB_PRIMARY_ADDR, VI_ATTR_GPIB_SECONDARY_ADDR, VI_ATTR_GPIB_READDR_EN,
                         VI_ATTR_GPIB_UNADDR_EN})
            EXPECT_EQ(viSetAttribute(vi, a, 9), VI_ERROR_ATTR_READONLY) << std::hex << a;
        // Read again to show that the refused writes of 9 left the address at 7.
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_SUCCESS);
        EXPECT_EQ(primary, c.primary);
        viClose(vi);
    }
}

// The first enable arms reason 3 on the interface session once, with a
// mask that turns it on; the last disable turns it off.  Triggers reported
// on the device session or on its interface session reach the session.
TEST_F(Gpib, TriggerEnableArmsTheInterfaceOnce) {
    ViSession vi = open("GPIB3::7::INSTR");
    // Counts are compared as differences, so arming calls made before this point do not matter.
    const int before = tovltest::count(TDRV_SET_INTR);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    EXPECT_EQ(tovltest::count(TDRV_SET_INTR) - before, 1);
    EXPECT_EQ(tovltest::last().code, I_INTR_TRIG);
    EXPECT_NE(tovltest::last().data, 0u);
    // The same trigger is raised for the device's address and then for -1, the interface session;
    // both must arrive with the same id.
    for (int primary : {7, -1}) {
        raiseIntr(primary, I_INTR_TRIG, 1);
        ViInt16 id = 0;
        EXPECT_EQ(waitTrig(vi, 5000, &id), VI_SUCCESS) << primary;
        EXPECT_EQ(id, VI_TRIG_SW);
    }
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_TRIG, VI_QUEUE), VI_SUCCESS);
    // Two calls in all: one from the first enable, one from this disable, whose mask is 0. The
    // repeated enable added none.
    EXPECT_EQ(tovltest::count(TDRV_SET_INTR) - before, 2);
    EXPECT_EQ(tovltest::last().data, 0u);
}

TEST_F(Gpib, TriggerReachesItsSessionOnly) {
    ViSession a = open("GPIB3::7::INSTR");
    ViSession b = open("GPIB3::9::INSTR");
    for (ViSession vi : {a, b}) ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    raiseIntr(9, I_INTR_TRIG, 1);
    ViInt16 id = 0;
    EXPECT_EQ(waitTrig(b, 5000, &id), VI_SUCCESS);
    // With b's event already delivered, a timeout of 0 is enough to show that a's queue is empty.
    // The second look at b shows that one interrupt queued one event.
    EXPECT_EQ(waitTrig(a, 0, &id), VI_ERROR_TMO);
    EXPECT_EQ(waitTrig(b, 0, &id), VI_ERROR_TMO);
}

// A refused arming changes nothing; an enable after a failed handler
// install returns that install's status.
TEST_F(Gpib, TriggerEnableFailures) {
    ViSession vi = open("GPIB3::7::INSTR");
    tovltest::answer(TDRV_SET_INTR, I_ERR_NOTSUPP);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_ERROR_NSUP_OPER);
    EXPECT_TRUE(loggedLine("InstrGpibSession::enableEvent: isetintr I_INTR_TRIG"));
    tovltest::answer(TDRV_SET_INTR, 0);
    // Counted after the refused attempt: had that attempt left the session marked as armed, this
    // enable would skip the driver and the difference would be 0, not 1.
    const int before = tovltest::count(TDRV_SET_INTR);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_SET_INTR) - before, 1);

    // The install is refused only while the session opens, and the open still succeeds. The answer
    // is back to 0 before the enable, so the error seen there is the one remembered from opening.
    tovltest::answer(TDRV_INSTALL_INTR, I_ERR_NOTSUPP);
    ViSession noHandler = open("GPIB3::9::INSTR");
    tovltest::answer(TDRV_INSTALL_INTR, 0);
    EXPECT_EQ(viEnableEvent(noHandler, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_ERROR_NSUP_OPER);
    EXPECT_TRUE(loggedLine("InstrGpibSession::enableEvent: VI_EVENT_TRIG"));
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, 1), VI_ERROR_INV_CONTEXT);
}

// VI_ALL_ENABLED_EVENTS takes the trigger in when armed, and first.
TEST_F(Gpib, AllEnabledEventsBeginWithTheTrigger) {
    ViSession vi = open("GPIB3::7::INSTR");
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    // The service request is generated before the trigger, yet the trigger must come out first:
    // the order goes by event type, not by arrival.
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_TRIG, static_cast<ViAttrState>(VI_TRIG_SW)), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_TRIG);
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)VI_EVENT_SERVICE_REQ);
    // The two waits above emptied both queues. With one new trigger queued, the same call below
    // returns plain VI_SUCCESS.
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS_QUEUE_EMPTY);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_TRIG, static_cast<ViAttrState>(VI_TRIG_SW)), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    const int before = tovltest::count(TDRV_SET_INTR);
    EXPECT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE), VI_SUCCESS);
    // Disabling both types costs one arming call, the one that turns the trigger off with mask 0.
    EXPECT_EQ(tovltest::count(TDRV_SET_INTR) - before, 1);
    EXPECT_EQ(tovltest::last().data, 0u);
}

}  // namespace
