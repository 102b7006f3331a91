// VXI3::la::INSTR over TOVL's test interface driver in VXI mode (the
// interface of memacc_fixture.h): LA 24 a message-based immediate servant
// without memory, LA 32 a register-based device with A24 memory (base
// field 0x20, size field 0x10), LA 40 one with A32 memory (base field
// 0x0100, size field 0x0010), neither of these two a servant.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "visa.h"

namespace vxitest {

// Where the FDC stand-in goes: none, the VXIplug&play bin folder, or only
// a folder of the library search.
enum class FdcStub { NONE, BIN_FOLDER, SEARCH_PATH };

class VxiInstr : public ::testing::Test {
  protected:
    void SetUp() override { start(0, FdcStub::NONE); }
    void TearDown() override;
    // hwType: the bus library's answer (0: an ordinary computer).
    void start(int hwType, FdcStub fdc);
    ViSession open(const char *name);
    // Every line of the debugger output so far.
    static std::string debugOutput();
    // The interface's interrupt on each of its sessions, delivered.
    static void raiseOnInterface(int reason, int value);
    static void raiseOnDevice(int la, int reason, int value);

    ViSession rm = 0;
};

}  // namespace vxitest
