// Message-based I/O over the test driver: how reads end, writes, the
// TOVL timeout and termination character, TOVL errors as statuses, and the
// checks of buffers, flushes and triggers.
#include <cstring>

#include "fixture.h"
#include "instr.h"
#include "vclass_fixture.h"

using namespace vclasstest;

namespace {

// Opens a new GPIB3::7::INSTR session for each test; the 7 in reply(7, ...) and written(7) is the
// device address in that name.
class Io : public Vclass {
  protected:
    void SetUp() override {
        Vclass::SetUp();
        vi = open("GPIB3::7::INSTR");
    }
    // The count may be at most 256, the size of buf. The string is cut from n, which starts at a
    // number no read here yields, so viRead has to store the real count on failing reads as well.
    ViStatus readN(ViUInt32 count, std::string *got) {
        char buf[256] = {};
        ViUInt32 n = 12345;
        ViStatus s = viRead(vi, reinterpret_cast<ViBuf>(buf), count, &n);
        *got = std::string(buf, n);
        return s;
    }
    ViSession vi = 0;
};

TEST_F(Io, ReadsEndAsTheReasonSays) {
    std::string got;
    // END with the termination character: END wins.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    reply(7, "abc\n", true);
    EXPECT_EQ(readN(100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "abc\n");
    // The termination character alone.
    reply(7, "de\nfg", false);
    // The read stops behind the newline and leaves "fg" with the driver for the next two reads.
    EXPECT_EQ(readN(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "de\n");
    // The count.
    EXPECT_EQ(readN(1, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "f");
    // No reason at all from the driver.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    // Only "g" remains, sent without END, with the termination character off and 99 bytes short of
    // the count. The read reports an error but still hands over the byte and its count.
    EXPECT_EQ(readN(100, &got), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(got, "g");
    EXPECT_TRUE(loggedLine("InstrSession::read, internal error"));
}

TEST_F(Io, CountZeroReadsNothing) {
    const int before = tovltest::count(TDRV_READ);
    std::string got;
    EXPECT_EQ(readN(0, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "");
    // A zero count is answered without a call to the driver, so its read counter must not move.
    EXPECT_EQ(tovltest::count(TDRV_READ), before);
}

TEST_F(Io, SuppressedEndReadsOnIntoTheRest) {
    // END on the first reply must not finish the read. The 10 bytes leave 100 - 10 = 90 to fetch,
    // and the second reply of 95 covers them, so the count ends the read.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
    reply(7, std::string(10, 'a'), true);
    reply(7, std::string(95, 'b'), false);
    char buf[100];
    ViUInt32 n = 0;
    const int before = tovltest::count(TDRV_READ);
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buf), 100, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(tovltest::count(TDRV_READ) - before, 2);
    EXPECT_EQ(tovltest::last().size, 90u);  // the second read asks for the rest
    EXPECT_EQ(std::string(buf, 100), std::string(10, 'a') + std::string(90, 'b'));
}

TEST_F(Io, WritesSendEndAsSet) {
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &n), VI_SUCCESS);
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(tovltest::last().flags & VORBA_FLAG_END);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("AB"), 2, &n), VI_SUCCESS);
    EXPECT_FALSE(tovltest::last().flags & VORBA_FLAG_END);
    // What the device received adds up over the calls, so both writes show here in order.
    EXPECT_EQ(written(7), "*RST\nAB");
    tovltest::answer(TDRV_WRITE, I_ERR_TIMEOUT);
    // A nonzero start value proves that the failed write itself stores 0.
    n = 9;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("C"), 1, &n), VI_ERROR_TMO);
    EXPECT_EQ(n, 0u);
}

// The VISA timeout in its unit as the milliseconds TOVL hands the driver.
TEST_F(Io, TimeoutsBecomeTovlMilliseconds) {
    // Each row gives a VISA value in its unit and the ms expected at the driver. Fractions go up:
    // 2500 microseconds are 2.5 ms and become 3, and 10 picoseconds become 1. Since 0 tells the
    // driver to wait without limit, as the VI_TMO_INFINITE row shows, a VISA timeout of 0 has to
    // arrive as 1.
    struct Case {
        ViUInt16 unit;
        ViUInt32 value, ms;
    } cases[] = {
        {TMO_MILLI_SEC, 0, 1},        {TMO_MILLI_SEC, VI_TMO_INFINITE, 0}, {TMO_MICRO_SEC, 2500, 3},
        {TMO_SEC, 5, 5000},           {TMO_MILLI_SEC, 1234, 1234},         {TMO_NANO_SEC, 3000000, 4},
        {TMO_PICO_SEC, 10, 1},
        // 0xFFFFFFFF ms is beyond any deadline: no limit, as TOVL tells the driver.
        {TMO_SEC, 4294967, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_UNIT, c.unit), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, c.value), VI_SUCCESS);
        reply(7, "x", true);
        std::string got;
        ASSERT_EQ(readN(10, &got), VI_SUCCESS);
        EXPECT_EQ(tovltest::last().timeout, c.ms) << c.unit << " " << c.value;
        ViUInt32 v = 0;
        // The attribute reads back as it was set, not as the rounded milliseconds: 2500 stays 2500
        // although the driver got 3.
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &v), VI_SUCCESS);
        EXPECT_EQ(v, c.value);
    }
    // A unit that does not exist passes the value on, logged.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_UNIT, 9), VI_SUCCESS);
    EXPECT_TRUE(loggedLine("TovlSession::setAttribute, tmoUnit is invalid!!"));
}

TEST_F(Io, TovlErrorsBecomeStatuses) {
    // The code the driver answers, the status viRead must return for it, and the text expected in
    // the log. Code 42 has no text, so its expected line ends at the opening quote.
    struct Case {
        int tovl;
        ViStatus status;
        const char *text;
    } cases[] = {
        {I_ERR_TIMEOUT, VI_ERROR_TMO, "Timeout occurred"},
        {I_ERR_BADADDR, VI_ERROR_RSRC_NFOUND, "Bad address"},
        {I_ERR_NOTSUPP, VI_ERROR_NSUP_OPER, "Operation not supported"},
        {I_ERR_IO, VI_ERROR_IO, "Generic I/O error"},
        {I_ERR_BADFMT, VI_ERROR_INV_FMT, "Invalid format"},
        {I_ERR_NOTIMPL, VI_ERROR_NIMPL_OPER, "Operation not implemented"},
        {I_ERR_BERR, VI_ERROR_BERR, "Bus Error detected"},
        {I_ERR_NOCONN, VI_ERROR_INV_OBJECT, "No connection"},
        {42, VI_ERROR_SYSTEM_ERROR, nullptr},
    };
    for (const Case &c : cases) {
        tovltest::answer(TDRV_READ, c.tovl);
        std::string got;
        EXPECT_EQ(readN(10, &got), c.status) << c.tovl;
        std::string line = "InstrSession::read: TOVL Error = " + std::to_string(c.tovl) + ", '";
        if (c.text) line += std::string(c.text) + "'";
        EXPECT_TRUE(loggedLine(line)) << line;
    }
    // Success logs nothing.
    tovltest::answer(TDRV_READ, 0);
    // Taken after the failing reads, which logged their own lines, so that only the successful
    // read is measured.
    const size_t before = logged().size();
    reply(7, "ok", true);
    std::string got;
    EXPECT_EQ(readN(10, &got), VI_SUCCESS);
    EXPECT_EQ(logged().size(), before);
}

TEST_F(Io, TerminationCharacterReachesTovl) {
    // The character is a single byte: 0x100 is refused instead of being cut to 0.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x0D), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // The reply holds a carriage return and no newline, so the read can stop after "12" only if
    // the new character is in use.
    reply(7, "12\r34", false);
    std::string got;
    EXPECT_EQ(readN(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "12\r");
    EXPECT_EQ(tovltest::last().termchar, 0x0D);
    ViUInt8 tc = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &tc), VI_SUCCESS);
    EXPECT_EQ(tc, 0x0D);
}

TEST_F(Io, BuffersAndFlushesAreChecked) {
    // 0x7FFF is the largest size accepted and 0x8000 the first refused; a mask must name a known
    // buffer. Keep the last row last: it sets both buffers to 0x7FFF, which the attribute checks
    // below expect.
    struct Case {
        ViUInt16 mask;
        ViUInt32 size;
        ViStatus status;
    } bufs[] = {
        {VI_READ_BUF | VI_WRITE_BUF, 0x8000, VI_ERROR_ALLOC},
        {4, 100, VI_ERROR_INV_MASK},
        {0, 100, VI_ERROR_INV_MASK},
        {VI_READ_BUF, 1000, VI_SUCCESS},
        {VI_READ_BUF | VI_WRITE_BUF, 0x7FFF, VI_SUCCESS},
    };
    for (const Case &c : bufs) EXPECT_EQ(viSetBuf(vi, c.mask, c.size), c.status) << c.mask << " " << c.size;
    ViUInt32 rd = 0, wr = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &rd), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &wr), VI_SUCCESS);
    EXPECT_EQ(rd, 0x7FFFu);
    EXPECT_EQ(wr, 0x7FFFu);
    // The sizes change through viSetBuf and can only be read as attributes.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_SIZE, 10), VI_ERROR_ATTR_READONLY);

    // One buffer cannot be both flushed and discarded in a call, but discarding the two buffers
    // together is allowed. An empty mask and an unknown bit are refused.
    const struct {
        ViUInt16 mask;
        ViStatus status;
    } flushes[] = {
        {VI_READ_BUF | VI_READ_BUF_DISCARD, VI_ERROR_INV_MASK},
        {VI_WRITE_BUF | VI_WRITE_BUF_DISCARD, VI_ERROR_INV_MASK},
        {0, VI_ERROR_INV_MASK},
        {0x10, VI_ERROR_INV_MASK},
        {VI_WRITE_BUF, VI_SUCCESS},
        {VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD, VI_SUCCESS},
    };
    for (const auto &f : flushes) EXPECT_EQ(viFlush(vi, f.mask), f.status) << f.mask;
    EXPECT_TRUE(loggedLine("InstrSession::flush: READ and READ_DISCARD specified"));
}

TEST_F(Io, AttributeStatesAreChecked) {
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_TTL2), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_TRUE(loggedLine("InstrSession::setAttribute: VI_TRIG_TTL2"));
    // The low 16 bits, 0xFFFF, would read as -1, which is VI_TRIG_SW, so a state cut to 16 bits
    // too early would pass. The next line sends the real -1, widened with its sign, and that is
    // accepted.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, 0x1FFFF), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, static_cast<ViAttrState>(VI_TRIG_SW)), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_UNIT, 0x10004), VI_ERROR_NSUP_ATTR_STATE);
    // One more than 32 bits can hold; cut down it would be a timeout of 0.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0x100000000ull), VI_ERROR_NSUP_ATTR_STATE);
    ViInt16 trig = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TRIG_ID, &trig), VI_SUCCESS);
    EXPECT_EQ(trig, VI_TRIG_SW);
    ViUInt32 tmo = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    // The refused states above must leave the timeout at its initial 2000.
    EXPECT_EQ(tmo, 2000u);
}

TEST_F(Io, TriggerStatusByteAndClear) {
    // Empties the driver's command log so that the indexes below count from this test's first
    // command.
    tovltest::ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    EXPECT_EQ(viAssertTrigger(vi, 1), VI_ERROR_INV_PROT);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x51);
    tdrv_cmd cmds[8];
    int n = tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(cmds, 8);
    // Three commands for four calls: the trigger with the refused protocol must not reach the
    // driver. The assertion also guards the entries read next.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(cmds[0].code, VORBA_CMD_TRIGGER);
    EXPECT_EQ(cmds[1].code, VORBA_CMD_CLEAR);
    EXPECT_EQ(cmds[2].code, VORBA_CMD_READSTB);
}

TEST_F(Io, FormattedIoThroughTovl) {
    // Queued before the query, so the answer is there when viQueryf turns from writing to reading.
    reply(7, "42\n", true);
    int value = 0;
    EXPECT_EQ(viQueryf(vi, const_cast<ViString>("MEAS?\n"), const_cast<ViString>("%d"), &value), VI_SUCCESS);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(written(7), "MEAS?\n");
    EXPECT_EQ(viPrintf(vi, const_cast<ViString>("A%d"), 1), VI_SUCCESS);
    // Until now the formatted write buffer may hold "A1" back. With flush on access the next
    // viPrintf must send what is pending along with its own "B", in that order.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    EXPECT_EQ(viPrintf(vi, const_cast<ViString>("B")), VI_SUCCESS);
    EXPECT_EQ(written(7), "MEAS?\nA1B");
    // A formatted read that times out.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0), VI_SUCCESS);
    // The only reply was used up by the query, so nothing is left to read. The timeout of 0 keeps
    // the wait short, and the log shows the TOVL timeout as code 15.
    EXPECT_EQ(viScanf(vi, const_cast<ViString>("%d"), &value), VI_ERROR_TMO);
    EXPECT_TRUE(loggedLine("InstrSession::vScanf: TOVL Error = 15"));
}

}  // namespace
