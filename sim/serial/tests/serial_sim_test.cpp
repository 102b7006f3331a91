/*
 * Exercises the simulated serial instrument at three levels. The first test feeds text straight to
 * one command engine, whose status carries over from case to case. The second asks for the same
 * identification through a pseudo terminal, as a real program would. The third drives a named line
 * from both ends: set_line plays the remote side's signals, while the port_ calls act as the host
 * and see counters, levels and held output.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kdsim/serial_instrument.h"
#include "winhost/clock_wait.h"

using namespace kdsim;

namespace {

std::string feed(Instrument488 &e, const std::string &s) {
    return e.feed(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

}  // namespace

TEST(Instrument488, AnswersTheCommonCommands) {
    Instrument488 e;
    // The order matters, since all cases share one engine: BOGUS sets event bit 5 (32), the next
    // *ESR? reads and clears it, and the one after finds 0.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"*IDN?\n", "KDIO,SIM-SERIAL,0,1.0\n"},
        {"*ESR?\n", "0\n"},
        {"BOGUS\n", ""},                    // command error, no reply
        {"*ESR?\n", "32\n"},                // ... reported once
        {"*ESR?\n", "0\n"},
        {"*ESE 32;BOGUS;*STB?\n", "32\n"},  // ESB summarised
        {"*CLS;*STB?\n", "0\n"},
        {"*OPC?;*IDN?\n", "1;KDIO,SIM-SERIAL,0,1.0\n"},
        {"*TRG\n*TRG\n", ""},
        {"*ID", ""},  // partial message waits for its line feed
        {"N?\n", "KDIO,SIM-SERIAL,0,1.0\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(feed(e, c.in), c.out) << c.in;
    EXPECT_EQ(e.triggers(), 2u);
    e.set_reply("*STB?", "65");
    EXPECT_EQ(feed(e, "*stb?\n"), "65\n");
}

TEST(SerialInstrument, AnswersOverAPseudoTerminal) {
    auto inst = SerialInstrument::on_pty();
    ASSERT_TRUE(inst);
    int fd = ::open(inst->slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    // Raw mode must precede the write: with the usual terminal defaults the reply would be echoed
    // back to the instrument and its line feed altered.
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(::write(fd, "*IDN?\n", 6), 6);
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // A reply may come in pieces, so every round gets a fresh 2000 ms limit.
        timespec limit = kdh::real_timespec(2000);  // on the host clock
        ASSERT_GT(::ppoll(&p, 1, &limit, nullptr), 0);
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "KDIO,SIM-SERIAL,0,1.0\n");
    ::close(fd);
}

TEST(SerialLine, CountsLineHappeningsAndHoldsFlow) {
    auto line = SerialLine::create("t");
    EXPECT_EQ(SerialLine::find("t"), line);
    LineCounters seen = line->port_counters();
    EXPECT_FALSE(line->port_wait(1, seen, true));
    line->set_line(LINE_DSR, true);
    line->set_line(LINE_RI, true);  // ring counts on the trailing edge
    EXPECT_TRUE(line->port_wait(1, seen, false));
    LineCounters c = line->port_counters();
    EXPECT_EQ(c.dsr, 1u);
    EXPECT_EQ(c.rng, 0u);
    EXPECT_EQ(line->port_modem(), LINE_DSR | LINE_RI);

    LineSettings s;
    s.rtscts = true;
    ASSERT_TRUE(line->port_apply(s));
    const uint8_t ab[] = {'A', 'B'};
    EXPECT_EQ(line->port_write(ab, 2, 1), 0u);  // CTS off holds the line
    line->set_line(LINE_CTS, true);
    EXPECT_EQ(line->port_write(ab, 2, 1), 2u);
    // Only the accepted write shows; the held one queued nothing.
    EXPECT_EQ(line->wire(), (std::vector<uint8_t>{'A', 'B'}));
    line->refuse_settings(true);
    EXPECT_FALSE(line->port_apply(LineSettings{}));
    SerialLine::remove("t");
    EXPECT_EQ(SerialLine::find("t"), nullptr);
}
