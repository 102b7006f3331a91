// The library's shared rules and tables, without a bus: the arena, the
// single-bit and width rules, the tick wait and the status names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "embvxi/record_arena.h"
#include "bus_library.h"
#include "checks.h"

namespace {

using embvxi::RecordArena;

// An alloc result of 0 means there is no room, which is what ends the filling loop. The test then
// frees neighbouring blocks, reuses the joined space, and checks that nothing is lost at the end.
TEST(VxibusRules, TheArenaHolds175SessionsAndMergesWhatIsFreed) {
    RecordArena a;
    EXPECT_EQ(a.free_bytes(), 65514u);
    std::vector<uint32_t> blocks;
    for (uint32_t b; (b = a.alloc(vxibus::kSessionCharge)) != 0;) blocks.push_back(b);
    EXPECT_EQ(blocks.size(), 175u);
    a.free(blocks[10]);
    a.free(blocks[10]);  // free already: left alone
    a.free(blocks[11]);  // merges with its free neighbour
    // The request is two payloads plus the header that merging frees, an exact fit for the joined
    // space. It starts at blocks[11], the lower of the two.
    EXPECT_EQ(a.alloc(2 * vxibus::kSessionCharge + RecordArena::kHeader), blocks[11]);
    for (uint32_t b : blocks)
        if (b != blocks[10] && b != blocks[11]) a.free(b);
    // This frees the joined block once; blocks[10] now lies inside it and must not be freed
    // separately.
    a.free(blocks[11]);
    EXPECT_EQ(a.free_bytes(), 65514u);  // one block again
    EXPECT_NE(a.alloc(65514), 0u);
}

TEST(VxibusRules, SingleBitAndWidthCodes) {
    struct Bit {
        uint32_t value, mask;
        // 0x6 fails for two bits, 0 for none, and 0x8 because its one bit lies outside mask 0x7.
        bool ok;
    } bits[] = {{0x4, 0x7, true}, {0x6, 0x7, false}, {0, 0x7, false}, {0x8, 0x7, false}, {0x80000000, ~0u, true}};
    for (const Bit &b : bits) EXPECT_EQ(vxibus::check_single_bit(b.value, b.mask), b.ok) << b.value;
    // The codes above 128 are 128 plus one of the first seven, such as 128 + 64 = 192.
    for (uint32_t w : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 129u, 130u, 132u, 136u, 144u, 160u, 192u})
        EXPECT_EQ(vxibus::check_width_code(w, 0xFF), QBX_SUCCESS) << w;
    for (uint32_t w : {0u, 3u, 128u, 200u, 256u}) EXPECT_EQ(vxibus::check_width_code(w, 0x1FF), QBX_INV_SIZE) << w;
    EXPECT_EQ(vxibus::check_width_code(8, 0x5), QBX_INV_SIZE);  // outside the mask
    // Exactly these, whatever else the mask allows.
    const std::set<uint32_t> valid = {1, 2, 4, 8, 16, 32, 64, 129, 130, 132, 136, 144, 160, 192};
    for (uint32_t w = 0; w < 512; ++w)
        EXPECT_EQ(vxibus::check_width_code(w, 0x1FF), valid.count(w) ? QBX_SUCCESS : QBX_INV_SIZE) << w;
}

TEST(VxibusRules, AWaitAcrossTheTickWrapStopsPastItsDeadline) {
    // The deadline wraps to 0x10: tick 0x05 is 0x15 after the start, tick 0x11 is 0x21 after it.
    vxibus::TickWait wait(0xFFFFFFF0u, 0x20);
    EXPECT_TRUE(wait.more(0x05));
    EXPECT_FALSE(wait.more(0x11));
    vxibus::TickWait once(100, 0);
    EXPECT_FALSE(once.more(100));
}

TEST(VxibusRules, StatusNames) {
    struct Case {
        QBX_STATUS status;
        const char *name;
    } cases[] = {{0, "QBX_SUCCESS"}, {25, "QBX_INV_SESSION"}, {50, "QBX_RECV_ENO"},
                 {51, "Unknown Dravmonte Return Value"}, {-1, "Unknown Dravmonte Return Value"}};
    for (const Case &c : cases) {
        // The longest text has 30 characters, so 31 bytes just hold it and its zero.
        char text[31];
        EXPECT_EQ(QbxGetErrorString(c.status, text), QBX_SUCCESS);
        EXPECT_STREQ(text, c.name);
    }
    EXPECT_EQ(QbxGetErrorString(0, nullptr), QBX_INV_PTR);
}

TEST(VxibusRules, EventSlotsCarryTheirBits) {
    EXPECT_EQ(vxibus::slot_of_bit(0x80), 0);
    EXPECT_EQ(vxibus::slot_of_bit(0x1), 7);
    // The low byte is reversed (0x80 is slot 0), but bit 25 maps to slot 25, the last one.
    EXPECT_EQ(vxibus::slot_of_bit(0x2000000), 25);
    EXPECT_EQ(vxibus::slot_of_bit(0x4000000), -1);
    EXPECT_EQ(vxibus::bit_of_slot(26), 0u);
}

}  // namespace
