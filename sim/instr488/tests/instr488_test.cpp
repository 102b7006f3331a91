/*
 * Drives the engine without a transport, passing in by hand whether output is waiting. Each test
 * has its own engine, but the steps inside a test build on the registers, latches and counts left
 * by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include "kdsim/instrument488.h"

using kdsim::Instrument488;

namespace {

std::string feed(Instrument488 &e, const std::string &s, bool mav = false) {
    uint32_t delay = 0;
    return e.feed_nowait(reinterpret_cast<const uint8_t *>(s.data()), s.size(), mav, &delay);
}

}  // namespace

TEST(Instrument488Status, ServiceRequestFollowsSreAndClearsOnPoll) {
    Instrument488 e;
    EXPECT_EQ(feed(e, "*SRE 16;*SRE?\n"), "16\n");
    EXPECT_EQ(e.status_byte(false), 0);
    EXPECT_TRUE(e.update_rqs(true));                 // a reply queued: MAV and RQS
    EXPECT_EQ(e.serial_poll(true), 0x50);
    EXPECT_EQ(e.serial_poll(true), 0x10);            // RQS read once
    EXPECT_FALSE(e.update_rqs(false));
    EXPECT_TRUE(e.update_rqs(true));                 // a new rising edge
    // The summary passes from MAV to ESB without falling in between, so the RQS seen next is the
    // one latched above, not a new edge.
    EXPECT_EQ(feed(e, "*SRE 32;*ESE 32;BOGUS\n"), ""); // ESB with SRE 32
    EXPECT_EQ(e.status_byte(false) & 0x60, 0x60);
    // The first *ESR? returns the 32 left by BOGUS and clears it, so the 16 comes from the refused
    // *SRE alone.
    EXPECT_EQ(feed(e, "*ESR?\n*SRE 999\n*ESR?\n"), "32\n16\n"); // out of range: execution error
    EXPECT_EQ(feed(e, "*SRE?\n"), "32\n");
}

TEST(Instrument488Trace, DataIsADefiniteLengthBlock) {
    Instrument488 e;
    EXPECT_EQ(feed(e, "TRAC:POIN 3;TRAC:POIN?\n"), "3\n");
    // The explicit length is needed because the zero byte would otherwise end the literal.
    EXPECT_EQ(feed(e, "TRAC:DATA?\n"), std::string("#13\x00\x01\x02\n", 7));
    EXPECT_EQ(feed(e, "TRAC:POIN 300\n"), "");
    std::string r = feed(e, "trace:data?\n");
    ASSERT_EQ(r.size(), 5u + 300u + 1u);
    EXPECT_EQ(r.substr(0, 5), "#3300");
    EXPECT_EQ(static_cast<uint8_t>(r[5 + 257]), 1u);  // byte 257 is 257 mod 256
    struct Case {
        const char *in;
    } bad[] = {{"TRAC:POIN\n"}, {"TRAC:POIN -1\n"}, {"TRAC:POIN 1x\n"}, {"TRAC:POIN 99999999999\n"},
               {"TRAC:POIN 16777217\n"}};
    for (const auto &c : bad) {
        EXPECT_EQ(feed(e, c.in), "") << c.in;
        // SYST:ERR? clears the error, so each case must raise its own. The count stays at 300
        // throughout.
        EXPECT_EQ(feed(e, "SYST:ERR?;TRAC:POIN?\n"), "-222,\"Data out of range\";300\n") << c.in;
    }
}

TEST(Instrument488Trace, TestDataAnswersExactlyNBytesEndingInOneLineFeed) {
    Instrument488 e;
    for (uint32_t n : {2u, 3u, 1023u, 1024u, 1025u}) {
        std::string r = feed(e, ("TEST:DATA? " + std::to_string(n) + "\n").c_str());
        ASSERT_EQ(r.size(), n) << n;
        EXPECT_EQ(r.find('\n'), n - 1) << n;
    }
    EXPECT_EQ(feed(e, "TEST:DATA? 1\nSYST:ERR?\n"), "-222,\"Data out of range\"\n");
}

TEST(Instrument488Bus, TriggerClearAndSlowQueryDelay) {
    Instrument488 e;
    e.trigger();
    EXPECT_EQ(e.triggers(), 1u);
    EXPECT_EQ(feed(e, "*ID"), "");
    e.device_clear();  // the partial message is dropped
    EXPECT_EQ(feed(e, "*OPC?\n"), "1\n");
    e.set_query_delay_ms(250);
    uint32_t delay = 0;
    const std::string q = "MEAS:VOLT?\n";
    EXPECT_EQ(e.feed_nowait(reinterpret_cast<const uint8_t *>(q.data()), q.size(), false, &delay),
              "+1.234500E+00\n");
    EXPECT_EQ(delay, 250u);
}
