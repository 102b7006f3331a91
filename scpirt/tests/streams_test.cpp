// Character streams: the string reader and the buffer stream's two kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "buffer_stream.h"
#include "kdqart.h"

namespace {

// Reads exactly n codes and does not stop at an end code, so a test can ask for more than the text
// holds and see what repeats.
std::vector<int> gets(qarto_stream *s, int n) {
    std::vector<int> codes;
    for (int i = 0; i < n; ++i) codes.push_back(s->get(s));
    return codes;
}

// The status slot gives the count of unread bytes: 3 right after the open, 1 after two of the
// three have been taken.
TEST(StringReader, BytesThenEndForEver) {
    qarto_string_stream r;
    ASSERT_EQ(string_open(&r, "abc", 3), 0);
    qarto_stream *s = &r.base;
    EXPECT_EQ(s->ops->status(s), 3);
    EXPECT_EQ(gets(s, 6), (std::vector<int>{'a', 'b', 'c', 256, 256, 256}));
    // An unget repeats the last code, also the end.
    EXPECT_EQ(s->ops->unget_char(s), 0);
    EXPECT_EQ(s->ops->get_char(s), QARTO_CODE_END);
    // A second open on the same record starts over, clearing both the position and the pending
    // unget.
    ASSERT_EQ(string_open(&r, "abc", 3), 0);
    EXPECT_EQ(s->get(s), 'a');
    EXPECT_EQ(s->ops->unget_char(s), 0);
    EXPECT_EQ(gets(s, 2), (std::vector<int>{'a', 'b'}));
    // The unget gave 'a' back, so three gets consumed only 'a' and 'b', and 3 - 2 leaves 1.
    EXPECT_EQ(s->ops->status(s), 1);
}

TEST(StringReader, GetBlockStopsAtTheEnd) {
    qarto_string_stream r;
    ASSERT_EQ(string_open(&r, "abc", 3), 0);
    char buf[10];
    EXPECT_EQ(r.base.ops->get_block(&r.base, buf, 10), 3);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    EXPECT_EQ(r.base.get(&r.base), QARTO_CODE_END);
    EXPECT_EQ(string_get_block(&r.base, buf, 10), 0);
}

// The record is zeroed first so that its get pointer is known to be null; a refused open must not
// have touched it.
TEST(StringReader, BadArgumentsAreRefused) {
    qarto_string_stream r{};
    EXPECT_EQ(string_open(nullptr, "x", 1), 4);
    EXPECT_EQ(string_open(&r, "x", -1), 4);
    EXPECT_EQ(string_open(&r, nullptr, 1), 4);
    EXPECT_EQ(r.base.get, nullptr);  // left as it was
    // Null text is refused only with a length above 0. With length 0 it is an empty text, whose
    // first code is already the end.
    ASSERT_EQ(string_open(&r, nullptr, 0), 0);
    EXPECT_EQ(r.base.get(&r.base), QARTO_CODE_END);
    EXPECT_EQ(string_get_char(nullptr), QARTO_CODE_END);
    EXPECT_EQ(string_unget_char(nullptr), 4);
}

TEST(StringReader, TableSlotsAreAllSet) {
    qarto_string_stream r;
    ASSERT_EQ(string_open(&r, "a", 1), 0);
    qarto_stream *s = &r.base;
    const qarto_stream_ops *t = s->ops;
    EXPECT_EQ(s->get, t->get_char);
    int event = QARTO_CONTROL_MESSAGE_END;
    EXPECT_EQ(t->put_char(s, 'x'), 0);
    EXPECT_EQ(t->put_block(s, "xy", 2), 0);
    EXPECT_EQ(t->control(s, &event), 0);
    EXPECT_EQ(t->read_stb(s), 0);
    EXPECT_EQ(t->reserved(s), 0);
    EXPECT_EQ(s->get(s), 'a');  // the do-nothing slots left the reader alone
}

// The end event is delivered once and can be ungot once. After it each read gives 262, and an
// unget there repeats that end-of-input code, not the event.
TEST(BufferInput, EmptyMessageEndsWithEndThenEndOfInput) {
    qarto_buffer_stream b;
    ASSERT_EQ(qarto_buffer_input_open(&b, "", 0), 0);
    qarto_stream *s = &b.base;
    EXPECT_EQ(s->get(s), QARTO_CODE_END_LF);
    EXPECT_EQ(s->ops->unget_char(s), 0);
    EXPECT_EQ(s->get(s), QARTO_CODE_END_LF);
    EXPECT_EQ(gets(s, 3), (std::vector<int>{262, 262, 262}));
    EXPECT_EQ(s->ops->unget_char(s), 0);
    EXPECT_EQ(s->get(s), QARTO_CODE_EOI);
}

TEST(BufferInput, BytesAreUnsignedAndGetBlockStopsBeforeTheEvent) {
    // The array has no closing NUL, so the length 3 has to be passed. The middle byte is negative
    // where plain char is signed.
    const char text[] = {'A', '\xff', ';'};
    qarto_buffer_stream b;
    ASSERT_EQ(qarto_buffer_input_open(&b, text, 3), 0);
    qarto_stream *s = &b.base;
    EXPECT_EQ(s->get(s), 'A');
    char buf[8];
    // Asks for 8 but only 0xFF and ';' are left, so 2 come back; the end event is not a byte and
    // is never stored in the block.
    EXPECT_EQ(s->ops->get_block(s, buf, 8), 2);
    EXPECT_EQ(buf[0], '\xff');
    EXPECT_EQ(s->ops->get_block(s, buf, 8), 0);  // the event stays next
    EXPECT_EQ(s->get(s), QARTO_CODE_END_LF);
    ASSERT_EQ(qarto_buffer_input_open(&b, text, 3), 0);
    EXPECT_EQ(s->get(s), 'A');
    // Without widening through unsigned char this byte would come out as -1 where char is signed,
    // and could not be told from a code.
    EXPECT_EQ(s->get(s), 0xFF);
    EXPECT_EQ(s->ops->status(s), 1);
    EXPECT_EQ(qarto_buffer_input_open(&b, nullptr, 2), 4);
    EXPECT_EQ(qarto_buffer_input_open(&b, text, -1), 4);
}

// One row of the output table. The size counts the NUL, and the status is the size less the
// characters stored: size 4 holding "abc" gives 1, the byte the NUL takes.
struct OutputCase {
    const char *name;
    int size;
    const char *puts;   // characters put one by one
    const char *block;  // then this block, when not null
    const char *expect;
    int status;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class BufferOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(BufferOutput, KeepsTheNulAndDropsWhatDoesNotFit) {
    const OutputCase &c = GetParam();
    // Four '#' bytes follow the part handed to the stream, so a write one past the end changes a
    // byte the test can look at.
    std::vector<char> buf(static_cast<size_t>(c.size) + 4, '#');
    qarto_buffer_stream b;
    ASSERT_EQ(qarto_buffer_output_open(&b, buf.data(), c.size), 0);
    qarto_stream *s = &b.base;
    // The cast keeps bytes above 0x7F from becoming negative codes. Each put answers 0, even for a
    // character that is dropped.
    for (const char *p = c.puts; *p; ++p) EXPECT_EQ(s->ops->put_char(s, static_cast<unsigned char>(*p)), 0);
    if (c.block) {
        EXPECT_EQ(s->ops->put_block(s, c.block, static_cast<int>(std::strlen(c.block))), 0);
    }
    // The buffer began as all '#', so the rows that expect an empty text also prove that a NUL is
    // written when no character is kept.
    EXPECT_STREQ(buf.data(), c.expect);
    EXPECT_EQ(s->ops->status(s), c.status);
    EXPECT_EQ(buf[static_cast<size_t>(c.size)], '#');  // nothing past the buffer
}

// Characters are dropped singly, blocks whole. With size 6, "ab" and "cde" make 5 characters and
// the NUL, which fits; "cdef" would need 7 bytes, so none of it is stored and 6 - 2 = 4 remain.
INSTANTIATE_TEST_SUITE_P(Cases, BufferOutput,
                         ::testing::Values(OutputCase{"ThreeCharsAndNul", 4, "abcde", nullptr, "abc", 1},
                                           OutputCase{"BlockTooLongDroppedWhole", 4, "", "abcde", "", 4},
                                           OutputCase{"BlockThatJustFits", 4, "", "abc", "abc", 1},
                                           OutputCase{"BlockAfterChars", 6, "ab", "cde", "abcde", 1},
                                           OutputCase{"BlockOneTooLong", 6, "ab", "cdef", "ab", 4},
                                           OutputCase{"SizeOne", 1, "a", "b", "", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BufferOutputCodes, LineFeedWithEndAndLongBlocks) {
    char buf[16];
    qarto_buffer_stream b;
    ASSERT_EQ(qarto_buffer_output_open(&b, buf, sizeof buf), 0);
    qarto_stream *s = &b.base;
    EXPECT_EQ(s->ops->put_long_block(s, "1,2", 3), 0);
    EXPECT_EQ(s->ops->put_char(s, QARTO_CODE_PUT_LF_END), 0);
    EXPECT_STREQ(buf, "1,2\n");
    // Three characters and the line feed are stored, 16 - 4 = 12; the end that the code also
    // carries takes no room.
    EXPECT_EQ(s->ops->status(s), 12);
    // A negative length and a null block are refused with 4, and the text already written stays as
    // it was.
    EXPECT_EQ(s->ops->put_block(s, "x", -1), 4);
    EXPECT_EQ(s->ops->put_block(s, nullptr, 2), 4);
    EXPECT_STREQ(buf, "1,2\n");
    EXPECT_EQ(qarto_buffer_output_open(&b, buf, 0), 4);
}

// Returns the new count, so the value that comes back through the call slot proves both that the
// routine ran and that it got the user pointer.
int add_one(void *user) { return ++*static_cast<int *>(user); }

TEST(BufferStreams, CallRunsTheRoutine) {
    char buf[4];
    qarto_buffer_stream in, out;
    ASSERT_EQ(qarto_buffer_input_open(&in, "x", 1), 0);
    ASSERT_EQ(qarto_buffer_output_open(&out, buf, 4), 0);
    int n = 0;
    EXPECT_EQ(in.base.ops->call(&in.base, add_one, &n), 1);
    EXPECT_EQ(out.base.ops->call(&out.base, add_one, &n), 2);
    EXPECT_EQ(out.base.ops->call(&out.base, nullptr, &n), 4);
    EXPECT_NE(in.base.ops->kind, out.base.ops->kind);  // the kinds tell apart
}

}  // namespace
