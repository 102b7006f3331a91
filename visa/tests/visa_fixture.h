// Helpers of the VISA tests: a store written in the test's root, the fake
// libraries, and a session class that supports nothing.
#pragma once

#include <string>
#include <vector>

#include "kdvisa/session.h"

namespace visatest {

void setText(const std::string &key, const char *name, const char *text);
void setDword(const std::string &key, const char *name, unsigned value);
void setByte(const std::string &key, const char *name, unsigned char value);
// config_root + "\\" + sub
std::string cfg(const std::string &sub);

// Selects a logging mode in the store and makes the fake libraries
// loadable by their plain names; the fake TOVL log records into a file.
void useLogging(const char *mode);
// What the fake libraries recorded, one entry per call.
std::vector<std::string> records();
// The message part ("...": <message>) of each logged error line.
std::vector<std::string> messages();

// Links the fake resource-class library into the VISA library folder.
void installVclass();

// True when the host layer captures the debugger output; the sink is then
// the returned file.
bool captureDebugOutput(std::string *file);

class TestSession : public Session {
  public:
    ViStatus intrOn() override { return VI_SUCCESS; }
    ViStatus intrOff() override { return VI_SUCCESS; }
};

}  // namespace visatest
