// Raw I/O, commands and locks through the driver entries.
#include <cstring>

#include "fixture.h"

using namespace tovltest;

// Drives the raw session calls against the tdrv driver and compares what the driver recorded, such
// as flags, timeout, code and data block, with what the caller set on the session. An entry's
// result is forced with answer(), which holds for later calls of that entry, and replies are
// queued per device address with tdrv_push_reply. The steps inside a case therefore depend on
// their order: a read takes what the one before it left, and last() shows only the newest call.
TEST_F(Tovl, SendCarriesEndFlagAndSessionSettings) {
    INST id = iopen("gpib0,4");
    ASSERT_NE(id, 0);
    ASSERT_EQ(itimeout(id, 2500), 0);
    uint32_t actual = 99;
    ASSERT_EQ(isend(id, "*IDN?", 5, 0, &actual), 0);
    EXPECT_EQ(actual, 5u);
    // The lock wait flag is on in a session that never set it, and the end argument of 0 adds no
    // END flag.
    EXPECT_EQ(last().flags, VORBA_FLAG_LOCKWAIT);
    EXPECT_EQ(last().timeout, 2500u);
    ASSERT_EQ(isetlockwait(id, 0), 0);
    ASSERT_EQ(isend(id, "\n", 1, 1, nullptr), 0);
    EXPECT_EQ(last().flags, VORBA_FLAG_END);
    char buf[16] = {};
    // Both sends went to address 4, so their bytes join up: 5 from the first and 1 from the second
    // make 6.
    EXPECT_EQ(ctl<tdrv_written_fn>("tdrv_written")(4, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "*IDN?\n");

    // The driver's error and count come back.
    answer(TDRV_WRITE, I_ERR_NOCONN);
    // Preset to a value the driver would not give, so the 0 below proves that the count is written
    // on failure too.
    actual = 99;
    EXPECT_EQ(isend(id, "x", 1, 1, &actual), I_ERR_NOCONN);
    EXPECT_EQ(igeterrno(), I_ERR_NOCONN);
    EXPECT_EQ(actual, 0u);
}

TEST_F(Tovl, RecvReportsReasons) {
    INST id = iopen("gpib0,4");
    ASSERT_NE(id, 0);
    auto push = ctl<tdrv_push_reply_fn>("tdrv_push_reply");
    // One reply of 5 bytes with END on its last byte; the next two reads share it.
    push(4, "1,2\n3", 5, 1);
    char buf[16];
    uint32_t actual = 0;
    int reason = 0;

    ASSERT_EQ(itermchr(id, '\n'), 0);
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(last().flags & VORBA_FLAG_TERMCHR, VORBA_FLAG_TERMCHR);
    EXPECT_EQ(last().termchar, '\n');
    // The read stops after the newline, so "1,2\n" gives 4 bytes and the "3" stays queued.
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(reason, I_TERM_CHR);

    // -1 turns the termination character off, so the leftover "3" ends by END instead.
    ASSERT_EQ(itermchr(id, -1), 0);
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(last().flags & VORBA_FLAG_TERMCHR, 0);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(reason, I_TERM_END);

    // Queued without END, so filling the 2-byte request is the only reason to stop.
    push(4, "abc", 3, 0);
    ASSERT_EQ(irecv(id, buf, 2, &reason, &actual), 0);
    EXPECT_EQ(reason, I_TERM_MAXCNT);

    EXPECT_EQ(itermchr(id, 256), I_ERR_PARAM);
    // A short limit, because the last read below finds the queue empty and has to wait it out.
    ASSERT_EQ(itimeout(id, 30), 0);
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), 0);  // the "c" left over
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), I_ERR_TIMEOUT);
}

TEST_F(Tovl, DeviceCallsBecomeDriverCommands) {
    INST id = iopen("gpib1,9");
    ASSERT_NE(id, 0);
    unsigned char stb = 0;
    struct Case {
        // One signature for every row: the lambdas capture nothing and so convert to this pointer,
        // and just the status byte row uses the second argument.
        int (*call)(INST, unsigned char *);
        int32_t code, length, width;
        uint32_t data;
    } cases[] = {
        {[](INST i, unsigned char *) { return idevclr(i); }, VORBA_CMD_CLEAR, 0, 0, 0},
        {[](INST i, unsigned char *) { return itrigger(i); }, VORBA_CMD_TRIGGER, 0, 0, 0},
        {[](INST i, unsigned char *) { return ixtrig(i, 0x24); }, VORBA_CMD_XTRIG, 4, 4, 0x24},
        {[](INST i, unsigned char *s) { return irecvstb(i, s); }, VORBA_CMD_READSTB, 1, 1, 0},
        {[](INST i, unsigned char *) { return ihint(i, 3); }, VORBA_CMD_SIHINT, 2, 2, 3},
        {[](INST i, unsigned char *) {
             // The block is two 4-byte words, length 8 and width 4; the driver's record is
             // compared with the first word, 0x3.
             uint32_t latch[2] = {0x3, 10000};
             return icmd(i, VORBA_CMD_CLEAR_TRIG_LATCH, 8, 4, latch);
         },
         VORBA_CMD_CLEAR_TRIG_LATCH, 8, 4, 0x3},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.call(id, &stb), 0) << c.code;
        tdrv_last l = last();
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.length, c.length) << c.code;
        EXPECT_EQ(l.width, c.width) << c.code;
        // The status byte is an output, so it is checked through stb after the loop and not as
        // data sent.
        if (c.code != VORBA_CMD_READSTB) {
            EXPECT_EQ(l.data, c.data) << c.code;
        }
    }
    EXPECT_EQ(stb, 0x51);
    // A status byte block without room is refused, and nothing is written.
    unsigned char none = 0x77;
    EXPECT_EQ(icmd(id, VORBA_CMD_READSTB, 0, 1, &none), I_ERR_PARAM);
    EXPECT_EQ(none, 0x77);

    // This result stays in force for both calls below: ihint swallows it, idevclr hands it on.
    answer(TDRV_DOCMD, I_ERR_NOTSUPP);
    EXPECT_EQ(ihint(id, 1), 0);  // advice only
    EXPECT_EQ(idevclr(id), I_ERR_NOTSUPP);
}

namespace {
int handler_calls = 0;
void count_handler(INST, int) { ++handler_calls; }
}  // namespace

TEST_F(Tovl, FailingVisaSessionNoticeSkipsTheErrorHandler) {
    INST id = iopen("gpib1,9");
    ASSERT_NE(id, 0);
    iseterrhandler(count_handler);
    answer(TDRV_DOCMD, I_ERR_NOTSUPP);
    // The error number is still set for this command; just the handler call is left out. The
    // trigger below fails with the same number and does reach the handler.
    EXPECT_EQ(icmd(id, VORBA_CMD_VISASESS, 0, 0, nullptr), I_ERR_NOTSUPP);
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOTSUPP);
    EXPECT_EQ(icmd(id, VORBA_CMD_TRIGGER, 0, 0, nullptr), I_ERR_NOTSUPP);
    EXPECT_EQ(handler_calls, 1);
    // The handler is set without a session, so it is taken out here and not left to iclose.
    iseterrhandler(nullptr);
}

TEST_F(Tovl, LocksReachTheDriverWithTheSessionTimeout) {
    INST id = iopen("gpib0,6");
    ASSERT_NE(id, 0);
    ASSERT_EQ(itimeout(id, 1234), 0);
    ASSERT_EQ(ilock(id), 0);
    EXPECT_EQ(last().flags, VORBA_FLAG_LOCKWAIT);
    EXPECT_EQ(last().timeout, 1234u);
    ASSERT_EQ(isetlockwait(id, 0), 0);
    int flag = 1;
    ASSERT_EQ(igetlockwait(id, &flag), 0);
    EXPECT_EQ(flag, 0);
    answer(TDRV_LOCK, I_ERR_LOCKED);
    // Waiting is now off, so the flags recorded for this refused lock are 0.
    EXPECT_EQ(ilock(id), I_ERR_LOCKED);
    EXPECT_EQ(last().flags, 0);
    EXPECT_EQ(igeterrno(), I_ERR_LOCKED);
    ASSERT_EQ(iunlock(id), 0);
    answer(TDRV_UNLOCK, I_ERR_NOLOCK);
    EXPECT_EQ(iunlock(id), I_ERR_NOLOCK);
    // Refused calls count as well: one success and one failure for each entry.
    EXPECT_EQ(count(TDRV_LOCK), 2);
    EXPECT_EQ(count(TDRV_UNLOCK), 2);
}

TEST_F(Tovl, TimeoutTooLongForADeadlineMeansNoLimit) {
    INST id = iopen("gpib0,4");
    ASSERT_NE(id, 0);
    // The largest timeout passed on is 0x80000000 - 17; one more millisecond turns into 0, which
    // the driver takes as no limit.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {2500, 2500}, {0x80000000u - 17, 0x80000000u - 17}, {0x80000000u - 16, 0}, {0xFFFFFFFFu, 0}};
    for (auto [given, passed] : cases) {
        SCOPED_TRACE(given);
        ASSERT_EQ(itimeout(id, given), 0);
        ASSERT_EQ(isend(id, "x", 1, 1, nullptr), 0);
        EXPECT_EQ(last().timeout, passed);
    }
}
