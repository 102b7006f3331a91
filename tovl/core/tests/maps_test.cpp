// Maps of both kinds: opaque handles reached through the driver's peek,
// poke and block copy, and process addresses reached through TOVL's
// accessor.
#include <cstring>
#include <vector>

#include "access.h"
#include "fixture.h"
#include "maps.h"

using namespace tovltest;

namespace {

// Exercises memory maps on a tdrv session in both forms. For an opaque handle each access must
// turn into a driver command, so the cases read back the recorded command blocks; for a process
// address no command may be sent, and the cases look at memory or at a simulated model instead.
// The kind is registered under the driver's name before mapping, and the fixture puts it back
// afterwards. The number of maps the driver holds shows whether unmapping and closing release
// them.
struct Cmds {
    std::vector<tdrv_cmd> all() {
        std::vector<tdrv_cmd> out(64);
        // Room for 64 commands, then cut to the number the driver reports, so size() is the count
        // of commands sent.
        out.resize(ctl<tdrv_commands_fn>("tdrv_commands")(out.data(), static_cast<int>(out.size())));
        return out;
    }
    void clear() { ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")(); }
};

int driver_maps() { return ctl<tdrv_maps_fn>("tdrv_maps")(); }

// Copies the block out instead of casting the pointer, because the recorded bytes need not be
// aligned for T. T must be trivially copyable and no larger than the data array.
template <class T>
T block(const tdrv_cmd &c) {
    T t;
    std::memcpy(&t, c.data, sizeof t);
    return t;
}

class Maps : public Tovl {
protected:
    void SetUp() override {
        Tovl::SetUp();
        id = iopen("gpib1");
        ASSERT_NE(id, 0);
        // Drops anything the open itself sent, so the cases can count commands from zero.
        cmds.clear();
    }
    void TearDown() override {
        // The kind belongs to the driver name and not to the session, so a case that chose Handle
        // would otherwise change the cases after it.
        tovl::core::set_map_kind("tdrv", tovl::core::MapKind::Address);
        Tovl::TearDown();
    }
    INST id = 0;
    Cmds cmds;
};

}  // namespace

TEST_F(Maps, MapInfoGivesWindowsAndPages) {
    // The three words of the reply block: the second comes back as windows and the third as pages.
    int32_t answer[3] = {0, 8, 16};
    ctl<tdrv_set_reply_fn>("tdrv_set_reply")(VORBA_CMD_PAGES, 0, answer, sizeof answer);
    int windows = 0, pages = 0;
    ASSERT_EQ(imapinfo(id, 1, &windows, &pages), 0);
    EXPECT_EQ(windows, 8);
    EXPECT_EQ(pages, 16);
    auto sent = cmds.all();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, VORBA_CMD_PAGES);
    // The request is as long as the reply, three 4-byte words, since the same block carries the
    // answer back.
    EXPECT_EQ(sent[0].length, 12);
    EXPECT_EQ(sent[0].data[0], 1);  // the space
}

TEST_F(Maps, OpaqueHandlesGoThroughTheDriver) {
    // Must come before imapx, as the map below is made under this kind.
    tovl::core::set_map_kind("tdrv", tovl::core::MapKind::Handle);
    tovl_map h = imapx(id, 1, 2, 1);
    ASSERT_NE(h, 0u) << igeterrno();
    unsigned char flag = 9;
    ASSERT_EQ(iderefptr(id, h, &flag), 0);
    // 0 tells the caller that the handle must not be dereferenced; the process address case gets
    // 1.
    EXPECT_EQ(flag, 0);

    ctl<tdrv_set_peek_fn>("tdrv_set_peek")(0xBEEF);
    uint16_t v16 = 0;
    ASSERT_EQ(ifetchx16(id, h, 0x10, &v16), 0);
    EXPECT_EQ(v16, 0xBEEF);
    ASSERT_EQ(istorex32(id, h, 8, 0x12345678), 0);
    // A thousand items, to show that the move goes out as one command and not one per item.
    std::vector<uint32_t> local(1000);
    ASSERT_EQ(iblockmovex(id, h, 0, 32, 1, 0, reinterpret_cast<uintptr_t>(local.data()), 32, 1, 1000, 0), 0);

    auto sent = cmds.all();
    // Peek, poke and block copy; mapping and iderefptr add no command of their own.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].code, VORBA_CMD_PEEK);
    EXPECT_EQ(sent[0].length, static_cast<int32_t>(sizeof(vorba_peek)));
    auto peek = block<vorba_peek>(sent[0]);
    EXPECT_EQ(reinterpret_cast<tovl_map>(peek.map), h);
    EXPECT_EQ(peek.offset, 0x10u);
    EXPECT_EQ(peek.width, 16);
    EXPECT_EQ(sent[1].code, VORBA_CMD_POKE);
    auto poke = block<vorba_poke>(sent[1]);
    EXPECT_EQ(reinterpret_cast<tovl_map>(poke.map), h);
    EXPECT_EQ(poke.offset, 8u);
    EXPECT_EQ(poke.width, 32);
    EXPECT_EQ(poke.value_low, 0x12345678u);
    EXPECT_EQ(poke.value_high, 0u);
    EXPECT_EQ(sent[2].code, VORBA_CMD_BLOCKCOPY);
    auto copy = block<vorba_blockcopy>(sent[2]);
    EXPECT_EQ(copy.count, 1000u);
    EXPECT_EQ(copy.operation, VORBA_BLOCKCOPY_OP);
    EXPECT_EQ(reinterpret_cast<tovl_map>(copy.source_map), h);
    // A null map marks the process side, whose address then travels in the destination field.
    EXPECT_EQ(copy.destination_map, nullptr);
    EXPECT_EQ(copy.source, 0u);
    EXPECT_EQ(copy.destination, reinterpret_cast<uintptr_t>(local.data()));
    EXPECT_EQ(copy.widths, (32u << 16) | 32u);
    EXPECT_EQ(copy.increments, (1u << 16) | 1u);

    // A FIFO read is a block copy without source increment; a swap is made
    // on the process side, never in the caller's source.
    cmds.clear();
    uint16_t fifo[4] = {};
    // The FIFO address is the bare handle, so the copy's source is offset 0 of that map.
    ASSERT_EQ(iwpopfifo(id, reinterpret_cast<void *>(h), fifo, 4, 0), 0);
    const uint16_t in[2] = {0x0102, 0x0304};
    ASSERT_EQ(iblockmovex(id, 0, reinterpret_cast<uintptr_t>(in), 16, 1, h, 0x40, 16, 1, 2, 1), 0);
    // The swap is asked for with the last argument, yet the caller's const source must keep its
    // bytes.
    EXPECT_EQ(in[0], 0x0102);
    sent = cmds.all();
    ASSERT_EQ(sent.size(), 2u);
    copy = block<vorba_blockcopy>(sent[0]);
    EXPECT_EQ(copy.count, 4u);
    EXPECT_EQ(copy.widths, (16u << 16) | 16u);
    // The source's value sits in the high half and the destination's in the low half: a fixed
    // source and a stepping destination give (0 << 16) | 1 = 1.
    EXPECT_EQ(copy.increments, 1u);
    EXPECT_EQ(copy.destination, reinterpret_cast<uintptr_t>(fifo));
    copy = block<vorba_blockcopy>(sent[1]);
    EXPECT_EQ(copy.source_map, nullptr);
    EXPECT_NE(copy.source, reinterpret_cast<uintptr_t>(in));  // a swapped copy
    EXPECT_EQ(reinterpret_cast<tovl_map>(copy.destination_map), h);
    EXPECT_EQ(copy.destination, 0x40u);

    // The arguments repeat those given to imapx; a mismatch is refused, as a later case shows.
    ASSERT_EQ(iunmapx(id, h, 1, 2, 1), 0);
    EXPECT_EQ(driver_maps(), 0);
}

TEST_F(Maps, ProcessAddressesGoThroughTheAccessor) {
    tovl_map h = imapx(id, 1, 0, 1);
    ASSERT_NE(h, 0u) << igeterrno();
    unsigned char flag = 9;
    ASSERT_EQ(iderefptr(id, h, &flag), 0);
    EXPECT_EQ(flag, 1);

    ASSERT_EQ(istorex16(id, h, 4, 0xABCD), 0);
    ASSERT_EQ(istorex8(id, h, 7, 0x5A), 0);
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    uint32_t v32 = 0;
    ASSERT_EQ(ifetchx16(id, h, 4, &v16), 0);
    EXPECT_EQ(v16, 0xABCD);
    ASSERT_EQ(ifetchx8(id, h, 7, &v8), 0);
    EXPECT_EQ(v8, 0x5A);
    ASSERT_EQ(ifetchx32(id, h, 4, &v32), 0);
    // The bytes lie in little-endian order: CD AB at 4 and 5, an untouched 00 at 6 and 5A at 7,
    // which read as 0x5A00ABCD.
    EXPECT_EQ(v32, 0x5A00ABCDu);

    // Moves item by item, with and without increments and swaps.
    const uint16_t in[3] = {0x0102, 0x0304, 0x0506};
    // Swapped on the way in and read back without a swap, so 0x0102 shows up as 0x0201 and 0x0506
    // as 0x0605.
    ASSERT_EQ(iblockmovex(id, 0, reinterpret_cast<uintptr_t>(in), 16, 1, h, 0x100, 16, 1, 3, 1), 0);
    uint16_t out[3] = {};
    ASSERT_EQ(iblockmovex(id, h, 0x100, 16, 1, 0, reinterpret_cast<uintptr_t>(out), 16, 1, 3, 0), 0);
    EXPECT_EQ(out[0], 0x0201);
    EXPECT_EQ(out[2], 0x0605);
    // All three items come from offset 4, which still holds 0xABCD; a stepping source would give
    // other values after the first.
    ASSERT_EQ(iwpopfifo(id, reinterpret_cast<char *>(h) + 4, out, 3, 0), 0);
    EXPECT_EQ(out[0], 0xABCD);
    EXPECT_EQ(out[2], 0xABCD);
    EXPECT_TRUE(cmds.all().empty());  // no docmd

    // A simulated mapping sees every access.
    struct Model {
        // Counts accesses and keeps the last value written; the callbacks receive it as their
        // untyped context pointer.
        int reads = 0, writes = 0;
        uint32_t last = 0;
    } model;
    tovl::core::AccessModel routes{
        &model,
        [](void *c, uintptr_t, int) -> uint32_t { return ++static_cast<Model *>(c)->reads, 0x77u; },
        [](void *c, uintptr_t, int, uint32_t v) {
            ++static_cast<Model *>(c)->writes;
            static_cast<Model *>(c)->last = v;
        }};
    // From here accesses within 0x10000 bytes of h go to the callbacks and not to memory, until
    // unroute_access.
    tovl::core::route_access(h, 0x10000, routes);
    ASSERT_EQ(istorex32(id, h, 0x20, 0xCAFE), 0);
    ASSERT_EQ(ifetchx16(id, h, 0x20, &v16), 0);
    ASSERT_EQ(ilpopfifo(id, reinterpret_cast<char *>(h) + 8, &v32, 1, 0), 0);
    tovl::core::unroute_access(h);
    EXPECT_EQ(model.writes, 1);
    EXPECT_EQ(model.last, 0xCAFEu);
    // One read from the fetch and one from the single-item FIFO.
    EXPECT_EQ(model.reads, 2);
    EXPECT_EQ(v16, 0x77);

    // A bus error the mapping's model raises is the call's error, and a
    // move stops at the item that met it.
    tovl::core::AccessModel faulting{
        &model,
        [](void *c, uintptr_t, int) -> uint32_t {
            ++static_cast<Model *>(c)->reads;
            kdh_access_fault();
            return 0xFFFFFFFFu;
        },
        [](void *c, uintptr_t, int, uint32_t) {
            ++static_cast<Model *>(c)->writes;
            kdh_access_fault();
        }};
    tovl::core::route_access(h, 0x10000, faulting);
    // The counters still hold the accesses of the first model and must start from zero for the
    // counts below.
    model = {};
    EXPECT_EQ(ifetchx16(id, h, 0x20, &v16), I_ERR_BERR);
    EXPECT_EQ(istorex16(id, h, 0x20, 1), I_ERR_BERR);
    EXPECT_EQ(iblockmovex(id, h, 0x100, 16, 1, 0, reinterpret_cast<uintptr_t>(out), 16, 1, 3, 0), I_ERR_BERR);
    EXPECT_EQ(iblockmovex(id, 0, reinterpret_cast<uintptr_t>(in), 16, 1, h, 0x100, 16, 1, 3, 0), I_ERR_BERR);
    EXPECT_EQ(iwpopfifo(id, reinterpret_cast<char *>(h) + 4, out, 3, 0), I_ERR_BERR);
    tovl::core::unroute_access(h);
    // One read from the fetch and one from each of the two moves that read; had the moves gone on
    // through their 3 items it would be 7. The writes are likewise 1 + 1 and not 1 + 3.
    EXPECT_EQ(model.reads, 3);
    EXPECT_EQ(model.writes, 2);

    char *a16 = imap(id, 0, 0, 1, nullptr);
    ASSERT_NE(a16, nullptr);
    // The map h from the start of the case is still held, so the new one makes two, and unmapping
    // it leaves one.
    EXPECT_EQ(driver_maps(), 2);
    ASSERT_EQ(iunmap(id, a16, 0, 0, 1), 0);
    EXPECT_EQ(driver_maps(), 1);
}

TEST_F(Maps, BadHandlesAndRangesAreRefusedWithoutTouchingMemory) {
    tovl_map h = imapx(id, 1, 0, 1);
    ASSERT_NE(h, 0u);
    INST other = iopen("gpib1,3");
    ASSERT_NE(other, 0);
    // A valid handle with the same space and pages, but owned by another session, so only the
    // owner check can refuse it.
    tovl_map foreign = imapx(other, 1, 0, 1);
    ASSERT_NE(foreign, 0u);
    const tovl_map bogus = 0x10;  // would fault if dereferenced
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    int windows, pages;
    unsigned char flag;
    // The sizes sit just over the limit: a 4-byte fetch at 0xFFFE would end at 0x10002, and eight
    // 4-byte items from 0xFFF0 at 0x10010, past the map's 0x10000 bytes. For maps, page 255 plus 2
    // pages ends at 257. The imapx rows return the error number in place of the zero handle, so
    // they fit the same check.
    struct Bad {
        const char *name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"unknown id", [&] { return ifetchx16(999, h, 0, &v16); }, I_ERR_BADID},
        {"unknown id", [&] { return imapinfo(999, 0, &windows, &pages); }, I_ERR_BADID},
        {"bogus handle", [&] { return ifetchx16(id, bogus, 0, &v16); }, I_ERR_BADMAP},
        {"bogus handle", [&] { return istorex32(id, bogus, 0, 1); }, I_ERR_BADMAP},
        {"bogus handle", [&] { return iderefptr(id, bogus, &flag); }, I_ERR_BADMAP},
        {"bogus handle", [&] { return iunmapx(id, bogus, 1, 0, 1); }, I_ERR_BADMAP},
        {"bogus handle", [&] { return iblockmovex(id, bogus, 0, 16, 1, h, 0, 16, 1, 1, 0); }, I_ERR_BADMAP},
        {"bogus fifo", [&] { return iwpopfifo(id, reinterpret_cast<void *>(bogus), &v16, 1, 0); }, I_ERR_BADMAP},
        {"other session's map", [&] { return ifetchx32(id, foreign, 0, &v32); }, I_ERR_BADMAP},
        {"offset past the map", [&] { return ifetchx32(id, h, 0xFFFE, &v32); }, I_ERR_PARAM},
        {"move past the map", [&] { return iblockmovex(id, h, 0xFFF0, 32, 1, h, 0, 32, 1, 8, 0); }, I_ERR_PARAM},
        {"width", [&] { return iblockmovex(id, h, 0, 64, 1, h, 8, 64, 1, 1, 0); }, I_ERR_PARAM},
        {"widths differ", [&] { return iblockmovex(id, h, 0, 16, 1, h, 8, 32, 1, 1, 0); }, I_ERR_PARAM},
        {"null value", [&] { return ifetchx16(id, h, 0, nullptr); }, I_ERR_PARAM},
        {"null flag", [&] { return iderefptr(id, h, nullptr); }, I_ERR_PARAM},
        {"space", [&] { return imapinfo(id, 3, &windows, &pages); }, I_ERR_PARAM},
        {"null windows", [&] { return imapinfo(id, 0, nullptr, &pages); }, I_ERR_PARAM},
        {"space", [&] { return imapx(id, 5, 0, 1) ? 0 : igeterrno(); }, I_ERR_PARAM},
        {"device registers past their page", [&] { return imapx(id, 3, 0, 2) ? 0 : igeterrno(); }, I_ERR_PARAM},
        {"no pages", [&] { return imapx(id, 1, 0, 0) ? 0 : igeterrno(); }, I_ERR_PARAM},
        {"pages past the space", [&] { return imapx(id, 1, 255, 2) ? 0 : igeterrno(); }, I_ERR_PARAM},
        {"pages past the space", [&] { return imapx(id, 0, 0, 2) ? 0 : igeterrno(); }, I_ERR_PARAM},
    };
    for (const Bad &b : cases) {
        EXPECT_EQ(b.call(), b.error) << b.name;
        // The stored error must agree with the returned one, so a refusal made before the driver
        // is reached has to record it too.
        EXPECT_EQ(igeterrno(), b.error) << b.name;
    }
    // A mismatched unmap is the driver's refusal; the map stays usable.
    EXPECT_EQ(iunmapx(id, h, 1, 0, 2), I_ERR_BADMAP);
    // The refused unmap named 2 pages for a 1-page map; the store proves that the handle was not
    // dropped on the way.
    EXPECT_EQ(istorex16(id, h, 0, 1), 0);
    // A driver without a map slot: no handle, and 8.
    answer(TDRV_MAP, I_ERR_NOTSUPP);
    EXPECT_EQ(imapx(id, 1, 0, 1), 0u);
    EXPECT_EQ(igeterrno(), I_ERR_NOTSUPP);
    // The forced refusal stays until it is replaced, so it is lifted before the fixture is torn
    // down.
    answer(TDRV_MAP, 0);
}

TEST_F(Maps, MapsLeftAtCloseAreReleased) {
    // Counts are compared with this starting value, so maps held before the case do not matter.
    int before = driver_maps();
    ASSERT_NE(imapx(id, 1, 0, 1), 0u);
    ASSERT_NE(imapx(id, 2, 4, 2), 0u);
    EXPECT_EQ(driver_maps(), before + 2);
    int unmaps = count(TDRV_UNMAP);
    ASSERT_EQ(iclose(id), 0);
    EXPECT_EQ(driver_maps(), before);
    // One driver unmap for each map left behind, whatever its space or page count.
    EXPECT_EQ(count(TDRV_UNMAP), unmaps + 2);
}
