// The GPIB scanner: addresses every primary address 0-30 of the bus, and
// the secondaries of a primary whose secondary 0 answers, and reports
// those where a listener holds NDAC.  Its TOVL session holds the
// interface's lock from construction to destruction, so that no other
// process uses the bus while it is addressed.
#pragma once

#include "auto_config.h"
#include "tovl.h"

class GpibAutoConfig : public AutoConfig {
  public:
    GpibAutoConfig(const char *visaName, RegVISAIntfConfig *intf);
    // Unlocks and closes the session when it is open.
    ~GpibAutoConfig() override;
    ViStatus getNext(char *buf) override;

  private:
    // Whether a device answers at the address (secondary -1: none).
    bool foundGpibDev(int primary, int secondary);
    // Whether the bus lines show NDAC held with attention asserted: some
    // device is on the bus.
    bool anyDevice();
    // A TOVL call's result: 0 goes on; else logged with text, the session
    // closed, and false.
    bool tovlOk(int err, const char *text);

    INST id = 0;
    int primary = 0;
    int secondary = -1;  // none
};
