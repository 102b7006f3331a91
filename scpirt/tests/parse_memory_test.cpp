// Parse memory regions.
#include <gtest/gtest.h>

#include <cstdint>

#include "kdqart.h"

namespace {

// Pins down an allocator that lives inside the caller's block: a 16-byte header, then pieces
// rounded up to 8 bytes and cut off at a single free pointer. Mark, release and realloc work by
// reading or moving that pointer, so pieces are given back from the end. The fixture sets up a new
// region for each test, and 100 bytes round down to 96 usable ones. A refused call must leave the
// free pointer where it was.
struct Region : ::testing::Test {
    alignas(16) char block[104];
    qarto_mem_region *r = nullptr;
    void SetUp() override { ASSERT_EQ(mem_init(block, 100, &r), 0); }
};

TEST_F(Region, PiecesFollowTheHeaderUntilTheLastByte) {
    EXPECT_EQ(static_cast<void *>(r), static_cast<void *>(block));
    EXPECT_EQ(r->last, block + 95);
    char *first = static_cast<char *>(mem_alloc(5, r));
    EXPECT_EQ(first, block + 16);
    EXPECT_EQ(static_cast<char *>(mem_alloc(1, r)), first + 8);
    int pieces = 2;
    while (mem_alloc(8, r)) ++pieces;
    EXPECT_EQ(pieces, (96 - 16) / 8);
    void *free = mem_mark(r);
    EXPECT_EQ(mem_alloc(1, r), nullptr);
    EXPECT_EQ(mem_mark(r), free);  // a refusal changes nothing
    // A request for nothing succeeds even when the region is full and returns the free pointer,
    // one past the last byte.
    EXPECT_EQ(mem_alloc(0, r), block + 96);
}

TEST_F(Region, MarkAndReleaseRestoreTheFreePointer) {
    mem_alloc(8, r);
    void *mark = mem_mark(r);
    mem_alloc(24, r);
    mem_alloc(8, r);
    EXPECT_EQ(mem_release(mark, r), 0);
    EXPECT_EQ(mem_mark(r), mark);
    EXPECT_EQ(mem_alloc(3, r), mark);
}

TEST_F(Region, AllocMaxTellsWhatIsLeft) {
    int n = -1;
    EXPECT_EQ(mem_alloc_max(&n, r), block + 16);
    EXPECT_EQ(n, 80);
    // 17 bytes take 24, so the free pointer moves to 16 + 24 = 40 and 96 - 40 = 56 bytes remain.
    mem_alloc(17, r);
    EXPECT_EQ(mem_alloc_max(&n, r), block + 40);
    EXPECT_EQ(n, 56);
    EXPECT_EQ(mem_mark(r), block + 40);  // nothing taken
}

TEST_F(Region, ReallocMovesTheLastPieceEndInPlace) {
    mem_alloc(8, r);
    char *p = static_cast<char *>(mem_alloc(40, r));
    EXPECT_EQ(mem_realloc(p, 9, r), p);
    EXPECT_EQ(mem_mark(r), p + 16);
    // The piece starts at offset 24, so 72 bytes end exactly at 96, and one byte more must be
    // refused.
    EXPECT_EQ(mem_realloc(p, 72, r), p);  // grows up to the end
    EXPECT_EQ(mem_mark(r), block + 96);
    EXPECT_EQ(mem_realloc(p, 73, r), nullptr);
    EXPECT_EQ(mem_mark(r), block + 96);
}

TEST_F(Region, BadArgumentsChangeNothing) {
    void *free = mem_mark(r);
    EXPECT_EQ(mem_alloc(-8, r), nullptr);
    EXPECT_EQ(mem_realloc(block, 8, r), nullptr);  // inside the header
    EXPECT_EQ(mem_realloc(block + 100, 8, r), nullptr);
    EXPECT_EQ(mem_realloc(free, -1, r), nullptr);
    EXPECT_EQ(mem_release(block + 8, r), 4);
    EXPECT_EQ(mem_release(block + 97, r), 4);
    EXPECT_EQ(mem_mark(r), free);
    EXPECT_EQ(mem_alloc(8, nullptr), nullptr);
    EXPECT_EQ(mem_mark(nullptr), nullptr);
    int n = 7;
    EXPECT_EQ(mem_alloc_max(&n, nullptr), nullptr);
    EXPECT_EQ(n, 0);

    qarto_mem_region *other = nullptr;
    // One byte less than the header needs.
    EXPECT_EQ(mem_init(block, 15, &other), 4);
    EXPECT_EQ(mem_init(block + 4, 64, &other), 4);  // not 8-byte aligned
    EXPECT_EQ(mem_init(nullptr, 64, &other), 4);
    EXPECT_EQ(mem_init(block, 64, nullptr), 4);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(mem_mark(r), free);  // the header was not rewritten
}

TEST(RegionSizes, SmallestAndUnevenBlocks) {
    alignas(16) char block[32];
    qarto_mem_region *r = nullptr;
    ASSERT_EQ(mem_init(block, 16, &r), 0);
    EXPECT_EQ(mem_alloc(1, r), nullptr);
    EXPECT_EQ(mem_alloc(0, r), block + 16);
    ASSERT_EQ(mem_init(block, 31, &r), 0);  // rounded down to 24
    EXPECT_NE(mem_alloc(8, r), nullptr);
    EXPECT_EQ(mem_alloc(1, r), nullptr);
}

}  // namespace
