// ASRL1::INSTR of the default installation through TOVL and the RS-232
// driver, with the simulated instrument on a pseudo-terminal behind COM1.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "config_store.h"
#include "dump_fixture.h"
#include "eventually.h"
#include "kdsim/serial_instrument.h"
#include "layout.h"
#include "tovl.h"
#include "vclass_fixture.h"
#include "visa.h"
#include "winhost/wintime.h"

using kdhtest::Pipe;
using kdhtest::spawn;

namespace {

class SerialInstr : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        instrument = kdsim::SerialInstrument::on_pty();
        ASSERT_TRUE(instrument);
        ASSERT_TRUE(update_tovl_config("SerialDevices", "COM1", instrument->slave_path().c_str()));
    }
    void TearDown() override {
        if (vi) viClose(vi);
        if (rm) viClose(rm);
    }
    void openInstr() {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NULL, VI_NULL, &vi), VI_SUCCESS);
    }
    ViStatus send(const std::string &text) {
        ViUInt32 n = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
    }
    ViStatus recv(ViUInt32 count, std::string *got) {
        char buf[256] = {};
        ViUInt32 n = 0;
        ViStatus s = viRead(vi, reinterpret_cast<ViBuf>(buf), count, &n);
        *got = std::string(buf, n);
        return s;
    }

    std::unique_ptr<kdsim::SerialInstrument> instrument;
    ViSession rm = 0, vi = 0;
};

// The driver's END character (a line feed by default) ends the replies.
TEST_F(SerialInstr, RepliesEndAsTheyShould) {
    openInstr();
    std::string got;
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(recv(5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "KDIO,");
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(got, "SIM-SERIAL,0,1.0\n");
    // With END on the termination character (the default END mode), the
    // character ends a read as END; without END, as itself.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(got, "KDIO,");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "SIM-SERIAL,");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_SUCCESS_TERM_CHAR);  // the rest of that reply
    EXPECT_EQ(got, "0,1.0\n");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    // Nothing asked, nothing comes.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "");
    char idn[256] = {};
    EXPECT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%255t"), idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KDIO,SIM-SERIAL,0,1.0\n");
    // Flush on access empties the formatted read buffer after each
    // formatted read, and leaves the port alone.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        std::memset(idn, 0, sizeof idn);
        EXPECT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%255t"), idn), VI_SUCCESS);
        EXPECT_STREQ(idn, "KDIO,SIM-SERIAL,0,1.0\n");
    }
}

TEST_F(SerialInstr, AsyncReadCompletesWithAnEvent) {
    openInstr();
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    char buf[64] = {};
    ViJobId job = 0;
    EXPECT_EQ(viReadAsync(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &job), VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 1u);
    ViEvent ctx = 0;
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 0, &type, &ctx), VI_SUCCESS);
    ViStatus status = -1;
    ViUInt32 count = 0;
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count), VI_SUCCESS);
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(std::string(buf, count), "KDIO,SIM-SERIAL,0,1.0\n");
    viClose(ctx);
}

TEST_F(SerialInstr, SessionAttributesAndChecks) {
    openInstr();
    ViUInt16 id = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_KDATTR_TOVL_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, vi);
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF, 0x8000), VI_ERROR_ALLOC);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
}

// The port's settings as attributes: what is set reads back, what is out
// of range is refused.
TEST_F(SerialInstr, LineSettingsReadBack) {
    openInstr();
    const struct {
        ViAttr attr;
        ViAttrState value;
        ViStatus status;
    } cases[] = {
        {VI_ATTR_ASRL_BAUD, 19200, VI_SUCCESS},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD, VI_SUCCESS},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, VI_SUCCESS},
        {VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_END_OUT, 2, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_IO_PROT, 2, VI_ERROR_NSUP_ATTR_STATE},
    };
    for (const auto &c : cases) {
        ViUInt32 before = 0, after = 0;  // 16-bit attributes fill the low half
        ASSERT_EQ(viGetAttribute(vi, c.attr, &before), VI_SUCCESS) << std::hex << c.attr;
        EXPECT_EQ(viSetAttribute(vi, c.attr, c.value), c.status) << std::hex << c.attr << " " << c.value;
        ASSERT_EQ(viGetAttribute(vi, c.attr, &after), VI_SUCCESS) << std::hex << c.attr;
        EXPECT_EQ(after, c.status == VI_SUCCESS ? c.value : before) << std::hex << c.attr << " " << c.value;
    }
    // Parity 1 in TOVL's terms is even.
    INST port = iopen("COM1");
    ASSERT_NE(port, 0);
    ASSERT_EQ(iserialctrl(port, 2, 1), 0);
    ViUInt16 parity = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_PARITY, &parity), VI_SUCCESS);
    EXPECT_EQ(parity, VI_ASRL_PAR_EVEN);
    int32_t tovlParity = 0;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD), VI_SUCCESS);
    ASSERT_EQ(iserialstat(port, 2, &tovlParity), 0);
    EXPECT_EQ(tovlParity, 2);
    iclose(port);
}

// With VI_ASRL488 the status byte and the trigger reach the instrument;
// without, they and clear are refused.
TEST_F(SerialInstr, InstrumentOperationsWithAsrl488) {
    openInstr();
    instrument->engine().set_reply("*STB?", "65");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_NORMAL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_INV_SETUP);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_INV_SETUP);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_ASRL488), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 65);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    // A reply after the trigger shows that the instrument took it.
    char idn[64] = {};
    EXPECT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%63t"), idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KDIO,SIM-SERIAL,0,1.0\n");
    EXPECT_EQ(instrument->engine().triggers(), 1u);
}

// A serial poll with another reply still waiting reads that reply's first
// bytes (at most 12, up to a line feed): no number, so an I/O error, and
// the rest of both replies stays for the reads that follow.
TEST_F(SerialInstr, ASerialPollBehindAPendingReplyFails) {
    openInstr();
    instrument->engine().set_reply("*STB?", "65");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_ASRL488), VI_SUCCESS);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    ViUInt16 stb = 7;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_IO);
    EXPECT_EQ(stb, 7);
    std::string got;
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(got, "IAL,0,1.0\n");
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(got, "65\n");
    // In step again, the poll answers.
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 65);
    // A reply that begins with digits but is no number is no status byte.
    instrument->engine().set_reply("*STB?", "65,1");
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_IO);
    EXPECT_EQ(stb, 65);
}

TEST_F(SerialInstr, AvailableBytesCountAPendingReply) {
    openInstr();
    ViUInt32 avail = 99;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
    EXPECT_EQ(avail, 0u);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    kdio::test::eventually([&] {
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
        return avail >= 22;
    });
    EXPECT_EQ(avail, 22u);
    std::string got;
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
    EXPECT_EQ(avail, 0u);
}

// Another process's exclusive lock keeps this one's writes out.
TEST_F(SerialInstr, AnotherProcessesLockRefusesWrites) {
    // Only ASRL1 is used: no interface is scanned, so that each process's
    // resource manager opens quickly (the scans of the default store start
    // the kernel host and probe every card).
    ASSERT_EQ(kdinstall::write_no_scans(), "");
    // The child is forked while no other thread runs here: one forked
    // beside the instrument's thread can inherit a lock that thread held
    // (the address sanitizer's allocator takes none around a fork) and hang
    // in its first allocation.  The instrument comes back after the fork.
    instrument.reset();
    Pipe toChild, toParent;
    int pid = spawn([&] {
        // A step that fails says which at once (its number for the 'L').
        auto failed = [&](char step) {
            toParent.note(step);
            return step - '0';
        };
        if (toChild.wait(30000) != 'g') return failed('0');
        ViSession r = 0, s = 0;
        if (viOpenDefaultRM(&r) != VI_SUCCESS) return failed('1');
        if (viOpen(r, "ASRL1::INSTR", VI_NULL, VI_NULL, &s) != VI_SUCCESS) return failed('2');
        if (viLock(s, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL) != VI_SUCCESS) return failed('3');
        toParent.note('L');
        toChild.wait(30000);
        return viClose(r) == VI_SUCCESS ? 0 : 4;
    });
    instrument = kdsim::SerialInstrument::on_pty();
    ASSERT_TRUE(instrument);
    ASSERT_TRUE(update_tovl_config("SerialDevices", "COM1", instrument->slave_path().c_str()));
    toChild.note('g');
    ASSERT_EQ(toParent.wait(30000), 'L');
    openInstr();
    ViUInt32 n = 7;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(n, 0u);
    toChild.note('x');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(send("*IDN?\n"), VI_SUCCESS);
}

}  // namespace

// The dump of the default installation with the port open: the manager,
// the session's lines with the port's TOVL name, the queue length fixed by
// the first enabled event, the exclusive lock and a find list's next name.
TEST_F(SerialInstr, DumpShowsTheSessionLocksEventsAndFindList) {
    openInstr();
    std::vector<std::string> lines = visatest::dumpLines("serial");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Dump Time:  ", 0), 0u);
    EXPECT_EQ(lines[1], "WXL Data Structures Dump File");
    EXPECT_EQ(lines[2], "serial: Dump of all WXL Data Structures");
    int session = visatest::findLine(lines, "#Session (ASRL1::INSTR)", visatest::findLine(lines, "#Default RsrcMgr"));
    ASSERT_GT(session, 0) << visatest::joined(lines);
    EXPECT_GE(visatest::findLine(lines, "   Max Queue Length: 50 (RW)", session), 0);
    EXPECT_GE(visatest::findLine(lines, "VI_ATTR_TMO_VALUE:        2000", session), 0);
    EXPECT_GE(visatest::findLine(lines, "VI_ATTR_TERM_CHAR:        '\\n'", session), 0);
    EXPECT_GE(visatest::findLine(lines, "VI_ATTR_IO_PROT:          VI_FHS", session), 0);
    EXPECT_GE(visatest::findLine(lines, "#Instr (ASRL)"), 0);
    EXPECT_GE(visatest::findLine(lines, "TOVL Name:           'COM1'"), 0) << visatest::joined(lines);

    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viFindRsrc(rm, "?*", &list, &count, name), VI_SUCCESS);
    ASSERT_GE(count, 2u);
    lines = visatest::dumpLines("serial");
    ASSERT_EQ(viFindNext(list, name), VI_SUCCESS);
    session = visatest::findLine(lines, "#Session (ASRL1::INSTR)");
    ASSERT_GT(session, 0) << visatest::joined(lines);
    EXPECT_GE(visatest::findLine(lines, "   Max Queue Length: 50 (RO)", session), 0) << visatest::joined(lines);
    int exclusive = visatest::findLine(lines, "Exclusive lock count = 1", session);
    EXPECT_GT(exclusive, session);
    int completion = visatest::findLine(lines, "Interrupt:  VI_EVENT_IO_COMPLETION:", session);
    ASSERT_GT(completion, session);
    EXPECT_NE(lines[completion + 1].find("Mechanisms: VI_QUEUE "), std::string::npos) << visatest::joined(lines);
    EXPECT_NE(lines[completion + 2].find("Queued Contexts"), std::string::npos);
    EXPECT_NE(lines[completion + 3].find("Number of Elements = 0, Max Size = 50"), std::string::npos);
    EXPECT_GE(visatest::findLine(lines, "#Find: \"?*\""), 0);
    EXPECT_GE(visatest::findLine(lines, " ->\"" + std::string(name) + "\""), 0) << name << "\n" << visatest::joined(lines);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
}
