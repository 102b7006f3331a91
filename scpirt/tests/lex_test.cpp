// The lexer: token codes, numbers, strings, blocks, expressions and
// channel lists over a code stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_stream.h"

using qartotest::CodeStream;
using qartotest::ParseMemory;

namespace {

// The codes lex gives up to and including the first terminator or fault.
std::vector<int> codes_of(CodeStream &s, ParseMemory &pm) {
    std::vector<int> out;
    qarto_token t;
    // The bound ends the loop should lex give neither a terminator nor a fault; the longest list
    // expected below has 15 codes.
    for (int i = 0; i < 64; ++i) {
        int code = lex(&s.base, &t, pm.region);
        out.push_back(code);
        if (code == QARTO_TOK_TERMINATOR || code < 0) break;
    }
    return out;
}

std::string digits_of(const qarto_token &t) {
    std::string d;
    // The digits are held as values 0 to 9, not characters, and the whole array is copied,
    // trailing zeros included.
    for (uint8_t v : t.number.digits) d += static_cast<char>('0' + v);
    return d;
}

}  // namespace

// A mnemonic's code depends on what follows it: 19 alone, 20 with a question mark, 21 with a
// colon, so SYST:ERR? gives 21, 20. A thirteenth letter gives -16. For #15hello lex returns 18 for
// the header alone; the payload stays in the stream and here comes out as the mnemonic 19. Texts
// without a line feed still end in 2, the stream adding an end of message.
TEST(KdqartLex, TokenCodesOfAMessage) {
    ParseMemory pm;
    struct Case {
        const char *text;
        std::vector<int> codes;
    } cases[] = {
        {"*IDN?;:SYST:ERR?", {10, 20, 1, 12, 21, 20, 2}},
        {"MEAS:VOLT? (@1),#HFF,'a' ,$3\n", {21, 20, 4, 16, 6, 14, 5, 9, 13, 9, 15, 4, 9, 17, 2}},
        {"A 1,\"x\",#15hello\n", {19, 4, 14, 9, 15, 9, 18, 19, 2}},
        {"ABCDEFGHIJKLM", {-16}},
        {"ABCDEFGHIJKL?", {20, 2}},
        {"!", {-39}},
        {"$0", {-39}},
        {"#X", {-19}},
        {"#2a", {-18}},
    };
    for (const Case &c : cases) {
        CodeStream s(c.text);
        EXPECT_EQ(codes_of(s, pm), c.codes) << c.text;
    }
}

TEST(KdqartLex, AbortEventsInsideTokensAndPushBack) {
    ParseMemory pm;
    qarto_token t;
    const int events[] = {QARTO_CODE_DCL, QARTO_CODE_UNTERM, QARTO_CODE_INTR, QARTO_CODE_EOI};
    const int expected[] = {-102, -12, -13, -103};
    const char *starts[] = {"", "ABC", "12", "'str", "#H1"};
    for (int i = 0; i < 4; ++i) {
        for (const char *start : starts) {
            CodeStream s(start, {events[i]});
            // The event wins over the token begun before it: ABC followed by the device clear
            // gives -102, not a mnemonic, and an unclosed string gives the event's number instead
            // of -21.
            EXPECT_EQ(lex(&s.base, &t, pm.region), expected[i]) << start << " " << events[i];
        }
    }
    // lex_back pushes back the terminator and the device clear, nothing else.
    CodeStream s(";\n", {QARTO_CODE_DCL});
    EXPECT_EQ(lex(&s.base, &t, pm.region), 1);
    EXPECT_EQ(lex(&s.base, &t, pm.region), 2);
    // The pushed-back code goes in front of what is still unread, so 2 comes again before the
    // device clear.
    lex_back(&s.base, 2);
    EXPECT_EQ(lex(&s.base, &t, pm.region), 2);
    EXPECT_EQ(lex(&s.base, &t, pm.region), -102);
    lex_back(&s.base, -102);
    EXPECT_EQ(lex(&s.base, &t, pm.region), -102);
    // lex_cleanup drops the rest of the message, up to its line feed.
    CodeStream rest("X 1,2;Y\nZ");
    // The line feed itself is left unread: the next token is the terminator 2, so the caller still
    // sees the message end.
    lex_cleanup(&rest.base);
    EXPECT_EQ(codes_of(rest, pm), (std::vector<int>{2}));
    EXPECT_EQ(lex_toupper('q'), 'Q');
    // Codes above the byte range must come through unchanged; narrowed to eight bits, 258 would
    // turn into 2.
    EXPECT_EQ(lex_toupper(258), 258);
}

// The value is the sixteen digits read as an integer times ten to the exponent: -0.0025 is
// 2500000000000000 with exponent -18. Digits past the sixteenth are cut, not rounded, and raise
// the exponent: of twenty digits the last four go, giving exponent 4, and the kept part ends in 6
// though a 7 follows. An E with neither a number nor a sign after it opens a suffix, as in 5EV,
// while 1E+ is a fault.
TEST(KdqartLex, DecimalNumbers) {
    ParseMemory pm;
    struct Case {
        const char *text;
        int code;
        int sign;
        const char *digits;
        int exponent;
        const char *suffix;
    } cases[] = {
        {"1.5", 14, 0, "1500000000000000", -15, ""},
        {"-0.0025", 14, 1, "2500000000000000", -18, ""},
        {"007", 14, 0, "7000000000000000", -15, ""},
        {"12345678901234567890", 14, 0, "1234567890123456", 4, ""},
        {"1.5 E 3 MHZ", 14, 0, "1500000000000000", -12, "MHZ"},
        {"2e-3V/ms", 14, 0, "2000000000000000", -18, "V/MS"},
        {"5EV", 14, 0, "5000000000000000", -15, "EV"},
        {"0", 14, 0, "0000000000000000", 0, ""},
        {"+", -17, 0, "", 0, ""},
        {"-x", -17, 0, "", 0, ""},
        {"1E", 14, 0, "5000000000000000", 0, "E"},
        {"1E+", -17, 0, "", 0, ""},
        {"1E32760", -45, 0, "", 0, ""},
        {"1E99999", -45, 0, "", 0, ""},
        {"1 ABCDEFGHIJKLMN", -53, 0, "", 0, ""},
    };
    for (const Case &c : cases) {
        CodeStream s(c.text);
        qarto_token t;
        ASSERT_EQ(lex(&s.base, &t, pm.region), c.code) << c.text;
        if (c.code != 14 || !std::strcmp(c.text, "1E")) continue;
        EXPECT_EQ(t.number.sign, c.sign) << c.text;
        EXPECT_EQ(digits_of(t), c.digits) << c.text;
        EXPECT_EQ(t.number.exponent, c.exponent) << c.text;
        EXPECT_EQ(std::string(t.number.suffix, t.number.suffix_length), c.suffix) << c.text;
    }
    // Thirteen suffix characters fill the suffix; the exponent has its own place.
    CodeStream s("1 ABCDEFGHIJKLM");
    qarto_token t;
    ASSERT_EQ(lex(&s.base, &t, pm.region), 14);
    EXPECT_EQ(t.number.suffix_length, 13);
    EXPECT_EQ(t.number.suffix[12], 'M');
    EXPECT_NE(static_cast<void *>(&t.number.suffix_exponent), static_cast<void *>(&t.number.suffix[12]));
    // Digit positions past the 16-bit range.
    std::string huge(33000, '9');
    CodeStream big(huge);
    // 33000 digits are more than the 32767 a signed 16-bit position can count. The fault comes
    // after the whole run was read, as the next token is already the end of the message.
    EXPECT_EQ(lex(&big.base, &t, pm.region), -23);
    EXPECT_EQ(lex(&big.base, &t, pm.region), 2);
}

// The limit is 32 bits, not a count of digits: #H00000000F has nine and gives 15, while
// #H123456789 overflows with -11. Octal 40000000000 is 4 times 8 to the tenth, 4294967296, one
// more than fits. A digit outside the base and a missing digit both give -20.
TEST(KdqartLex, NonDecimalNumbers) {
    ParseMemory pm;
    struct Case {
        const char *text;
        int code;
        int base;
        uint32_t value;
    } cases[] = {
        {"#HFF", 13, 16, 255},     {"#hffffffff", 13, 16, 0xFFFFFFFF}, {"#Q777", 13, 8, 511},
        {"#B101", 13, 2, 5},       {"#H00000000F", 13, 16, 15},        {"#H123456789", -11, 0, 0},
        {"#Q9", -20, 0, 0},        {"#B102", -20, 0, 0},               {"#H", -20, 0, 0},
        {"#Q40000000000", -11, 0, 0},
    };
    for (const Case &c : cases) {
        CodeStream s(c.text);
        qarto_token t;
        ASSERT_EQ(lex(&s.base, &t, pm.region), c.code) << c.text;
        if (c.code != 13) continue;
        EXPECT_EQ(t.non_decimal.base, c.base) << c.text;
        EXPECT_EQ(t.non_decimal.value, c.value) << c.text;
    }
}

TEST(KdqartLex, Strings) {
    ParseMemory pm;
    qarto_token t;
    CodeStream quoted("'it''s' \"a\"\"b\"");
    ASSERT_EQ(lex(&quoted.base, &t, pm.region), 15);
    // The doubled quote counts once: five characters between the quotes in the stream, four in the
    // token.
    EXPECT_STREQ(t.string.text, "it's");
    EXPECT_EQ(t.string.length, 4);
    EXPECT_EQ(lex(&quoted.base, &t, pm.region), 4);
    ASSERT_EQ(lex(&quoted.base, &t, pm.region), 15);
    EXPECT_STREQ(t.string.text, "a\"b");
    // 254 characters fit; 255 give -52 once the whole string was read.
    for (int n : {254, 255}) {
        CodeStream s("'" + std::string(n, 'x') + "';");
        EXPECT_EQ(lex(&s.base, &t, pm.region), n == 254 ? 15 : -52) << n;
        // Code 1 is the semicolon after the closing quote, so the tail of an overlong string is
        // not lexed as further tokens.
        EXPECT_EQ(lex(&s.base, &t, pm.region), 1) << n;
    }
    // An end of message or a trigger inside a string ends it with -21 and
    // is the next code read, so the message ends there.
    for (int code : {QARTO_CODE_END, QARTO_CODE_END_LF, QARTO_CODE_GET}) {
        CodeStream unterminated("'abc", {code, ';'});
        EXPECT_EQ(lex(&unterminated.base, &t, pm.region), -21) << code;
        EXPECT_EQ(unterminated.base.get(&unterminated.base), code);
    }
    // No parse memory left: -52.
    alignas(8) char small[32];
    qarto_mem_region *tiny;
    // A region of 32 bytes cannot hold the string's storage, yet the string is read to its closing
    // quote before -52 is returned.
    mem_init(small, sizeof small, &tiny);
    CodeStream s("'abc';");
    EXPECT_EQ(lex(&s.base, &t, tiny), -52);
    EXPECT_EQ(lex(&s.base, &t, tiny), 1);
}

// An indefinite block ends at the end code that carries a line feed, which is not counted, so abc
// gives 3; an end without it is -18. A full buffer gives -52 when another byte comes.
TEST(KdqartLex, BlockBytes) {
    char buffer[16];
    int count = 0;
    struct Case {
        const char *bytes;
        std::vector<int> tail;
        int indefinite, size;
        int rc, count;
    } cases[] = {
        {"hello", {QARTO_CODE_END}, 0, 5, 0, 5},
        {"hell", {QARTO_CODE_END_LF}, 0, 5, 0, 5},  // the line feed of END completes it
        {"hel", {QARTO_CODE_END_LF}, 0, 5, -18, 3},
        {"hell", {QARTO_CODE_END}, 0, 5, -18, 4},
        {"abc", {QARTO_CODE_END_LF}, 1, 16, 0, 3},
        {"abc", {QARTO_CODE_END}, 1, 16, -18, 3},
        {"abcd", {'e'}, 1, 4, -52, 4},
        {"ab", {QARTO_CODE_DCL}, 0, 5, -102, 2},
    };
    for (const Case &c : cases) {
        CodeStream s(c.bytes, c.tail);
        EXPECT_EQ(lex_block(&s.base, c.indefinite, buffer, c.size, &count), c.rc) << c.bytes;
        EXPECT_EQ(count, c.count) << c.bytes;
    }
    CodeStream s("hell", {QARTO_CODE_END_LF});
    ASSERT_EQ(lex_block(&s.base, 0, buffer, 5, &count), 0);
    EXPECT_EQ(std::string(buffer, 5), "hell\n");
    EXPECT_EQ(s.base.get(&s.base), QARTO_CODE_END_LF);  // left for the parser
}

// The parenthesis read before the call counts as the first level, so four more make the five
// allowed. The closing one is not copied. Parentheses within quotes or a definite block are data:
// #15 takes the next five bytes, here five parentheses.
TEST(KdqartLex, Expressions) {
    struct Case {
        const char *text; // after the opening parenthesis
        int room;
        int rc;
        const char *copied;
    } cases[] = {
        {"1+(2*3))", 64, 0, "1+(2*3)"},
        {"'a)b'+#15)))))+#HF)", 64, 0, "'a)b'+#15)))))+#HF"},
        {"((((1))))) rest", 64, 0, "((((1))))"},   // five deep
        {"(((((1))))))", 64, -25, nullptr},        // six deep
        {"#0abc)", 64, -25, nullptr},
        {"a\tb)", 64, -26, nullptr},
        {"123456)", 4, -24, nullptr},
    };
    for (const Case &c : cases) {
        CodeStream s(c.text);
        char buffer[64];
        char *write = buffer;
        int room = c.room;
        ASSERT_EQ(lex_expression(&s.base, &write, &room), c.rc) << c.text;
        if (c.copied) {
            // lex_expression moves write past what it stored, so the text is the range from buffer
            // to write and needs no ending zero.
            EXPECT_EQ(std::string(buffer, write), c.copied) << c.text;
        }
    }
    // An end of message inside a quoted string of the expression is left
    // for the message's end.
    CodeStream cut("'ab", {QARTO_CODE_END, ';'});
    char buffer[64];
    char *write = buffer;
    int room = 64;
    EXPECT_EQ(lex_expression(&cut.base, &write, &room), -26);
    EXPECT_EQ(cut.base.get(&cut.base), QARTO_CODE_END);
}
