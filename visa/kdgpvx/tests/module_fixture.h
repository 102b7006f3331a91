// The default installation's command module (GPIB0, primary 9) for the
// command-module library's tests: a root laid out by kdinstall, the kernel
// host in this process (so the module's command record and fault knobs are
// at hand) and the host clock ten times faster.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kdgpvx.h"
#include "kdsim/command_module.h"

namespace gpvxtest {

// kdinstall into the test's root, VISA's log to a file of the root.
// scale: the host clock's speed-up (KDIO_TIME_SCALE).
bool install(const char *scale = "10");
// The bench module once the kernel host runs (after a first open).
kdsim::CommandModule *benchModule();
// The VISA error lines logged so far.
std::string logged();

class Module : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Closes the session, sets the module's faults and opens it again.
    void reopen(const kdsim::CommandModuleFaults &faults);
    // The commands the module received since the last call, joined.
    std::string sent();

    ViSession rm = VI_NULL;  // the default manager, held
    ViSession s = VI_NULL;
    kdsim::CommandModule *module = nullptr;
    std::string opened;  // what the fixture's open sent
};

}  // namespace gpvxtest
