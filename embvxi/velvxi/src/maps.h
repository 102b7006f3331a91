// Bus memory windows of the controller: what map and the slave-memory
// command hand out.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velvxi {

// Map spaces as TOVL passes them.
enum MapSpace : int32_t { kMapA16 = 0, kMapA24 = 1, kMapA32 = 2, kMapConfig = 3, kMapDevice = 4, kMapShared = 6 };

// A bus window: kind (BUS_KIND_* space bits 1 A16, 2 A24, 4 A32, or
// BUS_SPACE_SHARED), bus base and size in bytes, and the offset added to
// the mapped address to give the caller's.
struct Window {
    uint16_t kind;
    uint32_t base, size, offset;
};

// The window of a map request: 0 and *w, or I_ERR_NOTSUPP (space not for
// this session kind), I_ERR_PARAM (space, page or count out of range),
// I_ERR_NOTIMPL (outside the controller's window), I_ERR_BADMAP (beyond
// the device's memory, a device without memory).  The database is read
// for space 4.
int map_window(const Session *s, int32_t space, uint32_t page, uint32_t count, Window *w);

// The process's shared-memory mapping, made on first use: its bus
// status (QBX_SUCCESS when it exists).  The caller holds the driver lock
// or the session lock of a map.
int16_t ensure_shared_memory();
// Releases a mapping the caller took out of the driver's state (the
// process's last close); nothing for one that was not made.
void release_shared_memory(const Driver::SharedMemory &m);

// Forgets every mapping s made (its close; the bus library releases them
// with its bus session).
void forget_mappings(const Session *s);
// The mapping s made whose address has these low 32 bits; null for none.
void *mapping_by_word(const Session *s, uint32_t word);

}  // namespace velvxi
