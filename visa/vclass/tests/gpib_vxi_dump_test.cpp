// The dumps of GPIB-VXI INSTR and MEMACC resources and sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_fixture.h"
#include "module_fixture.h"
#include "visa.h"

using visatest::dumpLines;
using visatest::findLine;
using visatest::joined;

namespace {

// Opens a GPIB-VXI device session and a MEMACC session with a mapped window, takes the dump as a
// list of lines and checks it by position. A line with known text is found first, and its
// neighbours are then compared at fixed distances from it, so adding or moving a dump line means
// changing these offsets. resourceLines cuts one resource's block out of the dump; session lines
// are looked up in the whole list.
class GpibVxiDump : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gpvxtest::install());
        ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override {
        // rm is still 0 if SetUp stopped early. Closing the manager also closes the sessions the
        // test leaves open.
        if (rm) viClose(rm);
        ::unsetenv("KDIO_KERNEL_HOST");
    }
    // The lines of the resource titled "#Instr (GPIB-VXI)" whose name is
    // given, after its title, without their indentation.
    static std::vector<std::string> resourceLines(const std::vector<std::string> &lines, const std::string &name) {
        // The title must stand directly above the name. A name without it gives an empty list,
        // which the test asserts against.
        int at = findLine(lines, "Name: " + name);
        std::vector<std::string> out;
        if (at < 1 || lines[at - 1].find("#Instr (GPIB-VXI)") == std::string::npos) return out;
        // The column of the name line sets the block's indentation, and the first line indented
        // less ends it. A blank line does not end it: find_first_not_of returns npos, which is
        // greater than any column.
        const size_t in = lines[at].find('N');
        for (size_t i = at; i < lines.size() && lines[i].find_first_not_of(' ') >= in; ++i)
            out.push_back(lines[i].empty() ? "" : lines[i].substr(in));
        return out;
    }
    ViSession rm = 0;
};

}  // namespace

TEST_F(GpibVxiDump, InstrAndMemaccShowTheCommandModule) {
    ViSession msg = 0, mem = 0;
    ASSERT_EQ(viOpen(rm, "GPIB-VXI0::24::INSTR", VI_NULL, VI_NULL, &msg), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB-VXI0::MEMACC", VI_NULL, VI_NULL, &mem), VI_SUCCESS);
    ViAddr a = nullptr;
    // Mapped before the dump is taken, so that the MEMACC session has a window to show.
    ASSERT_EQ(viMapAddress(mem, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    std::vector<std::string> lines = dumpLines();
    ViSession cmdVi = 0;

    std::vector<std::string> instr = resourceLines(lines, "GPIB-VXI0::24::INSTR");
    ASSERT_FALSE(instr.empty()) << joined(lines);
    const std::vector<std::string> module = {"Command Module VISA Interface Address:  GPIB0",
                                             "Command Module Primary   Address:  9",
                                             "Command Module Secondary Address:  0",
                                             "VXI Logical Address:               24"};
    int trig = -1;
    for (size_t i = 0; i < instr.size(); ++i)
        if (instr[i] == "Trigger Number:  0") trig = static_cast<int>(i);
    ASSERT_GT(trig, 0) << joined(instr);
    // The four module lines follow the trigger number directly, at trig + 1 to trig + 4; the
    // session handle and the DLL flag come next.
    for (size_t i = 0; i < module.size(); ++i) EXPECT_EQ(instr[trig + 1 + i], module[i]);
    EXPECT_EQ(instr[trig + 5].rfind("Command Module vi:                 ", 0), 0u);
    // The padded label checked above is 35 characters long, so the number begins there. Its value
    // differs between runs; it only has to be nonzero.
    cmdVi = std::stol(instr[trig + 5].substr(35));
    EXPECT_NE(cmdVi, 0);
    EXPECT_EQ(instr[trig + 6], "Command Module DLL loaded flag:    VI_TRUE");

    // The INSTR session's own lines after the INSTR session's.
    int window = findLine(lines, "L-L Window Size         = 0x0");
    // A size of 0x0 marks the device session, which has no window; the MEMACC session's size is
    // 0x100.
    ASSERT_GT(window, findLine(lines, "#Session (GPIB-VXI0::24::INSTR)")) << joined(lines);
    // The indentation is taken from the line found, so the neighbouring lines must start in the
    // same column.
    const std::string in(lines[window].find('L'), ' ');
    // Pointers and handles change from run to run, so these three lines are compared by their
    // beginnings only.
    EXPECT_EQ(lines[window - 4].rfind(in + "fdcPtr:     0x", 0), 0u);
    EXPECT_EQ(lines[window - 3].rfind(in + "mapVi:        ", 0), 0u);
    EXPECT_EQ(lines[window - 2].rfind(in + "mapSessPtr: 0x", 0), 0u);
    EXPECT_EQ(lines[window - 1], in + "L-L Window Base Address = 0x0");

    // The MEMACC resource: the module's own logical address; its session
    // with the window.
    std::vector<std::string> memacc = resourceLines(lines, "GPIB-VXI0::MEMACC");
    ASSERT_FALSE(memacc.empty()) << joined(lines);
    int intf = -1;
    for (size_t i = 0; i < memacc.size(); ++i)
        if (memacc[i].rfind("TOVL Interface Name:", 0) == 0) intf = static_cast<int>(i);
    ASSERT_GT(intf, 0) << joined(memacc);
    EXPECT_EQ(memacc[intf + 1], "Command Module VISA Interface Address:  GPIB0");
    // Address 0 is the command module's own, where the device resource above shows 24.
    EXPECT_EQ(memacc[intf + 4], "VXI Logical Address:               0");
    int state = findLine(lines, "State of L-L Mapping:  VI_TRUE");
    ASSERT_GT(state, findLine(lines, "#Session (GPIB-VXI0::MEMACC)")) << joined(lines);
    // The lines after the mapping state must share its indentation. The base 0x200000 and size
    // 0x100 are those given to viMapAddress.
    const std::string min(lines[state].find('S'), ' ');
    const std::vector<std::string> session = {"L-L Map Space = VI_A24_SPACE",
                                              "",
                                              "L-L Window Base Address = 0x200000",
                                              "L-L Window Size = 0x100",
                                              "FDC Channel = 1",
                                              "FDC Mode = VI_FDC_NORMAL",
                                              "VI_ATTR_FDC_GEN_SIGNAL_EN: VI_FALSE",
                                              "VI_ATTR_FDC_USE_PAIR     : VI_FALSE",
                                              "VI_ATTR_SRC_INCREMENT    : 1",
                                              "VI_ATTR_DEST_INCREMENT   : 1"};
    // The empty entry stands for a line that is wholly empty, without indentation.
    for (size_t i = 0; i < session.size(); ++i)
        EXPECT_EQ(lines[state + 1 + i], session[i].empty() ? "" : min + session[i]);
    EXPECT_EQ(viUnmapAddress(mem), VI_SUCCESS);
}
