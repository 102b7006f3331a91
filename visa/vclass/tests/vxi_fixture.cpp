#include "vxi_fixture.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "memacc_fixture.h"
#include "test_root.h"
#include "vclass_fixture.h"
#include "winhost/paths.h"

namespace vxitest {

namespace {

// The resource-manager numbers of one logical address as the driver
// answers them (16-bit words: la, manufacturer, model, class, passed,
// bus, slot, protocol, read-protocol response, servant area, memory
// width, size, base, word 13, commander).
void rmdata(int la, uint16_t model, uint16_t width, uint16_t size, uint16_t base) {
    // Words not set below stay zero, and the whole 96-byte block is handed over.
    uint16_t words[48] = {};
    words[0] = static_cast<uint16_t>(la);
    words[1] = 0xFD7;
    words[2] = model;
    // LA 24, 32 and 40 come out as slots 3, 4 and 5.
    words[6] = static_cast<uint16_t>(la / 8);  // slot
    words[10] = width;
    words[11] = size;
    words[12] = base;
    words[14] = 0;  // commander
    tovltest::ctl<tdrv_set_rmdata_fn>("tdrv_set_rmdata")(la, words, sizeof words);
}

void linkInto(const char *winDir, const char *target) {
    kdh_make_dirs(winDir);
    char dir[4096];
    kdh_host_path(winDir, dir, sizeof dir);
    const std::string link = std::string(dir) + "/lib_fdc32.so";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target, link.c_str()), 0);
}

}  // namespace

void VxiInstr::start(int hwType, FdcStub fdc) {
    memacctest::layOut(hwType);
    vclasstest::addInstr(2, "la24", "VXI3::24::INSTR");
    vclasstest::addInstr(2, "la32", "VXI3::32::INSTR");
    vclasstest::addInstr(2, "la40", "VXI3::40::INSTR");
    rmdata(24, 0x101, 16, 0, 0);
    rmdata(32, 0x102, 24, 0x10, 0x20);
    rmdata(40, 0x103, 32, 0x0010, 0x0100);
    // The servant map: LA 24 alone.
    unsigned char servants[32] = {};
    // One bit for each logical address, lowest bit first: LA 24 is bit 0 of byte 3, so servants[3]
    // becomes 1.
    servants[24 / 8] = 1u << (24 % 8);
    tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(VORBA_CMD_VXI_SERVANTS, 0, servants, sizeof servants);
    if (fdc == FdcStub::BIN_FOLDER) linkInto("C:\\VXIPNP\\winnt\\bin", FDC_STUB_LIB);
    if (fdc == FdcStub::SEARCH_PATH) {
        linkInto("C:\\fdcsearch", FDC_STUB_LIB);
        char dir[4096];
        kdh_host_path("C:\\fdcsearch", dir, sizeof dir);
        // The folder goes after the existing entries. KDIO_LIBPATH must already be set here, since
        // a std::string can't be built from a null pointer.
        setenv("KDIO_LIBPATH", (std::string(getenv("KDIO_LIBPATH")) + ":" + dir).c_str(), 1);
    }
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
}

void VxiInstr::TearDown() {
    if (rm) viClose(rm);
}

ViSession VxiInstr::open(const char *name) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name, VI_NULL, VI_NULL, &vi), VI_SUCCESS) << name;
    return vi;
}

std::string VxiInstr::debugOutput() {
    std::ifstream in(kdio::test::root() + "/debug.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void VxiInstr::raiseOnInterface(int reason, int value) {
    // The -1 stands where raiseOnDevice passes a logical address. The flush comes after the raise,
    // so that a test can look at the outcome once this returns.
    tovltest::ctl<tdrv_raise_intr_all_fn>("tdrv_raise_intr_all")(-1, reason, value);
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
}

void VxiInstr::raiseOnDevice(int la, int reason, int value) {
    tovltest::ctl<tdrv_raise_intr_fn>("tdrv_raise_intr")(la, reason, value);
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
}

}  // namespace vxitest
