// Map windows and VXI memory access through them: the map spaces and
// their checks, nesting, the register-read windows, peek and poke with
// their checks and paths, and block copies (their checks, the split of
// long reads, small and large writes); against the stand-in link service
// and kdvxisim's unit (LA 24 message-based, LA 32 with 64 KB of A24 memory
// at 0x200000).
#include <memory>
#include <numeric>

#include "driver_fixture.h"
#include "fwlink/map.h"
#include "fwlink/session.h"
#include "fwlink/session_table.h"
#include "spy_packets.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

// The helpers issue the driver's own entry calls and return their result codes unchanged, so a
// test can expect a refusal as easily as a success. peek, poke and copy go through the fixture's
// `id` session. A map made on another session therefore has to be driven by a direct fwlinkDocmd,
// as the peek check test does.
class Memory : public ServedDriver {
protected:
    void *device(int la, uint32_t cls) {
        service->servants[la] = {LINKSVC_STATE_NORMAL, cls, 1, {}};
        void *dev = nullptr;
        EXPECT_EQ(open(nullptr, la, &dev), 0);
        return dev;
    }
    // The handle the driver gives out is the address of its Map object, which is why the tests can
    // cast it and read the window's fields. The result code comes back through the pointer so that
    // a caller can check both the code and the null handle of a refusal.
    static Map *map(void *session, int32_t space, uint32_t start, uint32_t count, int *result) {
        char *handle = nullptr;
        *result = fwlinkMap(session, 0, 2000, &handle, space, start, count);
        return reinterpret_cast<Map *>(handle);
    }
    // Walks the session's child list and counts each entry as a map, so it fits sessions whose
    // children are maps. It does not test for a null session: pass an id that is open.
    static int maps(void *session) {
        int n = 0;
        for (Object *c = sessionOf(session)->childHead; c; c = c->childNext) ++n;
        return n;
    }
    static Session *sessionOf(void *id) {
        Session *s = sessionTableFind(id);
        // The lookup's hold is given back at once. The returned pointer is therefore good only
        // while the session itself stays open.
        if (s) s->release();
        return s;
    }
    // The value is cleared first, so a failed read cannot pass with what an earlier peek left
    // there.
    int peek(void *m, uint32_t offset, int32_t width, uint64_t *value) {
        *value = 0;
        vorba_peek p{m, offset, width, value};
        return fwlinkDocmd(id, 0, 2000, VORBA_CMD_PEEK, sizeof p, sizeof(void *), &p);
    }
    // The record carries the value as two 32-bit halves, low half first: 0x1122334455667788 goes
    // in as 0x55667788 and 0x11223344.
    int poke(void *m, uint32_t offset, int32_t width, uint64_t value) {
        vorba_poke p{m, offset, width, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
        return fwlinkDocmd(id, 0, 2000, VORBA_CMD_POKE, sizeof p, sizeof(void *), &p);
    }
    // The record is taken by value because the command wants a writable pointer, while the case
    // table hands in const records.
    int copy(vorba_blockcopy c) { return fwlinkDocmd(id, 0, 5000, VORBA_CMD_BLOCKCOPY, sizeof c, sizeof(void *), &c); }
    // Window to host memory (srcInc: the window's increment) or back.
    int readBlock(void *m, uint32_t offset, int32_t width, bool srcInc, void *host, uint32_t items) {
        // On the host side the offset field holds the plain address and the map pointer is null.
        // Both halves of the widths word must agree, so 16 bits gives 0x00100010. In the operation
        // word bit 16 makes the source advance and bit 0 the destination; a host side that does
        // not advance is refused.
        return copy({offset, reinterpret_cast<uintptr_t>(host), items, 2000, m, nullptr,
                     static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(width), (srcInc ? 1u << 16 : 0u) | 1u});
    }
    int writeBlock(void *m, uint32_t offset, int32_t width, const void *host, uint32_t items) {
        return copy({reinterpret_cast<uintptr_t>(host), offset, items, -2000, nullptr, m,
                     static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(width), 1u << 16 | 1u});
    }
    // The count and VXI address of the block packets of code.
    static std::vector<std::pair<uint32_t, uint32_t>> blocks(int code) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The body follows a 12-byte packet header, so its first big-endian word, the count, is at
        // byte 12 and the address at byte 16.
        for (const auto &p : commands(code)) out.emplace_back(be(p, 12, 4), be(p, 16, 4));
        return out;
    }
};

// Each space's window and checks.
TEST_F(Memory, MapSpacesSetTheirWindowsAndRefuseBadRanges) {
    // Starts and counts are in pages of 64 KB: page 32 gives 0x200000 and page 2 gives 0x20000.
    // Start plus count may reach the end of the space but not pass it, so {1, 0, 256} is accepted
    // and {1, 256, 1} is not. In 0x8039 the low bits are the address modifier, 0x39. The last two
    // columns mean nothing in rows that expect an error.
    struct Case {
        int32_t space;
        uint32_t start, count;
        int result;
        uint8_t addrMod;
        uint32_t address;
    } cases[] = {
        {0, 0, 1, 0, 0x2D, 0},           {1, 0, 256, 0, 0x3D, 0},         {1, 32, 1, 0, 0x3D, 0x200000},
        {1, 0, 257, 5, 0, 0},            {1, 256, 1, 5, 0, 0},            {1, 257, 1, 5, 0, 0},
        {2, 1, 2, 0, 0x0D, 0x10000},     {2, 0, 0, 5, 0, 0},              {2, 65535, 2, 5, 0, 0},
        {0x8039, 2, 1, 0, 0x39, 0x20000}, {0x8040, 0, 1, 5, 0, 0},        {0x8100, 0, 1, 5, 0, 0},
        {3, 0, 1, 19, 0, 0},  // an interface session has no device
        {5, 0, 1, 5, 0, 0},              {6, 2, 1, 5, 0, 0},              {6, 1, 2, 5, 0, 0},
    };
    for (const Case &c : cases) {
        int r = -1;
        Map *m = map(id, c.space, c.start, c.count, &r);
        EXPECT_EQ(r, c.result) << std::hex << c.space << " " << c.start << " " << c.count;
        if (r) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->addrMod, c.addrMod) << std::hex << c.space;
        EXPECT_EQ(m->address, c.address) << std::hex << c.space;
    }
    EXPECT_TRUE(said("T5291: ERROR, Map::initObject(A24), pageCount (with pageStart = 0) must be between 1 and 256, "
                     "is 257!"));
    EXPECT_TRUE(said("T5291: ERROR, Map::initObject, with I_MAP_AM, address modifier value must be between 0x0 and "
                     "0x3f, is 0x40\n"));
    // Five rows succeed, and no two of them ask for the same window. Adding a row that repeats one
    // would nest on the existing map and leave this count as it is.
    EXPECT_EQ(maps(id), 5);  // the failures left nothing behind
}

// An identical request returns the same object with a higher nesting count, so each map call needs
// its own unmap. The refused unmap must not use up a count: after it, one matching unmap still
// leaves the map in the list, and the second removes it.
TEST_F(Memory, IdenticalMapsNestAndUnmapNeedsTheSameValues) {
    int r = -1;
    Map *a = map(id, 2, 4, 1, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(map(id, 2, 4, 1, &r), a);
    EXPECT_EQ(a->nestCnt, 2u);
    char *handle = reinterpret_cast<char *>(a);
    EXPECT_EQ(fwlinkUnmap(id, handle, 1, 4, 1), I_ERR_BADMAP);
    EXPECT_TRUE(said("T5291: ERROR, Session::unmap, space, pagestart or pagecnt do not match original map!\n"));
    EXPECT_EQ(fwlinkUnmap(id, handle, 2, 4, 1), 0);
    EXPECT_EQ(maps(id), 1);
    EXPECT_EQ(fwlinkUnmap(id, handle, 2, 4, 1), 0);
    EXPECT_EQ(maps(id), 0);
    EXPECT_EQ(fwlinkUnmap(id, handle, 2, 4, 1), I_ERR_BADMAP);
}

// The windows a device session reads from the configuration registers;
// the temporary window goes on every failure.
TEST_F(Memory, DeviceWindowsComeFromTheConfigurationRegisters) {
    int r = -1;
    void *la8 = device(8, 3);
    Map *regs = map(la8, 3, 0, 1, &r);
    ASSERT_EQ(r, 0);
    // A device's 64 configuration bytes start at 0xC000 + 64 * LA, so LA 8 gives 0xC000 + 0x200.
    EXPECT_EQ(regs->address, 0xC200u);
    EXPECT_EQ(regs->windowSize(), 64u);
    EXPECT_EQ(map(la8, 4, 0, 1, &r), nullptr);  // nothing at LA 8: the ID read fails
    EXPECT_NE(r, 0);
    EXPECT_TRUE(said("T5291: ERROR, Map::mapExtend, error " + std::to_string(r) + " during peek!"));
    // The one map left is `regs`. The failed request needed a window of its own to read the
    // registers, and that one must be gone again.
    EXPECT_EQ(maps(la8), 1);
    EXPECT_EQ(map(la8, 6, 0, 1, &r), nullptr);
    EXPECT_EQ(r, I_ERR_BADMAP);

    void *la24 = device(24, 2);
    EXPECT_EQ(map(la24, 4, 0, 1, &r), nullptr);
    EXPECT_EQ(r, I_ERR_BADMAP);
    EXPECT_TRUE(said("T5291: ERROR, Map::mapExtend, can't MAP_EXTEND an A16-only device!"));
    EXPECT_EQ(maps(la24), 0);

    void *la32 = device(32, 3);
    Map *own = map(la32, 4, 0, 1, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(own->addrMod, 0x3D);
    EXPECT_EQ(own->address, 0x200000u);
    // The device has 64 KB, which is one page, so a second page would lie outside its memory
    // although the A24 space itself goes on.
    EXPECT_EQ(map(la32, 4, 0, 2, &r), nullptr);
    EXPECT_EQ(r, I_ERR_BADMAP);
    EXPECT_TRUE(said("T5291: ERROR, Map::mapExtend, can't MAP_EXTEND outside the devices memory!"));
    EXPECT_EQ(maps(la32), 1);
}

// The operand checks in their order, by window kind.
TEST_F(Memory, PeekChecksHandleWidthAlignmentAndRange) {
    int r = -1;
    Map *a16 = map(id, 0, 0, 1, &r);
    void *la24 = device(24, 2);
    Map *regs = map(la24, 3, 0, 1, &r);
    ASSERT_NE(regs, nullptr);
    // The rows at the edge of the 64-byte window fix the order of the checks. Offset 60 with 4
    // bytes ends exactly at 64 and passes. Offset 62 is both misaligned and too long, and must
    // give 21, so alignment is tested before range. Offset 64 is aligned and gives 19.
    struct Case {
        void *session;
        void *map;
        uint32_t offset;
        int32_t width;
        int result;
    } cases[] = {
        {id, a16, 0xC600, 16, 0},
        {id, a16, 1, 16, 21},
        {id, a16, 0xFFFF, 8, I_ERR_BERR},  // past the checks; nothing answers there
        {id, a16, 0x10000, 8, 19},
        {id, a16, 0, 12, 19},       {id, regs, 0, 16, 19},  // another session's map
        {la24, regs, 60, 32, 0},    {la24, regs, 62, 32, 21},   {la24, regs, 64, 32, 19},
    };
    for (const Case &c : cases) {
        uint64_t value = 0;
        vorba_peek p{c.map, c.offset, c.width, &value};
        EXPECT_EQ(fwlinkDocmd(c.session, 0, 2000, VORBA_CMD_PEEK, sizeof p, sizeof(void *), &p), c.result)
            << std::hex << c.offset << " " << std::dec << c.width;
    }
    EXPECT_TRUE(said("T5291: ERROR, Session::doPeek, data not aligned on 16-bit boundary!"));
    EXPECT_TRUE(said("T5291: ERROR, Session::doPeek, offset out of range 0x40!"));
    uint64_t id24 = 0;
    // LA 24's registers start at 0xC000 + 24 * 64 = 0xC600, and the ID register is the first of
    // them.
    ASSERT_EQ(peek(a16, 0xC600, 16, &id24), 0);
    EXPECT_EQ(id24, 0xB5D7u);  // LA 24: message-based, A16 only, 0x5D7
    vorba_peek noResult{a16, 0, 16, nullptr};
    EXPECT_EQ(fwlinkDocmd(id, 0, 2000, VORBA_CMD_PEEK, sizeof noResult, sizeof(void *), &noResult), I_ERR_PARAM);
}

TEST_F(Memory, SingleItemsTakeTheQuadletWindowsOrASmallBlock) {
    int r = -1;
    Map *a16 = map(id, 0, 0, 1, &r);
    Map *a24 = map(id, 1, 32, 1, &r);
    ASSERT_NE(a24, nullptr);
    spy::reset();
    ASSERT_EQ(poke(a16, 0xC806, 16, 0x1234), 0);  // LA 32's offset register
    std::vector<spy::Async> async = spy::log().async;
    ASSERT_EQ(async.size(), 1u);
    // A 16-bit item travels as one quadlet write to the A16 base plus the offset, with the value
    // in the quadlet's last two bytes.
    EXPECT_EQ(async[0].address_low, 0xE6010000u + 0xC806u);
    EXPECT_EQ(async[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x12, 0x34}));
    // The poke above moved the device's A24 memory away. It has to be put back before the a24
    // window, which stays at 0x200000, is used below.
    ASSERT_EQ(poke(a16, 0xC806, 16, 0x2000), 0);  // back to 0x200000

    spy::reset();
    ASSERT_EQ(poke(a24, 8, 64, 0x1122334455667788ull), 0);
    uint64_t value = 0;
    ASSERT_EQ(peek(a24, 8, 64, &value), 0);
    EXPECT_EQ(value, 0x1122334455667788ull);
    // Eight bytes do not fit a quadlet, so a 64-bit item goes out as a small block command in each
    // direction.
    EXPECT_EQ(commandCodes(), (std::vector<int>{PACKET_WRITE_SMALL_BLOCK, PACKET_READ_SMALL_BLOCK}));
    spy::reset();
    ASSERT_EQ(poke(a24, 13, 8, 0xAB), 0);
    ASSERT_EQ(peek(a24, 13, 8, &value), 0);
    // The comparison covers all 64 bits, so a narrow read must also leave the upper bytes zero.
    EXPECT_EQ(value, 0xABu);
    ASSERT_EQ(poke(a24, 20, 32, 0xCAFEF00D), 0);
    ASSERT_EQ(peek(a24, 20, 32, &value), 0);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_TRUE(commandCodes().empty());
}

TEST_F(Memory, BlockCopyChecksItsRecord) {
    int r = -1;
    Map *a24 = map(id, 1, 32, 1, &r);
    ASSERT_NE(a24, nullptr);
    uint8_t host[64] = {};
    const auto at = reinterpret_cast<uintptr_t>(host);
    // Items count in units of the width. Eight 16-bit items from 0xFFF8 need 0x10 bytes and end at
    // 0x10008, past the 0x10000 window. With the source not advancing, the same count at 0xFFFE
    // touches just the last two bytes and is accepted.
    struct Case {
        vorba_blockcopy c;
        int result;
    } cases[] = {
        {{0, at, 4, 2000, a24, nullptr, 16u << 16 | 32u, 0x10001}, 19},
        {{0, at, 4, 1000, a24, nullptr, 16u << 16 | 16u, 0x10001}, 19},
        {{0, at, 4, 2000, a24, nullptr, 16u << 16 | 16u, 0x10000}, 22},  // into a host FIFO
        {{at, 0, 4, 2000, nullptr, a24, 16u << 16 | 16u, 0x00001}, 22},  // from one
        {{at, at, 4, 2000, nullptr, nullptr, 16u << 16 | 16u, 0x10001}, 8},
        {{0xFFF8, at, 8, 2000, a24, nullptr, 16u << 16 | 16u, 0x10001}, 19},  // past the window's end
        {{0xFFFE, at, 8, 2000, a24, nullptr, 16u << 16 | 16u, 0x00001}, 0},   // a FIFO needs one item
        {{1, at, 4, 2000, a24, nullptr, 16u << 16 | 16u, 0x10001}, 21},
        {{0, at, 4, 2000, host, nullptr, 16u << 16 | 16u, 0x10001}, 19},      // not a map
    };
    for (const Case &c : cases) EXPECT_EQ(copy(c.c), c.result) << std::hex << c.c.operation << " " << c.c.widths;
    EXPECT_TRUE(said("T5291: ERROR, Session::doBlockCopy, local memory FIFO's not supported!\n"));
    EXPECT_TRUE(said("T5291: ERROR, Session::doBlockRead, srcOffset (0xfff8) plus length (0x10) out of range!"));
    EXPECT_TRUE(said("T5291: ERROR, Session::doBlockRead, source data not aligned on 16-bit boundary!"));
}

// Long reads in pieces of 4096 at rising addresses (a FIFO at one);
// writes below 200 bytes inline, from 200 through the bulk area; one item
// a poke.
TEST_F(Memory, BlocksChooseTheirPackets) {
    int r = -1;
    Map *a24 = map(id, 1, 32, 1, &r);
    ASSERT_NE(a24, nullptr);
    std::vector<uint8_t> out(10000), in(10000);
    // The pattern repeats after 256 bytes, which divides 4096, so swapped pieces would look alike
    // in the data. The packet addresses checked below are what tell them apart.
    std::iota(out.begin(), out.end(), 0);
    spy::reset();
    ASSERT_EQ(writeBlock(a24, 0, 16, out.data(), 5000), 0);
    ASSERT_EQ(readBlock(a24, 0, 16, true, in.data(), 5000), 0);
    EXPECT_EQ(in, out);
    EXPECT_EQ(blocks(PACKET_WRITE_LARGE_BLOCK), (std::vector<std::pair<uint32_t, uint32_t>>{{10000, 0x200000}}));
    // 5000 items of 16 bits are 10000 bytes, read as 4096 + 4096 + 1808. The write of the same
    // size stays a single packet.
    EXPECT_EQ(blocks(PACKET_READ_LARGE_BLOCK), (std::vector<std::pair<uint32_t, uint32_t>>{
                                                   {4096, 0x200000}, {4096, 0x201000}, {1808, 0x202000}}));
    spy::reset();
    ASSERT_EQ(readBlock(a24, 0x100, 16, false, in.data(), 5000), 0);
    EXPECT_EQ(blocks(PACKET_READ_LARGE_BLOCK), (std::vector<std::pair<uint32_t, uint32_t>>{
                                                   {4096, 0x200100}, {4096, 0x200100}, {1808, 0x200100}}));

    for (uint32_t bytes : {199u, 200u}) {
        spy::reset();
        ASSERT_EQ(writeBlock(a24, 0x4000, 8, out.data(), bytes), 0);
        // Checked before the read back, which would add its own command to the log.
        EXPECT_EQ(commandCodes(), std::vector<int>{bytes < 200 ? PACKET_WRITE_SMALL_BLOCK : PACKET_WRITE_LARGE_BLOCK});
        std::vector<uint8_t> back(bytes);
        ASSERT_EQ(readBlock(a24, 0x4000, 8, true, back.data(), bytes), 0);
        EXPECT_EQ(back, std::vector<uint8_t>(out.begin(), out.begin() + bytes));
    }
    spy::reset();
    const uint32_t item = 0x0BADCAFE;
    ASSERT_EQ(writeBlock(a24, 0x40, 32, &item, 1), 0);
    EXPECT_TRUE(commandCodes().empty());
    uint64_t value = 0;
    ASSERT_EQ(peek(a24, 0x40, 32, &value), 0);
    EXPECT_EQ(value, item);
}

}  // namespace
