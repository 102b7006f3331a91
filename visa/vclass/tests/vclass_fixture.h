// The INSTR resources of the resource-class library over TOVL's test
// interface driver: a GPIB interface "tgpib" (VISA GPIB3, logical unit 7)
// and a serial one "tser" (VISA ASRL5, logical unit 5), both served by
// the test driver, with the library linked where the manager loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "visa.h"

namespace vclasstest {

// Lays out the store and the library folder; `extra` adds to the store
// before the manager reads it.  Logging goes to the debugger output,
// captured in a file of the test's root.
void layOut();
// An INSTR resource entry below INTF<intf>: VISADev\<dev> or, without a
// device, VISAIntfRsrc.
void addInstr(int intf, const char *dev, const char *name);
// The message part of every error line logged so far.
std::vector<std::string> logged();
bool loggedLine(const std::string &part);
// Whether such a line is logged within 5 s (for lines of TOVL's thread).
bool waitLogged(const std::string &part);
// Bytes the test driver's session of that primary address received.
std::string written(int primary);
// Queues bytes for reads on that primary address (end: with END).
void reply(int primary, const std::string &bytes, bool end);

class Vclass : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Opens a resource of the default manager; fails the test otherwise.
    ViSession open(const char *name);

    ViSession rm = 0;
};

}  // namespace vclasstest
