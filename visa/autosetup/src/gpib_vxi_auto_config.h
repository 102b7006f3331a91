// The GPIB-VXI scanner: the logical addresses where the command module
// behind the interface reports a device, asked of the module's library
// (bound as the GPIB-VXI resources bind it) once at construction.
#pragma once

#include "auto_config.h"
#include "cmdmod_driver.h"

class GpibVxiAutoConfig : public AutoConfig {
  public:
    GpibVxiAutoConfig(const char *visaName, RegVISAIntfConfig *intf);
    // Closes the module's session when one was opened, then the manager
    // session.
    ~GpibVxiAutoConfig() override;
    ViStatus getNext(char *buf) override;

  private:
    static constexpr int MAX_LA = 256;
    CmdModDriver driver;
    // A default manager session held for the scan: the last one's close
    // unloads the libraries the engine loaded, the module's among them.
    ViSession rm = VI_NULL;
    ViSession module = VI_NULL;
    ViUInt32 devs[MAX_LA / 32] = {};  // bit la % 32 of word la / 32: a device at la
    int nextLa = 0;
};
