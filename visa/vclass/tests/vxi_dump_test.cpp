// The dumps of VXI INSTR resources and sessions.
#include <string>
#include <vector>

#include "dump_fixture.h"
#include "vxi_fixture.h"

using namespace vxitest;
using visatest::dumpLines;
using visatest::findLine;
using visatest::joined;

// The event is enabled before the dump is taken, so that the session's part has an enabled
// mechanism to show.
TEST_F(VxiInstr, DumpShowsTheDeviceRecordAndTheSessionsMemaccSession) {
    ViSession vi = open("VXI3::24::INSTR");
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    std::vector<std::string> lines = dumpLines();
    int rsrc = findLine(lines, "#Instr (VXI)");
    ASSERT_GE(rsrc, 0) << joined(lines);
    // The expected indent is worked out from the dump itself: with '#' in column 4, the lines
    // below it start with 7 blanks.
    const std::string in(lines[rsrc].find('#') + 3, ' ');
    EXPECT_EQ(lines[rsrc + 1], in + "Name: VXI3::24::INSTR");
    int trig = findLine(lines, in + "Trigger Number:  0", rsrc);
    ASSERT_GT(trig, rsrc) << joined(lines);
    // These follow from the fixture's numbers for LA 24: 4055 is 0xFD7, 257 is 0x101 and slot 3 is
    // 24 / 8. With no memory of its own, the device shows its A16 registers: 0xC000 + 24 * 0x40 =
    // 0xC600.
    const std::vector<std::string> record = {
        "VI_ATTR_MAINFRAME_LA  : -1",      "VI_ATTR_MANF_ID       : 4055",
        "VI_ATTR_MODEL_CODE    : 257",     "VI_ATTR_SLOT          : 3",
        "VI_ATTR_VXI_LA        : 24",      "VI_ATTR_CMDR_LA       : 0",
        "VI_ATTR_IMMEDIATE_SERV: VI_TRUE", "VI_ATTR_MEM_BASE      : 0xc600",
        "VI_ATTR_MEM_SIZE      : 0x40",    "VI_ATTR_MEM_SPACE     : VI_A16_SPACE"};
    // The record has to follow the trigger line directly and in this order.
    for (size_t i = 0; i < record.size(); ++i) EXPECT_EQ(lines[trig + 1 + i], in + record[i]);

    // The session: the INSTR lines, then its own, then the signal record.
    int session = findLine(lines, "#Session (VXI3::24::INSTR)", rsrc);
    ASSERT_GT(session, rsrc);
    int hw = findLine(lines, "hwtype:      ", session);
    ASSERT_GT(hw, findLine(lines, "Interrupt:  VI_EVENT_IO_COMPLETION:", session)) << joined(lines);
    // The column of "hwtype" gives the indent for the session's own lines. Pointer values differ
    // from run to run, so those lines are compared by prefix, which is what rfind with position 0
    // does.
    const std::string sin(lines[hw].find('h'), ' ');
    EXPECT_EQ(lines[hw + 1].rfind(sin + "fdcPtr:    0x", 0), 0u);
    EXPECT_EQ(lines[hw + 2].rfind(sin + "mapDrm:      ", 0), 0u);
    EXPECT_NE(lines[hw + 3], sin + "mapVi:       0");
    EXPECT_EQ(lines[hw + 4].rfind(sin + "mapSessPtr 0x", 0), 0u);
    EXPECT_EQ(lines[hw + 5], sin + "Interrupt:  VI_EVENT_VXI_SIGP:");
    EXPECT_EQ(lines[hw + 6], sin + "   Mechanisms: VI_QUEUE ");
    // The MEMACC session behind it is dumped with its own resource.
    EXPECT_GE(findLine(lines, "#Session (VXI3::MEMACC)"), 0);
    viClose(vi);
}
