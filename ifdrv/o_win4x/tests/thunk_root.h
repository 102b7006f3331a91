// Test helpers of the shims: a root laid out by kdinstall from the build
// (BaseDir C:\KDIO, the 16-bit drivers in C:\KDIO\DRIVERS) and the threads
// of this process by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kdsim/thunk16_backend.h"

namespace kdpili_test {

// Lays out the root; "" or what failed.
std::string lay_out_root();
// Only what the shim isagpib31 needs: the folders, the store and the
// stand-in isagpib17 in C:\KDIO\drivers.
std::string lay_out_isagpib_driver();
// The ids of this process's threads named name.
std::vector<uint32_t> threads_named(const char *name);
// The logged calls of the stand-in from index from on.
std::vector<kd16sim_call> calls_from(int32_t from);

constexpr uint32_t kWaitMs = 5000;  // bound of every wait for another thread

}  // namespace kdpili_test
