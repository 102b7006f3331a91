// Blocks of drivers and the allocation chains of instruments.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kdqart.h"
#include "mem_chain.h"

namespace {

// An instrument record's head and a driver record pointing at it.
struct Instrument {
    qarto::InstrumentHead head{};
    // Slot 0 leads to the instrument's head, which is how the allocator finds the chain to join.
    // It holds an address within this object, so a copy would still point at the original.
    void *driver_record[4] = {&head, nullptr, nullptr, nullptr};
};

std::vector<void *> chain_of(const Instrument &in) {
    std::vector<void *> blocks;
    // The caller's pointer lies one MemBlock past the header, hence b + 1.
    for (qarto::MemBlock *b = in.head.chain; b; b = b->next) blocks.push_back(b + 1);
    return blocks;
}

TEST(MemChain, OwnedBlocksJoinTheHeadAndLeaveFromAnywhere) {
    Instrument in;
    void *a = os_mem_alloc2(10, in.driver_record);
    void *b = os_mem_calloc2(6000, in.driver_record);
    void *c = os_mem_alloc2(0, in.driver_record);
    ASSERT_TRUE(a && b && c);
    // New blocks go in front, so the order is newest first; the block of size 0 has its place too.
    EXPECT_EQ(chain_of(in), (std::vector<void *>{c, b, a}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    const char zeros[6000] = {};
    EXPECT_EQ(std::memcmp(b, zeros, sizeof zeros), 0);
    EXPECT_EQ(os_mem_free(b), 0);
    EXPECT_EQ(chain_of(in), (std::vector<void *>{c, a}));
    EXPECT_EQ(os_mem_free(c), 0);
    EXPECT_EQ(chain_of(in), (std::vector<void *>{a}));
    qarto::mem_free_chain(&in.head);  // the rest goes with the instrument
    EXPECT_EQ(in.head.chain, nullptr);
}

TEST(MemChain, UnownedBlocksAndBadArguments) {
    void *p = os_mem_alloc(24);
    void *z = os_mem_calloc(24);
    void *q = os_mem_alloc2(8, nullptr);
    ASSERT_TRUE(p && z && q);
    EXPECT_EQ(static_cast<char *>(z)[23], 0);
    EXPECT_EQ(os_mem_free(p), 0);
    EXPECT_EQ(os_mem_free(z), 0);
    EXPECT_EQ(os_mem_free(q), 0);
    EXPECT_EQ(os_mem_free(nullptr), 0);
    EXPECT_EQ(os_mem_alloc(-1), nullptr);
    // A null owner above means no chain, but an owner record whose slot 0 is null is refused.
    void *no_instrument[1] = {nullptr};
    EXPECT_EQ(os_mem_alloc2(8, no_instrument), nullptr);
}

TEST(MemChain, ABlockItsOwnerDoesNotHoldIsNotFreed) {
    Instrument in, other;
    void *a = os_mem_alloc2(8, in.driver_record);
    void *b = os_mem_alloc2(8, other.driver_record);
    // The block claims `in` as its owner, but `in` lost it from its chain.
    qarto::MemBlock *ha = in.head.chain;
    in.head.chain = nullptr;
    // Freeing checks the owner's chain; not finding the block there, it returns 4 and leaves it
    // whole, so the same call succeeds once the chain is restored.
    EXPECT_EQ(os_mem_free(a), 4);
    EXPECT_EQ(chain_of(other), (std::vector<void *>{b}));
    in.head.chain = ha;
    EXPECT_EQ(os_mem_free(a), 0);
    qarto::mem_free_chain(&other.head);
}

// Each thread keeps 500 blocks and drops 500 at once, so joins and removals meet on one chain; the
// count must come to 4 times 500.
TEST(MemChain, ThreadsShareAChain) {
    Instrument in;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                void *keep = os_mem_alloc2(16, in.driver_record);
                void *drop = os_mem_alloc2(16, in.driver_record);
                ASSERT_EQ(os_mem_free(drop), 0);
                ASSERT_NE(keep, nullptr);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(chain_of(in).size(), 2000u);
    qarto::mem_free_chain(&in.head);
}

}  // namespace
