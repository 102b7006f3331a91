// Unit lookup, number conversion and the parameter converters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_stream.h"

using qartotest::CodeStream;
using qartotest::ParseMemory;

namespace {

// Checks how lexed numbers, words, strings, blocks, expressions and channel lists become C values
// in a caller's byte area. Many cases build a Lexed, hand its token and a unit or keyword table to
// a converter, and read the result back with at. The param_ converters return 0 or a negative
// code, and a value is compared only after a 0. Block, expression and channel list conversions
// also read on from the code stream, so its position matters.
const qarto_unit VOLTS[] = {{"V", -128}, {nullptr, 0}};
// Unit names are spelled backwards, so ZHM is MHZ. 10 MHZ must resolve to entry 1 with exponent 6,
// while 10 KHZ falls to entry 2 with exponent 3 from its K.
const qarto_unit FREQUENCY[] = {{"ZHM", 6}, {"ZH", -128}, {nullptr, 0}};

// Stream and region live beside the token because a converted value may point into them. They are
// initialised before the constructor body calls lex.
struct Lexed {
    ParseMemory pm;
    CodeStream s;
    qarto_token t{};
    int code;
    explicit Lexed(const std::string &text) : s(text) { code = lex(&s.base, &t, pm.region); }
};

// Copies the bytes out, since a char area promises no alignment for T and a cast pointer would
// break the aliasing rules.
template <class T>
T at(const char *area, int offset) {
    T v;
    std::memcpy(&v, area + offset, sizeof v);
    return v;
}

}  // namespace

// The unit is a one-based table position, 0 when the number has no suffix. M alone is milli, so 10
// MV gives -3, but MA is mega, so 5 MAV gives 6. An unknown suffix is refused with -31, and a
// suffix without a unit table with -9.
TEST(KdqartUnits, SuffixExponents) {
    struct Case {
        const char *text;
        const qarto_unit *units;
        int rc, unit, exponent;
    } cases[] = {
        {"10 MV", VOLTS, 0, 1, -3},      {"10 MHZ", FREQUENCY, 0, 1, 6}, {"10 KHZ", FREQUENCY, 0, 2, 3},
        {"10 HZ", FREQUENCY, 0, 2, 0},   {"5KV", VOLTS, 0, 1, 3},        {"5XV", VOLTS, -31, 0, 0},
        {"5 MAV", VOLTS, 0, 1, 6},       {"5 ABCV", VOLTS, -31, 0, 0},   {"5", VOLTS, 0, 0, 0},
        {"5 V", nullptr, -9, 0, 0},
    };
    for (const Case &c : cases) {
        Lexed l(c.text);
        ASSERT_EQ(l.code, 14) << c.text;
        EXPECT_EQ(resolve_suffix(&l.t, c.units), c.rc) << c.text;
        if (c.rc) continue;
        EXPECT_EQ(l.t.number.unit, c.unit) << c.text;
        EXPECT_EQ(l.t.number.suffix_exponent, c.exponent) << c.text;
    }
}

// Halves round away from zero, and the range check sees the rounded value: -2.5 becomes -3, while
// 32767.5 becomes 32768 and is refused with -11. The unsigned 16-bit conversion drops the sign, so
// -5 gives 5.
TEST(KdqartConverters, Integers) {
    enum Kind { S16, U16, S32, U32 };
    struct Case {
        const char *text;
        Kind kind;
        int rc;
        int64_t value;
    } cases[] = {
        {"1.5", S16, 0, 2},          {"-2.5", S16, 0, -3},          {"32767.5", S16, -11, 0},
        {"-32768", S16, 0, -32768},  {"0.4", S16, 0, 0},            {"0.5", S16, 0, 1},
        {"-5", U16, 0, 5},           {"65535", U16, 0, 65535},      {"65536", U16, -11, 0},
        {"2147483647", S32, 0, 2147483647}, {"-2147483649", S32, -11, 0},
        {"4294967295", U32, 0, 4294967295}, {"1E10", S32, -11, 0},
        {"2 KV", S16, 0, 2000},      {"1 V", S16, 0, 1},            {"0.00001", S32, 0, 0},
    };
    // Indexed by Kind, so the order here must match the enum.
    qarto_decimal_converter converters[] = {param_int16, param_uint16, param_int32, param_uint32};
    for (const Case &c : cases) {
        Lexed l(c.text);
        ASSERT_EQ(l.code, 14) << c.text;
        char area[16] = {};
        ASSERT_EQ(converters[c.kind](&l.t, nullptr, area, VOLTS), c.rc) << c.text;
        if (c.rc) continue;
        int64_t v = c.kind == S16   ? int64_t{at<int16_t>(area, 0)}
                    : c.kind == U16 ? int64_t{at<uint16_t>(area, 0)}
                    : c.kind == S32 ? int64_t{at<int32_t>(area, 0)}
                                    : int64_t{at<uint32_t>(area, 0)};
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(KdqartConverters, FloatsAndBooleans) {
    {
        // The prefix below the slash counts with its sign turned: milliseconds give 0 - (-3) = 3,
        // so 10 becomes 10000.
        Lexed l("10 V/MS");
        char area[8];
        ASSERT_EQ(param_float32_pers(&l.t, nullptr, area, VOLTS), 0);
        EXPECT_EQ(l.t.number.suffix_exponent, 3);
        EXPECT_FLOAT_EQ(at<float>(area, 0), 1e4f);
        EXPECT_EQ(at<int16_t>(area, 4), 1);
    }
    // A rate needs a known unit above the slash and seconds below it; a missing or unknown part on
    // either side gives -31.
    for (const char *bad : {"10 V", "10 /S", "10 V/", "10 V/XS", "10 Q/S"}) {
        Lexed l(bad);
        char area[8];
        EXPECT_EQ(param_float32_pers(&l.t, nullptr, area, VOLTS), -31) << bad;
    }
    struct Case {
        const char *text;
        int rc;
        double value;
    } doubles[] = {{"1.25 MV", 0, 1.25e-3}, {"-9.9E37", 0, -9.9e37}, {"1E38", -11, 0}, {"1E-500", -11, 0},
                   {"0.1", 0, 0.1}};
    for (const Case &c : doubles) {
        Lexed l(c.text);
        char area[16];
        ASSERT_EQ(param_float64(&l.t, nullptr, area, VOLTS), c.rc) << c.text;
        if (!c.rc) {
            EXPECT_DOUBLE_EQ(at<double>(area, 0), c.value) << c.text;
        }
        // Converts the same token a second time, so the first conversion must leave it usable. The
        // double is checked before this call because both write to the same area.
        ASSERT_EQ(param_float32(&l.t, nullptr, area, VOLTS), c.rc) << c.text;
    }
    // The truth value follows the rounded number: 0.49 rounds to 0 and is false, -0.5 rounds to -1
    // and is true.
    struct Bool {
        const char *text;
        int rc, value;
    } bools[] = {{"0.49", 0, 0}, {"-0.5", 0, 1}, {"0.5", 0, 1}, {"0", 0, 0}, {"7", 0, 1}, {"1 V", -9, 0}};
    for (const Bool &b : bools) {
        Lexed l(b.text);
        char area[8];
        ASSERT_EQ(param_bool_nrf(&l.t, nullptr, area, nullptr), b.rc) << b.text;
        if (!b.rc) {
            EXPECT_EQ(at<int16_t>(area, 0), b.value) << b.text;
        }
    }
}

TEST(KdqartConverters, CharacterData) {
    // The embedded NUL ends the short form, and the rest completes the long one. VOLT and VOLTAGE
    // match in either case, VOLTA does not. The null pointer ends the list.
    static const char *const keywords[] = {"VOLT\0age", "CURR\0ent", "MIN\0imum", nullptr};
    static const int16_t values[] = {10, 20, 30};
    // Without a value array the result is the keyword's position, so CURR gives 1 here and 20
    // through by_value.
    const qarto_enum_table by_index{keywords, nullptr};
    const qarto_enum_table by_value{keywords, values};
    struct Case {
        const char *text;
        const qarto_enum_table *table;
        int rc, value;
    } cases[] = {{"CURR", &by_index, 0, 1}, {"current", &by_index, 0, 1}, {"VOLTAGE", &by_value, 0, 10},
                 {"VOLTA", &by_value, -27, 0}, {"MINIMUM", &by_value, 0, 30}, {"XYZ", &by_index, -27, 0},
                 {"VOLT", nullptr, -28, 0}};
    for (const Case &c : cases) {
        Lexed l(c.text);
        ASSERT_EQ(l.code, 19) << c.text;
        char area[16];
        ASSERT_EQ(param_enum(&l.t, nullptr, area, c.table), c.rc) << c.text;
        if (!c.rc) {
            EXPECT_EQ(at<int16_t>(area, 0), c.value) << c.text;
        }
    }
    struct Word {
        const char *text;
        int rc, value;
    } words[] = {{"on", 0, 1}, {"OFF", 0, 0}, {"ONN", -27, 0}};
    for (const Word &w : words) {
        Lexed l(w.text);
        char area[8];
        ASSERT_EQ(param_bool_char(&l.t, nullptr, area, nullptr), w.rc) << w.text;
        if (!w.rc) {
            EXPECT_EQ(at<int16_t>(area, 0), w.value);
        }
    }
    Lexed word("volt_2");
    char text[13];
    ASSERT_EQ(param_char(&word.t, nullptr, text, nullptr), 0);
    EXPECT_STREQ(text, "VOLT_2");
    // The text conversions (no instrument: nothing to post, the flag set).
    int flag = 0;
    EXPECT_EQ(char_to_enum(&by_value, "curr", 0, &flag), 20);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(char_to_enum(&by_value, "ABCDEFGHIJKLM", 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    // Cleared by hand so that the 1 left by the previous failure cannot pass for the next one.
    flag = 0;
    EXPECT_EQ(char_to_bool("On", 0, &flag), 1);
    EXPECT_EQ(char_to_bool("OFFF", 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    flag = 0;
    EXPECT_EQ(char_to_char(text, "ab_1", 0, &flag), 0);
    EXPECT_STREQ(text, "AB_1");
    EXPECT_EQ(char_to_char(text, "1ab", 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    // The returned length counts the closing NUL: CURR gives 4 + 1 = 5, and an unknown value gives
    // an empty string of length 1.
    EXPECT_EQ(enum_to_char(text, &by_value, 20), 5);
    EXPECT_STREQ(text, "CURR");
    EXPECT_EQ(enum_to_char(text, &by_value, 99), 1);
    EXPECT_STREQ(text, "");
}

// Zero means the short or the full form; otherwise the sign gives the order. VOLTA lies past the
// short form but stops before the end of the full one, hence -1, while VOLTAGES runs past it,
// hence 1.
TEST(KdqartConverters, KeywordCompare) {
    struct Case {
        const char *text;
        int expected;
    } cases[] = {{"VOLT", 0}, {"VOLTAGE", 0}, {"VOLTA", -1}, {"VOL", -1}, {"VOLTAGES", 1}, {"W", 1}, {"A", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(compare(c.text, static_cast<int>(std::strlen(c.text)), "VOLT\0age"), c.expected) << c.text;
    EXPECT_EQ(compare("AB", 2, "A\0"), 1);
}

TEST(KdqartConverters, StringsBlocksAndNonDecimal) {
    ParseMemory pm;
    {
        // Joined from pieces because a NUL inside a single literal would cut the std::string short
        // there.
        CodeStream s(std::string("'a") + '\0' + "b' 'ok'");
        qarto_token t;
        char area[8];
        ASSERT_EQ(lex(&s.base, &t, pm.region), 15);
        EXPECT_EQ(param_string(&t, nullptr, area), -21);
        // Takes the separator between the two strings, so that the next call reaches 'ok'.
        lex(&s.base, &t, pm.region);
        ASSERT_EQ(lex(&s.base, &t, pm.region), 15);
        ASSERT_EQ(param_string(&t, nullptr, area), 0);
        EXPECT_STREQ(at<const char *>(area, 0), "ok");
    }
    {
        Lexed l("#Q17");
        char area[8];
        ASSERT_EQ(param_non_decimal(&l.t, nullptr, area), 0);
        EXPECT_EQ(at<uint32_t>(area, 0), 15u);
        EXPECT_EQ(at<int16_t>(area, 4), 8);
    }
    // In #14abcd the 1 says that the length has one digit, and the 4 is that length. The second
    // converter swaps bytes in pairs and the third reverses groups of four, leaving an incomplete
    // group alone: abcdef becomes dcbaef.
    struct Case {
        const char *text;
        int (*convert)(qarto_token *, qarto_exec_context *, void *, int, qarto_stream *, qarto_mem_region *,
                       qarto_mem_region *);
        int rc;
        const char *bytes;
    } cases[] = {{"#14abcd", param_short_block, 0, "abcd"},
                 {"#14abcd", param_short2_block, 0, "badc"},
                 {"#18abcdefgh", param_short4_block, 0, "dcbahgfe"},
                 {"#16abcdef", param_short4_block, 0, "dcbaef"},
                 {"#0xyz", param_short_block, -18, nullptr},
                 {"#6999999", param_short_block, -52, nullptr}};
    for (const Case &c : cases) {
        Lexed l(c.text);
        ASSERT_EQ(l.code, 18) << c.text;
        char area[16];
        ASSERT_EQ(c.convert(&l.t, nullptr, area, 0, &l.s.base, l.pm.region, nullptr), c.rc) << c.text;
        if (c.rc) continue;
        EXPECT_EQ(std::string(at<const char *>(area, 8), at<int16_t>(area, 0)), c.bytes) << c.text;
    }
}

TEST(KdqartConverters, ExpressionsAndChannelLists) {
    ParseMemory pm;
    {
        // The opening parenthesis is already consumed. The inner pair is balanced, so the second
        // closing one ends the expression after 7 characters.
        CodeStream s("(1+2)*3);");
        char area[16];
        ASSERT_EQ(param_simple_expr(nullptr, area, 0, &s.base, pm.region), 0);
        EXPECT_EQ(at<int16_t>(area, 0), 7);
        EXPECT_STREQ(at<const char *>(area, 8), "(1+2)*3");
    }
    {
        // Kind 1 is a plain channel, 0 a number in front of parentheses and 2 a channel inside
        // them. The start of a range adds 10, so 3:5 gives 3 with kind 11 and then 5 with kind 1.
        CodeStream s("@1,3:5,2(7))");
        char area[8];
        ASSERT_EQ(param_channel_list(nullptr, area, 0, &s.base, pm.region), 0);
        std::vector<std::pair<int, int>> got;
        for (auto *e = at<qarto_channel *>(area, 0); e; e = e->next) got.emplace_back(e->channel, e->kind);
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {3, 11}, {5, 1}, {2, 0}, {7, 2}}));
    }
    {
        CodeStream s("@ 4 ( 1:3 , 9 ) , 6 )");
        char area[8];
        ASSERT_EQ(param_channel_list(nullptr, area, 0, &s.base, pm.region), 0);
        std::vector<std::pair<int, int>> got;
        for (auto *e = at<qarto_channel *>(area, 0); e; e = e->next) got.emplace_back(e->channel, e->kind);
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{4, 0}, {1, 12}, {3, 2}, {9, 2}, {6, 1}}));
    }
    struct Bad {
        const char *text;
        int rc;
    } bad[] = {{"@)", -6}, {"1)", -6}, {"@-1)", -11}, {"@1,,2)", -6}, {"@1(2(3)))", -6}, {"@1\n", -6},
               {"@1 V)", -9}};
    for (const Bad &b : bad) {
        CodeStream s(b.text);
        char area[8];
        EXPECT_EQ(param_channel_list(nullptr, area, 0, &s.base, pm.region), b.rc) << b.text;
    }
    // The terminator that ended a broken list is left for the parser.
    CodeStream s("@1\n");
    char area[8];
    param_channel_list(nullptr, area, 0, &s.base, pm.region);
    EXPECT_EQ(s.base.get(&s.base), '\n');
}
