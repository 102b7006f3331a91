// The PCI GPIB card on the default installation, end to end: a TOVL
// session on kdib9 reaches the bench's instrument at 5 through the kernel
// host, pcigpib32.sys and the simulated PCI card.  The case lays out its
// root with kdinstall and runs the kernel host's clock ten times faster.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_log.h"
#include "kernel_support.h"
#include "tovl.h"
#include "winhost/process.h"

namespace {

class PciGpib : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KDIO_TIME_SCALE", "10", 1);
        ASSERT_EQ(kdio::test::run_kdinstall(KDIO_BIN_DIR), 0);
    }
    void TearDown() override { _tovlcleanup(); }
};

TEST_F(PciGpib, TheCardIsFoundLoadedAndItsInstrumentAnswers) {
    INST id = iopen("kdib9,5");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, 5000);
    char reply[128] = {};
    ASSERT_EQ(iprintf(id, "*IDN?\n"), 0);
    ASSERT_EQ(iscanf(id, "%t", reply), 0);
    iclose(id);
    EXPECT_STREQ(reply, "KDIO,SIM-GPIB2,5,1.0\n");
    const std::vector<std::string> lines = kerneltest::kernel_lines("pcigpib32");
    for (const char *want : {": sys-ctrlr, type = 6", "pcigpib: Initialized, slot = 0, symbolic name = kdib9"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n"
                                                                           << ::testing::PrintToString(lines);
}

}  // namespace
