// The formats the system's own libraries and tools send, against the test
// driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fake_io.h"

namespace tovl::fmt::test {
namespace {

using namespace std::string_literals;

// Each test drives a Formatter through the variadic helpers against the scripted FakeIo, checking
// the exact bytes and END marks sent and the values parsed back. Replies are queued before the
// call that reads them, because FakeIo answers a read with no reply queued with a timeout. A query
// takes a single argument list: the write format uses up its values first, then the read format
// takes its destinations.
class CallSites : public ::testing::Test {
protected:
    Formatter f;
    FakeIo io;
};

TEST_F(CallSites, SessionToolTextExchange) {
    ASSERT_EQ(printf_to(f, io, "%s\n", "*IDN?"), 0);
    EXPECT_EQ(io.marked(), "*IDN?\n<END>");
    io.reply("MAKER,MODEL,0,1.0\n");
    char reply[4096];
    ASSERT_EQ(scanf_from(f, io, "%t", reply), 0);
    EXPECT_STREQ(reply, "MAKER,MODEL,0,1.0\n");  // "%t" keeps the terminator

    // marked() joins every write recorded so far, so the first exchange has to be dropped before
    // the next one is checked.
    io.writes.clear();
    io.reply("second\n");
    ASSERT_EQ(queryf(f, io, "%s\n", "%t", "*OPC?", reply), 0);
    EXPECT_EQ(io.marked(), "*OPC?\n<END>");
    EXPECT_STREQ(reply, "second\n");
}

TEST_F(CallSites, DiscardedTerminator) {
    io.reply("+12\n");
    int16_t n = 0;
    ASSERT_EQ(queryf(f, io, "VXI:CONF:DNUM?\n", "%hd%*t", &n), 0);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(io.unread(), 0u);  // "%*t" read and dropped the rest of the reply
    io.reply("-113,\"Undefined header\"\n");
    int err = 0;
    char rest[64];
    // "%d" stops at the comma and leaves it unread, so the text in rest starts with it.
    ASSERT_EQ(queryf(f, io, "SYST:ERR?\n", "%d%t", &err, rest), 0);
    EXPECT_EQ(err, -113);
    EXPECT_STREQ(rest, ",\"Undefined header\"\n");
}

TEST_F(CallSites, LogicalAddressList) {
    io.reply("0,8,16,24,255\n");
    int la[256];
    // On input the count is the room in la; on return it is the number of elements stored, 5 here.
    int count = 256;
    ASSERT_EQ(queryf(f, io, "VXI:CONF:DLAD?\n", "%,#d%*t", &count, la), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(la[3], 24);
    EXPECT_EQ(la[4], 255);
}

TEST_F(CallSites, DeviceListEntry) {
    io.reply("24,0,4095,1234,3,0,MSG,A24 ,2097152,262144,READY\n");
    uint16_t manf = 0, model = 0;
    int16_t slot = 0, mainframe = -1;
    char cls[3], space[4];
    int32_t base = 0, size = 0;
    char rest[64];
    // The 24 belongs to the query; the starred "%*u" fields parse 24 and 0 without taking a
    // destination.
    ASSERT_EQ(queryf(f, io, "VXI:CONF:DLIS? %d\n", "%*u,%*u,%hu,%hu,%hd,%hd,%c%c%c,%c%c%c%c,%ld,%ld,%t", 24, &manf,
                     &model, &slot, &mainframe, &cls[0], &cls[1], &cls[2], &space[0], &space[1], &space[2], &space[3],
                     &base, &size, rest),
              0);
    EXPECT_EQ(io.marked(), "VXI:CONF:DLIS? 24\n<END>");
    EXPECT_EQ(manf, 4095);
    EXPECT_EQ(model, 1234);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(mainframe, 0);
    EXPECT_EQ(std::string(cls, 3), "MSG");
    // "%c" stores no terminating zero and keeps blanks, hence the explicit length and the trailing
    // space.
    EXPECT_EQ(std::string(space, 4), "A24 ");
    EXPECT_EQ(base, 2097152);
    EXPECT_EQ(size, 262144);
    EXPECT_STREQ(rest, "READY\n");
}

TEST_F(CallSites, RegisterPokeAndPeek) {
    ASSERT_EQ(printf_to(f, io, "DIAG:POKE %ld,%d,%ld\n", 0x1FC002, 16, 0xABCD), 0);
    EXPECT_EQ(io.marked(), "DIAG:POKE 2080770,16,43981\n<END>");
    io.writes.clear();
    io.reply("+4095\n");
    // "%ld" stores 32 bits here, so the destination is an int32_t and not a long.
    int32_t value = 0;
    ASSERT_EQ(queryf(f, io, "DIAG:PEEK? %ld,%d\n", "%ld%*t", 0x1FC002, 16, &value), 0);
    EXPECT_EQ(io.marked(), "DIAG:PEEK? 2080770,16\n<END>");
    EXPECT_EQ(value, 4095);
}

TEST_F(CallSites, WordBlocksBothWays) {
    const uint16_t words[3] = {0x0102, 0xA0B0, 0x00FF};
    // "%*hb" takes the count 3 in words; the header "#16" announces one length digit and 6 bytes,
    // high byte of each word first.
    ASSERT_EQ(printf_to(f, io, "DIAG:DOWN:%s %ld,%*hb\n", "MADD", 0x200000, 3, words), 0);
    EXPECT_EQ(io.marked(), "DIAG:DOWN:MADD 2097152,#16\x01\x02\xA0\xB0\x00\xFF\n<END>"s);

    // The s suffix keeps the zero byte inside the literal, which would otherwise end the string
    // there.
    io.reply("#16\x01\x02\xA0\xB0\x00\xFF\n"s);
    uint16_t back[3] = {};
    int n = 3;
    // The 6 sent is in bytes, while n counts 16-bit words.
    ASSERT_EQ(queryf(f, io, "DIAG:UPL:%s? %ld,%ld\n", "%#hb%*t", "MADD", 0x200000, 6, &n, back), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(back[1], 0xA0B0);

    io.reply("#12\x12\x34\n"s);
    int16_t one = 0;
    ASSERT_EQ(queryf(f, io, "DIAG:UPL:MADD? %ld,%d\n", "%1hb%*t", 0, 2, &one), 0);
    EXPECT_EQ(one, 0x1234);
}

TEST_F(CallSites, MalformedQuerySendsNothing) {
    int v;
    // The query itself is valid, so this passes only if the read format is checked before anything
    // is sent.
    EXPECT_EQ(queryf(f, io, "*IDN?\n", "%[abc", &v), I_ERR_BADFMT);
    EXPECT_EQ(queryf(f, io, "%k\n", "%t", &v), I_ERR_BADFMT);
    EXPECT_TRUE(io.writes.empty());
    EXPECT_TRUE(io.read_sizes.empty());
}

}  // namespace
}  // namespace tovl::fmt::test
