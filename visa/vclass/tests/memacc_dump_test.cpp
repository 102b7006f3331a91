// The dumps of VXI3::MEMACC: the resource's spaces and the session's
// window with its map.
#include <string>
#include <vector>

#include "dump_fixture.h"
#include "memacc_fixture.h"

using namespace memacctest;
using visatest::dumpLines;
using visatest::findLine;
using visatest::joined;

// Finds a few lines by their text and checks the others by their distance from these, so a line
// added to or moved within the dump shifts the offsets used here.
TEST_F(MemAccess, DumpShowsTheSpacesAndTheWindowsMap) {
    std::vector<std::string> lines = dumpLines();
    int rsrc = findLine(lines, "#Memacc (VXI)");
    ASSERT_GE(rsrc, 0) << joined(lines);
    // Members are indented three columns deeper than the '#' of their heading: a '#' in column 4
    // gives 7 spaces.
    const std::string in(lines[rsrc].find('#') + 3, ' ');
    EXPECT_EQ(lines[rsrc + 1], in + "Name: VXI3::MEMACC");
    int tovl = findLine(lines, in + "TOVL Interface Name: 'tvxi'", rsrc);
    ASSERT_GT(tovl, rsrc) << joined(lines);
    // The 8 is the window count the fixture's driver reports, and 1048576 is its 16 pages of 65536
    // bytes.
    EXPECT_EQ(lines[tovl + 1], in + "VI_ATTR_A16_SPC_INFO   : {0,0,8,65536,1048576}");
    EXPECT_EQ(lines[tovl + 2], in + "VI_ATTR_A24_SPC_INFO   : {0,0,8,65536,1048576}");
    EXPECT_EQ(lines[tovl + 3], in + "VI_ATTR_A32_SPC_INFO   : {0,0,8,65536,1048576}");
    EXPECT_EQ(lines[tovl + 4], in + "VI_ATTR_VXI_LA        : 0");
    // No window, no map lines.
    EXPECT_EQ(findLine(lines, "isMapped:"), -1);

    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200010, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    lines = dumpLines();
    int mapped = findLine(lines, "isMapped:       = VI_TRUE");
    ASSERT_GT(mapped, findLine(lines, "#Session (VXI3::MEMACC)")) << joined(lines);
    const std::string mapIn(lines[mapped].find('i'), ' ');
    // The address differs from run to run, so only the start of the line is compared.
    EXPECT_EQ(lines[mapped - 1].rfind(mapIn + "parentRsrc:     = 0x", 0), 0u);
    EXPECT_EQ(lines[mapped + 1], mapIn + "canDeref:       = VI_TRUE");
    EXPECT_EQ(lines[mapped + 2], mapIn + "mapSpaceP:      = VI_A24_SPACE");
    EXPECT_EQ(lines[mapped + 9], mapIn + "tovlMapSpace:    = 0x1");
    // With pages of 65536 bytes, 0x200010 lies in page 0x20, at offset 0x10.
    EXPECT_EQ(lines[mapped + 10], mapIn + "tovlPageStart:   = 0x20");
    char addr[64];
    std::snprintf(addr, sizeof addr, "mapAddr:        = 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_EQ(lines[mapped + 15], mapIn + addr);
    EXPECT_EQ(lines[mapped + 18], mapIn + "byteOrder:      = 0x0");
    // The high-level lines belong to the link's maps and must be absent for hardware type 0.
    EXPECT_EQ(findLine(lines, "hlTovlIsMapped"), -1);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
}

namespace {
// The VXI-to-PC link's maps.
class MemaccDumpVxLink : public MemAccess {
  protected:
    void SetUp() override { start(128); }
};
}  // namespace

// Over the link the map cannot be dereferenced, and one more line follows byteOrder.
TEST_F(MemaccDumpVxLink, TheLinksMapAddsItsHighLevelState) {
    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    std::vector<std::string> lines = dumpLines();
    int last = findLine(lines, "byteOrder:      = 0x0");
    ASSERT_GT(last, 0) << joined(lines);
    EXPECT_EQ(lines[last + 1].substr(lines[last + 1].find('h')), "hlTovlIsMapped  = VI_FALSE");
    // canDeref is 1 line and byteOrder 18 lines below isMapped, as in the test above, hence 17
    // between them.
    EXPECT_EQ(findLine(lines, "canDeref:       = VI_FALSE"), last - 17);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
}
