// Block moves against the bench's command module (A24 memory of la 32 at
// 0x200000).
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

using gpvxtest::Module;

TEST_F(Module, OddBytesGoByPokeAndTheEvenMiddleByOneBlock) {
    // The second byte is a line feed, which would end an ordinary command line. It gets through
    // only if the block is taken by its stated length.
    const ViUInt8 data[5] = {0x11, 0x0A, 0x33, 0x44, 0x55};
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 8, 5, VI_TRUE, 0x200001, const_cast<ViUInt8 *>(data)), VI_SUCCESS);
    // 0x200001 is odd, so its byte 0x11 goes alone as decimal 17, and the other four start at the
    // even 2097154. In "#14" the 1 is the number of length digits and the 4 the length. One error
    // query closes the whole move.
    EXPECT_EQ(sent(), "DIAG:POKE 2097153,8,17\nDIAG:DOWN:MADD 2097154,#14\x0A\x33\x44\x55\nSYST:ERR?\n");
    ViUInt8 back[5] = {};
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 8, 5, VI_TRUE, 0x200001, back), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:PEEK? 2097153,8\nDIAG:UPL:MADD? 2097154,4\nSYST:ERR?\n");
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
    // Four bytes from an even address, then one more: a trailing POKE.
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 1, 5, VI_TRUE, 0x200000, const_cast<ViUInt8 *>(data)), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:DOWN:MADD 2097152,#14\x11\x0A\x33\x44\nDIAG:POKE 2097156,8,85\nSYST:ERR?\n");
    // Width 1 asks for byte items just as 8 does.
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 1, 5, VI_TRUE, 0x200000, back), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:UPL:MADD? 2097152,4\nDIAG:PEEK? 2097156,8\nSYST:ERR?\n");
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
    // Bytes without increment go one item at a time.
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 8, 2, VI_FALSE, 0x200008, const_cast<ViUInt8 *>(data)), VI_SUCCESS);
    // Both pokes name 2097160, as the address must stand still. The error query still comes once
    // per move, not once per item.
    EXPECT_EQ(sent(), "DIAG:POKE 2097160,8,17\nDIAG:POKE 2097160,8,10\nSYST:ERR?\n");
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 8, 0, VI_TRUE, 0x200000, nullptr), VI_SUCCESS);
    // A byte count beyond what a block's int count holds.
    EXPECT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 0x40000000, VI_TRUE, 0x200000, back), VI_ERROR_INV_LENGTH);
    EXPECT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 1, VI_TRUE, 0x200000, nullptr), VI_ERROR_USER_BUF);
    // Nothing was sent since the two pokes: a count of zero succeeds even with a null buffer, and
    // the two refused moves fail before any command. 0x40000000 words are 2^31 bytes, one more
    // than an int holds.
    EXPECT_EQ(sent(), "");
}

TEST_F(Module, WordsGoAsBlocksInHostOrder) {
    std::vector<ViUInt16> words(64);
    // Every word is different and its two bytes differ, so a shifted or byte-swapped block cannot
    // compare equal.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<ViUInt16>(0x8100 + i);
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 16, 64, VI_TRUE, 0x200100, words.data()), VI_SUCCESS);
    const std::string out = sent();
    // 64 words are 128 bytes, hence three length digits. The payload is left to the reads below.
    EXPECT_EQ(out.substr(0, 28), "DIAG:DOWN:MADD 2097408,#3128");
    ViUInt16 first = 0;
    // A single-item read checks the order independently: a block move that swapped bytes both out
    // and in would still return the same words.
    ASSERT_EQ(KDGPVX_in(s, VI_A24_SPACE, 16, 0x200100, &first), VI_SUCCESS);
    EXPECT_EQ(first, 0x8100);
    std::vector<ViUInt16> back(64);
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 64, VI_TRUE, 0x200100, back.data()), VI_SUCCESS);
    EXPECT_EQ(back, words);
    sent();
    // Without increment: SADD, every word at one address.
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 2, VI_FALSE, 0x200100, back.data()), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:UPL:SADD? 2097408,4\nSYST:ERR?\n");
    // The move before left 0x8101 here, so 0x8100 shows that the second item came from the first
    // address again.
    EXPECT_EQ(back[1], 0x8100);
}

TEST_F(Module, ShortBlocksAreAskedForAgainAndAnEmptyOneEndsTheMove) {
    std::vector<ViUInt16> words = {1, 2, 3, 4};
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 16, 4, VI_TRUE, 0x200000, words.data()), VI_SUCCESS);
    sent();
    kdsim::CommandModuleFaults f;
    // Each block now brings at most 4 bytes. The first request for 8 yields half, so the next one
    // starts 4 further on, at 2097156, and asks for the 4 still missing.
    f.short_blocks = 4;
    module->set_faults(f);
    std::vector<ViUInt16> back(4);
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 4, VI_TRUE, 0x200000, back.data()), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:UPL:MADD? 2097152,8\nDIAG:UPL:MADD? 2097156,4\nSYST:ERR?\n");
    EXPECT_EQ(back, words);
    // A module that keeps sending no item does not hold the move for ever.
    f.short_blocks = 0;
    module->set_faults(f);
    EXPECT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 4, VI_TRUE, 0x200000, back.data()), VI_ERROR_IO);
    // Only the first request is pinned down. What follows it before the move gives up is left
    // open.
    EXPECT_EQ(sent().substr(0, 25), "DIAG:UPL:MADD? 2097152,8\n");
    // A block longer than asked for is read and dropped past the buffer.
    f.short_blocks = -1;
    module->set_faults(f);
    // The header announces six bytes where one word, two bytes, was asked for.
    module->set_reply("DIAG:UPL:MADD? 2097152,2", std::string("#16\x12\x34\x56\x78\x9A\xBC", 9));
    ViUInt16 guard[2] = {0, 0xEEEE};
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 1, VI_TRUE, 0x200000, guard), VI_SUCCESS);
    // The block's bytes 12 34 are big-endian and arrive as the host value 0x1234.
    EXPECT_EQ(guard[0], 0x1234);
    // The surplus four bytes must not spill into the item after the buffer.
    EXPECT_EQ(guard[1], 0xEEEE);
}

TEST_F(Module, MoveInTimeOutsAreBusErrorsWhenTheModuleSaysSo) {
    kdsim::CommandModuleFaults f;
    // The third of the four words is the faulty one, so the error strikes inside the block and not
    // at its start.
    f.bus_errors = {0x200004};
    module->set_faults(f);
    std::vector<ViUInt16> back(4);
    EXPECT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 4, VI_TRUE, 0x200000, back.data()), VI_ERROR_BERR);
    // A failed block is not asked for again: the error query follows directly, and its answer
    // turns the time-out into a bus error.
    EXPECT_EQ(sent(), "DIAG:UPL:MADD? 2097152,8\nSYST:ERR?\n");
    EXPECT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 16, 4, VI_TRUE, 0x200000, back.data()), VI_ERROR_BERR);
}

TEST_F(Module, MoveVxiPicksTheDirectionAndCountsInDestinationItems) {
    const ViUInt16 words[2] = {0x0102, 0x0304};
    // Two 16-bit local items to 8-bit bus items: four of them.
    ASSERT_EQ(KDGPVX_moveVXI(s, VI_LOCAL_SPACE, 16, reinterpret_cast<uintptr_t>(words), VI_TRUE, 2, VI_A24_SPACE, 8,
                             0x200000, VI_TRUE),
              VI_SUCCESS);
    // The expected payload is the memory of the words as it lies, 02 01 04 03 on a little-endian
    // host, because 8-bit items are not swapped.
    const ViUInt8 *raw = reinterpret_cast<const ViUInt8 *>(words);
    EXPECT_EQ(sent(), "DIAG:DOWN:MADD 2097152,#14" + std::string(reinterpret_cast<const char *>(raw), 4) +
                          "\nSYST:ERR?\n");
    // Two 16-bit bus items into an 8-bit local buffer: four bytes, and
    // not one more.
    ViUInt8 bytes[6] = {0, 0, 0, 0, 0xEE, 0xEE};
    ASSERT_EQ(KDGPVX_moveVXI(s, VI_A24_SPACE, 16, 0x200000, VI_TRUE, 2, VI_LOCAL_SPACE, 8,
                             reinterpret_cast<uintptr_t>(bytes), VI_TRUE),
              VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:UPL:MADD? 2097152,4\nSYST:ERR?\n");
    // The bytes went out in host order and come back as big-endian words.
    const ViUInt16 swapped[2] = {0x0201, 0x0403};
    // Memory holds 02 01 04 03, which read as 16-bit bus items are 0x0201 and 0x0403. They are
    // stored as host words even though the local width is 8.
    EXPECT_EQ(std::memcmp(bytes, swapped, 4), 0);
    EXPECT_EQ(bytes[4], 0xEE);
    // Each case breaks one rule: exactly one side must be local, a 32-bit local width is not
    // supported, a 16-bit item needs an even offset on either side, and a bus offset must fit 32
    // bits. The local offsets 0 and 1 are no usable buffers, so a refusal has to come before
    // memory is touched.
    struct Case {
        ViUInt16 srcSpace, srcWidth;
        ViBusAddress srcOffset;
        ViUInt16 dstSpace, dstWidth;
        ViBusAddress dstOffset;
        ViStatus want;
    } cases[] = {
        {VI_LOCAL_SPACE, 16, 0, VI_LOCAL_SPACE, 16, 0, VI_ERROR_NSUP_OPER},
        {VI_A24_SPACE, 16, 0x200000, VI_A16_SPACE, 16, 0xC000, VI_ERROR_INV_SPACE},
        {VI_LOCAL_SPACE, 32, 0, VI_A24_SPACE, 16, 0x200000, VI_ERROR_NSUP_WIDTH},
        {VI_LOCAL_SPACE, 16, 1, VI_A24_SPACE, 8, 0x200000, VI_ERROR_NSUP_ALIGN_OFFSET},
        {VI_LOCAL_SPACE, 8, 0, VI_A24_SPACE, 16, 0x200001, VI_ERROR_NSUP_ALIGN_OFFSET},
        {VI_LOCAL_SPACE, 8, 0, VI_A24_SPACE, 8, 0x100000000ull, VI_ERROR_INV_OFFSET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcSpace << "/" << c.srcWidth << " -> " << c.dstSpace << "/" << c.dstWidth);
        EXPECT_EQ(KDGPVX_moveVXI(s, c.srcSpace, c.srcWidth, c.srcOffset, VI_TRUE, 2, c.dstSpace, c.dstWidth,
                                 c.dstOffset, VI_TRUE),
                  c.want);
    }
    // Checked once after the loop, this covers all the cases: none of them reached the module.
    EXPECT_EQ(sent(), "");
}

}  // namespace
