// The core's entries, shared by vorblan.cpp and cmdcore.cpp.
#pragma once

#include <memory>

#include "lan_driver.h"

namespace lan {

// The docmd entry (cmdcore.cpp) on a held session.
int session_docmd(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                  void *data);

}  // namespace lan
