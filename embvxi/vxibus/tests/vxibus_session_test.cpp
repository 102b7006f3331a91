// The session calls over the bus driver in the kernel host of a default
// installation: the requests they send, sessions, bad input, faults and
// event delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "bus_library.h"
#include "bus_root.h"
#include "winhost/access.h"

namespace {

using namespace vxibus;

// The requests the library sends, with the first words of each record.
struct Sent {
    // word0 holds record bytes 0 to 3, word1 bytes 4 to 7 and word2 bytes 8 and 9. Words that a
    // short record lacks stay 0.
    uint32_t code, word0, word1;
    uint16_t word2;
};
// Guards the list of requests, because the event thread adds to it while a test reads it. The list
// is not emptied between tests, so a test notes the count first and looks only at what follows.
std::mutex sent_mutex;
std::vector<Sent> sent;
HANDLE registered = nullptr;  // set when the event thread sends request 45

void observe(uint32_t code, const void *record, uint32_t size) {
    Sent s{code, 0, 0, 0};
    const auto *b = static_cast<const uint8_t *>(record);
    // The first word is copied whatever the size, so a record needs at least four bytes. The size
    // tests keep the later copies inside the record.
    std::memcpy(&s.word0, b, 4);
    if (size >= 10) std::memcpy(&s.word1, b + 4, 4);
    if (size >= 12) std::memcpy(&s.word2, b + 8, 2);
    std::lock_guard g(sent_mutex);
    sent.push_back(s);
    // The signal comes after the push, so a test woken by it finds request 45 already in the list.
    if (code == BUSWARD_REGISTER_DELIVERY && registered) SetEvent(registered);
}

// Returns a copy made under the mutex, so the caller can compare it while other threads go on
// sending. The start index is a count taken earlier with sent_count.
std::vector<uint32_t> codes_since(size_t from) {
    std::lock_guard g(sent_mutex);
    std::vector<uint32_t> out;
    for (size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].code);
    return out;
}
size_t sent_count() {
    std::lock_guard g(sent_mutex);
    return sent.size();
}

// The record is taken by value, so the caller's own copy keeps its fields and can be armed again
// with one field changed.
int16_t test_control(busward_test_record t) { return send_request(BUSWARD_TEST_CONTROL, &t, sizeof t); }

class BusSessions : public ::testing::Test {
protected:
    // The order matters: the event exists before the observer that signals it, and the observer is
    // in place before process_attach, so requests sent during the attach are recorded too.
    void SetUp() override {
        kdio::test::lay_out_bus_root();
        // An auto-reset event: one successful wait uses up the signal, and the next wait needs a
        // new one.
        registered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        set_request_observer(observe);
        ASSERT_EQ(process_attach(), QBX_SUCCESS);
    }
    // Undoes SetUp from the library outwards. The detach runs while the observer still works, and
    // the observer is removed before its event handle is closed, so it cannot signal a closed
    // handle.
    void TearDown() override {
        process_detach();
        set_request_observer(nullptr);
        CloseHandle(registered);
        registered = nullptr;
        kdio::test::stop_vxi_service();
    }
    // Waits (at most 10 s) for the event thread's request 45.
    bool wait_registered() { return WaitForSingleObject(registered, 10000) == WAIT_OBJECT_0; }
};

TEST_F(BusSessions, TheFirstOpenSwitchesDeliveryOnAndTheLastCloseOff) {
    const size_t before = sent_count();
    QBX_SESSION a = nullptr, b = nullptr;
    ASSERT_EQ(QbxOpenSession(&a), QBX_SUCCESS);
    // Request 45 comes from another thread, so the list has its fourth entry for certain only
    // after this wait.
    ASSERT_TRUE(wait_registered());
    {
        std::lock_guard g(sent_mutex);
        // An ASSERT, not an EXPECT, because the lines below index up to before + 3.
        ASSERT_GE(sent.size(), before + 4);
        const Sent &open = sent[before];
        EXPECT_EQ(open.code, BUSWARD_OPEN_SESSION);
        EXPECT_EQ(open.word1, GetCurrentProcessId());
        EXPECT_EQ(open.word2, 8);
        EXPECT_EQ(sent[before + 1].code, BUSWARD_EVENT_DELIVERY);
        EXPECT_EQ(sent[before + 1].word1, 1u);
        EXPECT_EQ(sent[before + 2].code, BUSWARD_GET_EVENT_AREA);
        EXPECT_EQ(sent[before + 3].code, BUSWARD_REGISTER_DELIVERY);
    }
    // A second session sends only its open; its close only request 3.
    size_t mark = sent_count();
    ASSERT_EQ(QbxOpenSession(&b), QBX_SUCCESS);
    ASSERT_EQ(QbxCloseSession(b), QBX_SUCCESS);
    // Comparing the whole list works only because the event thread's request 45 was awaited
    // earlier; otherwise it could land between these two.
    EXPECT_EQ(codes_since(mark), (std::vector<uint32_t>{BUSWARD_OPEN_SESSION, BUSWARD_CLOSE_SESSION}));
    mark = sent_count();
    // This reference keeps the thread's record alive past the close, so that its exit code can
    // still be read.
    std::shared_ptr<EventThread> thread = library().event;
    ASSERT_EQ(QbxCloseSession(a), QBX_SUCCESS);
    EXPECT_EQ(thread->exit_code, 0) << "argument 0 ends the thread (a cancelled one ends with QBX_INV_SW)";
    std::vector<uint32_t> last = codes_since(mark);
    ASSERT_EQ(last.size(), 2u) << "the event thread sent more after its end";
    // Delivery is switched off before the session closes, the reverse of the opening order.
    EXPECT_EQ(last[0], static_cast<uint32_t>(BUSWARD_EVENT_DELIVERY));
    EXPECT_EQ(last[1], static_cast<uint32_t>(BUSWARD_CLOSE_SESSION));
    EXPECT_EQ(library().event_thread, nullptr);
}

TEST_F(BusSessions, TheArenaLimitsAProcessTo175Sessions) {
    std::vector<QBX_SESSION> open(175);
    for (QBX_SESSION &s : open) ASSERT_EQ(QbxOpenSession(&s), QBX_SUCCESS);
    QBX_SESSION extra = nullptr;
    EXPECT_EQ(QbxOpenSession(&extra), QBX_OUT_OF_RSRCS);
    EXPECT_EQ(extra, nullptr);
    // Closing a session in the middle gives back its arena space, so exactly that one can be
    // opened again.
    ASSERT_EQ(QbxCloseSession(open[100]), QBX_SUCCESS);
    EXPECT_EQ(QbxOpenSession(&open[100]), QBX_SUCCESS);
    for (QBX_SESSION s : open) EXPECT_EQ(QbxCloseSession(s), QBX_SUCCESS);
}

TEST_F(BusSessions, EverySessionCallRefusesABadSession) {
    QBX_SESSION closed = nullptr;
    ASSERT_EQ(QbxOpenSession(&closed), QBX_SUCCESS);
    ASSERT_EQ(QbxCloseSession(closed), QBX_SUCCESS);
    // Three kinds of bad session are tried: null, this zeroed record with only the magic set, and
    // a session already closed. A check of the magic alone would accept this one.
    BusSession never{};
    never.magic = kMagic;  // a record that carries the magic but was never opened
    uintptr_t data = 0;
    uint32_t timeout = 0;
    // The lambdas bind the extra arguments, so that one loop can drive calls of different shapes.
    // Those arguments are valid, which leaves the session as the only reason to refuse.
    const std::function<QBX_STATUS(QBX_SESSION)> calls[] = {
        QbxCloseSession,
        QbxInitialize,
        QbxLockSession,
        QbxUnlockSession,
        [&](QBX_SESSION s) { return QbxGetSessionData(s, &data); },
        [&](QBX_SESSION s) { return QbxSetSessionData(s, 1); },
        [&](QBX_SESSION s) { return QbxSetLockingTimeout(s, 5); },
        [&](QBX_SESSION s) { return QbxGetLockingTimeout(s, &timeout); },
        [&](QBX_SESSION s) { return QbxWatchdogTimer(s, 1); },
    };
    const size_t mark = sent_count();
    for (QBX_SESSION bad : {static_cast<QBX_SESSION>(nullptr), static_cast<QBX_SESSION>(&never), closed})
        for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](bad), QBX_INV_SESSION) << i;
    // An unchanged count shows that the session is checked before anything goes to the driver.
    EXPECT_EQ(sent_count(), mark);
    EXPECT_EQ(QbxOpenSession(nullptr), QBX_INV_PTR);
}

TEST_F(BusSessions, SessionWordsNullOutputsAndTheWatchdog) {
    QBX_SESSION s = nullptr;
    ASSERT_EQ(QbxOpenSession(&s), QBX_SUCCESS);
    ASSERT_TRUE(wait_registered());  // the event thread's request is in
    const size_t mark = sent_count();
    uintptr_t data = 0;
    uint32_t timeout = 0;
    EXPECT_EQ(QbxSetSessionData(s, reinterpret_cast<uintptr_t>(&data)), QBX_SUCCESS);
    EXPECT_EQ(QbxGetSessionData(s, &data), QBX_SUCCESS);
    EXPECT_EQ(data, reinterpret_cast<uintptr_t>(&data));
    // A value close to the 32-bit limit must come back unchanged, neither clamped nor rejected.
    EXPECT_EQ(QbxSetLockingTimeout(s, 0xFFFFFFF7u), QBX_SUCCESS);
    EXPECT_EQ(QbxGetLockingTimeout(s, &timeout), QBX_SUCCESS);
    EXPECT_EQ(timeout, 0xFFFFFFF7u);
    EXPECT_EQ(QbxGetSessionData(s, nullptr), QBX_INV_PTR);
    EXPECT_EQ(QbxGetLockingTimeout(s, nullptr), QBX_INV_PTR);
    EXPECT_EQ(sent_count(), mark) << "session words and locking time-outs send no request";
    // Kind 8's watchdog values are 1, 2 and 4.
    EXPECT_EQ(QbxWatchdogTimer(s, 3), QBX_INV_CFG);
    EXPECT_EQ(QbxWatchdogTimer(s, 8), QBX_INV_CFG);
    // The values 3 (1 and 2 together) and 8 are refused in the library, before any request is
    // sent.
    EXPECT_EQ(sent_count(), mark);
    EXPECT_EQ(QbxWatchdogTimer(s, 2), QBX_SUCCESS);
    EXPECT_EQ(codes_since(mark), std::vector<uint32_t>{BUSWARD_WATCHDOG});
    EXPECT_EQ(QbxCloseSession(s), QBX_SUCCESS);
}

TEST_F(BusSessions, TheBusLockBelongsToOneSession) {
    QBX_SESSION a = nullptr, b = nullptr;
    ASSERT_EQ(QbxOpenSession(&a), QBX_SUCCESS);
    ASSERT_EQ(QbxOpenSession(&b), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(a), QBX_SUCCESS);
    // Locks by the owner are counted: after two locks, the first unlock leaves the bus held and b
    // still gets QBX_LOCKED. The second one frees it.
    EXPECT_EQ(QbxLockSession(a), QBX_SUCCESS);  // nested
    EXPECT_EQ(QbxLockSession(b), QBX_LOCKED);
    // An unlock by a session that is not the owner fails without disturbing the owner's count.
    EXPECT_EQ(QbxUnlockSession(b), QBX_NOT_LOCKED);
    EXPECT_EQ(QbxUnlockSession(a), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(b), QBX_LOCKED);
    EXPECT_EQ(QbxUnlockSession(a), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(b), QBX_SUCCESS);
    // A session that closes gives its lock back.
    EXPECT_EQ(QbxCloseSession(b), QBX_SUCCESS);
    // This lock succeeds only if closing b released the lock that b still held.
    EXPECT_EQ(QbxLockSession(a), QBX_SUCCESS);
    EXPECT_EQ(QbxCloseSession(a), QBX_SUCCESS);
}

TEST_F(BusSessions, ADriverSessionBelongsToTheProcessThatAsks) {
    QBX_SESSION s = nullptr;
    ASSERT_EQ(QbxOpenSession(&s), QBX_SUCCESS);
    // The record names a process id one above the caller's own, so the driver has to compare it
    // with the process that really asks.
    busward_open_record other{0, GetCurrentProcessId() + 1, 8, 0};
    EXPECT_EQ(send_request(BUSWARD_OPEN_SESSION, &other, sizeof other), QBX_INV_USAGE);
    EXPECT_EQ(send_status_request(BUSWARD_LOCK, 200), QBX_INV_SESSION);  // never opened
    EXPECT_EQ(QbxCloseSession(s), QBX_SUCCESS);
}

TEST_F(BusSessions, AFailedDeviceCallCopiesNothingAndARefusalIsPassedOn) {
    QBX_SESSION s = nullptr;
    ASSERT_EQ(QbxOpenSession(&s), QBX_SUCCESS);
    busward_test_record fail{};
    fail.op = BUSWARD_TEST_FAIL_CALL;
    fail.code = BUSWARD_ENVIRONMENT;
    // A count of 1 arms the fault for a single call: the first QbxVerifyEnvironment fails and the
    // next one succeeds.
    fail.count = 1;
    ASSERT_EQ(test_control(fail), QBX_SUCCESS);
    unsigned char env[BUS_ENVIRONMENT_SIZE];
    // The 0xAA fill makes any byte written by the failed call visible.
    std::memset(env, 0xAA, sizeof env);
    // A device call that fails as a whole is reported as QBX_INV_SW, while a status returned by
    // the driver, such as QBX_NO_DEVICE below, reaches the caller unchanged.
    EXPECT_EQ(QbxVerifyEnvironment(env), QBX_INV_SW);
    for (unsigned char c : env) ASSERT_EQ(c, 0xAA);
    EXPECT_EQ(QbxVerifyEnvironment(env), QBX_SUCCESS);
    EXPECT_EQ(env[0], 8);

    busward_test_record refuse{};
    refuse.op = BUSWARD_TEST_REFUSE;
    refuse.code = BUSWARD_LOCK;
    refuse.count = 1;
    refuse.fault_status = QBX_NO_DEVICE;
    ASSERT_EQ(test_control(refuse), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(s), QBX_NO_DEVICE);
    // The earlier record is reused: op and count still arm one failure, now for the close request.
    fail.code = BUSWARD_CLOSE_SESSION;
    ASSERT_EQ(test_control(fail), QBX_SUCCESS);
    EXPECT_EQ(QbxCloseSession(s), QBX_INV_SW);  // the session stays open
    EXPECT_EQ(QbxCloseSession(s), QBX_SUCCESS);
}

TEST_F(BusSessions, ASuccessfulInitializeClosesTheCallersSession) {
    QBX_SESSION a = nullptr, b = nullptr;
    ASSERT_EQ(QbxOpenSession(&a), QBX_SUCCESS);
    ASSERT_EQ(QbxOpenSession(&b), QBX_SUCCESS);
    ASSERT_EQ(QbxInitialize(a), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(a), QBX_INV_SESSION);
    // b is gone as well, although it was not the session passed to QbxInitialize.
    EXPECT_EQ(QbxCloseSession(b), QBX_INV_SESSION);
    // The device is open again: a new session works.
    QBX_SESSION c = nullptr;
    ASSERT_EQ(QbxOpenSession(&c), QBX_SUCCESS);
    EXPECT_EQ(QbxLockSession(c), QBX_SUCCESS);
    EXPECT_EQ(QbxCloseSession(c), QBX_SUCCESS);
}

// Delivery: what the handler of slot 0 saw.
struct Seen {
    // The handler fills the other fields before it signals this event, so a test reads them only
    // after waiting on it.
    HANDLE done;
    QBX_SESSION session;
    uint32_t bit, value;
} seen;
void on_event(QBX_SESSION s, uint32_t bit, uint32_t value) {
    seen.session = s;
    seen.bit = bit;
    seen.value = value;
    SetEvent(seen.done);
}

// Asks the driver to raise an event for a session. The driver knows the session by its own handle,
// so that is taken from the library's record. bits and slot are passed separately and must be
// chosen to match, such as 0x80 with slot 0.
int16_t post(QBX_SESSION s, uint32_t bits, uint32_t slot, uint32_t value) {
    busward_test_record t{};
    t.op = BUSWARD_TEST_POST_EVENT;
    t.handle = static_cast<BusSession *>(s)->driver_handle;
    t.bits = bits;
    t.slot = slot;
    t.value = value;
    return test_control(t);
}

TEST_F(BusSessions, ADeliveryReachesTheSessionAndClearsItsBlock) {
    QBX_SESSION a = nullptr, b = nullptr;
    ASSERT_EQ(QbxOpenSession(&a), QBX_SUCCESS);
    // Events are posted only after the event thread has registered for delivery. Session a is
    // opened first, so that it is the registering one and b merely receives.
    ASSERT_TRUE(wait_registered());
    ASSERT_EQ(QbxOpenSession(&b), QBX_SUCCESS);
    seen = {CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr, 0, 0};
    {
        // The event thread works with the session records too, so the handler is installed under
        // the library's lock.
        std::lock_guard<std::recursive_mutex> g(library().lock);
        static_cast<BusSession *>(b)->handlers[0] = on_event;
    }
    // Slot 0 (0x80) and slot 7 (0x1) pending; only slot 0 has a handler.
    ASSERT_EQ(post(b, 0x1, 7, 0x77), QBX_SUCCESS);
    // Slot 7 has no handler and so raises no signal. It is posted first, so that the wait for slot
    // 0 covers both deliveries.
    ASSERT_EQ(post(b, 0x80, 0, 0x1234), QBX_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(seen.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen.session, b);
    EXPECT_EQ(seen.bit, 0x80u);
    EXPECT_EQ(seen.value, 0x1234u);
    {
        std::lock_guard<std::recursive_mutex> g(library().lock);
        auto *sb = static_cast<BusSession *>(b);
        // Both bits stay pending in the session record, even for slot 0 whose handler has run.
        // Only the driver's block is expected to be cleared.
        EXPECT_EQ(sb->pending & 0x81u, 0x81u);
        EXPECT_EQ(sb->values[0], 0x1234u);
        EXPECT_EQ(sb->values[7], 0x77u);
        EXPECT_EQ(static_cast<BusSession *>(a)->pending, 0u);
        // The event area is an array of blocks indexed by driver handle, not by the order of
        // sessions in the library.
        const uint8_t *block = library().event_area + BUS_EVENT_BLOCK * sb->driver_handle;
        EXPECT_EQ(kdh_access_read(reinterpret_cast<uintptr_t>(block + BUS_EVENT_PENDING), 32), 0u);
    }
    // The registering session closes; deliveries go on for the other.
    ASSERT_EQ(QbxCloseSession(a), QBX_SUCCESS);
    ASSERT_EQ(post(b, 0x80, 0, 0x5678), QBX_SUCCESS);
    // The earlier wait reset the event, so this one can end only through a second delivery.
    ASSERT_EQ(WaitForSingleObject(seen.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen.value, 0x5678u);
    // The bit is valid here; slot number 28 alone causes the refusal.
    EXPECT_EQ(post(b, 0x80, 28, 1), QBX_INV_RANGE);
    EXPECT_EQ(QbxCloseSession(b), QBX_SUCCESS);
    CloseHandle(seen.done);
}

}  // namespace
