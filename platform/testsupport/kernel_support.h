// For tests of kernel drivers in an installation: the kernel host's
// process, and the card-table subkeys of a card driver's service key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kdio::test {

// Runs <bin_dir>/kdinstall on the test's root and waits for it: its exit
// code, -1 when it could not be started.
int run_kdinstall(const char *bin_dir);

// The process id of the root's running kernel host, 0 when none runs.
uint32_t kernel_host_pid();

// A card-table subkey's DWORD values, in the order a card driver reads them.
using CardValues = std::vector<std::pair<const char *, uint32_t>>;
CardValues card_values(uint32_t lu, uint32_t location, uint32_t busaddr = 0,
                       const std::array<uint32_t, 6> &hwargs = {}, uint32_t intftype = 1);

// Writes HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<service>\<name>
// with the values given (a value left out is not written), or with an empty
// name the service key itself; keys are made when missing.  False when the
// store refused.
bool write_card_key(const std::string &service, const std::string &name, const CardValues &values);

}  // namespace kdio::test
