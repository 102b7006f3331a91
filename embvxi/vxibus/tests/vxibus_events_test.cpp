// Interrupts, lines, triggers, events and the servant calls over
// busward.sys and the simulated backplane of a default installation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace {

using namespace vxibus;
using namespace kdio::test;

// The handler calls seen, and an event set by each.
struct Call {
    QBX_SESSION session;
    uint32_t event, value;
    // The id of the thread that ran the handler, kept so that a test can tell the bus event thread
    // from its own.
    DWORD thread;
};
// Guards the list of calls, which the handler fills on the bus event thread while the test reads
// it on its own.
std::mutex calls_mutex;
std::vector<Call> calls;
// An auto-reset event, made anew for each test. One successful wait consumes the signal.
HANDLE called = nullptr;

void record_call(QBX_SESSION s, uint32_t event, uint32_t value) {
    {
        std::lock_guard g(calls_mutex);
        calls.push_back({s, event, value, GetCurrentThreadId()});
    }
    // The signal comes after the call is stored and the mutex released. A test that wakes up here
    // finds its record in the list and can take the mutex at once.
    SetEvent(called);
}

class BusEvents : public BusData {
protected:
    void SetUp() override {
        BusData::SetUp();
        called = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        calls.clear();
    }
    void TearDown() override {
        // The base is taken down while the event handle still exists. A handler that ran during
        // this step would otherwise signal a closed handle.
        BusData::TearDown();
        CloseHandle(called);
        called = nullptr;
    }
    // The backplane of the embedded controller (mainframe 1).
    kdsim::VxiClient bus{true, 1};
    // Setting a handler needs a stack top, and 0 would remove the handler instead. The address of
    // a static object is nonzero and the same at each call, so it can also be compared with what
    // the library returns.
    static uintptr_t stack() {
        static char top;
        return reinterpret_cast<uintptr_t>(&top);
    }
};

TEST_F(BusEvents, TheControllerAssertsAnInterrupt) {
    EXPECT_EQ(QbxAssertInterrupt(s, 1), QBX_INV_MASK);
    EXPECT_EQ(QbxAssertInterrupt(s, 256), QBX_INV_MASK);
    EXPECT_EQ(QbxAssertInterrupt(s, 6), QBX_INV_MASK);
    size_t mark = sent_count();
    ASSERT_EQ(QbxAssertInterrupt(s, 2), QBX_SUCCESS);
    auto sent1 = records_since<busward_value_record>(mark, BUSWARD_ASSERT_INTERRUPT);
    ASSERT_EQ(sent1.size(), 1u);
    EXPECT_EQ(copy_of(sent1[0].value), 2u);
    uint8_t irq = 0;
    uint32_t counts[10];
    ASSERT_EQ(bus.events(irq, counts), 0);
    EXPECT_EQ(irq, 0x1) << "line 1";
    uint32_t v = 0;
    ASSERT_EQ(QbxGetQbxInterrupt(s, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(QbxGetBusInterrupts(s, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 2u);
    uint16_t status_id = 0xFFFF;
    ASSERT_EQ(QbxDeassertInterrupt(s), QBX_SUCCESS);
    // Once the request is withdrawn nobody answers the acknowledge cycle, which ends in a bus
    // error. The interrupt is asserted again afterwards so that the next acknowledge has something
    // to fetch.
    EXPECT_EQ(bus.iack(1, status_id), I_ERR_BERR) << "withdrawn";
    ASSERT_EQ(QbxAssertInterrupt(s, 2), QBX_SUCCESS);
    ASSERT_EQ(bus.iack(1, status_id), 0);
    // The low byte of the status/ID word is the logical address of the interrupter, so 0 is the
    // expected answer and not a missing one.
    EXPECT_EQ(status_id & 0xFF, 0) << "the controller at logical address 0 is the interrupter";
    EXPECT_EQ(QbxGetQbxInterrupt(s, nullptr), QBX_INV_PTR);
}

TEST_F(BusEvents, TheLineRule) {
    // Kind 8: lines known 0x7 and 0x8, settable 0xD; bit 1 (ACFAIL) known, unsettable.
    size_t mark = sent_count();
    ASSERT_EQ(QbxSetQbxLines(s, 0x3), QBX_SUCCESS);
    ASSERT_EQ(QbxSetQbxLines(s, 0), QBX_SUCCESS);
    auto sets = records_since<busward_value_record>(mark, BUSWARD_SET_LINES);
    ASSERT_EQ(sets.size(), 2u);
    // 0x3 and the settable 0xD have only bit 0 in common, so 0x1 is sent. Setting 0 is valid as
    // well and clears the lines.
    EXPECT_EQ(copy_of(sets[0].value), 0x1u) << "the unsettable bit dropped";
    EXPECT_EQ(copy_of(sets[1].value), 0u);
    EXPECT_EQ(QbxSetQbxLines(s, 0x10), QBX_INV_MASK);  // no mask knows it
    // Bit 1 is known but cannot be set, so the mask becomes 0. Setting accepts an empty mask, but
    // a pulse of no line is an error.
    EXPECT_EQ(QbxPulseQbxLines(s, 0x2), QBX_INV_MASK);  // nothing left to pulse
    // Triggers: ECL 0-1 (bits 0-1), external 0-1 (8-9), TTL 0-7 (16-23).
    ASSERT_EQ(QbxSetQbxTriggers(s, 0x3), QBX_SUCCESS);
    uint32_t v = 0;
    ASSERT_EQ(QbxGetQbxTriggers(s, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 0x3u);
    // 0x1000 is bit 12, which lies in the gap between the external lines (8-9) and the TTL lines
    // (16-23).
    EXPECT_EQ(QbxPulseQbxTriggers(s, 0x1000), QBX_INV_MASK);
    // MODID: slots 0-12.
    ASSERT_EQ(QbxSetQbxMODID(s, 0x8), QBX_SUCCESS);
    ASSERT_EQ(QbxGetBusMODID(s, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 0x8u);
    // 0x2000 is bit 13, one past the last slot. The 0x8 accepted above is slot 3.
    EXPECT_EQ(QbxSetQbxMODID(s, 0x2000), QBX_INV_MASK);
    // A pulse reaches the bus: TTL 2's count goes up.
    uint8_t irq = 0;
    uint32_t before[10], after[10];
    ASSERT_EQ(bus.events(irq, before), 0);
    ASSERT_EQ(QbxPulseQbxTriggers(s, BUS_TRIGGER_TTL0 << 2), QBX_SUCCESS);
    ASSERT_EQ(bus.events(irq, after), 0);
    // The counters hold TTL 0 to 7 at indexes 0 to 7 and the two ECL lines after them, so TTL 2 is
    // at index 2 and ECL 1 at index 9.
    EXPECT_EQ(after[2], before[2] + 1);
    ASSERT_EQ(QbxPulseQbxTriggers(s, BUS_TRIGGER_ECL0 << 1), QBX_SUCCESS);
    ASSERT_EQ(bus.events(irq, before), 0);
    // The arrays have changed roles: the newest reading was stored in the one called before, so it
    // must be the larger by one.
    EXPECT_EQ(before[9], after[9] + 1) << "ECL 1";
}

TEST_F(BusEvents, TriggerRoutes) {
    // Kind 8: any source may drive any other mapped line.
    const uint32_t ttl0 = BUS_TRIGGER_TTL0, ttl2 = BUS_TRIGGER_TTL0 << 2;
    // A route needs a single known source and a different destination. These three calls fail in
    // turn on a line routed to itself, on two sources at once (0x3), and on a bit that is no
    // trigger line.
    EXPECT_EQ(QbxMapQbxTriggers(s, ttl0, ttl0), QBX_INV_MASK);
    EXPECT_EQ(QbxMapQbxTriggers(s, 0x3, ttl2), QBX_INV_MASK);
    EXPECT_EQ(QbxMapQbxTriggers(s, 0x1000, ttl2), QBX_INV_MASK);
    ASSERT_EQ(QbxMapQbxTriggers(s, ttl0, ttl2), QBX_SUCCESS);
    uint32_t d = 0;
    ASSERT_EQ(QbxGetQbxTriggerMapping(s, ttl0, &d), QBX_SUCCESS);
    EXPECT_EQ(d, ttl2);
    EXPECT_EQ(QbxGetQbxTriggerMapping(s, 0x3, &d), QBX_INV_MASK);
    EXPECT_EQ(QbxGetQbxTriggerMapping(s, ttl0, nullptr), QBX_INV_PTR);
    // A pulse of the source pulses its destination.
    uint8_t irq = 0;
    uint32_t before[10], after[10];
    ASSERT_EQ(bus.events(irq, before), 0);
    ASSERT_EQ(QbxPulseQbxTriggers(s, ttl0), QBX_SUCCESS);
    ASSERT_EQ(bus.events(irq, after), 0);
    EXPECT_EQ(after[0], before[0] + 1);
    // One pulse of TTL 0 raises two counters, its own and that of TTL 2. The source line itself is
    // still driven when it has a route.
    EXPECT_EQ(after[2], before[2] + 1);
    // Kind 128's pairs with a 0 in them.
    library().environment[BUS_ENV_KIND] = 128;
    // The kind is read from the environment at each call, so the edit changes the rule for the
    // session already open. 0 is accepted with 512 as the destination or with 256 as the source,
    // but not with 256 as the destination.
    EXPECT_EQ(QbxMapQbxTriggers(s, 0, 512), QBX_SUCCESS);
    EXPECT_EQ(QbxMapQbxTriggers(s, 256, 0), QBX_SUCCESS);
    EXPECT_EQ(QbxMapQbxTriggers(s, 0, 256), QBX_INV_MASK);
}

TEST_F(BusEvents, HandlersAreSetPerSlot) {
    QBX_EVENT_HANDLER h = nullptr;
    uintptr_t top = 0;
    ASSERT_EQ(QbxSetEventHandler(s, 0x8, record_call, stack()), QBX_SUCCESS);
    ASSERT_EQ(QbxGetEventHandler(s, 0x8, &h, &top), QBX_SUCCESS);
    EXPECT_EQ(h, record_call);
    EXPECT_EQ(top, stack());
    ASSERT_EQ(QbxSetEventHandler(s, 0x8, record_call, 0), QBX_SUCCESS);  // no stack top: removed
    ASSERT_EQ(QbxGetEventHandler(s, 0x8, &h, &top), QBX_SUCCESS);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(top, 0u);
    // A handler belongs to one event bit. 0x18 has two and 0 has none, so neither names a slot.
    EXPECT_EQ(QbxSetEventHandler(s, 0x18, record_call, stack()), QBX_INV_MASK);
    EXPECT_EQ(QbxSetEventHandler(s, 0, record_call, stack()), QBX_INV_MASK);
    EXPECT_EQ(QbxSetEventHandler(s, 0x4000000, record_call, stack()), QBX_INV_MASK);  // outside the environment
    EXPECT_EQ(QbxGetEventHandler(s, 0x8, nullptr, &top), QBX_INV_PTR);
    EXPECT_EQ(QbxSetEventEnableMask(s, 0x4000000), QBX_INV_MASK);
    uint32_t mask = 0;
    // Unlike a handler, the enable mask can hold several events in one call: 0x108 is 0x8 and
    // 0x100.
    ASSERT_EQ(QbxSetEventEnableMask(s, 0x108), QBX_SUCCESS);
    ASSERT_EQ(QbxGetEventEnableMask(s, &mask), QBX_SUCCESS);
    EXPECT_EQ(mask, 0x108u);
}

TEST_F(BusEvents, AnInterruptOfTheBackplaneReachesItsHandler) {
    // The handler is set before the event is enabled, so the first delivery already finds it.
    ASSERT_EQ(QbxSetEventHandler(s, 0x8, record_call, stack()), QBX_SUCCESS);
    ASSERT_EQ(QbxSetEventEnableMask(s, 0x8 | BUS_EVENT_SIGNAL), QBX_SUCCESS);
    ASSERT_EQ(bus.interrupt(32, 3, 0xFD20, true), 0);
    ASSERT_EQ(WaitForSingleObject(called, 10000), WAIT_OBJECT_0);
    {
        std::lock_guard g(calls_mutex);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].session, s);
        EXPECT_EQ(calls[0].event, 0x8u);
        EXPECT_EQ(calls[0].value & 0xFF, 32u);
        EXPECT_EQ((calls[0].value >> 8) & 0xFF, 0xFDu);
        EXPECT_EQ(calls[0].thread, library().event->id) << "on the bus event thread";
    }
    // The value stays for QbxWaitForEvent too.
    uint32_t event = 0, value = 0;
    // A time-out of 0 is enough because the handler has already run, so the delivery is complete.
    // Calling a handler does not use up the value.
    ASSERT_EQ(QbxWaitForEvent(s, 0, 0x8, &event, &value), QBX_SUCCESS);
    EXPECT_EQ(value, 0xFD20u);
    // A lost interrupt never arrives; a signal to the controller does.
    ASSERT_EQ(bus.fault(32, kdsim::VxiFault::LostIrq), 0);
    ASSERT_EQ(bus.interrupt(32, 3, 0xFD20, true), 0);
    ASSERT_EQ(bus.fault(32, kdsim::VxiFault::None), 0);
    ASSERT_EQ(bus.interrupt(32, 0, 0xFD20, true), 0);
    EXPECT_EQ(QbxWaitForEvent(s, 10000, BUS_EVENT_SIGNAL, &event, &value), QBX_SUCCESS);
    EXPECT_EQ(value, 0xFD20u);
    std::lock_guard g(calls_mutex);
    EXPECT_EQ(calls.size(), 1u) << "the lost interrupt was delivered";
}

TEST_F(BusEvents, ALateInterruptWaitsForItsSession) {
    // Raised before any session enabled its line: it stays on the bus.
    ASSERT_EQ(bus.interrupt(32, 5, 0x0120, true), 0);
    uint32_t event = 0, value = 0;
    EXPECT_EQ(QbxWaitForEvent(s, 0, 0x20, &event, &value), QBX_TIMEOUT);
    ASSERT_EQ(QbxSetEventEnableMask(s, 0x20), QBX_SUCCESS);
    ASSERT_EQ(QbxWaitForEvent(s, 10000, 0x20, &event, &value), QBX_SUCCESS);
    EXPECT_EQ(event, 0x20u);
    EXPECT_EQ(value, 0x0120u);
}

TEST_F(BusEvents, WaitForEventTakesSlotOrder) {
    auto post = [&](uint32_t bits, uint32_t slot, uint32_t value) { return post_event(s, bits, slot, value); };
    uint32_t event = 0, value = 0;
    EXPECT_EQ(QbxWaitForEvent(s, 0, 0x81, &event, &value), QBX_TIMEOUT);
    EXPECT_EQ(QbxWaitForEvent(s, 0, 0, &event, &value), QBX_INV_MASK);
    EXPECT_EQ(QbxWaitForEvent(s, 0, 0x81, nullptr, &value), QBX_INV_PTR);
    // One delivery with four bits (the value is slot 7's, of 0x1).
    ASSERT_EQ(post(0x10181, 7, 11), QBX_SUCCESS);
    std::vector<uint32_t> order, values;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(QbxWaitForEvent(s, 10000, 0x10181, &event, &value), QBX_SUCCESS);
        order.push_back(event);
        values.push_back(value);
    }
    // Each wait removes one event, the lowest slot first, so the order does not follow the size of
    // the bits. 0x1 comes second and brings the 11 with it, and the fifth wait finds nothing left.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x80, 0x1, 0x10000, 0x100}));
    EXPECT_EQ(values[1], 11u);
    EXPECT_EQ(QbxWaitForEvent(s, 0, 0x10181, &event, &value), QBX_TIMEOUT);
    // Mend: a bit the environment allows but no slot carries is kept in
    // the pending word (no handler) and taken after the slots.
    uint32_t bits;
    // The word is copied out of the byte array and back with memcpy, since its place there need
    // not be aligned for a 32-bit access.
    std::memcpy(&bits, library().environment + BUS_ENV_EVENT_BITS, 4);
    bits |= 0x4000000;
    std::memcpy(library().environment + BUS_ENV_EVENT_BITS, &bits, 4);
    ASSERT_EQ(post(0x4000001, 7, 5), QBX_SUCCESS);
    ASSERT_EQ(QbxWaitForEvent(s, 10000, 0x4000001, &event, &value), QBX_SUCCESS);
    EXPECT_EQ(event, 0x1u);
    // Both bits came in one delivery, so after the first wait the second is already there and
    // needs no time. A bit without a slot has no place for a value, which is why 0 is returned and
    // not the 5 of slot 7.
    ASSERT_EQ(QbxWaitForEvent(s, 0, 0x4000001, &event, &value), QBX_SUCCESS);
    EXPECT_EQ(event, 0x4000000u);
    EXPECT_EQ(value, 0u);
}

TEST_F(BusEvents, WaitingLosesNothingWhileSessionsComeAndGo) {
    std::atomic<bool> stop{false};
    // Another thread opens and closes sessions while events arrive.
    HANDLE churn = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *stop = static_cast<std::atomic<bool> *>(p);
            while (!*stop) {
                QBX_SESSION other = nullptr;
                // Each pass adds a session to the library and takes it away again, so the set of
                // sessions keeps changing while events are being delivered to the other one.
                if (QbxOpenSession(&other) == QBX_SUCCESS) QbxCloseSession(other);
            }
            return 0;
        },
        &stop, 0, nullptr);
    uint32_t got = 0;
    for (int i = 0; i < 20; ++i) {
        // Each event is taken before the next is posted, so none can replace an earlier one of the
        // same slot. All 20 must arrive.
        ASSERT_EQ(post_event(s, 0x100, 14, static_cast<uint32_t>(i)), QBX_SUCCESS);
        uint32_t event = 0, value = 0;
        // A missed event is counted and not asserted, so the loop goes on and the other thread is
        // still told to stop before the result is judged.
        if (QbxWaitForEvent(s, 10000, 0x100, &event, &value) == QBX_SUCCESS) ++got;
    }
    stop = true;
    // The flag is a local variable that the thread reads, so the test waits for the thread before
    // it leaves the scope.
    WaitForSingleObject(churn, 10000);
    CloseHandle(churn);
    EXPECT_EQ(got, 20u);
}

TEST_F(BusEvents, ServantCalls) {
    uint16_t words[3] = {}, width = 9;
    // The commander peer sends a 32-bit command to the controller.
    busward_test_record t{};
    t.op = BUSWARD_TEST_PEER_COMMAND;
    // In this record the code is the width of the command, 8 for two words. The first word is in
    // bits and the second in value, as the words received below show.
    t.code = 8;
    t.bits = 0xCAFE;
    t.value = 0x1234;
    ASSERT_EQ(send_request(BUSWARD_TEST_CONTROL, &t, sizeof t), QBX_SUCCESS);
    // The command was sent before reception was enabled. It is not lost but waits for the receive
    // call.
    ASSERT_EQ(QbxSrvEnableWSCommand(s, 1), QBX_SUCCESS);
    ASSERT_EQ(QbxSrvReceiveWSCommand(s, words, &width, 1, 100), QBX_SUCCESS);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(words[0], 0xCAFE);
    EXPECT_EQ(words[1], 0x1234);
    EXPECT_EQ(QbxSrvReceiveWSCommand(s, words, &width, 1, 0), QBX_TIMEOUT);
    // A receive that times out sets the width to 0, so a caller cannot take the old width for that
    // of a new command.
    EXPECT_EQ(width, 0);

    const uint16_t answer[3] = {0x5A5A, 0, 0};
    ASSERT_EQ(QbxSrvSendWSResponse(s, answer, 4, 1, 100), QBX_SUCCESS);
    busward_test_record peer{};
    peer.op = BUSWARD_TEST_PEER_RESPONSE;
    // The driver answers in the same record: bits becomes the response word and code its width.
    ASSERT_EQ(send_request(BUSWARD_TEST_CONTROL, &peer, sizeof peer), QBX_SUCCESS);
    EXPECT_EQ(copy_of(peer.bits), 0x5A5Au);
    EXPECT_EQ(copy_of(peer.code), 4u);
    // No words: request 55 with the present flag 0, whatever the width.
    size_t mark = sent_count();
    // The width 3 would be refused if there were words to send. With a null pointer it is not
    // examined.
    ASSERT_EQ(QbxSrvSendWSResponse(s, nullptr, 3, 1, 100), QBX_SUCCESS);
    auto responses = records_since<busward_srv_response_record>(mark, BUSWARD_SRV_RESPONSE);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(copy_of(responses[0].present), 0);
    EXPECT_EQ(QbxSrvSendWSResponse(s, answer, 2, 1, 100), QBX_INV_SIZE);
    EXPECT_EQ(QbxSrvSendWSResponse(s, answer, 4, 4, 100), QBX_INV_ENABLE);

    // The protocol error goes out with its one-word response, under the bus lock.
    EXPECT_EQ(QbxSrvSendWSProtocolError(s, 0xFFFE, 1, 100), QBX_INV_ERROR);
    mark = sent_count();
    ASSERT_EQ(QbxSrvSendWSProtocolError(s, 0xFFF8, 1, 100), QBX_SUCCESS);
    {
        std::lock_guard g(sent_mutex);
        std::vector<uint32_t> codes;
        for (size_t i = mark; i < sent.size(); ++i) codes.push_back(sent[i].code);
        // The whole list is compared, not just searched, so no other request may come between the
        // lock and the unlock. The error and its response then reach the commander as a pair.
        EXPECT_EQ(codes, (std::vector<uint32_t>{BUSWARD_LOCK, BUSWARD_SRV_ERROR, BUSWARD_SRV_RESPONSE, BUSWARD_UNLOCK}));
    }
    ASSERT_EQ(send_request(BUSWARD_TEST_CONTROL, &peer, sizeof peer), QBX_SUCCESS);
    // The commander finds the code twice, as the error reported in count and as the response word
    // in bits.
    EXPECT_EQ(copy_of(peer.count), 0xFFF8u);
    EXPECT_EQ(copy_of(peer.bits), 0xFFF8u);
    // A cleared error enables reception again and keeps its status.
    ASSERT_EQ(test_control(BUSWARD_TEST_REFUSE, BUSWARD_SRV_ERROR, 1, QBX_RECV_CLEAR), QBX_SUCCESS);
    mark = sent_count();
    EXPECT_EQ(QbxSrvSendWSProtocolError(s, 0xFFFF, 1, 100), QBX_RECV_CLEAR);
    EXPECT_EQ(records_since<busward_srv_enable_record>(mark, BUSWARD_SRV_ENABLE).size(), 1u);

    // Protocol events: Request True to the controller's own signal register.
    EXPECT_EQ(QbxSrvSendProtocolEvent(s, 256, 1, static_cast<int16_t>(0xFD00)), QBX_INV_ULA);
    EXPECT_EQ(QbxSrvSendProtocolEvent(s, 0, 4, static_cast<int16_t>(0xFD00)), QBX_INV_METHOD);
    // These two values lie just outside the accepted ones: 0x7FFF is below 0x8000, and 0xC000
    // follows 0xBFFF, which is accepted below. The parameter is a signed 16-bit number, hence the
    // casts.
    for (uint16_t e : {0xC000, 0x7FFF})
        EXPECT_EQ(QbxSrvSendProtocolEvent(s, 0, 1, static_cast<int16_t>(e)), QBX_INV_EVENT) << e;
    for (uint16_t e : {0xFD00, 0xBFFF})
        EXPECT_EQ(QbxSrvSendProtocolEvent(s, 0, 1, static_cast<int16_t>(e)), QBX_SUCCESS) << e;
}

TEST_F(BusEvents, WithoutServantSupportTheServantCallsRefuseFirst) {
    // With both width bytes cleared the environment offers no servant width at all, which the
    // library takes as no servant support.
    std::memset(library().environment + BUS_ENV_SRV_WIDTHS, 0, 2);
    uint16_t words[3], width = 7;
    size_t mark = sent_count();
    // The arguments of these calls are wrong as well (99, a null pointer, 0xFFFE), yet the
    // hardware status comes back. The support check therefore precedes the argument checks.
    EXPECT_EQ(QbxSrvEnableWSCommand(s, 99), QBX_INV_HW);
    EXPECT_EQ(QbxSrvReceiveWSCommand(s, nullptr, &width, 99, 0), QBX_INV_HW);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(QbxSrvSendWSResponse(s, words, 99, 99, 0), QBX_INV_HW);
    EXPECT_EQ(QbxSrvSendWSProtocolError(s, 0xFFFE, 99, 0), QBX_INV_HW);
    EXPECT_EQ(sent_count(), mark);
    // Sending a protocol event does not depend on servant support and still works.
    EXPECT_EQ(QbxSrvSendProtocolEvent(s, 0, 1, static_cast<int16_t>(0xFD00)), QBX_SUCCESS);
    // With support but no protocol-error call: 17 after its argument checks.
    std::memset(library().environment + BUS_ENV_SRV_WIDTHS, 0x1C, 1);
    library().environment[BUS_ENV_SRV_PROTOCOL_ERROR] = 0;
    // 0x1C allows the widths 4, 8 and 16 again. The bad code 0xFFFE is now reported first, and
    // just the valid 0xFFFF gets as far as the missing hardware call.
    EXPECT_EQ(QbxSrvSendWSProtocolError(s, 0xFFFE, 1, 0), QBX_INV_ERROR);
    EXPECT_EQ(QbxSrvSendWSProtocolError(s, 0xFFFF, 1, 0), QBX_INV_HW);
}

}  // namespace
