// The 16-bit driver stand-in's record of what crossed its entries.
#pragma once

#include <cstdint>

#include "thunks.h"

constexpr int kStandinMappings = 300;

struct velvxi17_standin_log {
    int opens, closes, services, enabled;
    void *window;
    uint8_t termchar;
    int32_t code, length;
    uint16_t value, unmapped;
    int32_t reason, value_out;
    struct {
        int call;
        uintptr_t source;
        uint16_t source_value;
        uintptr_t destination;
        uint16_t destination_value;
        uint32_t count;
        int32_t opcode;
    } move;
    // 1 while handed out; entry i belongs to the mapping value i + 1.
    uint8_t mapped[kStandinMappings];
};

extern "C" {
typedef velvxi17_standin_log *(*velvxi17_log_fn)();
typedef int (*velvxi17_interrupt_fn)(int32_t reason, int32_t value);
}
