// A stream over a list of codes (bytes and events) for the lexer tests,
// and a parse memory block.
#pragma once

#include <string>
#include <vector>

#include "kdqart.h"
#include "stream_slots.h"

namespace qartotest {

struct CodeStream {
    qarto_stream base;
    std::vector<int> codes;
    size_t position = 0;

    // Bytes of `text`, then the codes of `tail` (the end code by default).
    explicit CodeStream(const std::string &text, std::vector<int> tail = {QARTO_CODE_END});
};

// A 64000-byte parse memory region.
struct ParseMemory {
    alignas(8) char block[64000];
    qarto_mem_region *region = nullptr;
    ParseMemory() { mem_init(block, sizeof block, &region); }
};

}  // namespace qartotest
