/*
 * Prepares the store, the library folder and the captured debug log that the INSTR tests run on,
 * and gives those tests access to the driver's side of the traffic. The layout has to be in place
 * before the resource manager is opened, so SetUp runs it first. The log helpers build on one
 * another and read debug.txt afresh on each call, so they see lines added in the meantime.
 */
#include "vclass_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "eventually.h"
#include "fixture.h"
#include "test_root.h"
#include "visa_fixture.h"
#include "winhost/paths.h"
#include "winhost/wintime.h"

namespace vclasstest {

void addInstr(int intf, const char *dev, const char *name) { visatest::addRsrc(intf, dev, name, "vclass", "INSTR"); }

void layOut() {
    setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
    tovltest::params("tdrv");
    tovltest::interface(0, 7, "tgpib", "tdrv");
    tovltest::interface(1, 5, "tser", "tdrv");
    visatest::addIntf(0, "GPIB3", "GPIB");
    visatest::addIntf(1, "ASRL5", "ASRL");
    // Three resource names share the one device dev7 and differ just in the secondary address:
    // none, 3 and 96.
    addInstr(0, "dev7", "GPIB3::7::INSTR");
    addInstr(0, "dev7", "GPIB3::7::3::INSTR");
    addInstr(0, "dev7", "GPIB3::7::96::INSTR");
    addInstr(0, "dev9", "GPIB3::9::INSTR");
    addInstr(1, nullptr, "ASRL5::INSTR");
    visatest::setText(visatest::cfg("VISAInfo"), "Logging", "ODS");
    kdh_make_dirs("C:\\VXIPNP\\winnt\\kdvisa");
    char dir[4096];
    kdh_host_path("C:\\VXIPNP\\winnt\\kdvisa", dir, sizeof dir);
    // An old link is removed first, because symlink fails when the name already exists.
    const std::string link = std::string(dir) + "/libvclass32.so";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(VCLASS_LIB, link.c_str()), 0);
    std::string file;
    ASSERT_TRUE(visatest::captureDebugOutput(&file));
}

std::vector<std::string> logged() {
    std::ifstream in(kdio::test::root() + "/debug.txt");
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> out;
    const std::string text = all.str();
    for (size_t at = 0; (at = text.find("Error=", at)) != std::string::npos; ++at) {
        size_t m = text.find("\": ", at);
        if (m == std::string::npos) break;
        size_t end = text.find('\n', m);
        // The + 3 skips the quote, colon and blank: with the mark at 20 and the newline at 30, 7
        // characters from 23 on are kept. A last line without a newline is taken to the end of the
        // text.
        out.push_back(text.substr(m + 3, end == std::string::npos ? std::string::npos : end - m - 3));
    }
    return out;
}

bool loggedLine(const std::string &part) {
    for (const std::string &l : logged())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

bool waitLogged(const std::string &part) {
    return kdio::test::eventually([&] { return loggedLine(part); });
}

std::string written(int primary) {
    char buf[4096];
    uint32_t n = tovltest::ctl<tdrv_written_fn>("tdrv_written")(primary, buf, sizeof buf);
    // The driver's count sets the length, so zero bytes in the data are kept.
    return std::string(buf, n);
}

void reply(int primary, const std::string &bytes, bool end) {
    tovltest::ctl<tdrv_push_reply_fn>("tdrv_push_reply")(primary, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                         end ? 1 : 0);
}

void Vclass::SetUp() {
    layOut();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
}

void Vclass::TearDown() {
    // rm is still 0 when SetUp stopped before the open. Closing the manager also closes the
    // sessions opened through it.
    if (rm) viClose(rm);
}

ViSession Vclass::open(const char *name) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name, VI_NULL, VI_NULL, &vi), VI_SUCCESS) << name;
    return vi;
}

}  // namespace vclasstest
