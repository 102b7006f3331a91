// The default resource manager.
#pragma once

#include "visa.h"

class Session;

class RsrcMgr {
  public:
    // A new resource-manager session on the process's default manager.
    static ViStatus openDefaultRM(Session **out);
};
