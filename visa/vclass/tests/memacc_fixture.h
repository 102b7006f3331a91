// VXI3::MEMACC over TOVL's test interface driver in VXI mode ("tvxi",
// logical unit 16): its maps are buffers of the driver's own that may be
// dereferenced, 8 windows of 16 pages a space.  The bus library's
// stand-in answers the hardware type that FAKE_QBX_TYPE names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "visa.h"

namespace memacctest {

// Lays out the store (with the INSTR resources of vclasstest::layOut) and
// the libraries; hwType is the bus library's answer (0: an ordinary
// computer).
void layOut(int hwType);

// The docmds the driver saw since the last clear.
std::vector<tdrv_cmd> commands();
void clearCommands();

class MemAccess : public ::testing::Test {
  protected:
    void SetUp() override { start(0); }
    void TearDown() override;
    void start(int hwType);
    ViSession open();

    ViSession rm = 0;
    ViSession vi = 0;
};

}  // namespace memacctest
