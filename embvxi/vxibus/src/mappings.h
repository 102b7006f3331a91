// The sessions' mapping lists and the mapped ranges' road to the bus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus_library.h"

namespace vxibus {

constexpr uint32_t kMappingCharge = 46;  // 52 bytes of the arena with the header

// bus_mapping: the design's fields, with the process base and the links
// pointer-sized.  Page mappings and windows have no memory behind them in
// this process: their range is reserved address space routed through the
// register accessor, so that every access through it is a request-8 move
// of its width (a model on the backplane sees each one).  Shared and
// controller memory are the kernel host's views of the simulated memory.
struct BusMapping {
    uint16_t space, order, kind;
    uint32_t page_base;
    uint32_t driver_value;
    uint32_t move_base;  // the id request 61 gave (the window base of moves); 0 for windows
    uint32_t offset;
    uint32_t length;
    uint8_t *process_base;
    BusMapping *next, *previous;
    uint32_t requested_address, requested_size;
    uint32_t view;  // shared and controller memory: the kernel host's view id
    uint32_t arena_block;
    size_t reserved;  // the reserved range's size, 0 when not routed
};

// The newest mapping of the session whose range holds the address.
BusMapping *find_bus_mapping(BusSession &s, uintptr_t address);
// Sends the release request (its result not examined), unlinks and frees.
void release_bus_mapping(BusSession &s, BusMapping *m);
// Releases every mapping of the session.
void release_all_mappings(BusSession &s);

// The side of a move request for an address in m (null m: process memory).
busward_move_side move_side(const BusMapping *m, uintptr_t address);

}  // namespace vxibus
