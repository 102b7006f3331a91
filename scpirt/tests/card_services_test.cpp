// The card services over the test interface driver's VXI cards: the
// instrument lock, card interrupts, trigger lines, A24 windows and the
// display monitor.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "records.h"
#include "vxi_fixture.h"
#include "winhost/wintime.h"

using namespace qartotest;

namespace {

struct Opened {
    int id = 0;
    void *record = nullptr;
    void *instrument = nullptr;
};

Opened open_instrument(const char *address) {
    Opened o;
    o.id = os_open(address, test_header_fn);
    EXPECT_GT(o.id, 0) << address;
    if (o.id <= 0) return o;
    o.record = driver().requests.back().driver_record;
    o.instrument = QARTO_DRIVER_SLOT(o.record, 0);
    return o;
}

std::vector<tdrv_cmd> commands_of(int32_t code) {
    std::vector<tdrv_cmd> all(256);
    all.resize(tdrv<tdrv_commands_fn>("tdrv_commands")(all.data(), 256));
    std::vector<tdrv_cmd> out;
    for (const tdrv_cmd &c : all)
        if (c.code == code) out.push_back(c);
    return out;
}

uint32_t word(const tdrv_cmd &c, int n) {
    uint32_t w;
    std::memcpy(&w, c.data + 4 * n, 4);
    return w;
}

// What the interrupt routine saw.
struct Seen {
    std::atomic<int> calls{0};
    void *record = nullptr;
    int la = 0, value = 0, level = 0;
    void *user1 = nullptr, *user2 = nullptr;
    int result = 1;
    void *send_dcl_to = nullptr;
};
Seen seen;

int isr(void *record, int la, void *user1, void *user2, int value) {
    seen.record = record;
    seen.la = la;
    seen.user1 = user1;
    seen.user2 = user2;
    seen.value = value;
    seen.level = qarto_get_int_level();
    if (seen.send_dcl_to) pos_send_dcl(seen.send_dcl_to);
    ++seen.calls;
    return seen.result;
}

void raise_card_interrupt(int la, int value) {
    tdrv<tdrv_raise_intr_fn>("tdrv_raise_intr")(la, I_INTR_VXI_SIGNAL, value);
    tdrv<tdrv_flush_fn>("tdrv_flush")();
}

// Until the routine ran `calls` times.  Held, handlers run only inside
// iwaithdlr, so each step ends when one was delivered.
void wait_for_calls(int calls) {
    iholdintr();
    while (seen.calls.load() < calls) iwaithdlr(1000);
    ireleaseintr();
}

}  // namespace

TEST_F(Vxi, ABusyInstrumentTimesOutOrGivesWayToADeviceClear) {
    // At twice real speed the wait takes 250 ms and a late wake-up has as
    // much again before it looks like a whole 1000 ms step.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 2), 0);
    Opened o = open_instrument("vxi,(24,25)");
    ASSERT_EQ(pos_card_request(500, o.instrument), 0);
    DWORD start = timeGetTime();
    EXPECT_EQ(pos_card_request(500, o.instrument), 2);
    DWORD passed = timeGetTime() - start;
    EXPECT_GE(passed, 500u);
    EXPECT_LT(passed, 1000u);

    // A handler sends the device clear while the program waits.
    seen.send_dcl_to = o.instrument;
    ASSERT_EQ(pos_setup_isr(24, isr, nullptr, nullptr, o.instrument), 0);
    int dcl_before = driver().dcl_calls;
    raise_card_interrupt(24, 7);
    EXPECT_EQ(pos_card_request(0, o.instrument), 1);
    EXPECT_EQ(driver().dcl_calls, dcl_before + 1);

    EXPECT_EQ(pos_card_free(o.instrument), 0);
    EXPECT_EQ(pos_card_request(0, o.instrument), 0);  // free: taken at once
    EXPECT_EQ(os_close(o.id), 0);
    seen.send_dcl_to = nullptr;
}

TEST_F(Vxi, AWaitThatTovlsCleanupEndsCountsAsADeviceClear) {
    Opened o = open_instrument("vxi,(24,25)");
    ASSERT_EQ(tdrv<tdrv_registered_fn>("tdrv_registered")(), 1);
    ASSERT_EQ(pos_card_request(0, o.instrument), 0);
    std::vector<int> calls(64);
    int before = tdrv<tdrv_enable_calls_fn>("tdrv_enable_calls")(calls.data(), 64);
    // The request holds delivery (one enable call, 0) and opens it while it
    // waits (the next, 1): the clean-up comes while the wait runs.
    std::atomic<int> opened{-1};
    std::thread cleaner([&] {
        auto wait_call = tdrv<tdrv_wait_enable_call_fn>("tdrv_wait_enable_call");
        if (wait_call(before, 10000) == 0) opened = wait_call(before + 1, 10000);
        _tovlcleanup();
    });
    int dcl_before = driver().dcl_calls;
    EXPECT_EQ(pos_card_request(20000, o.instrument), 1);
    cleaner.join();
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(driver().dcl_calls, dcl_before + 1);
    EXPECT_EQ(os_close(o.id), 0);
}

namespace {
std::vector<int> srq_ids;
int srq_callback(int id) {
    srq_ids.push_back(id);
    return 5;
}
}  // namespace

TEST_F(Vxi, WithOverlapOnTheDispatcherRunsTheSrqCheck) {
    Opened o = open_instrument("vxi,(24)");
    auto *in = static_cast<qarto::Instrument *>(o.instrument);
    in->srq_callback = srq_callback;
    ASSERT_EQ(pos_setup_isr(24, isr, nullptr, nullptr, o.instrument), 0);
    struct Case {
        int overlap;
        size_t checks;  // SRQ callbacks run so far
        int16_t pending_after;
    };
    for (const Case &c : {Case{0, 0, 1}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.overlap);
        ASSERT_EQ(qarto_overlap(c.overlap), 0);
        iholdintr();
        in->srq_pending = 1;
        ireleaseintr();
        int calls = seen.calls.load();
        raise_card_interrupt(24, 1);
        wait_for_calls(calls + 1);
        iholdintr();  // the dispatcher has returned
        EXPECT_EQ(in->srq_pending, c.pending_after);
        ireleaseintr();
        EXPECT_EQ(srq_ids.size(), c.checks);
    }
    EXPECT_EQ(srq_ids, std::vector<int>{o.id});
    // Without an SRQ callback the check only clears the flag.
    in->srq_callback = nullptr;
    in->srq_pending = 1;
    EXPECT_EQ(os_srq_check(o.record), 0);
    EXPECT_EQ(in->srq_pending, 0);
    EXPECT_EQ(os_close(o.id), 0);
}

TEST_F(Vxi, CardInterruptsRunTheRoutineOnTovlsThread) {
    Opened o = open_instrument("vxi,(24,25)");
    int u1 = 0, u2 = 0;
    EXPECT_EQ(pos_setup_isr(30, isr, &u1, &u2, o.instrument), 4);
    EXPECT_EQ(pos_unsetup_isr(30, o.instrument), 4);
    ASSERT_EQ(pos_setup_isr(25, isr, &u1, &u2, o.instrument), 0);
    raise_card_interrupt(25, 0x1234);
    // The routine ran before the wait began: the wait returns at once.
    wait_for_calls(1);
    EXPECT_EQ(pos_wait_isr(1, o.instrument), 0);
    EXPECT_EQ(seen.record, o.record);
    EXPECT_EQ(seen.la, 25);
    EXPECT_EQ(seen.user1, &u1);
    EXPECT_EQ(seen.user2, &u2);
    EXPECT_EQ(seen.value, 0x1234);
    EXPECT_EQ(seen.level, 1);
    EXPECT_EQ(qarto_get_int_level(), 0);
    EXPECT_EQ(pos_wait_isr(1, o.instrument), 2);  // cleared

    // A routine that answers 0 leaves the flag alone; a removed one is not run.
    seen.result = 0;
    raise_card_interrupt(25, 1);
    wait_for_calls(2);
    EXPECT_EQ(pos_wait_isr(1, o.instrument), 2);
    EXPECT_EQ(pos_unsetup_isr(25, o.instrument), 0);
    raise_card_interrupt(25, 2);
    iwaithdlr(1);
    EXPECT_EQ(seen.calls.load(), 2);
    EXPECT_EQ(os_close(o.id), 0);
}

namespace {

int trigger_calls = 0;
int trigger_routine(void *, void *, void *) {
    ++trigger_calls;
    return 1;
}

int interface_session(void *instrument) { return static_cast<qarto::Instrument *>(instrument)->interface->session; }

}  // namespace

TEST_F(Vxi, TriggerLinesOutsideLatchMode) {
    Opened a = open_instrument("vxi,(24)");
    Opened b = open_instrument("vxi,(25)");
    EXPECT_EQ(pos_setup_trigger(11, trigger_routine, nullptr, nullptr, a.instrument), 3);
    EXPECT_EQ(pos_setup_trigger(-1, trigger_routine, nullptr, nullptr, a.instrument), 3);
    ASSERT_EQ(pos_setup_trigger(2, trigger_routine, nullptr, nullptr, a.instrument), 0);
    EXPECT_EQ(pos_setup_trigger(2, trigger_routine, nullptr, nullptr, b.instrument), 4);
    EXPECT_EQ(pos_setup_trigger(3, trigger_routine, nullptr, nullptr, b.instrument), 0);
    EXPECT_EQ(pos_trigger_on(11, a.instrument), 4);
    EXPECT_EQ(pos_send_trigger(2, a.instrument), 0);

    tdrv<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    ASSERT_EQ(pos_arm_trigger(a.instrument), 0);
    std::vector<tdrv_cmd> latch = commands_of(0x40000003);
    ASSERT_EQ(latch.size(), 1u);
    EXPECT_EQ(word(latch[0], 0), 0x4000u);
    EXPECT_EQ(word(latch[0], 1), 10000u);

    // The handler runs the armed line and re-arms the hardware.
    tdrv<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    pos_trigger_handler(interface_session(a.instrument), I_INTR_TRIG, 0x4000);
    EXPECT_EQ(trigger_calls, 1);
    EXPECT_EQ(pos_wait_isr(1, a.instrument), 0);
    latch = commands_of(0x40000003);
    ASSERT_EQ(latch.size(), 1u);
    EXPECT_EQ(word(latch[0], 0), 0x4000u);
    EXPECT_EQ(word(latch[0], 1), 0u);
    std::vector<tdrv_cmd> rearm = commands_of(0x40000004);
    ASSERT_EQ(rearm.size(), 1u);
    EXPECT_EQ(rearm[0].length, 4);
    EXPECT_EQ(word(rearm[0], 0), 0x4000u);

    // B's line 3 has no armed slot: nothing runs.
    pos_trigger_handler(interface_session(a.instrument), I_INTR_TRIG, 0x8000);
    EXPECT_EQ(trigger_calls, 1);

    // A refused latch command fails the arming.
    tdrv<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(0x40000003, I_ERR_NOTSUPP);
    EXPECT_EQ(pos_arm_trigger(b.instrument), 3);
    tdrv<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(0x40000003, 0);

    // Closing A frees line 2 for B.
    EXPECT_EQ(os_close(a.id), 0);
    EXPECT_EQ(pos_setup_trigger(2, trigger_routine, nullptr, nullptr, b.instrument), 0);
    EXPECT_EQ(os_close(b.id), 0);
}

TEST_F(Vxi, TriggerLinesInLatchMode) {
    // The probe: the interface refuses interrupts on TTL line 0 but
    // releases it, and cannot release ECL line 1.
    tdrv<tdrv_set_intr_answer_fn>("tdrv_set_intr_answer")(I_INTR_TRIG, 0x1000, I_ERR_NOTSUPP);
    tdrv<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(VORBA_CMD_VXI_TRIGOFF, 0x200000, I_ERR_NOTSUPP);
    Opened a = open_instrument("vxi,(24)");
    Opened b = open_instrument("vxi,(25)");
    EXPECT_EQ(pos_trigger_off(9, a.instrument), 4);  // code 0
    EXPECT_EQ(pos_trigger_off(8, a.instrument), 0);
    ASSERT_EQ(pos_setup_trigger(0, trigger_routine, nullptr, nullptr, a.instrument), 0);
    EXPECT_EQ(pos_setup_trigger(1, trigger_routine, nullptr, nullptr, b.instrument), 4);
    EXPECT_EQ(pos_setup_trigger(10, trigger_routine, nullptr, nullptr, b.instrument), 0);
    EXPECT_EQ(pos_setup_trigger(1, trigger_routine, nullptr, nullptr, a.instrument), 4);  // one line at a time
    EXPECT_EQ(pos_setup_trigger(0, trigger_routine, nullptr, nullptr, a.instrument), 0);  // its own again

    // Arming routes the lines to the external latch; no latch command.
    tdrv<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    ASSERT_EQ(pos_arm_trigger(a.instrument), 0);
    EXPECT_TRUE(commands_of(0x40000003).empty());
    std::vector<tdrv_cmd> route = commands_of(VORBA_CMD_VXI_TRIGROUTE);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(word(route[0], 0), 0x1000u);
    EXPECT_EQ(word(route[0], 1), 0x2000000u);
    pos_trigger_handler(interface_session(a.instrument), I_INTR_TRIG, 0x2000000);
    EXPECT_EQ(trigger_calls, 1);
    EXPECT_EQ(os_close(a.id), 0);
    EXPECT_EQ(os_close(b.id), 0);
}

TEST_F(Vxi, A24WindowsUnderABudgetOfTwo) {
    tdrv<tdrv_set_map_budget_fn>("tdrv_set_map_budget")(2, I_ERR_NORSRC);
    Opened o = open_instrument("vxi,(24,25)");
    void *w1 = pos_setup_a24(24, 0, 1, o.instrument);
    void *w2 = pos_setup_a24(25, 2, 1, o.instrument);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    int maps = tdrv<tdrv_maps_fn>("tdrv_maps")();
    // The third takes the newest window from the chain and stays unmapped.
    void *w3 = pos_setup_a24(24, 1, 1, o.instrument);
    ASSERT_NE(w3, nullptr);
    EXPECT_EQ(tdrv<tdrv_maps_fn>("tdrv_maps")(), maps - 1);
    EXPECT_EQ(pos_setup_a24(30, 0, 1, o.instrument), nullptr);
    // Later windows map in os_a24_on and unmap in os_a24_off.
    char *a3 = os_a24_on(w3);
    ASSERT_NE(a3, nullptr);
    EXPECT_EQ(tdrv<tdrv_maps_fn>("tdrv_maps")(), maps);
    EXPECT_EQ(os_a24_on(w1), os_a24_on(w1));  // w1 stays mapped
    EXPECT_EQ(os_a24_off(w3), 0);
    EXPECT_EQ(tdrv<tdrv_maps_fn>("tdrv_maps")(), maps - 1);
    // w2 gave its window up; it maps on demand too.
    ASSERT_NE(os_a24_on(w2), nullptr);
    EXPECT_EQ(os_a24_off(w2), 0);
    // Taking w1 (a chain window) apart clears the flag: the next setup maps.
    EXPECT_EQ(os_unsetup_a24(w1), 0);
    void *w4 = pos_setup_a24(25, 3, 1, o.instrument);
    ASSERT_NE(w4, nullptr);
    EXPECT_EQ(tdrv<tdrv_maps_fn>("tdrv_maps")(), maps - 1);
    EXPECT_EQ(os_unsetup_a24(w3), 0);
    EXPECT_EQ(os_close(o.id), 0);  // w2 and w4 go with the cards
    EXPECT_EQ(tdrv<tdrv_maps_fn>("tdrv_maps")(), 0);
}

TEST_F(Vxi, A24SingleMapModeSwitchesTheOneWindow) {
    uint16_t windows = 2;
    tdrv<tdrv_set_reply_fn>("tdrv_set_reply")(0x40000006, 0, &windows, 2);
    Opened o = open_instrument("vxi,(24)");
    ASSERT_EQ(pos_one_vxi_map(), 1);
    tdrv<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    void *w = pos_setup_a24(24, 0, 2, o.instrument);
    ASSERT_NE(w, nullptr);
    auto a16 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pos_card_address(24, o.instrument)));
    std::vector<tdrv_cmd> v = commands_of(0x40000005);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(word(v[0], 0), a16);
    char *a = os_a24_on(w);
    ASSERT_NE(a, nullptr);
    v = commands_of(0x40000005);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(word(v[1], 0), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_EQ(os_a24_off(w), 0);
    v = commands_of(0x40000005);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(word(v[2], 0), a16);
    EXPECT_EQ(os_a24_off(w), 0);  // no second release
    // A refused switch leaves no hold behind.
    tdrv<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(0x40000005, I_ERR_BADMAP);
    EXPECT_EQ(os_a24_on(w), nullptr);
    EXPECT_EQ(pos_card_request(0, o.instrument), 0);
    EXPECT_EQ(os_unsetup_a24(w), 0);
    EXPECT_EQ(os_close(o.id), 0);
}

TEST_F(Vxi, DisplayMonitorFlag) {
    driver().record_bytes = 512;
    Opened o = open_instrument("vxi,(24)");
    void *data = QARTO_DRIVER_DATA(o.record);
    int16_t answer = -1;
    EXPECT_EQ(ui_monitor_on(data, QARTO_MONITOR_TEXT_MAX + 1), 4);
    ASSERT_EQ(ui_monitor_on(data, 40), 0);
    com_disp_mon_q(o.record, nullptr, &answer, nullptr);
    EXPECT_EQ(answer, 1);
    auto *area = reinterpret_cast<qarto_monitor_area *>(static_cast<char *>(o.record) + QARTO_MONITOR_OFFSET);
    EXPECT_EQ(area->width, 40);
    EXPECT_EQ(std::strlen(area->text), 40u);
    EXPECT_EQ(std::strlen(area->line), 23u);
    EXPECT_NE(area->flags2 & QARTO_FLAG2_MONITOR, 0u);
    EXPECT_EQ(ui_monitor_off(data), 0);
    com_disp_mon_q(o.record, nullptr, &answer, nullptr);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(os_close(o.id), 0);
}
