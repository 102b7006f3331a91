/*
 * Sets up the store, the environment and the test driver for VXI3::MEMACC, then opens sessions
 * over them. start runs layOut before it opens the resource manager, so that the sessions find
 * this setup. The command helpers read and empty the log the driver keeps.
 */
#include "memacc_fixture.h"

#include <cstdlib>
#include <string>

#include "vclass_fixture.h"
#include "visa_fixture.h"

namespace memacctest {

void layOut(int hwType) {
    vclasstest::layOut();
    // The stand-in comes before the bus library of the build.
    setenv("KDIO_LIBPATH", (std::string(VISA_FAKE_DIR) + ":" + TOVL_TEST_LIBPATH).c_str(), 1);
    setenv("FAKE_QBX_TYPE", std::to_string(hwType).c_str(), 1);
    tovltest::interface(2, 16, "tvxi", "tdrv");
    visatest::addIntf(2, "VXI3", "VXI");
    visatest::addRsrc(2, nullptr, "VXI3::MEMACC", "vclass", "MEMACC");
    tovltest::ctl<tdrv_set_vxi_fn>("tdrv_set_vxi")(1);
    // imapinfo: 8 windows of 16 pages in every space.
    const int32_t info[2] = {8, 16};
    tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(VORBA_CMD_PAGES, 4, info, sizeof info);
}

std::vector<tdrv_cmd> commands() {
    std::vector<tdrv_cmd> out(4096);
    // The driver returns how many entries it filled, at most 4096, and the vector shrinks to that.
    out.resize(tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(out.data(), static_cast<int>(out.size())));
    return out;
}

void clearCommands() { tovltest::ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")(); }

void MemAccess::start(int hwType) {
    layOut(hwType);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    vi = open();
}

ViSession MemAccess::open() {
    ViSession s = 0;
    EXPECT_EQ(viOpen(rm, "VXI3::MEMACC", VI_NULL, VI_NULL, &s), VI_SUCCESS);
    return s;
}

void MemAccess::TearDown() {
    // rm stays 0 if opening failed. Closing the resource manager also closes the sessions opened
    // through it, vi included.
    if (rm) viClose(rm);
}

}  // namespace memacctest
