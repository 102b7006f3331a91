// The built-in module models: the link unit's own logical address
// (commander), message-based 488.2 instruments, register-based and memory
// devices.
#pragma once

#include <memory>

#include "kdsim/vxi_mainframe.h"

namespace kdsim {

std::unique_ptr<VxiModule> make_builtin_module(const VxiModuleConfig &config);
// An MXI extender (vxi_extender.cpp).
std::unique_ptr<VxiModule> make_mxi_extender(const VxiModuleConfig &config);


}  // namespace kdsim
