// Read side: parsed values, counts in and out, cut replies and errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fake_io.h"

namespace tovl::fmt::test {
namespace {

using namespace std::string_literals;

class Read : public ::testing::Test {
protected:
    Formatter f;
    FakeIo io;
};

TEST_F(Read, Integers) {
    io.reply("  -42 -32768 -7 1099511627776 4294967295 ff 0x1A 17 0x10 010 10 #HFF #Q17 #B101 1.5E2 -2.7 +3\n");
    int d = 0, x1 = 0, x2 = 0, o = 0, i1 = 0, i2 = 0, i3 = 0, h = 0, q = 0, b = 0, e = 0, t = 0, p = 0;
    int16_t s = 0;
    int32_t l = 0;
    long long ll = 0;
    unsigned u = 0;
    ASSERT_EQ(scanf_from(f, io, "%d%hd%ld%lld%u%x%x%o%i%i%i%d%d%d%d%d%d%*t", &d, &s, &l, &ll, &u, &x1, &x2, &o, &i1, &i2,
                         &i3, &h, &q, &b, &e, &t, &p),
              0);
    EXPECT_EQ(d, -42);
    EXPECT_EQ(s, -32768);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(x1, 255);
    EXPECT_EQ(x2, 26);
    EXPECT_EQ(o, 15);
    EXPECT_EQ(i1, 16);
    EXPECT_EQ(i2, 8);
    EXPECT_EQ(i3, 10);
    EXPECT_EQ(h, 255);
    EXPECT_EQ(q, 15);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(e, 150);
    EXPECT_EQ(t, -2);
    EXPECT_EQ(p, 3);
    EXPECT_EQ(io.unread(), 0u);
}

// A value the destination cannot hold is an overflow and leaves it as it
// was; unsigned conversions and non-decimal text take the bit patterns.
TEST_F(Read, IntegersBeyondTheDestination) {
    struct Case {
        const char *reply;
        const char *format;
        long long want;  // the value stored, or the destination kept
        int result;
    };
    const Case cases[] = {
        {"3000000000", "%d", 7, I_ERR_OVERFLOW},
        {"2147483647", "%d", 2147483647, 0},
        {"-2147483649", "%d", 7, I_ERR_OVERFLOW},
        {"4294967295", "%u", 4294967295LL, 0},
        {"4294967296", "%u", 7, I_ERR_OVERFLOW},
        {"ffffffff", "%x", 4294967295LL, 0},
        {"#HFFFFFFFF", "%d", 4294967295LL, 0},
        {"32768", "%hd", 7, I_ERR_OVERFLOW},
        {"#HFFFF", "%hd", 65535, 0},
        {"3.5E9", "%d", 7, I_ERR_OVERFLOW},
        {"9223372036854775807", "%lld", INT64_MAX, 0},
        {"9223372036854775808", "%lld", 7, I_ERR_OVERFLOW},
        {"-9223372036854775808", "%lld", INT64_MIN, 0},
        {"99999999999999999999", "%llu", 7, I_ERR_OVERFLOW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.reply);
        FakeIo tio;
        tio.reply(std::string(c.reply) + "\n");
        int16_t h = 7;
        int32_t w = 7;
        long long v = 7;
        const bool is_short = std::strchr(c.format, 'h');
        const bool is_long = std::strstr(c.format, "ll");
        void *dst = is_short ? static_cast<void *>(&h) : is_long ? static_cast<void *>(&v) : &w;
        EXPECT_EQ(scanf_from(f, tio, c.format, dst), c.result);
        const long long got = is_short ? static_cast<uint16_t>(h) : is_long ? v : static_cast<uint32_t>(w);
        EXPECT_EQ(got, c.want);
        f.flush(tio, kReadDiscard);
    }

    // In an array the elements before the one out of range are stored.
    io.reply("1,2,3000000000,4\n");
    int arr[4] = {0, 0, 9, 9}, n = 4;
    EXPECT_EQ(scanf_from(f, io, "%,#d", &n, arr), I_ERR_OVERFLOW);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(arr[2], 9);
}

TEST_F(Read, Floats) {
    io.reply("1.25,-3.5e-1,2.5,#H10,9.9E37,7\n");
    float a = 0, c = 0;
    double b = 0, e = 0;
    long double ld = 0;
    ASSERT_EQ(scanf_from(f, io, "%f,%lf,%Lf,%f,%le,%g", &a, &b, &ld, &c, &e, &a), I_ERR_NOERROR);
    EXPECT_FLOAT_EQ(a, 7.0f);
    EXPECT_DOUBLE_EQ(b, -0.35);
    EXPECT_EQ(ld, 2.5L);
    EXPECT_FLOAT_EQ(c, 16.0f);
    EXPECT_DOUBLE_EQ(e, 9.9e37);
}

TEST_F(Read, ArraysWithCountsInAndOut) {
    io.reply("1,2,3\n");
    int v[10] = {};
    int n = 10;
    ASSERT_EQ(scanf_from(f, io, "%,#d%*t", &n, v), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);

    io.reply("4, 5, 6,7\n");
    int w[3] = {0, 0, -99};
    n = 2;
    ASSERT_EQ(scanf_from(f, io, "%,#d%t", &n, w, reinterpret_cast<char *>(v)), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(w[1], 5);
    EXPECT_EQ(w[2], -99);  // never past the stated count
    EXPECT_STREQ(reinterpret_cast<char *>(v), "\n");  // the extra elements were dropped

    io.reply("7,8,9;1.5,2.5\n");
    int16_t hs[3];
    double ds[2];
    ASSERT_EQ(scanf_from(f, io, "%,3hd;%,2lf%*t", hs, ds), 0);
    EXPECT_EQ(hs[2], 9);
    EXPECT_DOUBLE_EQ(ds[1], 2.5);
}

TEST_F(Read, TextConversions) {
    io.reply("hello world abcabxyz ab c,de\n");
    char a[16], b[16], c[16], d[16], e[16], g[16];
    ASSERT_EQ(scanf_from(f, io, "%s%s %[a-c]%s %[^,],%s%*t", a, b, c, d, e, g), 0);
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "world");
    EXPECT_STREQ(c, "abcab");
    EXPECT_STREQ(d, "xyz");
    EXPECT_STREQ(e, "ab c");
    EXPECT_STREQ(g, "de");

    io.reply("abcxyz");
    char ch[4] = {'-', '-', '-', '-'};
    char x3[4] = {'-', '-', '-', '-'};
    ASSERT_EQ(scanf_from(f, io, "%c%c%c%3c", &ch[0], &ch[1], &ch[2], x3), 0);
    EXPECT_EQ(std::string(ch, 4), "abc-");
    EXPECT_EQ(std::string(x3, 4), "xyz-");  // %c stores no zero

    io.reply("one\ntwo\n");
    char l1[16], l2[16];
    ASSERT_EQ(scanf_from(f, io, "%T%t", l1, l2), 0);
    EXPECT_STREQ(l1, "one\n");
    EXPECT_STREQ(l2, "two\n");
}

TEST_F(Read, DefiniteAndIndefiniteBlocks) {
    io.reply("#16\x00\x01\x00\x02\xff\xfe\n"s);
    int16_t w[10] = {};
    int n = 10;
    ASSERT_EQ(scanf_from(f, io, "%#hb%*t", &n, w), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(w[2], -2);

    io.reply("#16\x00\x01\x00\x02\x00\x03\n"s);
    int16_t two[3] = {0, 0, 77};
    n = 2;
    char rest[8];
    ASSERT_EQ(scanf_from(f, io, "%#hb%t", &n, two, rest), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(two[2], 77);
    EXPECT_STREQ(rest, "\n");  // the rest of the block was dropped, not parsed as text

    io.reply("#0abc\n");
    char bytes[8] = {};
    n = 8;
    ASSERT_EQ(scanf_from(f, io, "%#b", &n, bytes), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(bytes), "abc");

    io.reply("#14\x04\x03\x02\x01#14\x3f\x80\x00\x00#18\x3f\xf0\x00\x00\x00\x00\x00\x00#14abcd 5\n"s);
    int32_t lw = 0;
    float fl = 0;
    double db = 0;
    int after = 0;
    ASSERT_EQ(scanf_from(f, io, "%1lB%1zb%1Zb%*hb%d%*t", &lw, &fl, &db, &after), 0);
    EXPECT_EQ(lw, 0x01020304);
    EXPECT_EQ(fl, 1.0f);
    EXPECT_EQ(db, 1.0);
    EXPECT_EQ(after, 5);

    io.reply("#13abc\n");  // three bytes are no whole number of words
    int16_t odd[2];
    n = 2;
    EXPECT_EQ(scanf_from(f, io, "%#hb%*t", &n, odd), I_ERR_DATA);
    EXPECT_EQ(n, 1);
}

// The count of a definite-length block or of %y says where the data ends:
// a termination character among the bytes is data, END is the end.
TEST_F(Read, CountedBinaryReadsPastTheTerminationCharacter) {
    struct Case {
        const char *reply;
        const char *format;
        int result;
        int count;  // bytes stored
    } cases[] = {
        {"#13a\nb\n", "%#b%*t", 0, 3},
        {"#15a\nb\n\n", "%#b%*t", 0, 5},
        {"a\nb", "%#y", 0, 3},
        {"#15a\nb", "%#b", I_ERR_DATA, 3},  // END before the counted bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        Formatter fresh;
        FakeIo tio;
        tio.termchar = '\n';
        tio.reply(c.reply);
        char buf[8] = {};
        int n = std::strchr(c.format, 'y') ? 3 : 8;
        EXPECT_EQ(scanf_from(fresh, tio, c.format, &n, buf), c.result);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(std::string(buf, 3), "a\nb");
        EXPECT_EQ(tio.unread(), 0u);
    }
}

TEST_F(Read, RawBinary) {
    io.reply("\x01\x02\x03\x04\x01\x02\x03\x04"s);
    uint16_t a[2], b[2];
    ASSERT_EQ(scanf_from(f, io, "%2hy%!ol2hy", a, b), 0);
    EXPECT_EQ(a[0], 0x0102);
    EXPECT_EQ(a[1], 0x0304);
    EXPECT_EQ(b[0], 0x0201);

    io.reply("xy");
    char c[4];
    int n = 4;
    ASSERT_EQ(scanf_from(f, io, "%#y", &n, c), 0);
    EXPECT_EQ(n, 2);
    io.reply("xy");
    EXPECT_EQ(scanf_from(f, io, "%4y", c), I_ERR_DATA);
}

TEST_F(Read, LiteralsAndMismatches) {
    io.reply("VAL=5;\n");
    int v = 0;
    EXPECT_EQ(scanf_from(f, io, "VAL=%d;\n", &v), 0);
    EXPECT_EQ(v, 5);

    io.reply("Y=5\n");
    EXPECT_EQ(scanf_from(f, io, "X=%d", &v), I_ERR_DATA);
    f.flush(io, kReadDiscard);

    io.reply("abc\n");
    EXPECT_EQ(scanf_from(f, io, "%d", &v), I_ERR_DATA);
    f.flush(io, kReadDiscard);

    io.reply("5\n");
    int w = 0;
    EXPECT_EQ(scanf_from(f, io, "%d%d", &v, &w), I_ERR_TIMEOUT);  // the second number waits for a message
    EXPECT_EQ(io.read_sizes.size(), 5u);
}

// A conversion that finds its message used up starts on the next one; %t
// and the format's own characters stay in the message being read.
TEST_F(Read, MessageBoundaries) {
    io.reply("1.5\n");
    io.reply("2.5\n");
    double a = 0, b = 0;
    ASSERT_EQ(scanf_from(f, io, "%lf", &a), 0);  // leaves "\n" of the first reply buffered
    ASSERT_EQ(scanf_from(f, io, "%lf", &b), 0);
    EXPECT_EQ(a + b, 4.0);

    f.flush(io, kReadDiscard);
    io.reply("+12");  // END on the last digit, no line feed
    int16_t n = 0;
    ASSERT_EQ(scanf_from(f, io, "%hd%*t", &n), 0);
    EXPECT_EQ(n, 12);

    io.reply("7");
    char t[8] = "x";
    int v = 0;
    ASSERT_EQ(scanf_from(f, io, "%d\n%t", &v, t), 0);
    EXPECT_STREQ(t, "");
    EXPECT_EQ(io.read_sizes.size(), 4u);
}

TEST_F(Read, NoReplyIsTheTransferError) {
    int v = 0;
    EXPECT_EQ(scanf_from(f, io, "%d", &v), I_ERR_TIMEOUT);
    char t[8];
    EXPECT_EQ(scanf_from(f, io, "%t", t), I_ERR_TIMEOUT);
}

TEST_F(Read, TerminationCharacterEndsTheMessage) {
    io.termchar = '\n';
    io.reply("abc\ndef\n");
    char a[8], b[8];
    ASSERT_EQ(scanf_from(f, io, "%t", a), 0);
    ASSERT_EQ(scanf_from(f, io, "%t", b), 0);
    EXPECT_STREQ(a, "abc\n");
    EXPECT_STREQ(b, "def\n");
}

TEST_F(Read, MalformedFormatReadsNothing) {
    for (const char *format : {"%[abc", "%q", "%b", "%y", "%*y", "%.3d", "%,d", "%@1d", "%hs", "%*#s", "%,*d", "%Zd", "%", "%.2hb",
                               "%#d", "%#lf", "%#,3d"}) {
        SCOPED_TRACE(format);
        FakeIo fresh;
        fresh.reply("123\n");
        int v;
        EXPECT_EQ(scanf_from(f, fresh, format, &v, &v), I_ERR_BADFMT);
        EXPECT_TRUE(fresh.read_sizes.empty());
    }
}

TEST_F(Read, NullDestinationsFailWithParam) {
    io.reply("1 2 3\n");
    int n = -1;
    EXPECT_EQ(scanf_from(f, io, "%d", static_cast<int *>(nullptr)), I_ERR_PARAM);
    EXPECT_EQ(scanf_from(f, io, "%,#d", &n, nullptr), I_ERR_PARAM);
    EXPECT_EQ(scanf_from(f, io, "%#t", static_cast<int *>(nullptr), nullptr), I_ERR_PARAM);
}

// A reply longer than its destination never writes past it.
TEST_F(Read, LongRepliesAreCutAtTheDestination) {
    struct Guarded {
        char before[16];
        char buf[8];
        char after[16];
    };
    const std::string longer(5000, 'x');
    auto intact = [](const Guarded &g) {
        for (int k = 0; k < 16; ++k)
            if (g.before[k] != 'G' || g.after[k] != 'G') return false;
        return true;
    };
    struct Case {
        const char *format;
        bool counted;        // a '#' count comes before the buffer
        const char *stored;  // what the buffer holds
        std::size_t rest;    // what the next %t still gets
    } cases[] = {
        {"%#t", true, "xxxxxxx", 0},   // size 8: seven characters and the zero; the rest to END dropped
        {"%7t", false, "xxxxxxx", 0},  // width 7: the same
        {"%#s", true, "xxxxxxx", 1},   // the rest of the word dropped
        {"%7s", false, "xxxxxxx", 5000 - 7 + 1},  // the rest of the word stays input
        {"%#[x]", true, "xxxxxxx", 1},
        {"%#T", true, "xxxxxxx", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        Formatter fm;
        FakeIo dev;
        dev.reply(longer + "\n");
        Guarded g;
        std::memset(&g, 'G', sizeof g);
        int size = sizeof g.buf;
        const int e = c.counted ? scanf_from(fm, dev, c.format, &size, g.buf) : scanf_from(fm, dev, c.format, g.buf);
        ASSERT_EQ(e, 0);
        EXPECT_TRUE(intact(g));
        EXPECT_STREQ(g.buf, c.stored);
        if (c.counted) {
            EXPECT_EQ(size, 7);
        }
        static char rest[6000];
        if (c.rest) {
            ASSERT_EQ(scanf_from(fm, dev, "%t", rest), 0);
            EXPECT_EQ(std::strlen(rest), c.rest);
        } else {
            EXPECT_EQ(dev.unread(), 0u);
        }
    }
}

}  // namespace
}  // namespace tovl::fmt::test
