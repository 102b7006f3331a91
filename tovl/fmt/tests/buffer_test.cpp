// The session's formatted buffers: sizes, flushing and discarding.
#include <gtest/gtest.h>

#include <string>

#include "fake_io.h"

namespace tovl::fmt::test {
namespace {

TEST(Buffers, SetBufChecksMaskAndSize) {
    Formatter f;
    for (int mask : {0, 4, 8, -1}) EXPECT_EQ(f.set_buffers(mask, 16), I_ERR_PARAM) << mask;
    EXPECT_EQ(f.set_buffers(3, -1), I_ERR_PARAM);
    EXPECT_EQ(f.set_buffers(3, kMaxBufSize + 1), I_ERR_PARAM);
    for (int mask : {1, 2, 3}) EXPECT_EQ(f.set_buffers(mask, 16), 0) << mask;
    EXPECT_EQ(f.set_buffers(3, 0), 0);  // the smallest buffer: one byte
}

// A full write buffer is sent as it fills; no byte is lost and END stays on
// the last byte, also when the line feed exactly fills the buffer.
TEST(Buffers, FullWriteBufferIsSentWithoutLosingAByte) {
    struct Case {
        int size;
        const char *text;
        std::string marked;
        std::size_t transfers;
    } cases[] = {
        {4, "0123456789\n", "0123456789\n<END>", 3},
        {4, "abc\n", "abc\n<END>", 1},
        {4, "abcdefg\n", "abcdefg\n<END>", 2},
        {1, "xyz\n", "xyz\n<END>", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Formatter f;
        FakeIo io;
        ASSERT_EQ(f.set_buffers(kWriteBuf, c.size), 0);
        ASSERT_EQ(printf_to(f, io, c.text), 0);
        EXPECT_EQ(io.marked(), c.marked);
        EXPECT_EQ(io.writes.size(), c.transfers);
        for (const auto &w : io.writes) EXPECT_LE(w.bytes.size(), static_cast<std::size_t>(c.size));
    }
    // numbers wider than the buffer
    {
        Formatter f;
        FakeIo io;
        const int ints[3] = {1, -2, 3};
        ASSERT_EQ(f.set_buffers(kWriteBuf, 3), 0);
        ASSERT_EQ(printf_to(f, io, "%d|%,3d|%@3e\n", 1234567890, ints, 0.5), 0);
        EXPECT_EQ(io.marked(), "1234567890|1,-2,3|5.000000E-01\n<END>");
    }
    // a block far larger than the buffer
    Formatter f;
    FakeIo io;
    ASSERT_EQ(f.set_buffers(kWriteBuf, 7), 0);
    std::string data(1000, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 7);
    ASSERT_EQ(printf_to(f, io, "%500hb\n", data.data()), 0);
    std::string want = "#41000";
    for (std::size_t k = 0; k < data.size(); k += 2) want += std::string{data[k + 1], data[k]};
    EXPECT_EQ(io.wire(), want + "\n");
}

bool inside(const char *p, const std::string &s) { return p >= s.data() && p < s.data() + s.size(); }
bool inside(const char *p, const char *a, std::size_t n) { return p >= a && p < a + n; }

// Blocks larger than the buffer move straight between the caller's memory
// and the session, in the same transfers as through the buffer.
TEST(Buffers, LargeBlocksSkipTheBufferButNotItsTransfers) {
    std::string data(100, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('A' + k % 26);
    for (uint32_t limit : {UINT32_MAX, 3u}) {
        SCOPED_TRACE(limit);
        Formatter f;
        FakeIo io;
        io.write_limit = limit;
        ASSERT_EQ(f.set_buffers(kWriteBuf, 8), 0);
        ASSERT_EQ(printf_to(f, io, "%*b\n", 100, data.data()), 0);
        EXPECT_EQ(io.marked(), "#3100" + data + "\n<END>");
        std::size_t direct = 0;
        for (std::size_t k = 0; k < io.writes.size(); ++k) {
            EXPECT_LE(io.writes[k].bytes.size(), 8u);
            if (inside(io.write_from[k], data)) ++direct;
        }
        EXPECT_GE(direct, 10u);
        // what goes through the buffer: the header with the first bytes, and the last bytes with the line feed
        if (limit == UINT32_MAX) {
            EXPECT_EQ(io.writes.size(), 14u);
        }
    }

    // Reads: a termination character inside counted data does not end it,
    // and bytes beyond the destination are read and dropped.
    const std::string block = "0123\n56789abcdefghij";  // 20 bytes
    struct Case {
        int cap;
        const char *fmt;
        int stored;
        int result;
    } cases[] = {{20, "%#b%*t", 20, 0}, {12, "%#b%*t", 12, 0}, {0, "%*b%*t", 0, 0}, {30, "%#b", 20, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        Formatter f;
        FakeIo io;
        io.termchar = '\n';
        ASSERT_EQ(f.set_buffers(kReadBuf, 4), 0);
        io.reply("#220" + block + "\n");
        char out[32] = {};
        int n = c.cap;
        int e = c.cap ? scanf_from(f, io, c.fmt, &n, out) : scanf_from(f, io, c.fmt);
        EXPECT_EQ(e, c.result);
        if (c.cap) {
            EXPECT_EQ(n, c.stored);
        }
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(c.stored)), block.substr(0, static_cast<std::size_t>(c.stored)));
        for (auto size : io.read_sizes) EXPECT_EQ(size, 4u);
        std::size_t direct = 0;
        for (const char *p : io.read_into) direct += inside(p, out, sizeof out);
        if (c.stored >= 12) {
            EXPECT_GE(direct, 2u);
        } else {
            EXPECT_EQ(direct, 0u);
        }
    }

    // A block cut short by END is a mismatch, with what came stored.
    Formatter f;
    FakeIo io;
    ASSERT_EQ(f.set_buffers(kReadBuf, 4), 0);
    io.reply("#220" + block.substr(0, 14));
    char out[32] = {};
    int n = 20;
    EXPECT_EQ(scanf_from(f, io, "%#b", &n, out), I_ERR_DATA);
    EXPECT_EQ(n, 14);
    EXPECT_EQ(std::string(out, 14), block.substr(0, 14));
}

TEST(Buffers, ReadBufferSizeIsTheTransferSize) {
    Formatter f;
    FakeIo io;
    ASSERT_EQ(f.set_buffers(kReadBuf, 3), 0);
    io.reply("hello world\n");
    char t[32];
    ASSERT_EQ(scanf_from(f, io, "%t", t), 0);
    EXPECT_STREQ(t, "hello world\n");
    for (auto n : io.read_sizes) EXPECT_EQ(n, 3u);

    // data held in the buffer survives a change of size
    io.reply("12 34 56\n");
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(f.set_buffers(kReadBuf, 16), 0);
    ASSERT_EQ(scanf_from(f, io, "%d", &a), 0);
    ASSERT_EQ(f.set_buffers(kReadBuf, 1), 0);
    ASSERT_EQ(scanf_from(f, io, "%d", &b), 0);
    ASSERT_EQ(f.set_buffers(kReadBuf, 64), 0);
    ASSERT_EQ(scanf_from(f, io, "%d%*t", &c), 0);
    EXPECT_EQ(a * 10000 + b * 100 + c, 123456);
}

// After "%d" read "1" of a message whose first transfer held "1,2,", each
// mask leaves the reader where it says.
TEST(Buffers, FlushMasks) {
    struct Case {
        int mask;
        std::size_t unread;  // of the message, still at the device
        const char *format;  // reads the next number
        int next;
    } cases[] = {
        {kReadBuf, 0, "%d", 7},      // buffer and rest of the message discarded
        {kReadDiscard, 6, "%d", 3},  // only the buffer: "3,4,5\n" remains
        {kReadBuf | kReadDiscard, 0, "%d", 7},
        {kWriteBuf, 6, ",%d", 2},    // nothing on the read side: ",2," still buffered
        {kWriteDiscard, 6, ",%d", 2},
        {15, 0, "%d", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        Formatter f;
        FakeIo io;
        ASSERT_EQ(f.set_buffers(kReadBuf, 4), 0);
        io.reply("1,2,3,4,5\n");
        int v = 0;
        ASSERT_EQ(scanf_from(f, io, "%d", &v), 0);
        ASSERT_EQ(v, 1);
        EXPECT_EQ(f.flush(io, c.mask), 0);
        EXPECT_EQ(io.unread(), c.unread);
        EXPECT_TRUE(io.writes.empty());
        io.reply("7\n");
        ASSERT_EQ(scanf_from(f, io, c.format, &v), 0);
        EXPECT_EQ(v, c.next);
    }
    Formatter f;
    FakeIo io;
    EXPECT_EQ(f.flush(io, 0), I_ERR_PARAM);
    EXPECT_EQ(f.flush(io, 16), I_ERR_PARAM);
    EXPECT_EQ(f.flush(io, kReadBuf), 0);  // nothing read: no transfer
    EXPECT_TRUE(io.read_sizes.empty());
}

TEST(Buffers, FlushReportsAFailedDiscardRead) {
    Formatter f;
    FakeIo io;
    ASSERT_EQ(f.set_buffers(kReadBuf, 2), 0);
    io.reply("1234", false);  // no END: the device goes quiet
    int v = 0;
    ASSERT_EQ(scanf_from(f, io, "%1d", &v), 0);
    EXPECT_EQ(f.flush(io, kReadBuf), I_ERR_TIMEOUT);
}

}  // namespace
}  // namespace tovl::fmt::test
