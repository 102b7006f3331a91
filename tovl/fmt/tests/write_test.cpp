// Write side: exact wire bytes and END marks of each conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fake_io.h"

namespace tovl::fmt::test {
namespace {

using namespace std::string_literals;

// Checks what the formatter sends: the exact bytes of each conversion, where END falls, and what
// is left unsent when a format, an argument or a transfer fails. Each test pairs a Formatter with
// a FakeIo that records the writes, calls printf_to, then compares the result code and the
// recorded bytes. Table tests build a new pair for each case. The failure tests keep one pair
// across several calls, so text left over from a failed call would show up in the next one.
struct WriteCase {
    const char *what;
    // Holds a generic lambda, so each row can pass its own number and types of arguments to the
    // variadic printf_to.
    std::function<int(Formatter &, FakeIo &)> run;
    // Rows with zero bytes use the s literal, which keeps the full length; a plain literal would
    // end at the first zero.
    std::string wire;
};

TEST(FormattedWrite, WireBytesOfEachConversion) {
    // Static storage lets the lambdas use these arrays without capturing them.
    static const int ints[3] = {1, -2, 3};
    // 2.75 is an exact tie at one decimal and gives 2.8, while 7.25 in the NR3 row gives 7.2: ties
    // go to the even digit.
    static const float floats[2] = {1.5f, 2.75f};
    static const double doubles[2] = {0.5, 1.5};
    static const int16_t shorts[2] = {-1, 300};
    // Five 2-byte words make 10 bytes, so the header is #210: two length digits, then 10.
    static const uint16_t words[5] = {1, 2, 3, 0x1234, 0xFFFF};
    static const uint16_t pair[2] = {0x0102, 0x0304};
    // An l element of a block is 4 bytes, hence #14, even on hosts where long has 8.
    static const int32_t longs[1] = {0x01020304};
    static const int64_t quads[1] = {-2};
    static const float one_f[1] = {1.0f};
    static const double one_d[1] = {1.0};
    // Size modifiers cut the value: 70000 with h is 70000 - 65536 = 4464. A negative star width
    // left-justifies, so -3 with 5 gives "5" and two spaces. An array count of 0 sends nothing but
    // still consumes its pointer.
    const WriteCase cases[] = {
        {"decimal", [](auto &f, auto &io) { return printf_to(f, io, "%d", 42); }, "42"},
        {"flags and widths", [](auto &f, auto &io) { return printf_to(f, io, "%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42); },
         "   42|42   |00042|+42| 42"},
        {"star width and precision", [](auto &f, auto &io) { return printf_to(f, io, "%*d|%.*f|%*d", 4, 7, 2, 1.0, -3, 5); },
         "   7|1.00|5  "},
        {"radix conversions", [](auto &f, auto &io) { return printf_to(f, io, "%x %X %o %#x %u", 255, 255, 8, 255, -1); },
         "ff FF 10 0xff 4294967295"},
        {"size modifiers", [](auto &f, auto &io) { return printf_to(f, io, "%hd %hu %ld %lld %llx", 70000, -1, -5, 1LL << 40, -1LL); },
         "4464 65535 -5 1099511627776 ffffffffffffffff"},
        {"floats", [](auto &f, auto &io) { return printf_to(f, io, "%f %e %E %g %G %.2f %Lf", 1.5, 1.5, 1.5, 0.0001, 1e-10, 3.14159, 2.5L); },
         "1.500000 1.500000e+00 1.500000E+00 0.0001 1E-10 3.14 2.500000"},
        {"NR1 NR2 NR3 of an integer", [](auto &f, auto &io) { return printf_to(f, io, "%@1d %@2d %@3d", 42, 42, 42); },
         "42 42.000000 4.200000E+01"},
        {"NR3 of a float", [](auto &f, auto &io) { return printf_to(f, io, "%@3e|%@3.2f|%@1f|%@2.1e", 1234.5, -0.5, -2.9, 7.25); },
         "1.234500E+03|-5.00E-01|-2|7.2"},
        {"non-decimal forms", [](auto &f, auto &io) { return printf_to(f, io, "%@Hd %@Qd %@Bd %@Hhd", 255, 8, 5, -1); },
         "#HFF #Q10 #B101 #HFFFF"},
        {"array of three", [](auto &f, auto &io) { return printf_to(f, io, "%,3d", ints); }, "1,-2,3"},
        {"array counts from arguments", [](auto &f, auto &io) { return printf_to(f, io, "%,*d;%,#d;%,0d.", 2, ints, 1, ints, ints); },
         "1,-2;1;."},
        {"arrays of other types", [](auto &f, auto &io) { return printf_to(f, io, "%,2.1f %,2lf %,2hd %,2@Hhd %,1lld", floats, doubles, shorts, shorts, quads); },
         "1.5,2.8 0.500000,1.500000 -1,300 #HFFFF,#H12C -2"},
        {"block of five words big-endian", [](auto &f, auto &io) { return printf_to(f, io, "%5hb", words); },
         "#210\x00\x01\x00\x02\x00\x03\x12\x34\xFF\xFF"s},
        {"block little-endian", [](auto &f, auto &io) { return printf_to(f, io, "%2hB", pair); }, "#14\x02\x01\x04\x03"s},
        {"block counts from arguments", [](auto &f, auto &io) { return printf_to(f, io, "%*b|%#b|%*b", 3, "abc", 2, "xy", 0, "z"); },
         "#13abc|#12xy|#10"},
        {"block element types", [](auto &f, auto &io) { return printf_to(f, io, "%1lb%1zb%1Zb%1llb", longs, one_f, one_d, quads); },
         "#14\x01\x02\x03\x04#14\x3f\x80\x00\x00#18\x3f\xf0\x00\x00\x00\x00\x00\x00#18\xff\xff\xff\xff\xff\xff\xff\xfe"s},
        {"raw binary and byte order", [](auto &f, auto &io) { return printf_to(f, io, "%2hy|%!ol2hy|%!ob2hy|%*y", pair, pair, pair, 2, "ab"); },
         "\x01\x02\x03\x04|\x02\x01\x04\x03|\x01\x02\x03\x04|ab"s},
        {"characters and strings", [](auto &f, auto &io) { return printf_to(f, io, "%c%c|%s|%.3s|%6s|%-6s|%3c", 'A', 'B', "hi", "hello", "ab", "ab", 'z'); },
         "AB|hi|hel|    ab|ab    |  z"},
        {"percent and escapes", [](auto &f, auto &io) { return printf_to(f, io, "100%%\\t\\\\\\101\\\"\\q"); },
         "100%\t\\A\"\\q"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Formatter f;
        FakeIo io;
        EXPECT_EQ(c.run(f, io), 0);
        EXPECT_EQ(io.wire(), c.wire);
        for (const auto &w : io.writes) EXPECT_FALSE(w.end);  // no line feed in the format: no END
    }
}

// Only a line feed in the format, real or written as backslash n, carries END; one inside a %s
// argument is plain data.
TEST(FormattedWrite, LineFeedOfTheFormatCarriesEnd) {
    struct Case {
        const char *what;
        std::function<int(Formatter &, FakeIo &)> run;
        std::string marked;
    } cases[] = {
        {"command", [](auto &f, auto &io) { return printf_to(f, io, "DIAG:POKE %ld,%d,%ld\n", 0x200000, 16, 0xABCD); },
         "DIAG:POKE 2097152,16,43981\n<END>"},
        {"each line feed", [](auto &f, auto &io) { return printf_to(f, io, "\n*CLS\n"); }, "\n<END>*CLS\n<END>"},
        {"escaped line feed", [](auto &f, auto &io) { return printf_to(f, io, "*RST\\n"); }, "*RST\n<END>"},
        {"line feed in data", [](auto &f, auto &io) { return printf_to(f, io, "%s\n", "a\nb"); }, "a\nb\n<END>"},
        {"no line feed", [](auto &f, auto &io) { return printf_to(f, io, "*TRG"); }, "*TRG"},
        {"text after the last line feed", [](auto &f, auto &io) { return printf_to(f, io, "A\nB"); }, "A\n<END>B"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Formatter f;
        FakeIo io;
        EXPECT_EQ(c.run(f, io), 0);
        EXPECT_EQ(io.marked(), c.marked);
    }
}

TEST(FormattedWrite, MalformedFormatSendsNothing) {
    // Some rows put valid text before the bad conversion, to show that it is held back too.
    for (const char *format : {"ok %q", "ok %k\n", "%", "%5", "%,d", "%lc", "%@1s", "%@9d", "%b", "%t", "%T", "%[a]",
                               "%hf", "%Ld", "%zd", "%!ob2hb", "%!x2y", "%,3s", "%.70000d", "%99999999999d"}) {
        SCOPED_TRACE(format);
        Formatter f;
        FakeIo io;
        // Every row gets the same three ints, so a bad format must be refused before an argument
        // is used as a pointer.
        EXPECT_EQ(printf_to(f, io, format, 1, 2, 3), I_ERR_BADFMT);
        EXPECT_TRUE(io.writes.empty());
    }
    Formatter f;
    FakeIo io;
    // A null format is a parameter error, not a malformed format.
    EXPECT_EQ(f.vprintf(io, nullptr, nullptr), I_ERR_PARAM);
}

TEST(FormattedWrite, BadArgumentsFailWithParam) {
    Formatter f;
    FakeIo io;
    EXPECT_EQ(printf_to(f, io, "A%s\n", static_cast<const char *>(nullptr)), I_ERR_PARAM);
    // A negative count is refused for a block, although %*d accepts a negative width.
    EXPECT_EQ(printf_to(f, io, "B%*b\n", -1, "x"), I_ERR_PARAM);
    EXPECT_EQ(printf_to(f, io, "C%,*d\n", 2, static_cast<int *>(nullptr)), I_ERR_PARAM);
    // 70000 from an argument gives I_ERR_PARAM; written in the format, as in %.70000d above, it
    // gives I_ERR_BADFMT.
    EXPECT_EQ(printf_to(f, io, "D%*d\n", 70000, 1), I_ERR_PARAM);
    EXPECT_TRUE(io.writes.empty());  // what a failed format wrote is dropped, not sent later
    EXPECT_EQ(printf_to(f, io, "E\n"), 0);
    EXPECT_EQ(io.marked(), "E\n<END>");
}

TEST(FormattedWrite, FailedTransferIsReportedAndDropsTheRest) {
    Formatter f;
    FakeIo io;
    // With a 4-byte buffer the 11 bytes need several transfers, so one can fail midway.
    ASSERT_EQ(f.set_buffers(kWriteBuf, 4), 0);
    // Counts from 0: the first transfer delivers 0123 and the second fails.
    io.fail_write_at = 1;
    io.write_error = I_ERR_TIMEOUT;
    EXPECT_EQ(printf_to(f, io, "0123456789\n"), I_ERR_TIMEOUT);
    EXPECT_EQ(io.wire(), "0123");
    io.writes.clear();
    // An index that is never reached turns the failure off; the next call must then send ok
    // without any of the digits left from before.
    io.fail_write_at = SIZE_MAX;
    EXPECT_EQ(printf_to(f, io, "ok\n"), 0);
    EXPECT_EQ(io.marked(), "ok\n<END>");
}

TEST(FormattedWrite, ShortTransfersAreResumedWithEndOnTheLastByte) {
    Formatter f;
    FakeIo io;
    // The 9 bytes go out as abc, def and gh plus the line feed, so END may appear only after the
    // third piece.
    io.write_limit = 3;
    EXPECT_EQ(printf_to(f, io, "%s\n", "abcdefgh"), 0);
    EXPECT_EQ(io.marked(), "abcdefgh\n<END>");
    EXPECT_EQ(io.writes.size(), 3u);
}

}  // namespace
}  // namespace tovl::fmt::test
