// What the command module keeps besides its configuration; guarded by
// the bus mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kdsim/command_module.h"

namespace kdsim {

// Where a message ends: a line feed outside a definite-length block
// ("#<d><length><bytes>"); take() answers whether the message goes on.
struct MessageFramer {
    enum { Text, Hash, Digits, Data } state = Text;
    int digits = 0;
    size_t length = 0;
    bool take(uint8_t byte);
};

struct CommandModule::State {
    static constexpr size_t kCommandLimit = 65536;  // the latest commands kept
    static constexpr size_t kErrorLimit = 30;       // the error queue's depth
    CommandModuleFaults faults;
    std::vector<std::string> commands;
    std::deque<std::pair<int, std::string>> errors;
    std::map<uint32_t, uint8_t> local;  // the module's own memory as written
    std::map<std::string, std::string> replies;  // set_reply
    // Trigger lines 0-7 TTLT, 8-9 ECLT: source internal, output on, level.
    bool source[10] = {}, on[10] = {}, level[10] = {};
};

}  // namespace kdsim
