// Events on the test library's sessions: queues, handlers, the mechanisms
// and waiting, with events raised from the library's own threads.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kdvisa/context.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"
#include "rsrc_lib.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

using namespace visatest;

namespace {

struct Events {
    ViSession rm = 0, vi = 0;
    ViSession aux = 0;  // waits for the raising threads, whatever becomes of vi
    explicit Events(ViUInt32 queueLength = 0) {
        standardStore();
        EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        EXPECT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_SUCCESS);
        EXPECT_EQ(viOpen(rm, "GPIB0::INTFC", VI_NULL, 0, &aux), VI_SUCCESS);
        if (queueLength) {
            EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, queueLength), VI_SUCCESS);
        }
    }
    ~Events() {
        settle();
        viClose(rm);
    }
    // n events raised on the library's thread; returns when they were handed over.
    void raise(ViUInt32 n, ViUInt32 flags = 0) {
        ASSERT_EQ(viSetAttribute(vi, RMTEST_ATTR_RAISE, n | flags), VI_SUCCESS);
        settle();
    }
    void raiseAsync(ViUInt32 n) { ASSERT_EQ(viSetAttribute(vi, RMTEST_ATTR_RAISE, n), VI_SUCCESS); }
    void settle() { EXPECT_EQ(viSetAttribute(aux, RMTEST_ATTR_SETTLE, 0), VI_SUCCESS); }
    // The number of the next queued event, 0 when none; the context is closed.
    ViUInt32 take(ViStatus expected) {
        ViEventType type = 0;
        ViEvent ctx = 0;
        EXPECT_EQ(viWaitOnEvent(vi, RMTEST_EVENT, 0, &type, &ctx), expected);
        if (expected < 0) return 0;
        EXPECT_EQ(type, (ViEventType)RMTEST_EVENT);
        ViUInt32 seq = 0;
        EXPECT_EQ(viGetAttribute(ctx, RMTEST_ATTR_SEQ, &seq), VI_SUCCESS);
        EXPECT_EQ(viClose(ctx), VI_SUCCESS);
        return seq;
    }
};

// What a handler saw; the handler runs on the library's raising thread.
struct Recorder {
    std::mutex m;
    std::vector<ViUInt32> seqs;
    std::vector<ViEvent> contexts;
    ViStatus result = VI_SUCCESS;
    std::function<void(ViSession, ViEvent)> body;

    std::vector<ViUInt32> seen() {
        std::lock_guard<std::mutex> g(m);
        return seqs;
    }
};

ViStatus recordingHandler(ViSession vi, ViEventType type, ViEvent ctx, ViAddr user) {
    auto *r = static_cast<Recorder *>(user);
    ViUInt32 seq = 0;
    EXPECT_EQ(type, (ViEventType)RMTEST_EVENT);
    EXPECT_EQ(viGetAttribute(ctx, RMTEST_ATTR_SEQ, &seq), VI_SUCCESS);
    {
        std::lock_guard<std::mutex> g(r->m);
        r->seqs.push_back(seq);
        r->contexts.push_back(ctx);
    }
    if (r->body) r->body(vi, ctx);
    return r->result;
}

ViStatus otherHandler(ViSession, ViEventType, ViEvent, ViAddr) { return VI_SUCCESS; }

// Installs the recording handler and enables the mechanisms.
void handleWith(Events &e, Recorder &r, ViUInt16 mechanism) {
    ASSERT_EQ(viInstallHandler(e.vi, RMTEST_EVENT, recordingHandler, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, mechanism, VI_NULL), VI_SUCCESS);
}

size_t countOf(const std::string &message) {
    auto m = messages();
    return static_cast<size_t>(std::count(m.begin(), m.end(), message));
}

// A context of no particular event, for the queue alone.
class PlainContext : public Context {
  public:
    explicit PlainContext(int *alive) : alive(alive) { ++*alive; }
    ~PlainContext() override { --*alive; }
    Context *duplicate() override { return new PlainContext(alive); }

  private:
    int *alive;
};

}  // namespace

TEST(EventQueue, RingKeepsItsCapacityAndOrder) {
    useLogging("TOVL");
    int alive = 0;
    {
        Context::Queue q(2);
        EXPECT_EQ(q.take(), nullptr);
        EXPECT_EQ(messages().back(), "Queue:q:  Empty");
        // Several rounds, so the indices wrap.
        for (int round = 0; round < 3; ++round) {
            Context *a = new PlainContext(&alive), *b = new PlainContext(&alive), *c = new PlainContext(&alive);
            EXPECT_EQ(q.put(a), VI_SUCCESS);
            EXPECT_EQ(q.put(b), VI_SUCCESS);
            EXPECT_EQ(q.put(c), VI_ERROR_SYSTEM_ERROR);
            delete c;  // a refused context stays the caller's
            EXPECT_EQ(q.count(), 2u);
            EXPECT_EQ(q.take(), a);
            delete a;
            if (round == 2) break;  // b stays for the destructor
            EXPECT_EQ(q.take(), b);
            delete b;
        }
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);  // the queue deleted what it still held
    EXPECT_EQ(countOf("Queue:q:  Full"), 3u);  // once per run of refusals
}

TEST(Events, FullQueueKeepsTheFirstAndReportsOncePerRun) {
    Events e(2);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    e.raise(4);
    EXPECT_EQ(countOf("Queue:q:  Full"), 1u);
    EXPECT_EQ(viDiscardEvents(e.vi, RMTEST_EVENT, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(e.vi, RMTEST_EVENT, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
    e.raise(4);
    EXPECT_EQ(countOf("Queue:q:  Full"), 2u);
    EXPECT_EQ(e.take(VI_SUCCESS_QUEUE_NEMPTY), 5u);
    EXPECT_EQ(e.take(VI_SUCCESS), 6u);
    EXPECT_EQ(e.take(VI_ERROR_TMO), 0u);
    EXPECT_EQ(messages().back(), "Session::waitOnEvent: Timeout occurred");
}

TEST(Events, QueueLengthSetBeforeTheFirstEnableIsTheCapacity) {
    Events e(100);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(e.vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_ERROR_ATTR_READONLY);
    e.raise(101);
    EXPECT_EQ(countOf("Queue:q:  Full"), 1u);
    for (ViUInt32 i = 1; i < 100; ++i) ASSERT_EQ(e.take(VI_SUCCESS_QUEUE_NEMPTY), i);
    EXPECT_EQ(e.take(VI_SUCCESS), 100u);
}

TEST(Events, QueueAndHandlerEachGetTheirOwnContext) {
    Events e;
    Recorder r;
    handleWith(e, r, VI_QUEUE | VI_HNDLR);
    e.raise(1);
    ASSERT_EQ(r.seen(), std::vector<ViUInt32>{1});
    // The handler's context went with the handler's return.
    ViUInt32 seq = 0;
    EXPECT_EQ(viGetAttribute(r.contexts[0], RMTEST_ATTR_SEQ, &seq), VI_ERROR_INV_OBJECT);
    ViEvent ctx = 0;
    ASSERT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, &ctx), VI_SUCCESS);
    EXPECT_NE(ctx, r.contexts[0]);
    EXPECT_EQ(viGetAttribute(ctx, RMTEST_ATTR_SEQ, &seq), VI_SUCCESS);
    EXPECT_EQ(seq, 1u);
    // A handler that closes its context: it is released once (ASan), and
    // a delivered context left open goes with its session.
    r.body = [](ViSession, ViEvent c) { EXPECT_EQ(viClose(c), VI_SUCCESS); };
    e.raise(1);
    EXPECT_EQ(r.seen().size(), 2u);
    ViEvent left = 0;
    ASSERT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, &left), VI_SUCCESS);
    ASSERT_EQ(viClose(e.vi), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, RMTEST_ATTR_SEQ, &seq), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viGetAttribute(left, RMTEST_ATTR_SEQ, &seq), VI_ERROR_INV_OBJECT);
}

TEST(Events, SuspendedEventsGoToTheHandlerInOrderBeforeEnableReturns) {
    Events e;
    Recorder r;
    handleWith(e, r, VI_QUEUE | VI_SUSPEND_HNDLR);
    e.raise(3);
    EXPECT_TRUE(r.seen().empty());
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(r.seen(), (std::vector<ViUInt32>{1, 2, 3}));
    // The queue kept its own copies.
    EXPECT_EQ(e.take(VI_SUCCESS_QUEUE_NEMPTY), 1u);
    EXPECT_EQ(e.take(VI_SUCCESS_QUEUE_NEMPTY), 2u);
    EXPECT_EQ(e.take(VI_SUCCESS), 3u);
    ASSERT_EQ(viDisableEvent(e.vi, RMTEST_EVENT, VI_QUEUE), VI_SUCCESS);
    ViUInt32 off = 0, on = 0;
    EXPECT_EQ(viGetAttribute(e.vi, RMTEST_ATTR_INTR_OFF, &off), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(e.vi, RMTEST_ATTR_INTR_ON, &on), VI_SUCCESS);
    EXPECT_EQ(off, 1u);
    EXPECT_EQ(on, 1u);
    // Suspending again holds events back; the handler mechanism is off.
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
    e.raise(1);
    EXPECT_EQ(r.seen().size(), 3u);
    EXPECT_EQ(viDiscardEvents(e.vi, RMTEST_EVENT, VI_SUSPEND_HNDLR), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(r.seen().size(), 3u);
}

TEST(Events, StatusesOfWaitsAndMechanisms) {
    Events e;
    Recorder r;
    EXPECT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, nullptr), VI_ERROR_INV_EVENT);
    EXPECT_EQ(messages().back(), "Session::waitOnEvent: " + std::to_string((long)RMTEST_EVENT) + " not enabled");
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    EXPECT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, nullptr), VI_ERROR_TMO);
    e.raise(2);
    EXPECT_EQ(e.take(VI_SUCCESS_QUEUE_NEMPTY), 1u);
    EXPECT_EQ(e.take(VI_SUCCESS), 2u);
    // Fetched without a context handle, the context is released at once.
    e.raise(1);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(e.vi, VI_ALL_ENABLED_EVENTS, 0, &type, nullptr), VI_SUCCESS);
    EXPECT_EQ(type, (ViEventType)RMTEST_EVENT);
    EXPECT_EQ(viDisableEvent(e.vi, RMTEST_EVENT, VI_HNDLR), VI_SUCCESS_EVENT_DIS);
    EXPECT_EQ(viDisableEvent(e.vi, RMTEST_EVENT, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viDisableEvent(e.vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS_EVENT_DIS);
    EXPECT_EQ(viDiscardEvents(e.vi, RMTEST_EVENT, VI_HNDLR), VI_ERROR_INV_MECH);
    EXPECT_EQ(messages().back(), "Session::mechDiscardEvents:  Invalid mechanism specified 0x2");
    EXPECT_EQ(viDiscardEvents(e.vi, RMTEST_EVENT, VI_ALL_MECH), VI_SUCCESS_QUEUE_EMPTY);
    ASSERT_EQ(viInstallHandler(e.vi, RMTEST_EVENT, recordingHandler, &r), VI_SUCCESS);
    EXPECT_EQ(viInstallHandler(e.vi, RMTEST_EVENT, otherHandler, &r), VI_ERROR_HNDLR_NINSTALLED);
    EXPECT_EQ(messages().back(), "Session::installHandler: Handler already installed");
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_HNDLR, VI_NULL), VI_SUCCESS);
    // The handler mechanism is disabled before the user handle is compared.
    EXPECT_EQ(viUninstallHandler(e.vi, RMTEST_EVENT, recordingHandler, nullptr), VI_ERROR_INV_HNDLR_REF);
    EXPECT_EQ(messages().back(), "Session::uninstallHandler: User handle doesn't match");
    EXPECT_EQ(viDisableEvent(e.vi, RMTEST_EVENT, VI_HNDLR), VI_SUCCESS_EVENT_DIS);
    e.raise(1);
    EXPECT_TRUE(r.seen().empty());
    EXPECT_EQ(viUninstallHandler(e.vi, RMTEST_EVENT, VI_NULL, &r), VI_SUCCESS);
    EXPECT_EQ(viUninstallHandler(e.vi, RMTEST_EVENT, VI_NULL, &r), VI_ERROR_HNDLR_NINSTALLED);
    EXPECT_EQ(messages().back(), "Session::uninstallHandler: No handler installed");
}

TEST(Events, BadInputIsRefusedAndChangesNothing) {
    Events e;
    Recorder r;
    ASSERT_EQ(viInstallHandler(e.vi, RMTEST_EVENT, recordingHandler, &r), VI_SUCCESS);
    const struct {
        const char *what;
        std::function<ViStatus()> call;
        ViStatus status;
        std::string message;
    } rows[] = {
        {"mechanism 0", [&] { return viEnableEvent(e.vi, RMTEST_EVENT, 0, VI_NULL); }, VI_ERROR_INV_MECH,
         "Session::mechEnableEvent:  Invalid mechanism specified 0x0"},
        {"bit above", [&] { return viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE | 8, VI_NULL); }, VI_ERROR_INV_MECH,
         "Session::mechEnableEvent:  Invalid mechanism specified 0x9"},
        {"both handlers", [&] { return viEnableEvent(e.vi, RMTEST_EVENT, VI_HNDLR | VI_SUSPEND_HNDLR, VI_NULL); },
         VI_ERROR_INV_MECH, "Session::mechEnableEvent: Can't specify both VI_HNDLR and VI_SUSPEND_HNDLR"},
        {"context", [&] { return viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, 1); }, VI_ERROR_INV_CONTEXT,
         "Session::mechEnableEvent"},
        {"type lacking", [&] { return viEnableEvent(e.vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL); },
         VI_ERROR_INV_EVENT, "Session::enableEvent, eventType = 0x3fff2009"},
        {"disable 0", [&] { return viDisableEvent(e.vi, RMTEST_EVENT, 0); }, VI_ERROR_INV_MECH,
         "Session::mechDisableEvent:  Invalid mechanism specified 0x0"},
        {"disable bit", [&] { return viDisableEvent(e.vi, RMTEST_EVENT, 0x10); }, VI_ERROR_INV_MECH,
         "Session::mechDisableEvent:  Invalid mechanism specified 0x10"},
        {"discard 0", [&] { return viDiscardEvents(e.vi, RMTEST_EVENT, 0); }, VI_ERROR_INV_MECH,
         "Session::mechDiscardEvents:  Invalid mechanism specified 0x0"},
        {"wait type lacking", [&] { return viWaitOnEvent(e.vi, VI_EVENT_IO_COMPLETION, 0, nullptr, nullptr); },
         VI_ERROR_INV_EVENT, "Session::getIntrData: eventType 3fff2009 not supported"},
        {"handler differs", [&] { return viUninstallHandler(e.vi, RMTEST_EVENT, otherHandler, &r); },
         VI_ERROR_INV_HNDLR_REF, "Session::uninstallHandler: Handler doesn't match"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.call(), row.status) << row.what;
        EXPECT_EQ(messages().back(), row.message) << row.what;
    }
    // Nothing was enabled: the queue length can still be set, and the
    // handler is still the one installed.
    EXPECT_EQ(viSetAttribute(e.vi, VI_ATTR_MAX_QUEUE_LENGTH, 5), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_HNDLR, VI_NULL), VI_SUCCESS);
    e.raise(1);
    EXPECT_EQ(r.seen(), std::vector<ViUInt32>{1});
}

TEST(Events, HandlersMayCallVisaAndTheirErrorsAreLogged) {
    Events e;
    Recorder r;
    ViStatus innerWait = VI_SUCCESS;
    ViUInt32 innerLength = 0;
    r.body = [&](ViSession vi, ViEvent) {
        innerWait = viWaitOnEvent(vi, RMTEST_EVENT, 0, nullptr, nullptr);
        viGetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, &innerLength);
    };
    r.result = VI_ERROR_INV_SETUP;
    handleWith(e, r, VI_QUEUE | VI_HNDLR);
    e.raise(2);
    EXPECT_EQ(r.seen(), (std::vector<ViUInt32>{1, 2}));
    EXPECT_EQ(innerWait, VI_SUCCESS);  // the handler fetched the queued twin
    EXPECT_EQ(innerLength, 50u);
    EXPECT_EQ(countOf("Session::sendToHdlr: User's handler returned an error"), 2u);
    EXPECT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, nullptr), VI_ERROR_TMO);
}

// A context that cannot be made or duplicated loses its event.
TEST(Events, EventsWithoutAContextAreDropped) {
    Events e;
    Recorder r;
    handleWith(e, r, VI_QUEUE | VI_HNDLR);
    e.raise(1, RMTEST_RAISE_NO_CONTEXT);
    EXPECT_EQ(messages().back(), "Session::interruptOccurred: no context for the event");
    EXPECT_NE(records().back().find("Error=bfff003c"), std::string::npos);  // VI_ERROR_ALLOC
    e.raise(1, RMTEST_RAISE_NO_DUPLICATE);
    EXPECT_EQ(messages().back(), "Session::interruptOccurred: Can't duplicate context");
    EXPECT_TRUE(r.seen().empty());
    EXPECT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT, 0, nullptr, nullptr), VI_ERROR_TMO);
}

// Two threads wait on one session and two events come at once: each
// waiter gets one, although the event that wakes a waiter wakes only one.
TEST(Events, TwoWaitersGetTwoEvents) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 10), 0);
    Events e;
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViStatus got[2] = {VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR};
    const DWORD start = GetTickCount();
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i)
        waiters[i] = std::thread([&, i] { got[i] = viWaitOnEvent(e.vi, RMTEST_EVENT, 20000, nullptr, nullptr); });
    ViUInt32 calls = 0;
    while (viGetAttribute(e.vi, RMTEST_ATTR_CALLS, &calls) == VI_SUCCESS && calls < 2) std::this_thread::yield();
    e.raise(2, RMTEST_RAISE_AT_ONCE);  // both before either waiter runs again
    for (auto &w : waiters) w.join();
    EXPECT_GE(got[0], VI_SUCCESS);
    EXPECT_GE(got[1], VI_SUCCESS);
    EXPECT_LT(GetTickCount() - start, 20000u);  // neither waited for its time-out
}

namespace {

// Yields until n viWaitOnEvent calls are in progress on the session; each
// one counted is outside the VISA lock, asleep or about to be.
bool waitsReach(ViSession vi, ViUInt32 n) {
    ViUInt32 waits = 0;
    for (int i = 0; i < 2000000; ++i) {
        if (viGetAttribute(vi, RMTEST_ATTR_WAITS, &waits) == VI_SUCCESS && waits == n) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

// Two threads wait on one session for different event types.  An event of
// either type wakes its own waiter, whichever of the two the wake reaches
// first, and a zero-time wait of a third thread erases no wake meant for a
// sleeper.
TEST(Events, WaitersForDifferentTypesEachGetTheirOwn) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 10), 0);
    Events e;
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT2, VI_QUEUE, VI_NULL), VI_SUCCESS);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ViStatus got[2] = {VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR};
        ViEventType types[2] = {0, 0};
        const ViEventType wanted[2] = {RMTEST_EVENT2, RMTEST_EVENT};
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i) {
            waiters[i] = std::thread([&, i] { got[i] = viWaitOnEvent(e.vi, wanted[i], 5000, &types[i], nullptr); });
            ASSERT_TRUE(waitsReach(e.vi, static_cast<ViUInt32>(i + 1)));
        }
        e.raise(1);
        EXPECT_EQ(viWaitOnEvent(e.vi, RMTEST_EVENT2, 0, nullptr, nullptr), VI_ERROR_TMO);
        waiters[1].join();
        e.raise(1, RMTEST_RAISE_SECOND);
        waiters[0].join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(got[i], VI_SUCCESS) << i;
            EXPECT_EQ(types[i], wanted[i]) << i;
        }
    }
}

// Without the entry layer's call bracket a close does not wait for the
// session's event waits: they end with VI_ERROR_INV_OBJECT, and a session
// opened after it waits and is woken as usual.
TEST(Events, CloseWithoutTheCallBracketEndsTheWaits) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 10), 0);
    Events e;
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 1), VI_SUCCESS);
    ViStatus got[2] = {VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] { got[i] = viWaitOnEvent(e.vi, RMTEST_EVENT, 20000, nullptr, nullptr); });
        ASSERT_TRUE(waitsReach(e.vi, static_cast<ViUInt32>(i + 1)));
    }
    const DWORD start = GetTickCount();
    EXPECT_EQ(viClose(e.vi), VI_SUCCESS);
    for (auto &w : waiters) w.join();
    EXPECT_LT(GetTickCount() - start, 20000u);  // woken by the close
    EXPECT_EQ(got[0], VI_ERROR_INV_OBJECT);
    EXPECT_EQ(got[1], VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 0), VI_SUCCESS);
    ASSERT_EQ(viOpen(e.rm, "GPIB0::22", VI_NULL, 0, &e.vi), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(e.vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViStatus later = VI_ERROR_SYSTEM_ERROR;
    std::thread waiter([&] { later = viWaitOnEvent(e.vi, RMTEST_EVENT, 20000, nullptr, nullptr); });
    ASSERT_TRUE(waitsReach(e.vi, 1));
    e.raise(1);
    waiter.join();
    EXPECT_EQ(later, VI_SUCCESS);
}

// Two handlers on threads of their own that close each other's session:
// the later close would wait for a handler that waits for the earlier one,
// so it is refused, and the earlier one goes through once the later
// handler has returned.
TEST(Events, HandlersClosingEachOthersSessionsDoNotDeadlock) {
    Events e;
    ViSession other = 0;
    ASSERT_EQ(viOpen(e.rm, "GPIB0::22", VI_NULL, 0, &other), VI_SUCCESS);
    HANDLE entered[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE done = CreateSemaphoreA(nullptr, 0, 2, nullptr);
    const ViSession sessions[2] = {e.vi, other};
    ViStatus closed[2] = {VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR};
    Recorder r[2];
    for (int i = 0; i < 2; ++i) {
        r[i].body = [&, i](ViSession, ViEvent) {
            SetEvent(entered[i]);
            WaitForSingleObject(entered[1 - i], 5000);
            closed[i] = viClose(sessions[1 - i]);
            ReleaseSemaphore(done, 1, nullptr);
        };
        ASSERT_EQ(viInstallHandler(sessions[i], RMTEST_EVENT, recordingHandler, &r[i]), VI_SUCCESS);
        ASSERT_EQ(viEnableEvent(sessions[i], RMTEST_EVENT, VI_HNDLR, VI_NULL), VI_SUCCESS);
    }
    for (ViSession vi : sessions) ASSERT_EQ(viSetAttribute(vi, RMTEST_ATTR_RAISE, 1), VI_SUCCESS);
    for (int i = 0; i < 2; ++i)
        if (WaitForSingleObject(done, 10000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the handlers' closes wait for each other";
            std::abort();  // the raising threads would never end
        }
    e.settle();
    std::vector<ViStatus> got(closed, closed + 2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<ViStatus>{VI_ERROR_RSRC_BUSY, VI_SUCCESS}));
    EXPECT_EQ(countOf("Session::enterClose: the session's handler waits in a close for this thread's handler"), 1u);
    // The session whose close was refused is still open; the other is gone.
    ViUInt32 n = 0;
    const int kept = closed[0] == VI_SUCCESS ? 0 : 1;
    EXPECT_EQ(viGetAttribute(sessions[kept], VI_ATTR_MAX_QUEUE_LENGTH, &n), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(sessions[1 - kept], VI_ATTR_MAX_QUEUE_LENGTH, &n), VI_ERROR_INV_OBJECT);
    for (HANDLE h : {entered[0], entered[1], done}) CloseHandle(h);
}

// A handler is a call in progress: a close on another thread waits for it,
// and a close from inside it is refused instead of waiting for itself.
TEST(Events, CloseWaitsForARunningHandler) {
    Events e;
    Recorder r;
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ViStatus ownClose = VI_SUCCESS, afterWait = VI_ERROR_SYSTEM_ERROR;
    r.body = [&](ViSession vi, ViEvent ctx) {
        ownClose = viClose(vi);
        SetEvent(entered);
        WaitForSingleObject(go, 5000);
        ViUInt32 seq = 0;
        afterWait = viGetAttribute(ctx, RMTEST_ATTR_SEQ, &seq);
    };
    handleWith(e, r, VI_HNDLR);
    e.raiseAsync(1);
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ownClose, VI_ERROR_RSRC_BUSY);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(viClose(e.vi), VI_SUCCESS);
        closed = true;
    });
    while (!closed && !sessionUnderLock(e.vi, [](Session *s) { return s->isClosing(); })) std::this_thread::yield();
    EXPECT_FALSE(closed);
    SetEvent(go);
    closer.join();
    EXPECT_EQ(afterWait, VI_SUCCESS);  // the context outlived the close's wait
    e.settle();
    ViUInt32 n = 0;
    EXPECT_EQ(viGetAttribute(e.vi, VI_ATTR_MAX_QUEUE_LENGTH, &n), VI_ERROR_INV_OBJECT);
    CloseHandle(entered);
    CloseHandle(go);
}
