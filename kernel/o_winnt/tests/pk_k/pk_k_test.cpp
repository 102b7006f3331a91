// The per-handle session over the test card, in process: the records, the
// last error, the notification ring and the signal request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ierrno.h"
#include "kernel_log.h"
#include "kernel_support.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"
#include "o_winnt/pk_k.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// Expected statuses go through the driver's own mapping, so the tests name error numbers and do
// not repeat the NT codes.
NTSTATUS nt(int32_t number) { return static_cast<NTSTATUS>(pil2nterr(number)); }

// The open record's name: at most 40 bytes, not always terminated.
void set_name(pil_open_record &r, const char *name) {
    // Adds no terminator: the caller passes a zeroed record, so a shorter name ends at a zero byte
    // and a name of 40 bytes has none.
    std::memcpy(r.name, name, std::min(std::strlen(name), sizeof r.name));
}

// Loads the driver by its real entry point over one test card, which the tests open as unit 7 or
// by the name kdib7. The helpers are static and take the handle, so a test can use several handles
// on the same card. Handles are closed by the tests themselves, before the shutdown in TearDown.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kdio::test::write_card_key("isagpib32", "kdib7", kdio::test::card_values(7, 0)));
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kh_load_driver_entry("isagpib32", DriverEntry), STATUS_SUCCESS);
    }
    void TearDown() override { kh_shutdown(); }

    static kh_file *device(int index) {
        char name[16];
        // The number is also the handle's slot in pil_handles: index 3 opens isagpib003, whose
        // session is pil_handles[3].
        std::snprintf(name, sizeof name, "isagpib%03d", index);
        kh_file *f = nullptr;
        EXPECT_EQ(kh_create(name, &f), STATUS_SUCCESS);
        return f;
    }
    template <class R>
    static NTSTATUS request(kh_file *f, uint32_t code, R &record, uint32_t in = sizeof(R), uint32_t out = sizeof(R)) {
        ULONG_PTR n = 0;
        return kh_ioctl(f, code, &record, in, &record, out, &n, nullptr);
    }
    // Asking changes the state, since the driver clears the result once it has been given. Call
    // this once for each expected failure and keep the record if several fields are to be checked.
    static pil_geterr_record geterr(kh_file *f) {
        pil_geterr_record r{};
        EXPECT_EQ(request(f, PIL_IOCTL_GETERR, r), STATUS_SUCCESS);
        return r;
    }
    static NTSTATUS open(kh_file *f, const char *name, int32_t primary = -1) {
        pil_open_record r{};
        set_name(r, name);
        r.primary = primary;
        // A made-up tag: the driver does not keep it, as the test of open checks.
        r.process_tag = 12345;
        return request(f, PIL_IOCTL_OPEN, r);
    }
    static NTSTATUS write(kh_file *f, const std::string &text) {
        ULONG_PTR n = 0;
        return kh_write(f, text.data(), static_cast<ULONG>(text.size()), &n, nullptr);
    }
    static NTSTATUS want_srq(kh_file *f) {
        pil_sessflags_record r{1, 0};
        return request(f, PIL_IOCTL_SESSFLAGS, r);
    }
    // A signal request left pending (or answered at once).
    struct Signal {
        // The pending request writes its answer here, so a Signal must stay in place until wait
        // has returned something other than STATUS_TIMEOUT.
        pil_signal_record record{};
        kh_request *pending = nullptr;
        NTSTATUS status = STATUS_PENDING;
        void start(kh_file *f) {
            ULONG_PTR n = 0;
            status = kh_ioctl(f, PIL_IOCTL_SIGNAL, nullptr, 0, &record, sizeof record, &n, &pending);
        }
        // Frees the request once it has ended and remembers its status, so a further call returns
        // that status without touching the freed request. After a timeout the request is kept and
        // can be waited for again.
        NTSTATUS wait(ULONG ms = 10000) {
            if (status != STATUS_PENDING) return status;
            ULONG_PTR n = 0;
            NTSTATUS s = kh_request_wait(pending, ms, &n);
            if (s == STATUS_TIMEOUT) return s;  // still pending
            kh_request_free(pending);
            return status = s;
        }
    };
};

TEST_F(Session, RefusesShortRecordsAndRequestsBeforeAnOpen) {
    kh_file *f = device(0);
    pil_docmd_record cmd{};
    EXPECT_EQ(request(f, PIL_IOCTL_DOCMD, cmd), nt(I_ERR_BADID));  // no driver selected yet
    EXPECT_EQ(geterr(f).result, I_ERR_BADID);
    char small[64] = {};  // the buffer; the lengths below say how much the request has
    // GETERR and SIGNAL take no input, so it is their output that is too short. The 40 bytes given
    // to OPEN have room for the name alone.
    struct Case {
        uint32_t code, in, out;
    } cases[] = {{PIL_IOCTL_GETERR, 0, 8},  {PIL_IOCTL_DOCMD, 12, 12},   {PIL_IOCTL_LOCK, 8, 8},
                 {PIL_IOCTL_MAP, 4, 4},     {PIL_IOCTL_SESSFLAGS, 2, 0}, {PIL_IOCTL_INTRREAS, 4, 0},
                 {PIL_IOCTL_OPEN, 40, 40},  {PIL_IOCTL_SETMODE, 8, 0},   {PIL_IOCTL_SIGNAL, 0, 4}};
    // The handle still has no driver, and the full DOCMD record above was refused for that reason.
    // I_ERR_PARAM here shows that the length is checked first.
    for (const Case &c : cases) {
        ULONG_PTR n = 0;
        EXPECT_EQ(kh_ioctl(f, c.code, small, c.in, small, c.out, &n, nullptr), nt(I_ERR_PARAM)) << std::hex << c.code;
    }
    // Read and write without a driver keep their failure for geterr.
    char buf[4];
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_read(f, buf, sizeof buf, &n, nullptr), nt(I_ERR_BADID));
    EXPECT_EQ(geterr(f).result, I_ERR_BADID);
    // Unknown codes answer 128.
    uint32_t word = 0;
    EXPECT_EQ(kh_ioctl(f, PIL_IOCTL(13), &word, 4, &word, 4, &n, nullptr), nt(I_ERR_INTERNAL));
    kh_close(f);
}

TEST_F(Session, GeterrGivesTheLastResultCountAndReasonThenClearsTheResult) {
    kh_file *f = device(0);
    ASSERT_EQ(open(f, "7"), STATUS_SUCCESS);
    // The test card keeps what is written and gives it back to reads: after two bytes of "abc" are
    // read, "c" is left for the last read.
    ASSERT_EQ(write(f, "abc"), STATUS_SUCCESS);
    char buf[8] = {};
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_read(f, buf, 2, &n, nullptr), STATUS_SUCCESS);
    pil_geterr_record e = geterr(f);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.count, 2u);
    EXPECT_EQ(e.reason, 1);  // the count filled
    // A text "fail:N" makes the card fail the write with error N.
    EXPECT_EQ(write(f, "fail:20"), nt(20));
    e = geterr(f);
    EXPECT_EQ(e.result, 20);
    EXPECT_EQ(e.count, 0u);
    e = geterr(f);  // the result is cleared, count and reason stay
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.reason, 1);
    // A read that empties the buffer ends with END.
    EXPECT_EQ(kh_read(f, buf, sizeof buf, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "c");
    EXPECT_EQ(geterr(f).reason, 4);
    kh_close(f);
}

TEST_F(Session, OpenSelectsByUnitOrNameAndDocmdReachesTheDriver) {
    kh_file *f = device(3);
    // A name can be the unit in decimal or hex, or the card's name in its exact case. The values 5
    // and -2 for primary do not stop an open by name.
    struct Case {
        const char *name;
        int32_t primary;
        NTSTATUS status;
    } cases[] = {{"7", -1, STATUS_SUCCESS}, {"0x7", -1, STATUS_SUCCESS}, {"kdib7", 5, STATUS_SUCCESS},
                 {"kdib7", -2, STATUS_SUCCESS}, {"8", -1, nt(I_ERR_BADADDR)}, {"KDIB7", -1, nt(I_ERR_BADADDR)}};
    for (const Case &c : cases) {
        pil_open_record r{};
        set_name(r, c.name);
        r.primary = c.primary;
        EXPECT_EQ(request(f, PIL_IOCTL_OPEN, r), c.status) << c.name << " " << c.primary;
        // The index is filled in even when the open is refused.
        EXPECT_EQ(r.index, 3);
    }
    ASSERT_EQ(open(f, "kdib7"), STATUS_SUCCESS);
    pk_k *s = pil_handles[3];
    // Reopened four times: listed once, and by the client's own process id.
    int listed = 0;
    for (session *t = s->driver->sessions; t; t = t->next) listed += t == s;
    EXPECT_EQ(listed, 1);
    EXPECT_NE(s->process_tag, 12345u);
    // A name of 40 bytes without a terminator is read up to its 40th byte.
    pil_open_record longest{};
    std::memset(longest.name, '7', sizeof longest.name);
    longest.primary = -1;
    EXPECT_EQ(request(f, PIL_IOCTL_OPEN, longest), nt(I_ERR_BADADDR));
    ASSERT_EQ(open(f, "7"), STATUS_SUCCESS);
    // The command's data follows its head in the same buffer, and the head's last field gives the
    // data's length, here 4 bytes. The answer comes back in place: 41 goes in and 42 comes out.
    struct {
        pil_docmd_record head;
        int32_t data;
    } cmd{{300, 1, 0, 0, 4}, 41};
    EXPECT_EQ(request(f, PIL_IOCTL_DOCMD, cmd), STATUS_SUCCESS);
    EXPECT_EQ(cmd.data, 42);
    cmd.head.length = 400;  // data outside the buffer
    EXPECT_EQ(request(f, PIL_IOCTL_DOCMD, cmd), nt(I_ERR_PARAM));
    cmd.head = {9, 1, 0, 0, 4};  // getlu
    EXPECT_EQ(request(f, PIL_IOCTL_DOCMD, cmd), STATUS_SUCCESS);
    EXPECT_EQ(cmd.data, 7);
    // Reason 32 is beyond what this request accepts. Reason 33, the service request, is asked for
    // through SESSFLAGS instead.
    pil_intrreas_record bad{32, 1};
    EXPECT_EQ(request(f, PIL_IOCTL_INTRREAS, bad), nt(I_ERR_PARAM));
    pil_setmode_record m{0x02, 0x80, 250, '\n', 0, 0};
    EXPECT_EQ(request(f, PIL_IOCTL_SETMODE, m), STATUS_SUCCESS);
    // The record's first two fields together make the mode: 0x02 and 0x80 give 0x82.
    EXPECT_EQ(s->mode, 0x82u);
    EXPECT_EQ(s->timeout, 250u);
    EXPECT_EQ(s->termchar, '\n');
    EXPECT_EQ(s->may_block, 0);
    // The result starts at -1, so the 0 checked below must have been written by the driver.
    pil_lock_record l{1, 0, 0, -1};
    EXPECT_EQ(request(f, PIL_IOCTL_LOCK, l), STATUS_SUCCESS);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(s->driver->lock_count, 1);
    EXPECT_EQ(request(f, PIL_IOCTL_UNLOCK, l), STATUS_SUCCESS);
    EXPECT_EQ(s->driver->lock_count, 0);
    kh_close(f);
}

TEST_F(Session, FifteenNotificationsFillTheRingAndTheSixteenthIsReportedOnce) {
    kh_file *f = device(0);
    ASSERT_EQ(open(f, "7"), STATUS_SUCCESS);
    ASSERT_EQ(want_srq(f), STATUS_SUCCESS);
    // Writes 1 to 15 fill the ring, the 16th is lost and sets the reported flag, and the 17th is
    // lost without a second report. The writes themselves succeed all the same.
    for (int i = 0; i < 17; ++i) ASSERT_EQ(write(f, "srq"), STATUS_SUCCESS);
    pk_k *s = pil_handles[0];
    // Adding the slot count keeps the difference from going negative once the write index has
    // wrapped: in a ring of 16, write 2 and read 5 give 13.
    EXPECT_EQ((s->ring_write - s->ring_read + PIL_RING_SLOTS) % PIL_RING_SLOTS, 15);
    EXPECT_EQ(pil_ring_full_reported, 1);
    Signal one;
    // Taking one notification out frees the slot that the next write needs.
    one.start(f);
    EXPECT_EQ(one.wait(), STATUS_SUCCESS);  // the oldest, at once
    EXPECT_EQ(one.record.reason, 33);
    ASSERT_EQ(write(f, "srq"), STATUS_SUCCESS);  // queued again: the report is cleared
    EXPECT_EQ(pil_ring_full_reported, 0);
    // The queued DPCs must have run before the log is read, or the line could still be missing
    // from the file.
    ASSERT_TRUE(kerneltest::run_queued_dpcs());
    auto lines = kerneltest::kernel_lines("isagpib32");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INTR-Q Table is full!"), 1);
    kh_close(f);
}

TEST_F(Session, AParkedSignalIsCompletedByTheNextNotificationOrByStopSignal) {
    kh_file *f = device(0);
    kh_file *other = device(1);
    ASSERT_EQ(open(f, "7"), STATUS_SUCCESS);
    ASSERT_EQ(open(other, "7"), STATUS_SUCCESS);
    pil_sessflags_record wants{1, 1};
    ASSERT_EQ(request(f, PIL_IOCTL_SESSFLAGS, wants), STATUS_SUCCESS);
    pil_intrreas_record reason{5, 1};
    ASSERT_EQ(request(f, PIL_IOCTL_INTRREAS, reason), STATUS_SUCCESS);
    Signal srq;
    srq.start(f);
    ASSERT_EQ(srq.status, STATUS_PENDING);
    // Waiting 0 ms only looks at the request, which stays pending for the wait below.
    ASSERT_EQ(srq.wait(0), STATUS_TIMEOUT);  // parked
    // Both handles have unit 7 open, so what is raised through one reaches the session of the
    // other that asked for it.
    ASSERT_EQ(write(other, "srq"), STATUS_SUCCESS);  // the other handle's write raises it
    ASSERT_EQ(srq.wait(), STATUS_SUCCESS);
    EXPECT_EQ(srq.record.reason, 33);
    EXPECT_EQ(srq.record.value, 0);
    Signal intr;
    intr.start(f);
    // The text carries the reason and its value: reason 5, value 77.
    ASSERT_EQ(write(other, "intr:5:77"), STATUS_SUCCESS);
    ASSERT_EQ(intr.wait(), STATUS_SUCCESS);
    EXPECT_EQ(intr.record.reason, 5);
    EXPECT_EQ(intr.record.value, 77);
    // Stop-signal from another thread ends a parked one with -1.
    Signal last;
    last.start(f);
    ASSERT_EQ(last.status, STATUS_PENDING);
    auto stop = std::async(std::launch::async, [&] {
        ULONG_PTR n = 0;
        return kh_ioctl(f, PIL_IOCTL_STOPSIG, nullptr, 0, nullptr, 0, &n, nullptr);
    });
    // The stop request has to return by itself; the limit turns one that hangs into a recorded
    // failure.
    ASSERT_EQ(stop.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(stop.get(), STATUS_SUCCESS);
    ASSERT_EQ(last.wait(), STATUS_SUCCESS);
    EXPECT_EQ(last.record.reason, -1);
    // Stopping also takes back the reason that INTRREAS had turned on.
    EXPECT_EQ(pil_handles[0]->intr_reasons[5], 0);  // cleared
    // With nothing parked, the next signal returns -1 at once.
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_ioctl(f, PIL_IOCTL_STOPSIG, nullptr, 0, nullptr, 0, &n, nullptr), STATUS_SUCCESS);
    Signal after;
    after.start(f);
    EXPECT_EQ(after.wait(), STATUS_SUCCESS);
    EXPECT_EQ(after.record.reason, -1);
    // A parked signal is cancelled with its handle.
    Signal left;
    left.start(f);
    ASSERT_EQ(left.status, STATUS_PENDING);
    kh_close(f);
    // The request outlives its handle: it still has to be waited for after the close, which also
    // frees it.
    EXPECT_EQ(left.wait(), STATUS_CANCELLED);
    kh_close(other);
}

TEST_F(Session, AReadWaitingForDataEndsByTimeoutOrAlert) {
    kh_file *f = device(0);
    ASSERT_EQ(open(f, "7"), STATUS_SUCCESS);
    pil_setmode_record m{0x06, 0, 100, 0, 0, 1};
    ASSERT_EQ(request(f, PIL_IOCTL_SETMODE, m), STATUS_SUCCESS);
    char buf[4];
    ULONG_PTR n = 0;
    // Nothing has been written, so the read finds no data and ends when the timeout of 100 runs
    // out.
    EXPECT_EQ(kh_read(f, buf, sizeof buf, &n, nullptr), nt(I_ERR_TIMEOUT));
    // A timeout of 0 sets no limit, which leaves the alert as the way to end the next read.
    m.timeout = 0;
    ASSERT_EQ(request(f, PIL_IOCTL_SETMODE, m), STATUS_SUCCESS);
    // The reader fills buf from its own thread, so the test leaves buf alone from here until the
    // read has ended.
    auto reader = std::async(std::launch::async, [&] {
        ULONG_PTR got = 0;
        return kh_read(f, buf, sizeof buf, &got, nullptr);
    });
    // Not done before the alert, ended by it (alerted again until it has
    // begun and ended).
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    auto until = std::chrono::steady_clock::now() + kPatience;
    do kh_cancel(f);
    while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until);
    // The loop above also stops when its time is up; this tells a finished read from one given up
    // on, before get would block.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(reader.get(), nt(I_ERR_INTERRUPT));
    EXPECT_EQ(geterr(f).result, I_ERR_INTERRUPT);
    kh_close(f);
}

}  // namespace
