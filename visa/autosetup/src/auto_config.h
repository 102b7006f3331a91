// The scanners of automatic configuration: each walks one interface and
// gives the addresses of the devices it finds that the interface's entry
// does not list already.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kdvisa/visaconfig.h"
#include "visa.h"

// The caller's buffers of the four entries hold at least this many bytes
// (the resource manager's hold 84).
inline constexpr size_t AUTO_CONFIG_TEXT = 84;

class AutoConfig {
  public:
    virtual ~AutoConfig() = default;
    // The next device address into buf (AUTO_CONFIG_TEXT bytes), "%s::%d"
    // or "%s::%d::%d"; empty when the walk ended.  A failure of the
    // scanner's construction is returned here.
    virtual ViStatus getNext(char *buf) = 0;

  protected:
    AutoConfig(const char *visaName, RegVISAIntfConfig *intf);
    // Whether a device entry of the interface (a VISADev subkey, as read
    // at construction) is named exactly address.
    bool configured(const char *address);
    // "<VISA name>::<a>" or, with b >= 0, "<VISA name>::<a>::<b>" into buf
    // (a and b below 1000: the constructor refused names with no room).
    void formAddress(char *buf, int a, int b);

    char visaName[VISA_CFG_TEXT + 1];
    RegVISAIntfConfig *intf;
    std::vector<std::string> devNames;
    // Of the construction: VI_ERROR_SYSTEM_ERROR already for a VISA name
    // whose addresses and resource names would not fit the buffers.
    ViStatus status = VI_SUCCESS;
};
