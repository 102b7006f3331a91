// Helpers of the VISA tests: a store written in the test's root, the fake
// libraries, and a session class that supports nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kdvisa/session.h"

namespace visatest {

void setText(const std::string &key, const char *name, const char *text);
void setDword(const std::string &key, const char *name, unsigned value);
void setByte(const std::string &key, const char *name, unsigned char value);
// config_root + "\\" + sub
std::string cfg(const std::string &sub);

// A store that configures nothing: the configuration key alone, so that the
// root holds an installation for the manager.
void emptyStore();

// Selects a logging mode in the store and makes the fake libraries
// loadable by their plain names; the fake TOVL log records into a file.
void useLogging(const char *mode);
// What the fake libraries recorded, one entry per call.
std::vector<std::string> records();
// The message part ("...": <message>) of each logged error line.
std::vector<std::string> messages();

// Links the fake resource-class library into the VISA library folder.
void installVclass();

// Points the VXIplug&play root at C:\VXI and links the test resource-class
// library there as the driver "rmtest".
void installRsrcLib();
// An interface entry INTF<n> of the store, with automatic configuration
// off unless autoDriver names its driver.
void addIntf(int n, const char *visaName, const char *type, const char *autoDriver = nullptr);
// A resource entry: below VISAIntfRsrc when dev is null, else below
// VISADev\<dev>.  A null driver or prefix writes no value.
void addRsrc(int intf, const char *dev, const char *name, const char *driver, const char *prefix = nullptr);
// TOVL logging, the test library, and a GPIB-VXI interface (INTF3) listed
// before a GPIB interface (INTF7).  GPIB0::INTFC, GPIB0::22::INSTR,
// GPIB0::3::INSTR (which opens the manager while it is configured) and
// GPIB-VXI0::128::INSTR can be created; GPIB0::SERVANT and GPIB0::5 have no Driver, GPIB0::7's
// entry refuses and GPIB0::9's library does not exist.
void standardStore();

// True when the host layer captures the debugger output; the sink is then
// the returned file.
bool captureDebugOutput(std::string *file);

// Asks what() of the session the handle names, under the VISA lock, so a
// session deleted meanwhile is never touched; false when none is named.
bool sessionUnderLock(ViSession vi, const std::function<bool(Session *)> &what);

class TestSession : public Session {
  public:
    TestSession() : Session(nullptr) {}
    ViStatus intrOn() override { return VI_SUCCESS; }
    ViStatus intrOff() override { return VI_SUCCESS; }
};

}  // namespace visatest
