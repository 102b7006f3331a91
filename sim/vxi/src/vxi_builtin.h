// The built-in module models: the link unit's own logical address
// (commander), message-based 488.2 instruments, register-based and memory
// devices.
#pragma once

#include <memory>

#include "kdsim/vxi_mainframe.h"

namespace kdsim {

std::unique_ptr<VxiModule> make_builtin_module(const VxiModuleConfig &config);

// The commander's identity: maker 0x5D7, a model code below 256.
constexpr uint16_t kLinkUnitModel = 0x0A1;
// The embedded controller at logical address 0 of its mainframe.
constexpr uint16_t kEmbeddedControllerModel = 0x0E8;

}  // namespace kdsim
