// The port object and the entries over a pseudo-terminal instrument and a
// simulated line.
#include <termios.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <unistd.h>

#include "host.h"
#include "rs_fixture.h"
#include "tty_termios.h"
#include "winhost/clock_wait.h"

using namespace rstest;
using namespace rsport;

namespace {

constexpr int COM = 3;

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        make_config_root();
        inst = kdsim::SerialInstrument::on_pty();
        ASSERT_TRUE(inst);
        map_port(COM, inst->slave_path());
    }
    std::unique_ptr<kdsim::SerialInstrument> inst;
    Rs rs;
};

class LinePort : public ::testing::Test {
protected:
    void SetUp() override {
        make_config_root();
        line = kdsim::SerialLine::create("bench");
        map_port(COM, "sim:bench");
    }
    void TearDown() override { kdsim::SerialLine::remove("bench"); }
    std::shared_ptr<kdsim::SerialLine> line;
    Rs rs;
};

}  // namespace

TEST(RsportEntries, TableAndOpenRefusals) {
    make_config_root();
    Rs rs;
    EXPECT_STREQ(rs.probe.cardname, "rsport32");
    EXPECT_EQ(rs.probe.intftype, 3);
    EXPECT_EQ(rs.t.map, nullptr);
    EXPECT_EQ(rs.t.unmap, nullptr);
    EXPECT_EQ(rs.t.abort, nullptr);
    void *s = nullptr;
    EXPECT_EQ(rs.open(0, -1, &s), I_ERR_BADADDR);
    EXPECT_TRUE(said("ERROR, COM port 0 out of range [1..300]\n"));
    EXPECT_EQ(rs.open(301, 488, &s), I_ERR_BADADDR);
    EXPECT_TRUE(said("ERROR, COM port 301 out of range [1..300]\n"));
    EXPECT_EQ(rs.open(COM, 5, &s), I_ERR_BADADDR);
    EXPECT_EQ(rs.open(COM, 488, &s, "NONE", "DTR/DSR", 0), I_ERR_BADADDR);
    // Nothing was mapped: /dev/ttyS2 is no device here (or not ours).
    map_port(COM, "/etc/passwd");
    EXPECT_EQ(rs.open(COM, -1, &s), I_ERR_NOINTF);
    map_port(COM, "sim:nothing");
    EXPECT_EQ(rs.open(COM, -1, &s), I_ERR_NOINTF);
    kdsim::SerialLine::create("..");
    map_port(COM, "sim:../..");  // a line name is a plain name
    EXPECT_EQ(rs.open(COM, -1, &s), I_ERR_NOINTF);
    kdsim::SerialLine::remove("..");
    EXPECT_EQ(rs.t.close(&rs), I_ERR_BADID);  // not a session: reported, the process goes on
    EXPECT_TRUE(said("RSPORT Fatal Error: Invalid call to DeleteTovlSession!"));
}

TEST_F(PtyPort, FirstOpenAppliesTheWinIniSettingsAndTheDefaults) {
    port_settings(COM, "19200,e,7,2");
    void *s = rs.open_ok(COM, -1);
    int fd = ::open(inst->slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    // A Linux pseudo-terminal keeps every character 8 bits wide without
    // parity whatever it is asked for; the settings block holds what was
    // applied, and a simulated line shows it arriving (next test).
    EXPECT_EQ(Rs::rec(s).settings.parity, SP_EVEN);
    EXPECT_EQ(Rs::rec(s).settings.data_bits, 7);
    EXPECT_EQ(Rs::rec(s).settings.stop_bits, SB_TWO);

    port_record &r = Rs::rec(s);
    EXPECT_EQ(r.open_count, 1);
    EXPECT_EQ(r.holders[0].pid, static_cast<int32_t>(::getpid()));
    EXPECT_EQ(r.ctrl_lines, 0x3000);
    EXPECT_EQ(r.inbuf_size, 1024);
    EXPECT_EQ(r.ctrl12, 0);
    EXPECT_EQ(r.dav_state, 0);
    EXPECT_EQ(r.read_end, 0x10A);
    EXPECT_EQ(r.write_end, 0x200);
    EXPECT_EQ(r.flow_mode, 0);
    EXPECT_EQ(r.srq_mask, 0);
    EXPECT_EQ(r.device_lock.depth, 0);
    EXPECT_EQ(r.settings.xon_limit, 256);
    EXPECT_EQ(rs.stat(s, I_SERIAL_BAUD), 19200);
    EXPECT_EQ(rs.stat(s, I_SERIAL_PARITY), 1);
    EXPECT_EQ(rs.stat(s, I_SERIAL_WIDTH), 7);
    EXPECT_EQ(rs.stat(s, I_SERIAL_STOP), 2);
    EXPECT_EQ(rs.t.close(s), 0);
}

TEST_F(PtyPort, DeviceSessionQueriesTheInstrument) {
    void *d = rs.open_ok(COM, 488);
    uint32_t n = 0;
    ASSERT_EQ(rs.write(d, "*IDN?\n", VORBA_FLAG_END, 1000, &n), 0);
    EXPECT_EQ(n, 6u);
    std::string reply;
    int32_t reason = 0;
    ASSERT_EQ(rs.read(d, reply, &reason, 256, VORBA_FLAG_TERMCHR), 0);
    EXPECT_EQ(reply, "KDIO,SIM-SERIAL,0,1.0\n");
    EXPECT_EQ(reason, I_TERM_END | I_TERM_CHR);
    // Without the termination character, the read END mode still ends it.
    ASSERT_EQ(rs.write(d, "*OPC?\n"), 0);
    ASSERT_EQ(rs.read(d, reply, &reason), 0);
    EXPECT_EQ(reply, "1\n");
    EXPECT_EQ(reason, I_TERM_END);
    // Nothing more comes: the deadline ends the read.
    EXPECT_EQ(rs.read(d, reply, &reason, 256, 0, 30), I_ERR_TIMEOUT);
    EXPECT_EQ(reply, "");
    // Count and size 0 touch nothing.
    EXPECT_EQ(rs.write(d, "", 0, 1000, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rs.read(d, reply, &reason, 0), 0);
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    rs.t.close(d);
}

TEST_F(PtyPort, EndModesMarkTheTopBit) {
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(rs.ctrl(i, I_SERIAL_WRITE_EOI, 0x100), I_ERR_PARAM);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_WRITE_EOI, 0x400), 0);
    uint32_t n = 0;
    ASSERT_EQ(rs.write(i, "AB", VORBA_FLAG_END, 1000, &n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(eventually([&] { return inst->received().size() >= 2; }));
    EXPECT_EQ(inst->received(), (std::vector<uint8_t>{0x41, 0xC2}));

    EXPECT_EQ(rs.ctrl(i, I_SERIAL_READ_EOI, 0x0A), I_ERR_PARAM);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_READ_EOI, 0x400), 0);
    inst->send_raw("1\x8A" "2");
    std::string got;
    int32_t reason = 0;
    ASSERT_EQ(rs.read(i, got, &reason), 0);
    EXPECT_EQ(got, "1\n");
    EXPECT_EQ(reason, I_TERM_END);
    ASSERT_EQ(rs.read(i, got, &reason, 1), 0);  // the next byte stays for the next read
    EXPECT_EQ(got, "2");
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    rs.t.close(i);
}

TEST_F(PtyPort, SerialPollAndTriggerAreMessages) {
    void *d = rs.open_ok(COM, 488);
    inst->engine().set_reply("*STB?", "65");
    uint8_t stb = 0;
    ASSERT_EQ(rs.t.docmd(d, 0, 1000, VORBA_CMD_READSTB, 1, 1, &stb), 0);
    EXPECT_EQ(stb, 65);
    // Text that is no number (the whole reply read, up to its line feed)
    // fails and leaves the byte alone; so does a number with more after it.
    for (const char *reply : {"X", "12X", "-1"}) {
        inst->engine().set_reply("*STB?", reply);
        stb = 9;
        EXPECT_EQ(rs.t.docmd(d, 0, 1000, VORBA_CMD_READSTB, 1, 1, &stb), I_ERR_IO) << reply;
        EXPECT_EQ(stb, 9) << reply;
    }
    inst->engine().set_reply("*STB?", " 300");
    ASSERT_EQ(rs.t.docmd(d, 0, 1000, VORBA_CMD_READSTB, 1, 1, &stb), 0);
    EXPECT_EQ(stb, 300 & 0xFF);
    ASSERT_EQ(rs.t.docmd(d, 0, 1000, VORBA_CMD_TRIGGER, 0, 0, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return inst->engine().triggers() == 1; }));
    auto msgs = inst->engine().messages();
    EXPECT_EQ(msgs, (std::vector<std::string>{"*STB?", "*STB?", "*STB?", "*STB?", "*STB?", "*TRG"}));
    rs.t.close(d);
}

TEST_F(PtyPort, CommandTableAnswersBySessionKind) {
    void *d = rs.open_ok(COM, 488);
    void *i = rs.open_ok(COM, -1);
    int32_t w[2] = {0, 0};
    struct Case {
        void *s;
        int32_t code;
        int err;
        int32_t w0, w1;
    } cases[] = {
        {d, VORBA_CMD_INTFTYPE, 0, 3, 0},      {i, VORBA_CMD_SESSTYPE, 0, 1, 0},
        {d, VORBA_CMD_SESSTYPE, 0, 2, 0},      {d, VORBA_CMD_DEVADDR, 0, 488, -1},
        {i, VORBA_CMD_DEVADDR, I_ERR_NOTSUPP, 0, 0},  {d, VORBA_CMD_GETLU, 0, 7, 0},
        {i, VORBA_CMD_GATEWAYTYPE, 0, 0, 0},   {d, CMD_SERIALSTAT, I_ERR_NOTSUPP, 0, 0},
        {i, VORBA_CMD_READSTB, I_ERR_NOTSUPP, 0, 0}, {d, VORBA_CMD_XTRIG, I_ERR_NOTSUPP, 0, 0},
        {i, VORBA_CMD_LOCAL, I_ERR_NOTSUPP, 0, 0},   {i, VORBA_CMD_SIHINT, I_ERR_NOTSUPP, 0, 0},
        {d, 0x12345, I_ERR_NOTSUPP, 0, 0},
    };
    for (const auto &c : cases) {
        w[0] = w[1] = 0;
        ASSERT_EQ(rs.t.docmd(c.s, 0, 1000, c.code, 8, 4, w), c.err) << c.code;
        if (c.err) continue;
        EXPECT_EQ(w[0], c.w0) << c.code;
        EXPECT_EQ(w[1], c.w1) << c.code;
    }
    int16_t v[2] = {0, 0};
    ASSERT_EQ(rs.t.docmd(d, 0, 1000, VORBA_CMD_VERSION, 4, 2, v), 0);
    EXPECT_EQ(v[0], 13);
    EXPECT_EQ(v[1], 7);
    int32_t bad[2] = {8, 0};
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALCTRL, 8, 4, bad), I_ERR_PARAM);
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALSTAT, 8, 4, bad), I_ERR_PARAM);
    int32_t sel = 7;
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, VORBA_CMD_XTRIG, 4, 4, &sel), I_ERR_PARAM);
    sel = 512;
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, VORBA_CMD_XTRIG, 4, 4, &sel), 0);
    rs.t.close(d);
    rs.t.close(i);
}

TEST_F(PtyPort, LocksNestAndBlockOtherSessions) {
    void *a = rs.open_ok(COM, 488);
    void *b = rs.open_ok(COM, 488);
    void *intf = rs.open_ok(COM, -1);
    ASSERT_EQ(rs.t.lock(a, 0, 0), 0);
    ASSERT_EQ(rs.t.lock(a, 0, 0), 0);
    ASSERT_EQ(rs.t.unlock(a), 0);
    EXPECT_EQ(rs.write(b, "*CLS\n"), I_ERR_LOCKED);
    EXPECT_EQ(rs.write(b, "*CLS\n", VORBA_FLAG_LOCKWAIT, 20), I_ERR_TIMEOUT);
    EXPECT_EQ(rs.t.lock(b, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(rs.write(intf, "*CLS\n"), 0);  // the device lock leaves the interface free
    EXPECT_EQ(rs.write(a, "*CLS\n"), 0);
    EXPECT_EQ(rs.t.unlock(b), I_ERR_NOLOCK);
    rs.t.close(a);  // releases both levels
    EXPECT_EQ(rs.write(b, "*CLS\n"), 0);
    ASSERT_EQ(rs.t.lock(intf, 0, 0), 0);
    EXPECT_EQ(rs.write(b, "*CLS\n"), I_ERR_LOCKED);
    int32_t d[2] = {I_SERIAL_BAUD, 0};
    EXPECT_EQ(rs.t.docmd(b, 0, 100, VORBA_CMD_CLEAR, 0, 0, d), I_ERR_LOCKED);
    rs.t.close(intf);
    rs.t.close(b);
}

TEST_F(LinePort, FirstOpenAppliesFramingAndTheSecondOpenKeepsIt) {
    port_settings(COM, "19200,e,7,2");
    void *i = rs.open_ok(COM, -1);
    kdsim::LineSettings ls = line->settings();
    EXPECT_EQ(ls.baud, 19200u);
    EXPECT_EQ(ls.parity, 'E');
    EXPECT_EQ(ls.data_bits, 7);
    EXPECT_EQ(ls.stop_tenths, 20);
    EXPECT_FALSE(ls.rtscts);
    EXPECT_TRUE(line->dtr());
    EXPECT_TRUE(line->rts());
    rs.t.close(i);
    // A text that does not parse gives the default framing.
    port_settings(COM, "fast,e,7,2");
    i = rs.open_ok(COM, -1);
    EXPECT_EQ(line->settings().baud, 9600u);
    EXPECT_EQ(line->settings().parity, 'N');
    rs.t.close(i);
}

TEST_F(LinePort, ParametersChangeOrLeaveTheSettingsAsTheyWere) {
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(line->settings().baud, 9600u);
    struct Case {
        int32_t code, value;
        int err;
        int32_t status;  // read back with the same code
    } cases[] = {
        {I_SERIAL_BAUD, 19200, 0, 19200},  {I_SERIAL_BAUD, 0, I_ERR_PARAM, 19200},
        {I_SERIAL_PARITY, 2, 0, 2},        {I_SERIAL_PARITY, 5, 0, 0},
        {I_SERIAL_PARITY, 6, I_ERR_PARAM, 0}, {I_SERIAL_STOP, 2, 0, 2},
        {I_SERIAL_STOP, 3, I_ERR_PARAM, 2}, {I_SERIAL_WIDTH, 9, I_ERR_PARAM, 8},
        {I_SERIAL_WIDTH, 5, 0, 5},          {I_SERIAL_FLOW_CTRL, 1, 0, 1},
        {I_SERIAL_FLOW_CTRL, 7, 0, 1},      {I_SERIAL_FLOW_CTRL, 0, 0, 0},
        {I_SERIAL_CTRL12, -5, 0, -5},       {I_SERIAL_READ_BUFSZ, 0, I_ERR_PARAM, 1024},
        {I_SERIAL_READ_BUFSZ, 32769, I_ERR_PARAM, 1024}, {I_SERIAL_READ_BUFSZ, 4000, 0, 4000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rs.ctrl(i, c.code, c.value), c.err) << c.code << "=" << c.value;
        EXPECT_EQ(rs.stat(i, c.code), c.status) << c.code << "=" << c.value;
    }
    // 5 data bits with two stop bits give 1.5, reported as 2.
    EXPECT_EQ(line->settings().stop_tenths, 15);
    EXPECT_EQ(Rs::rec(i).settings.xon_limit, 1000);
    EXPECT_EQ(rs.ctrl(i, I_SERIAL_WIDTH, 8), 0);
    EXPECT_EQ(line->settings().stop_tenths, 20);

    // A device that refuses keeps the previous settings everywhere.
    line->refuse_settings(true);
    EXPECT_EQ(rs.ctrl(i, I_SERIAL_BAUD, 600), I_ERR_PARAM);
    line->refuse_settings(false);
    EXPECT_EQ(rs.stat(i, I_SERIAL_BAUD), 19200);
    EXPECT_EQ(line->settings().baud, 19200u);

    ::setenv("KDIO_OS_VERSION", "95", 1);
    EXPECT_EQ(rs.ctrl(i, I_SERIAL_READ_BUFSZ, 2000), 0);
    ::unsetenv("KDIO_OS_VERSION");
    EXPECT_EQ(rs.stat(i, I_SERIAL_READ_BUFSZ), 1024);
    rs.t.close(i);
}

TEST_F(LinePort, HandshakeLineCannotBeChangedByHand) {
    port_settings(COM, "9600,n,8,1,p");
    void *i = rs.open_ok(COM, -1, "NONE", "RTS/CTS");
    EXPECT_EQ(rs.stat(i, I_SERIAL_FLOW_CTRL), FLOW_RTSCTS);
    EXPECT_TRUE(line->settings().rtscts);
    int32_t rts[2] = {I_SERIAL_RTS, 0};
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLCTRL, 8, 4, rts), I_ERR_IO);
    EXPECT_TRUE(said("RSPORT32: Cannot change RTS when being used for handshake."));
    int32_t dtr[2] = {I_SERIAL_DTR, 0};
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLCTRL, 8, 4, dtr), 0);
    EXPECT_FALSE(line->dtr());
    int32_t q[2] = {I_SERIAL_DTR, 9};
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLSTAT, 8, 4, q), 0);
    EXPECT_EQ(q[1], 0);
    int32_t none[2] = {0x10, 1};
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLCTRL, 8, 4, none), I_ERR_PARAM);
    // CTS off holds a write until the deadline.
    EXPECT_EQ(rs.write(i, "x", 0, 20), I_ERR_TIMEOUT);
    line->set_line(kdsim::LINE_CTS, true);
    EXPECT_EQ(rs.write(i, "x"), 0);
    rs.t.close(i);
}

TEST_F(LinePort, StatusReportsErrorsOnceAndWaitingBytes) {
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x20);
    line->inst_write("z");
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x21);
    EXPECT_EQ(rs.stat(i, I_SERIAL_READ_DAV), 1);
    line->inject_errors(kdsim::ERR_FRAME | kdsim::ERR_OVERRUN);
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x20 | 0x01 | 0x08 | 0x02);
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x21);
    // A device clear sends a break and empties everything.
    ASSERT_EQ(rs.t.docmd(i, 0, 1000, VORBA_CMD_CLEAR, 0, 0, nullptr), 0);
    EXPECT_EQ(line->breaks_sent(), 1u);
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x20);
    ASSERT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALBREAK, 0, 0, nullptr), 0);
    EXPECT_EQ(line->breaks_sent(), 2u);
    rs.t.close(i);
}

TEST_F(LinePort, CloseEndsAReadInFlightAndLaterCallsAreRefused) {
    void *i = rs.open_ok(COM, -1);
    port_record &r = Rs::rec(i);  // the shared record outlives the session
    std::atomic<int> rc{-1};
    std::thread reader([&] {
        std::string got;
        int32_t reason;
        rc = rs.read(i, got, &reason, 16, 0, 2000);
    });
    ASSERT_TRUE(eventually([&] { return r.dav_state == 1; }));  // the read has begun
    EXPECT_EQ(rs.t.close(i), 0);
    reader.join();
    EXPECT_EQ(rc, I_ERR_IO);
    line->inst_write("late");
    std::string got;
    int32_t reason;
    EXPECT_EQ(rs.read(i, got, &reason), I_ERR_BADID);
    EXPECT_EQ(rs.write(i, "x"), I_ERR_BADID);
    EXPECT_EQ(rs.t.lock(i, 0, 0), I_ERR_BADID);
    int32_t d[2] = {I_SERIAL_BAUD, 0};
    EXPECT_EQ(rs.t.docmd(i, 0, 100, CMD_SERIALSTAT, 8, 4, d), I_ERR_BADID);
}

TEST_F(LinePort, ALaterOpenerDoesNotReportErrorsReportedBefore) {
    void *i = rs.open_ok(COM, -1);
    line->inject_errors(kdsim::ERR_FRAME);
    EXPECT_EQ(rs.stat(i, I_SERIAL_STAT), 0x28);
    // A second port object on the port, as another process makes it.
    std::shared_ptr<Port> later;
    ASSERT_EQ(Port::create(COM, FLOW_DTRDSR, 0, later), 0);
    EXPECT_EQ(later->rec().open_count, 2);
    ASSERT_EQ(later->take_port(0), 0);
    int32_t v = 0;
    EXPECT_EQ(later->get_status(I_SERIAL_STAT, v), 0);
    EXPECT_EQ(v, 0x20);
    line->inject_errors(kdsim::ERR_PARITY);  // a new one is reported
    EXPECT_EQ(later->get_status(I_SERIAL_STAT, v), 0);
    EXPECT_EQ(v, 0x22);
    later->release_port();
    later->destroy();
    rs.t.close(i);
}

TEST_F(LinePort, DsrFlowControlHoldsEveryPortObjectsWrites) {
    void *i = rs.open_ok(COM, -1);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_FLOW_CTRL, FLOW_DTRDSR), 0);
    // A second port object on the port, as another process makes it: it
    // never applied the settings itself.
    std::shared_ptr<Port> later;
    ASSERT_EQ(Port::create(COM, FLOW_DTRDSR, 0, later), 0);
    const uint8_t x = 'x';
    uint32_t sent = 9;
    ASSERT_EQ(later->take_port(0), 0);
    EXPECT_EQ(later->write_bytes(&x, 1, vorba_deadline(tick(), 20), sent), I_ERR_TIMEOUT);
    EXPECT_EQ(sent, 0u);
    line->set_line(kdsim::LINE_DSR, true);
    EXPECT_EQ(later->write_bytes(&x, 1, vorba_deadline(tick(), 1000), sent), 0);
    EXPECT_EQ(sent, 1u);
    later->release_port();
    EXPECT_EQ(line->wire(), std::vector<uint8_t>{'x'});
    later->destroy();
    rs.t.close(i);
}

TEST_F(PtyPort, ReadAfterTheFarEndHungUpFailsWith17) {
    void *i = rs.open_ok(COM, -1);
    inst.reset();  // the instrument end goes away
    std::string got;
    int32_t reason;
    EXPECT_EQ(rs.read(i, got, &reason, 16, 0, 300), I_ERR_IO);
    EXPECT_EQ(got, "");
    EXPECT_EQ(rs.t.close(i), 0);
}

TEST_F(LinePort, SettingsChangesKeepLinesDroppedByHand) {
    void *i = rs.open_ok(COM, -1);
    int32_t off[2] = {I_SERIAL_DTR | I_SERIAL_RTS, 0};
    ASSERT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLCTRL, 8, 4, off), 0);
    for (auto [code, value] : {std::pair{I_SERIAL_BAUD, 19200}, {I_SERIAL_FLOW_CTRL, FLOW_XONXOFF},
                               {I_SERIAL_READ_BUFSZ, 2048}}) {
        ASSERT_EQ(rs.ctrl(i, code, value), 0) << code;
        EXPECT_FALSE(line->dtr()) << code;
        EXPECT_FALSE(line->rts()) << code;
    }
    int32_t on[2] = {I_SERIAL_RTS, 1};
    ASSERT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALMCLCTRL, 8, 4, on), 0);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_BAUD, 9600), 0);
    EXPECT_FALSE(line->dtr());
    EXPECT_TRUE(line->rts());
    rs.t.close(i);
}

TEST_F(PtyPort, TheFirstOpenerHoldsTheTtyAgainstOtherPrograms) {
    int other = ::open(inst->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    void *i = rs.open_ok(COM, -1);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    void *j = rs.open_ok(COM, 488);  // the driver's own sessions share it
    rs.t.close(j);
    rs.t.close(i);
    // Once the port is closed, the other program may take it, and then
    // the port is busy.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    void *s = nullptr;
    EXPECT_EQ(rs.open(COM, -1, &s), I_ERR_BUSY);
    ::close(other);
    s = rs.open_ok(COM, -1);
    rs.t.close(s);
}

TEST_F(LinePort, AnOpenThatWaitsLeavesTheOtherPortsFree) {
    void *i = rs.open_ok(COM, -1);
    auto other = kdsim::SerialLine::create("other");
    map_port(COM + 5, "sim:other");
    // Another process holds the other port's attach mutex for a while.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        HANDLE h = CreateMutexA(nullptr, TRUE, "TOVL mutex Handle 00008");
        std::unique_lock<std::mutex> g(m);
        held = true;
        cv.notify_all();
        kdh::wait_ms(cv, g, 10000, [&] { return release; });
        g.unlock();
        ReleaseMutex(h);
        CloseHandle(h);
    });
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(kdh::wait_ms(cv, g, 2000, [&] { return held; }));
    }
    std::atomic<bool> opening{false}, opened{false};
    int rc = -1;
    void *s = nullptr;
    std::thread opener([&] {
        opening = true;
        rc = rs.open(COM + 5, -1, &s);
        opened = true;
    });
    ASSERT_TRUE(eventually([&] { return opening.load(); }));
    EXPECT_EQ(rs.stat(i, I_SERIAL_BAUD), 9600);  // answers while the open waits
    EXPECT_FALSE(opened);
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }
    holder.join();
    opener.join();
    EXPECT_EQ(rc, 0);
    rs.t.close(s);
    rs.t.close(i);
    kdsim::SerialLine::remove("other");
}

// Every code that reads or writes a data block refuses a block shorter
// than its record with 5 and touches none of it; the exact size works.
TEST_F(PtyPort, CommandsRefuseShortRecordsAndTouchNothing) {
    void *d = rs.open_ok(COM, 488);
    void *i = rs.open_ok(COM, -1);
    struct Case {
        int32_t code;
        void *s;
        int32_t size;
        std::vector<int32_t> good;  // a record that works
    } cases[] = {
        {VORBA_CMD_XTRIG, i, 4, {512}},
        {VORBA_CMD_READSTB, d, 1, {0}},
        {VORBA_CMD_INTFTYPE, d, 4, {0}},
        {VORBA_CMD_SESSTYPE, i, 4, {0}},
        {VORBA_CMD_DEVADDR, d, 8, {0, 0}},
        {VORBA_CMD_GETLU, d, 4, {0}},
        {VORBA_CMD_GATEWAYTYPE, i, 4, {0}},
        {VORBA_CMD_VERSION, d, 4, {0}},
        {CMD_SERIALCTRL, i, 8, {I_SERIAL_BAUD, 9600}},
        {CMD_SERIALSTAT, i, 8, {I_SERIAL_BAUD, 0}},
        {CMD_SERIALMCLCTRL, i, 8, {I_SERIAL_RTS, 1}},
        {CMD_SERIALMCLSTAT, i, 8, {I_SERIAL_DTR, 0}},
    };
    for (const auto &c : cases) {
        for (int32_t len = 0; len <= c.size; ++len) {
            SCOPED_TRACE(testing::Message() << "code " << std::hex << c.code << " length " << len);
            // A block of exactly len bytes, so that a write past it is a
            // heap overflow under the address sanitizer.
            std::vector<uint8_t> block(static_cast<size_t>(std::max(len, 1)), 0xA5);
            if (len == c.size) std::memcpy(block.data(), c.good.data(), static_cast<size_t>(len));
            std::vector<uint8_t> before = block;
            int err = rs.t.docmd(c.s, 0, 1000, c.code, len, 4, block.data());
            if (len < c.size) {
                EXPECT_EQ(err, I_ERR_PARAM);
                EXPECT_EQ(block, before);
            } else {
                EXPECT_EQ(err, 0);
            }
        }
    }
    // No block where one is needed, and one not served by the session kind.
    EXPECT_EQ(rs.t.docmd(i, 0, 1000, CMD_SERIALSTAT, 8, 4, nullptr), I_ERR_PARAM);
    int32_t w[2] = {I_SERIAL_BAUD, 0};
    EXPECT_EQ(rs.t.docmd(d, 0, 1000, CMD_SERIALSTAT, 4, 4, w), I_ERR_NOTSUPP);
    rs.t.close(d);
    rs.t.close(i);
}

// The tty's input flags follow the settings alone: XON/XOFF is off in
// both directions unless asked for, also after an earlier open asked for
// it, and parity checking goes once parity is none again.
TEST_F(PtyPort, TtyFlagsComeFromTheSettingsAlone) {
    auto iflag = [&] {
        int fd = ::open(inst->slave_path().c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        EXPECT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        return t.c_iflag;
    };
    port_settings(COM, "9600,n,8,1,x");
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(iflag() & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    rs.t.close(i);
    port_settings(COM, "9600,n,8,1");
    i = rs.open_ok(COM, -1);
    EXPECT_EQ(rs.stat(i, I_SERIAL_FLOW_CTRL), FLOW_NONE);
    EXPECT_EQ(iflag() & (IXON | IXOFF | IXANY), 0u);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_FLOW_CTRL, FLOW_XONXOFF), 0);
    EXPECT_EQ(iflag() & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_FLOW_CTRL, FLOW_NONE), 0);
    EXPECT_EQ(iflag() & (IXON | IXOFF), 0u);
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_PARITY, 1), 0);
    EXPECT_EQ(iflag() & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    ASSERT_EQ(rs.ctrl(i, I_SERIAL_PARITY, 0), 0);
    EXPECT_EQ(iflag() & (INPCK | PARMRK), 0u);
    rs.t.close(i);

    // Whatever a tty held before, nothing but the settings is left.
    termios t{};
    std::memset(&t, 0xFF, sizeof t);
    serial_settings s = first_open_settings("9600,n,8,1");
    termios_of_settings(s, B9600, t);
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX), static_cast<tcflag_t>(CREAD | CLOCAL | CS8));
    EXPECT_EQ(t.c_cc[VMIN], 0);
}

// A close of one session ends a read of it that waits without a limit,
// also while another session keeps the port open.
TEST_F(LinePort, CloseEndsAReadWithoutLimitWhileThePortStaysOpen) {
    void *keep = rs.open_ok(COM, -1);
    void *d = rs.open_ok(COM, 488);
    std::atomic<int> rc{-1};
    std::thread reader([&] {
        std::string got;
        int32_t reason;
        rc = rs.read(d, got, &reason, 16, 0, 0);  // no limit
    });
    ASSERT_TRUE(eventually([&] { return Rs::rec(keep).dav_state == 1; }));  // the read has begun
    EXPECT_EQ(rs.t.close(d), 0);
    reader.join();
    EXPECT_EQ(rc, I_ERR_IO);
    line->inst_write("x");  // the port still reads for the session left
    std::string got;
    int32_t reason;
    EXPECT_EQ(rs.read(keep, got, &reason, 1), 0);
    EXPECT_EQ(got, "x");
    rs.t.close(keep);
}

// One clock: with the host clock running 100 times faster (as
// KDIO_TIME_SCALE=100 makes it), the driver's bounded waits and the
// instrument model's delay all pass 100 times faster in real time.  Real
// time is read from the host's steady clock here on purpose: it is what
// the test compares the host clock with.
TEST_F(LinePort, DriverAndModelWaitsRunOnTheHostClock) {
    auto inst = kdsim::SerialInstrument::on_line(line);
    inst->engine().set_query_delay_ms(3000);
    port_settings(COM, "110,n,8,1,p");
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 100), 0);
    auto real_start = std::chrono::steady_clock::now();
    DWORD start = GetTickCount();
    void *a = rs.open_ok(COM, 488, "NONE", "RTS/CTS");
    void *b = rs.open_ok(COM, 488, "NONE", "RTS/CTS");
    std::string got;
    int32_t reason;
    EXPECT_EQ(rs.read(a, got, &reason, 16, 0, 2000), I_ERR_TIMEOUT);   // nothing comes
    EXPECT_EQ(rs.write(a, "x", 0, 2000), I_ERR_TIMEOUT);               // CTS holds the line
    line->set_line(kdsim::LINE_CTS, true);
    ASSERT_EQ(rs.t.lock(a, 0, 0), 0);
    EXPECT_EQ(rs.write(b, "x", VORBA_FLAG_LOCKWAIT, 2000), I_ERR_TIMEOUT);  // a lock wait
    ASSERT_EQ(rs.t.unlock(a), 0);
    ASSERT_EQ(rs.t.docmd(a, 0, 1000, VORBA_CMD_CLEAR, 0, 0, nullptr), 0);  // a 500 ms break at 110 baud
    ASSERT_EQ(rs.write(a, "MEAS:VOLT?\n"), 0);                           // answered after 3000 ms
    EXPECT_EQ(rs.read(a, got, &reason, 64, 0, 10000), 0);
    EXPECT_EQ(got, "+1.234500E+00\n");
    rs.t.close(b);
    rs.t.close(a);
    DWORD ticks = GetTickCount() - start;
    auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          real_start).count();
    kdh_clock_set(GetTickCount(), 1);
    EXPECT_GE(ticks, 9500u);
    // About 100 times faster; a tenth leaves room for a loaded machine.
    EXPECT_LT(real_ms * 10, static_cast<long long>(ticks)) << real_ms << " ms real for " << ticks << " ticks";
}
