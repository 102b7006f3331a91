// The VXI scanner: the logical addresses the interface's resource manager
// knows, asked of TOVL once at construction.
#pragma once

#include "auto_config.h"

class VxiAutoConfig : public AutoConfig {
  public:
    VxiAutoConfig(const char *visaName, RegVISAIntfConfig *intf);
    ViStatus getNext(char *buf) override;

  private:
    static constexpr int MAX_LA = 256;
    int las[MAX_LA];  // rising; -1 unused
    int index = 0;
};
