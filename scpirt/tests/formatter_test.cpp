// The reply formatter's response forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kdqart.h"
#include "stream_slots.h"

namespace {

// Records what the formatters write, and the size of each block write.
struct Recorder {
    // Must stay the first member: self casts a pointer to it back to the whole Recorder.
    qarto_stream base;
    std::string out;
    std::vector<int> blocks;
};

Recorder *self(qarto_stream *s) { return reinterpret_cast<Recorder *>(s); }
void recorder_kind() {}
int put_char(qarto_stream *s, int c) {
    // Single characters reach only the text; the list of block sizes does not change.
    self(s)->out += static_cast<char>(c);
    return 0;
}
int put_block(qarto_stream *s, const char *data, int n) {
    self(s)->out.append(data, static_cast<size_t>(n));
    self(s)->blocks.push_back(n);
    return 0;
}
// The entries are positional, so each function must stay in its slot. put_block fills two
// neighbouring slots, and both kinds of block write are recorded alike.
const qarto_stream_ops RECORDER_OPS = {
    recorder_kind,          qarto::slot::none, qarto::slot::none, qarto::slot::none,         qarto::slot::none_block,
    put_char,               put_block,         put_block,         qarto::slot::none_call,    qarto::slot::none,
    qarto::slot::none_control, qarto::slot::none, qarto::slot::none_code, qarto::slot::none_code, qarto::slot::none,
    qarto::slot::none_code, qarto::slot::none,
};

struct Formatted {
    int result;
    std::string out;
    std::vector<int> blocks;
};

// The formatter on an 8-byte aligned copy of the field.
template <class Field>
Formatted run(qarto_formatter f, const Field *field, void *user = nullptr) {
    Recorder r{{nullptr, &RECORDER_OPS}, {}, {}};
    // Only the field's own bytes are copied. An address inside a Span16 or Span32 still points at
    // the caller's data, which must live until the formatter returns.
    alignas(8) char copy[sizeof(Field)];
    std::memcpy(copy, field, sizeof copy);
    // The context is null, so only formatters that work without one can be run this way.
    int result = f(&r.base, copy, user, nullptr);
    return {result, r.out, r.blocks};
}

// A field of {length or count, address}.
struct Span16 {
    uint16_t length;
    const void *data;
};
struct Span32 {
    // Signed, which lets a test pass a negative count.
    int32_t length;
    const void *data;
};

template <class T>
std::string big_endian(T v) {
    // Reversing the bytes gives big-endian order only on a little-endian host. There 1.5f is
    // stored as 00 00 C0 3F and comes out as 3F C0 00 00.
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof b);
    return std::string(std::rbegin(b), std::rend(b));
}

}  // namespace

TEST(KdqartFormatter, Numbers) {
    struct Case {
        const char *name;
        qarto_formatter f;
        char field[32];
        const char *out;
    };
    // Case c{} zeroes the whole field first, so the bytes after the value are known.
    auto i16 = [](int16_t v) { Case c{}; std::memcpy(c.field, &v, 2); return c; };
    auto i32 = [](int32_t v) { Case c{}; std::memcpy(c.field, &v, 4); return c; };
    auto f64 = [](double v) { Case c{}; std::memcpy(c.field, &v, 8); return c; };
    auto f32 = [](float v) { Case c{}; std::memcpy(c.field, &v, 4); return c; };
    auto with = [](Case c, const char *name, qarto_formatter f, const char *out) {
        c.name = name;
        c.f = f;
        c.out = out;
        return c;
    };
    Case cases[] = {
        with(i16(5), "int16 5", form_int16_nr1, "+5"),
        with(i16(-12), "int16 -12", form_int16_nr1, "-12"),
        with(i16(0), "int16 0", form_int16_nr1, "+0"),
        with(i16(-1), "uint16 65535", form_uint16_nr1, "+65535"),
        with(i32(INT32_MIN), "int32 minimum", form_int32_nr1, "-2147483648"),
        with(i32(-1), "uint32 maximum", form_uint32_nr1, "+4294967295"),
        with(i16(7), "boolean", form_boolean, "1"),
        with(i16(0), "boolean 0", form_boolean, "0"),
        with(i16(0), "*OPC?", form_int16_opc, "1"),
        with(f64(100000), "NR3", form_float64_nr3, "+1.00000000E+005"),
        with(f64(0), "NR3 of 0", form_float64_nr3, "+0.00000000E+000"),
        with(f64(-1.5e-300), "NR3 three-digit exponent", form_float64_nr3, "-1.50000000E-300"),
        with(f64(2.5), "11 digits", form_float64_11nr3, "+2.5000000000E+000"),
        with(f32(0.25f), "float32", form_float32_nr3, "+2.500000E-001"),
        with(f64(std::nan("")), "NaN", form_float64_nr3, "+9.91000000E+037"),
        with(f64(-std::numeric_limits<double>::infinity()), "-Inf", form_float64_nr3, "-9.90000000E+037"),
    };
    for (const Case &c : cases) {
        // The address of the array makes Field char[32], so run copies all 32 bytes to an aligned
        // place.
        Formatted got = run(c.f, &c.field);
        EXPECT_EQ(got.result, 0) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
    }
}

TEST(KdqartFormatter, ConversionHelpers) {
    char nr3[32];
    // 1e99 and 1e100 sit on either side of the step from two to three exponent digits; both must
    // print three.
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e99, 1e100};
    const char *outs[] = {"+9.91E+037", "+9.90E+037", "-9.90E+037", "+1.00E+099", "+1.00E+100"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cvt_dbl_str(values[i], nr3, 3, 3, 0), 0);
        EXPECT_STREQ(nr3, outs[i]);
        // Three digits plus seven others: sign, point, E, exponent sign and three exponent digits.
        EXPECT_EQ(std::strlen(nr3), 3u + 7u);
    }
    // The digits are right-aligned in indexes 0 to 16, and both the result and start give the
    // first one used: five digits begin at 17 - 5 = 12. The text is read by length, not up to a
    // terminator.
    char digits[17];
    int start = -1;
    EXPECT_EQ(form_int_to_ascii(12345, digits, &start), 12);
    EXPECT_EQ(start, 12);
    EXPECT_EQ(std::string(digits + 12, 5), "12345");
    EXPECT_EQ(form_int_to_ascii(0, digits, &start), 16);
    EXPECT_EQ(digits[16], '0');
    // Sixteen digits are the most accepted and begin at index 1. The next number has seventeen and
    // is refused, although the buffer has seventeen places.
    EXPECT_EQ(form_int_to_ascii(9999999999999999ull, digits, &start), 1);
    EXPECT_EQ(form_int_to_ascii(10000000000000000ull, digits, &start), QARTO_NOT_REPRESENTABLE);
}

TEST(KdqartFormatter, DescriptorsPlaceFieldsAt8ByteSteps) {
    // The empty entry ends the list.
    const qarto_response_entry two[] = {{form_int16_nr1, 2, nullptr}, {form_int16_nr1, 2, nullptr}, {}};
    alignas(8) char block[16] = {};
    int16_t one = 1, second = 2;
    std::memcpy(block, &one, 2);
    // The second field lies at byte 8, not at byte 2 where the first one ends.
    std::memcpy(block + 8, &second, 2);
    qarto_exec_context context{};
    context.response = block;
    Recorder r{{nullptr, &RECORDER_OPS}, {}, {}};
    EXPECT_EQ(Qformatter(&r.base, two, &context), 0);
    EXPECT_EQ(r.out, "+1,+2");

    // The first failing field ends the response.
    const char *none[] = {nullptr};
    // The keyword list ends at once, so no value can match and form_enum must fail.
    qarto_enum_table empty{none, nullptr};
    const qarto_response_entry failing[] = {{form_enum, 2, &empty}, {form_int16_nr1, 2, nullptr}, {}};
    // The recorder only appends, so earlier output has to be cleared before each new check.
    r.out.clear();
    EXPECT_EQ(Qformatter(&r.base, failing, &context), QARTO_NOT_REPRESENTABLE);
    // Neither a comma nor the +2 of the second entry was written.
    EXPECT_EQ(r.out, "");

    // form_generic: the formatter in the field's first slot.
    alignas(8) char generic[16] = {};
    qarto_formatter f = form_int16_nr1;
    std::memcpy(generic, &f, sizeof f);
    // The value follows the formatter's address in the next 8-byte slot.
    std::memcpy(generic + 8, &second, 2);
    r.out.clear();
    EXPECT_EQ(form_generic(&r.base, generic, nullptr, &context), 0);
    EXPECT_EQ(r.out, "+2");
    // A null formatter address is accepted and gives 0.
    std::memset(generic, 0, 8);
    EXPECT_EQ(form_generic(&r.base, generic, nullptr, &context), 0);
}

TEST(KdqartFormatter, TextsAndKeywords) {
    // The field is the pointer itself, so the tests pass the address of text.
    const char *text = "say \"hi\"";
    EXPECT_EQ(run(form_string, &text).out, "say \"hi\"");
    EXPECT_EQ(run(form_str_quoted, &text).out, "\"say \"\"hi\"\"\"");

    // A zero byte splits each keyword, and the reply stops there: VOLT, not VOLTAGE. The null
    // pointer ends the list.
    const char *keywords[] = {"VOLT\0AGE", "CURR\0ENT", nullptr};
    const int16_t values[] = {10, 20};
    // With a value list, the field is searched in it and the position picks the keyword: 20 is at
    // index 1, CURR. Without one, the field is the index itself, so 0 gives VOLT.
    qarto_enum_table with_values{keywords, values}, by_index{keywords, nullptr}, no_list{nullptr, nullptr};
    int16_t v = 20;
    EXPECT_EQ(run(form_enum, &v, &with_values).out, "CURR");
    v = 0;
    EXPECT_EQ(run(form_enum, &v, &by_index).out, "VOLT");
    v = 30;
    EXPECT_EQ(run(form_enum, &v, &with_values).result, QARTO_NOT_REPRESENTABLE);
    // A missing table and a table without keywords give the same result, distinct from that of an
    // unlisted value.
    EXPECT_EQ(run(form_enum, &v, nullptr).result, QARTO_NO_ENUM_TABLE);
    EXPECT_EQ(run(form_enum, &v, &no_list).result, QARTO_NO_ENUM_TABLE);

    Span16 ascii{3, "a;b"};
    Formatted got = run(form_arb_ascii, &ascii);
    // Not a failure: the text is complete, but it carries no length of its own.
    EXPECT_EQ(got.result, QARTO_INDEFINITE);
    EXPECT_EQ(got.out, "a;b");
}

TEST(KdqartFormatter, Blocks) {
    Recorder r{{nullptr, &RECORDER_OPS}, {}, {}};
    EXPECT_EQ(form_block_header(&r.base, 5), 0);
    EXPECT_EQ(form_block_header(&r.base, 128), 0);
    // After # comes the number of length digits, then the length: 5 gives 1 and 5, 128 gives 3 and
    // 128.
    EXPECT_EQ(r.out, "#15#3128");
    // This length has ten digits, and the header has a single digit to state how many follow.
    EXPECT_EQ(form_block_header(&r.base, 1000000000), QARTO_NOT_REPRESENTABLE);
    EXPECT_EQ(form_block_header(&r.base, -1), QARTO_NOT_REPRESENTABLE);

    Span16 six{6, "abcdef"};
    EXPECT_EQ(run(form_def_block, &six).out, "#16abcdef");
    // Each group of four bytes is reversed and the last one is filled up with zeros: abcd becomes
    // dcba, ef00 becomes 00fe. The header therefore says 8, not 6. The explicit 11 (3 + 8) keeps
    // the zero bytes in the expected string.
    EXPECT_EQ(run(form_def4_block, &six).out, std::string("#18dcba\0\0fe", 11));
    EXPECT_EQ(run(form_def2_block, &six).out, "#16badcfe");
    Span32 six32{6, "abcdef"};
    EXPECT_EQ(run(form_def4_lblock, &six32).out, std::string("#18dcba\0\0fe", 11));
    EXPECT_EQ(run(form_def_lblock, &six32).out, "#16abcdef");
    Formatted indefinite = run(form_indef4_block, &six);
    EXPECT_EQ(indefinite.result, QARTO_INDEFINITE);
    // #0 replaces the length, while the filling to eight bytes stays: 2 + 8 = 10.
    EXPECT_EQ(indefinite.out, std::string("#0dcba\0\0fe", 10));
    EXPECT_EQ(run(form_indef_block, &six).out, "#0abcdef");
    EXPECT_EQ(run(form_indef_block, &six).result, QARTO_INDEFINITE);
}

TEST(KdqartFormatter, BigEndianFloats) {
    double d = 1.5;
    float f = -2.0f;
    EXPECT_EQ(run(form_fl64_f64, &d).out, big_endian(1.5));
    EXPECT_EQ(run(form_fl64_s64, &d).out, "#18" + big_endian(1.5));
    // The double is narrowed to four bytes, hence the length 4 in the header.
    EXPECT_EQ(run(form_fl64_s32, &d).out, "#14" + big_endian(1.5f));
    EXPECT_EQ(run(form_fl32_f32, &f).out, big_endian(-2.0f));
    EXPECT_EQ(run(form_fl32_f64, &f).out, big_endian(-2.0));

    // 17 doubles: the header, then a piece of 16 values and one of 1.
    double values[17];
    // 17 values of 8 bytes make 136, a three-digit length.
    std::string expected = "#3136";
    for (int i = 0; i < 17; ++i) {
        values[i] = i * 0.5;
        expected += big_endian(values[i]);
    }
    Span32 array{17, values};
    Formatted got = run(form_fl64_a64, &array);
    EXPECT_EQ(got.out, expected);
    // The 5 is the header #3136, the 128 is 16 * 8 and the 8 is the value left over.
    EXPECT_EQ(got.blocks, (std::vector<int>{5, 128, 8}));

    float floats[3] = {1, 2, 3};
    Span32 fa{3, floats};
    got = run(form_fl32_a64, &fa);
    EXPECT_EQ(got.out, "#224" + big_endian(1.0) + big_endian(2.0) + big_endian(3.0));
    // Widened floats are written one value at a time, 8 bytes each, after the four-byte header
    // #224.
    EXPECT_EQ(got.blocks, (std::vector<int>{4, 8, 8, 8}));
    EXPECT_EQ(run(form_fl32_a32, &fa).out, "#212" + big_endian(1.0f) + big_endian(2.0f) + big_endian(3.0f));
}

TEST(KdqartFormatter, Arrays) {
    int16_t shorts[] = {1, -2, 300};
    // The count is in elements, not bytes: 3 for six bytes of data.
    Span32 s{3, shorts};
    EXPECT_EQ(run(form_int16_array, &s).out, "+1,-2,+300");
    uint8_t bytes[] = {0, 255};
    Span32 b{2, bytes};
    EXPECT_EQ(run(form_uint8_array, &b).out, "+0,+255");
    double doubles[] = {1, -0.5};
    Span32 d{2, doubles};
    EXPECT_EQ(run(form_float64_array, &d).out, "+1.00000000E+000,-5.00000000E-001");
    float floats[] = {2};
    Span32 f{1, floats};
    EXPECT_EQ(run(form_float32_array, &f).out, "+2.000000E+000");
    // The data address is valid, so the refusal comes from the negative count alone.
    Span32 bad{-1, doubles};
    EXPECT_EQ(run(form_float64_array, &bad).result, QARTO_NOT_REPRESENTABLE);
}
