// VXIn::MEMACC over TOVL's test driver: the resource's attributes and
// hardware rules, the map pool, the checks of every access, data through
// pooled maps and the session's window, the link variant's validations,
// and a window's hold on other processes' locks.
#include <cstring>
#include <string>

#include "child.h"
#include "memacc.h"
#include "memacc_fixture.h"
#include "vclass_fixture.h"
#include "winhost/wintime.h"

using namespace memacctest;

namespace {

// The value starts as 0xDEADBEEF, so a read that leaves the output untouched also shows in the
// caller's comparison. The check is an EXPECT because gtest's ASSERT macros need a function that
// returns void.
ViUInt32 attr32(ViSession vi, ViAttr a) {
    ViUInt32 v = 0xDEADBEEF;
    EXPECT_EQ(viGetAttribute(vi, a, &v), VI_SUCCESS) << std::hex << a;
    return v;
}

// viGetAttribute writes through an untyped pointer, so the variable must have the attribute's own
// width. A 16-bit attribute read through attr32 would keep the start value's upper half and
// compare as 0xDEAD0007 instead of 7.
ViUInt16 attr16(ViSession vi, ViAttr a) {
    ViUInt16 v = 0xBEEF;
    EXPECT_EQ(viGetAttribute(vi, a, &v), VI_SUCCESS) << std::hex << a;
    return v;
}

std::string hwText(ViSession vi) {
    char text[256] = {};
    EXPECT_EQ(viGetAttribute(vi, VI_KDATTR_HW_TYPE, text), VI_SUCCESS);
    return text;
}

// This is a running count, so the tests take a reading first and compare later ones with it.
int maps() { return tovltest::count(TDRV_MAP); }

}  // namespace

TEST_F(MemAccess, TheResourceAnswersWhatItsInterfaceGave) {
    EXPECT_EQ(hwText(vi), "unknown");
    EXPECT_EQ(attr16(vi, VI_KDATTR_MAP_SHARING), 7);
    EXPECT_EQ(attr16(vi, VI_ATTR_INTF_TYPE), VI_INTF_VXI);
    EXPECT_EQ(attr16(vi, VI_ATTR_VXI_LA), 0);
    EXPECT_EQ(attr32(vi, VI_KDATTR_MAP_WINDOWS), 8u);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A16_WIN_SIZE), 0x100000u);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A32_WINDOWS), 8u);
    ViUInt32 info[5] = {};
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_A24_SPC_INFO, info), VI_SUCCESS);
    // The five values are compared as one block of 5 * 4 = 20 bytes, so their order counts as well
    // as their values.
    const ViUInt32 want[5] = {0, 0, 8, 0x10000, 0x100000};
    EXPECT_EQ(std::memcmp(info, want, sizeof want), 0);

    const ViAttr readOnly[] = {VI_KDATTR_MAP_SHARING, VI_KDATTR_HW_TYPE,     VI_ATTR_A16_SPC_INFO,  VI_ATTR_VXI_LA,
                               VI_ATTR_INTF_TYPE,     VI_ATTR_WIN_ACCESS,    VI_ATTR_WIN_BASE_ADDR, VI_KDATTR_INTF_CAPS};
    for (ViAttr ro : readOnly)
        EXPECT_EQ(viSetAttribute(vi, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;
    // A window of no bytes is refused, not divided by.
    EXPECT_EQ(viSetAttribute(vi, VI_KDATTR_A24_WIN_SIZE, 0), VI_ERROR_NSUP_ATTR_STATE);
    // The refused size must leave the old one in place.
    EXPECT_EQ(attr32(vi, VI_KDATTR_A24_WIN_SIZE), 0x100000u);
    // The overall window count is written through to the counts of the spaces, so the A16 and A32
    // counts follow without being set themselves.
    EXPECT_EQ(viSetAttribute(vi, VI_KDATTR_MAP_WINDOWS, 3), VI_SUCCESS);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A16_WINDOWS), 3u);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A32_WINDOWS), 3u);

    // An increment may be refused or accepted by value: 2 is not supported, while 0, which keeps a
    // block move on one address, is taken and reads back.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 2), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_DEST_INCREMENT, 0), VI_SUCCESS);
    EXPECT_EQ(attr32(vi, VI_ATTR_DEST_INCREMENT), 0u);
    EXPECT_EQ(attr16(vi, VI_ATTR_WIN_ACCESS), VI_NMAPPED);
}

// The controllers' rules replace what TOVL gave.
class MemaccHardware : public MemAccess, public ::testing::WithParamInterface<int> {
  protected:
    // The parameter is handed on to start, so the whole setup runs again for each value in the
    // list at the suite's instantiation.
    void SetUp() override { start(GetParam()); }
};

TEST_P(MemaccHardware, ControllersGetEightWindowsOfTheirOwn) {
    const int type = GetParam();
    // Any type other than 8, 14 and 34 falls through to the last name, so a value added to the
    // instantiation needs its own case here and in the size below.
    const char *name = type == 8 ? "qbx7" : type == 14 ? "qbx8" : type == 34 ? "kdt963x" : "ombrex";
    EXPECT_EQ(hwText(vi), name);
    EXPECT_EQ(attr16(vi, VI_KDATTR_MAP_SHARING), 0);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A16_WINDOWS), 8u);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A24_WINDOWS), 8u);
    // The size applies to A24 and A32 alike; the A16 size stays 0x100000 for all four types.
    const ViUInt32 size = type == 128 ? 0x100000u : 0xFF0000u;
    EXPECT_EQ(attr32(vi, VI_KDATTR_A24_WIN_SIZE), size);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A32_WIN_SIZE), size);
    EXPECT_EQ(attr32(vi, VI_KDATTR_A16_WIN_SIZE), 0x100000u);
    // Windows of 0x100000 divide the 0x1000000 bytes of A24 evenly, so type 128 has no cut window
    // to try. With 0xFF0000 one full window fits, and the second starts at 0xFF0000 with only
    // 0x10000 bytes left. Offset 0xFFFFFE is the last 16-bit word in it.
    if (type == 128) return;
    // The last piece of A24 lies in a window cut at the end of the space.
    EXPECT_EQ(viOut16(vi, VI_A24_SPACE, 0xFFFFFE, 0x5A5A), VI_SUCCESS);
    ViUInt16 v = 0;
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0xFFFFFE, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x5A5A);
}

INSTANTIATE_TEST_SUITE_P(Types, MemaccHardware, ::testing::Values(8, 14, 34, 128));

TEST_F(MemAccess, AccessesShareACoveringMapAndMoveWhenTheyMust) {
    ViUInt8 b = 0;
    ASSERT_EQ(viIn8(vi, VI_A24_SPACE, 0x234567, &b), VI_SUCCESS);
    tdrv_last l = tovltest::last();
    EXPECT_EQ(l.map_space, 1);
    // The offset is rounded down to a multiple of the window size, 0x234567 to 0x200000. Pages are
    // 0x10000 bytes, so the map starts at page 0x20 and covers 0x100000 / 0x10000 = 16 pages.
    EXPECT_EQ(l.map_page, 0x20u);
    EXPECT_EQ(l.map_pages, 16u);
    // The next two reads, at 0x200000 and 0x200010, lie in pages 0x20 to 0x2F, so the map made
    // above must serve them without a new one.
    const int before = maps();
    ViUInt16 v = 0;
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x200000, &v), VI_SUCCESS);
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x200010, &v), VI_SUCCESS);
    EXPECT_EQ(maps(), before);
    // Another window while the count allows; with one window the map moves.
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x900000, &v), VI_SUCCESS);
    EXPECT_EQ(maps(), before + 1);
    // Two maps exist when the limit drops to one. Lowering it does not throw them away at once,
    // which the next read relies on.
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_MAP_WINDOWS, 1), VI_SUCCESS);
    const int unmaps = tovltest::count(TDRV_UNMAP);
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x200000, &v), VI_SUCCESS);  // still mapped
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x500000, &v), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_UNMAP), unmaps + 1);
    // One map was added for 0x900000 and one for 0x500000; the read at 0x200000 in between added
    // none.
    EXPECT_EQ(maps(), before + 2);
    EXPECT_EQ(tovltest::last().map_page, 0x50u);
}

TEST_F(MemAccess, EveryAccessIsCheckedBeforeAnythingIsTouched) {
    ViUInt32 l = 0;
    ViUInt8 b = 0;
    ViUInt16 w = 0;
    ViUInt16 buf[16] = {};
    EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0x2FFFFE, &l), VI_ERROR_INV_OFFSET);  // 4 bytes at window offset 0xFFFFE
    // A16 has 0x10000 bytes, so this is the first offset past its end.
    EXPECT_EQ(viIn8(vi, VI_A16_SPACE, 0x10000, &b), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viIn8(vi, 7, 0, &b), VI_ERROR_INV_SPACE);
    const int before = maps();
    // Sixteen words are 32 bytes, and from 0xFFFFF0 they would end at 0x1000010, 16 bytes past
    // A24. The start itself is valid, so the error names the length and not the offset.
    EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0xFFFFF0, 16, buf), VI_ERROR_INV_LENGTH);
    EXPECT_EQ(maps(), before);  // refused whole, nothing moved
    ViAddr a = nullptr;
    // 16 bytes from 8 before the window's end.
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x2FFFF8, 16, VI_FALSE, VI_NULL, &a), VI_ERROR_INV_SIZE);
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0, VI_FALSE, VI_NULL, &a), VI_ERROR_INV_SIZE);
    // The two refused mappings must not leave a window behind, so there is nothing to unmap, and
    // the peek after it fails for the missing window whatever a holds.
    EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_WINDOW_NMAPPED);
    EXPECT_EQ(viPeek16(vi, a, &w), VI_ERROR_WINDOW_NMAPPED);
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    // A session holds one window at a time; even the same range is refused until the first is
    // unmapped.
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_ERROR_WINDOW_MAPPED);
    EXPECT_EQ(viPeek16(vi, static_cast<char *>(a) + 1, &w), VI_ERROR_NSUP_ALIGN_OFFSET);
    EXPECT_TRUE(vclasstest::loggedLine("invalid offset for 16 bit transfer"));
    // An address outside the window reaches neither TOVL nor memory.
    EXPECT_EQ(viPeek16(vi, static_cast<char *>(a) - 2, &w), VI_ERROR_INV_OFFSET);
    // Only 0x100 bytes were asked for, but the limit checked is that of the whole window of
    // 0x100000 bytes. It begins at 0x200000, where a points, so a - 2 lies just below it and a +
    // 0x100000 is the first address past it.
    EXPECT_EQ(viPoke32(vi, static_cast<char *>(a) + 0x100000, 1), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
}

TEST_F(MemAccess, DataGoesThroughPooledMapsAndTheSessionsWindow) {
    ViUInt16 v = 0;
    ASSERT_EQ(viOut16(vi, VI_A24_SPACE, 0x200010, 0x1234), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A24_SPACE, 0x200010, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x1234);
    // 1000 longs across the window end at 0x300000, in two moves.
    std::vector<ViUInt32> out(1000), back(1000);
    // The multiplier is odd, so no two of the 1000 values are equal, and a long that is shifted,
    // lost or repeated shows in the comparison.
    for (ViUInt32 i = 0; i < out.size(); ++i) out[i] = i * 0x01010101u + 7;
    // The block starts at 0x2FFE70. Its first 400 bytes, longs 0 to 99, lie in the window that
    // ends at 0x300000, and the other 900 longs lie in the next one.
    const ViBusAddress at = 0x300000 - 400;
    ASSERT_EQ(viMoveOut32(vi, VI_A24_SPACE, at, 1000, out.data()), VI_SUCCESS);
    ASSERT_EQ(viMoveIn32(vi, VI_A24_SPACE, at, 1000, back.data()), VI_SUCCESS);
    EXPECT_EQ(back, out);
    // Reading the first long past the boundary by itself checks where the data landed. The round
    // trip alone would also pass if both directions split the block wrongly in the same way.
    ViUInt32 l = 0;
    ASSERT_EQ(viIn32(vi, VI_A24_SPACE, 0x300000, &l), VI_SUCCESS);
    EXPECT_EQ(l, out[100]);
    // A bus-to-bus move, and a move into one address.
    ASSERT_EQ(viMove(vi, VI_A24_SPACE, at, VI_WIDTH_32, VI_A32_SPACE, 0x10000000, VI_WIDTH_32, 1000), VI_SUCCESS);
    // The last of the 1000 longs lies 4 * 999 = 3996 bytes from the start, so finding it shows
    // that the full count was moved.
    ASSERT_EQ(viIn32(vi, VI_A32_SPACE, 0x10000000 + 4 * 999, &l), VI_SUCCESS);
    EXPECT_EQ(l, out[999]);
    // Source and destination must have the same width. In the next call they agree, but 3 is no
    // transfer width, so the error is another one.
    EXPECT_EQ(viMove(vi, VI_A24_SPACE, at, VI_WIDTH_32, VI_A32_SPACE, 0, VI_WIDTH_16, 4), VI_ERROR_NSUP_VAR_WIDTH);
    EXPECT_EQ(viMove(vi, VI_A24_SPACE, at, 3, VI_A32_SPACE, 0, 3, 4), VI_ERROR_INV_WIDTH);
    ViJobId job = 0;
    // VI_SUCCESS_SYNC says that the transfer was already complete when the call returned; a job id
    // is handed out all the same.
    EXPECT_EQ(viMoveAsync(vi, VI_A24_SPACE, at, VI_WIDTH_32, VI_A32_SPACE, 0, VI_WIDTH_32, 4, &job), VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 3u);

    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x1000, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    // This mode means that the application may use the mapped address as a plain pointer, though
    // the test keeps to peeks and pokes.
    EXPECT_EQ(attr16(vi, VI_ATTR_WIN_ACCESS), VI_DEREF_ADDR);
    ViBusAddress base = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WIN_BASE_ADDR, &base), VI_SUCCESS);
    EXPECT_EQ(base, 0x200000u);
    // The word written by viOut16 at 0x200010 is read here through the window, and the poke below
    // is read back by viIn16. Both routes must reach the same bus address.
    EXPECT_EQ(viPeek16(vi, static_cast<char *>(a) + 0x10, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(viPoke16(vi, static_cast<char *>(a) + 0x20, 0xABCD), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A24_SPACE, 0x200020, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xABCD);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    EXPECT_EQ(attr16(vi, VI_ATTR_WIN_ACCESS), VI_NMAPPED);
}

TEST_F(MemAccess, AllWindowsMappedLeaveNoneForAnother) {
    // Nine sessions in all: the fixture's at index 0 and eight more, so s[8] is the one left
    // without a window of its own.
    std::vector<ViSession> s{vi};
    for (int i = 0; i < 8; ++i) s.push_back(open());
    ViAddr a = nullptr;
    // The offsets are one window size apart, so no two sessions can share a map and the eight
    // windows are used up.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(viMapAddress(s[i], VI_A24_SPACE, 0x100000 * i, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS) << i;
    EXPECT_EQ(viMapAddress(s[8], VI_A24_SPACE, 0x900000, 0x100, VI_FALSE, VI_NULL, &a), VI_ERROR_ALLOC);
    EXPECT_TRUE(vclasstest::loggedLine("PerProcData::getMemaccMap: no maps available"));
    // A window inside a mapped one is shared; a closed session's goes back.
    EXPECT_EQ(viMapAddress(s[8], VI_A24_SPACE, 0x100080, 0x10, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    // The session must give up the shared window before it can map another. That frees no map,
    // since s[1] still holds it; the free one comes from closing s[3].
    EXPECT_EQ(viUnmapAddress(s[8]), VI_SUCCESS);
    EXPECT_EQ(viClose(s[3]), VI_SUCCESS);
    EXPECT_EQ(viMapAddress(s[8], VI_A24_SPACE, 0x900000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
}

TEST_F(MemAccess, ASpaceWithoutWindowsHasNoMaps) {
    // A count of zero is accepted here, unlike a window size of zero, and the space then has no
    // map to give to an access.
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_A32_WINDOWS, 0), VI_SUCCESS);
    ViUInt16 v = 0;
    EXPECT_EQ(viIn16(vi, VI_A32_SPACE, 0x100, &v), VI_ERROR_ALLOC);
    EXPECT_TRUE(vclasstest::loggedLine("no maps available"));
}

// The VXI-to-PC link: a mapping beyond A16 is made current before each
// access and the default A16 page after it; nothing wider than 16 bits.
class MemaccVxLink : public MemAccess {
  protected:
    void SetUp() override { start(128); }
};

TEST_F(MemaccVxLink, MapsBeyondA16AreValidatedAroundEachAccess) {
    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    // The application must go through peek and poke on this link, since a plain pointer access
    // would skip the validation that has to come first.
    EXPECT_EQ(attr16(vi, VI_ATTR_WIN_ACCESS), VI_USE_OPERS);
    ViUInt32 l = 0;
    EXPECT_EQ(viPeek32(vi, a, &l), VI_ERROR_NSUP_WIDTH);
    EXPECT_TRUE(vclasstest::loggedLine("Ombrex doesn't support 32 bit access"));
    // Opening and mapping have sent commands of their own, so the log is emptied to leave just
    // those of the one peek.
    clearCommands();
    ViUInt16 v = 0;
    ASSERT_EQ(viPeek16(vi, a, &v), VI_SUCCESS);
    std::vector<uintptr_t> validated;
    for (const tdrv_cmd &c : commands()) {
        if (c.code != VxMemaccMap::VALIDATE_MAP) continue;
        uintptr_t addr = 0;
        // The command carries the address as raw bytes, so it is copied out instead of read
        // through a cast pointer, which could break alignment and aliasing rules.
        std::memcpy(&addr, c.data, sizeof addr);
        validated.push_back(addr);
    }
    // This has to be an ASSERT, because the lines below index both elements.
    ASSERT_EQ(validated.size(), 2u);
    EXPECT_EQ(validated[0], reinterpret_cast<uintptr_t>(a));  // the A24 map's handle
    EXPECT_NE(validated[1], validated[0]);                    // then the default A16 page
    EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0x200000, &l), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
}

// Another process's exclusive lock waits while a window is mapped; the
// session's own lock does not.  The child is forked before this process
// opens VISA.
class MemaccLocks : public MemAccess {
  protected:
    // Only the configuration is laid out here; the test itself fills rm and vi once the child
    // exists.
    void SetUp() override { layOut(0); }
};

TEST_F(MemaccLocks, AWindowHoldsOffOtherProcessesLocks) {
    kdhtest::Pipe toChild, toParent;
    // The child returns a different number for each step that fails, and wait_child at the end
    // passes it on, so the exit code tells which step it was.
    int pid = kdhtest::spawn([&] {
        if (toChild.wait(30000) != 'm') return 1;
        ViSession crm = 0, cvi = 0;
        if (viOpenDefaultRM(&crm) != VI_SUCCESS) return 2;
        if (viOpen(crm, "VXI3::MEMACC", VI_NULL, VI_NULL, &cvi) != VI_SUCCESS) return 3;
        // With a timeout of 0 the refusal comes at once. The child sends its 'w' only after that,
        // and then starts the lock that really waits.
        if (viLock(cvi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL) != VI_ERROR_TMO) return 4;
        toParent.note('w');
        // The limit of 20 seconds is shorter than the parent's 30, so a lock that is never granted
        // ends as exit code 5 in the child before the parent stops waiting.
        if (viLock(cvi, VI_EXCLUSIVE_LOCK, 20000, VI_NULL, VI_NULL) != VI_SUCCESS) return 5;
        toParent.note('l');
        viClose(crm);
        return 0;
    });
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    vi = open();
    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
    toChild.note('m');
    ASSERT_EQ(toParent.wait(30000), 'w');
    // A wait that ends without a note returns 0, so 200 ms of silence means that the child has not
    // got its lock.
    EXPECT_EQ(toParent.wait(200), 0);  // still waiting
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    EXPECT_EQ(toParent.wait(30000), 'l');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
}

// The window rule on one map: an A24 window of 0x100000 at 0x234567 is
// pages 0x20-0x2F, and a block that runs past its end gets the address
// with VI_ERROR_INV_SIZE.
TEST_F(MemAccess, AMapsWindowIsAlignedOnItsSize) {
    ::Memacc rsrc("VXI3::MEMACC", nullptr);
    ASSERT_EQ(rsrc.setAttribute(VI_KDATTR_A24_WIN_SIZE, 0x100000), VI_SUCCESS);
    INST id = iopen("tvxi");
    ASSERT_NE(id, 0);
    {
        // The inner block ends the map's life before iclose, because the map works on the TOVL
        // session id.
        MemaccMap m(&rsrc, id);
        uintptr_t a = 0;
        ASSERT_EQ(m.hlMapAddress(VI_A24_SPACE, 0x234567, 1, 1, &a), VI_SUCCESS);
        EXPECT_EQ(tovltest::last().map_page, 0x20u);
        EXPECT_EQ(tovltest::last().map_pages, 16u);
        // The offset within the window is 0x234567 - 0x200000 = 0x34567, and taking it away gives
        // the address of the window's first byte.
        const uintptr_t base = a - 0x34567;
        EXPECT_EQ(m.hlMapAddress(VI_A24_SPACE, 0x2FFFF8, 1, 16, &a), VI_ERROR_INV_SIZE);
        // The address still counts from the same base, 0x2FFFF8 - 0x200000 = 0xFFFF8, so the
        // window did not move for the block that was too long.
        EXPECT_EQ(a, base + 0xFFFF8);
        // A single 4-byte item at 0x2FFFFE would cross the end at 0x300000, which is an error of
        // the offset, not of the size.
        EXPECT_EQ(m.hlMapAddress(VI_A24_SPACE, 0x2FFFFE, 4, 1, &a), VI_ERROR_INV_OFFSET);
        EXPECT_EQ(m.windowEnd(), 0x300000u);
    }
    iclose(id);
}
