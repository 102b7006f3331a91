// Drivers filed by key.
#include <set>

#include "backbone_host.h"

namespace {

struct keyed : driver {
    keyed() : driver(PIL_KIND_INTERFACE, "K", 1) {}
};

// A multiset keeps duplicates, so a driver that the scan visits twice makes the comparison fail,
// where a plain set would hide it.
std::multiset<driver *> every(const ihash &h) {
    std::multiset<driver *> out;
    ihash_scan scan;
    for (driver *d = h.scan_first(scan); d; d = h.scan_next(scan)) out.insert(d);
    return out;
}

// Mask 0x300 has two bits, giving 4 buckets and a shift of 8. Keys 7 and 8 have neither bit and
// share bucket 0, while 0x207 & 0x300 is 0x200, which lands in bucket 2.
TEST(BackboneHash, SharedBucketFoundByKeyAndByIteration) {
    ihash h;
    ASSERT_NE(h.setup(0x300), 0);
    EXPECT_EQ(h.nbuckets, 4);
    EXPECT_EQ(h.shift, 8);
    EXPECT_EQ(h.setup(0x300), 0);  // once only
    keyed lu7, lu8, other;
    EXPECT_EQ(h.insert(7, &lu7), 1);
    EXPECT_EQ(h.insert(8, &lu8), 1);
    EXPECT_EQ(h.insert(0x207, &other), 1);
    EXPECT_EQ(h.insert(8, &lu8), 0);  // filed already
    // A new driver goes to the head of its chain, so lu8 comes before lu7.
    EXPECT_EQ(h.buckets[0], &lu8);
    EXPECT_EQ(lu8.hash_next, &lu7);
    EXPECT_EQ(h.buckets[2], &other);
    EXPECT_EQ(h[7], &lu7);
    EXPECT_EQ(h[8], &lu8);
    EXPECT_EQ(h[0x207], &other);
    EXPECT_EQ(h[9], nullptr);
    EXPECT_EQ(every(h), (std::multiset<driver *>{&lu7, &lu8, &other}));

    keyed stranger;
    EXPECT_EQ(h.remove(9, &stranger), 0);
    // Both drivers sit in bucket 0, so finding the driver in the chain is not enough; its key must
    // match too.
    EXPECT_EQ(h.remove(8, &lu7), 0);  // filed under 7
    EXPECT_EQ(h.remove(8, &lu8), 1);
    EXPECT_EQ(h.remove(8, &lu8), 0);
    EXPECT_EQ(h[8], nullptr);
    EXPECT_EQ(h[7], &lu7);
    EXPECT_EQ(every(h), (std::multiset<driver *>{&lu7, &other}));
}

// The mask's bits must be adjacent: 0x1F00 has five and makes 32 buckets, while 0x500 has a gap
// and is refused. Sixteen bits pass and seventeen do not. A refused or zero mask leaves both
// fields 0.
TEST(BackboneHash, MasksAndTheEmptyTable) {
    struct Case {
        uint32_t mask;
        int16_t made;
        int32_t nbuckets, shift;
    } cases[] = {
        {0x1F00, 1, 32, 8}, {0x1, 1, 2, 0}, {0x80000000, 1, 2, 31}, {0xFFFF0000, 1, 65536, 16},
        {0, 0, 0, 0},       {0x500, 0, 0, 0}, {0x1FFFF, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ihash h;
        EXPECT_EQ(h.setup(c.mask) != 0, c.made != 0) << std::hex << c.mask;
        EXPECT_EQ(h.nbuckets, c.nbuckets) << std::hex << c.mask;
        EXPECT_EQ(h.shift, c.shift) << std::hex << c.mask;
    }
    ihash h;
    keyed d;
    ihash_scan scan;
    EXPECT_EQ(h.insert(1, &d), 0);  // before setup
    EXPECT_EQ(h[1], nullptr);
    EXPECT_EQ(h.scan_first(scan), nullptr);
    ASSERT_NE(h.setup(0x1F00), 0);
    EXPECT_EQ(h.scan_first(scan), nullptr);
    // 0x1F00 shifted right by 8 is 31, the last bucket, so the scan has to pass 31 empty ones to
    // reach the driver.
    EXPECT_EQ(h.insert(0x1F00, &d), 1);
    EXPECT_EQ(h.buckets[31], &d);
    EXPECT_EQ(every(h), (std::multiset<driver *>{&d}));
}

}  // namespace
