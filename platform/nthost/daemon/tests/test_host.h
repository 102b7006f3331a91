// What the test host (test_host.cpp) adds to the kernel host.
#pragma once

#include <cstdint>

constexpr uint64_t kTestHostPhysical = 0xD0000;
constexpr uint64_t kTestHostMemory = 0x10000;
constexpr unsigned kTestHostByteOffset = 0x10;
constexpr uint8_t kTestHostByte = 0x5A;
