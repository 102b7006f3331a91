// The device list and the bus session it reads registers through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devfile.h"
#include "vxibus.h"

namespace zrdb {

enum Media : int16_t { kUnknown = -1, kVxi = 0, kGpib = 1, kNet = 2 };

struct Entry {
    std::string name;
    int16_t media = kUnknown;
    Entry *next = nullptr;
    // GPIB
    int16_t primary = -1, secondary = -1;
    // NET
    std::string address;
    bool has_address = false;
    // VXI
    std::string commander, make, model;
    bool has_commander = false;
    uint8_t handlers[7], interrupters[7];
    int16_t bus_kind = 0;  // 0 VXI, 1 behind MXI
    int16_t slot = -1, ula = -1, bus = -1, read_protocol = -1, servant_area = -1;
    // Read at load; -1 when the read failed.
    int32_t device_type = -1, id = -1, offset = -1, protocol = -1;
    uint32_t block = 0;  // the entry's charge in the arena
};

// The bus library's calls the reader uses, bound by ordinal.
struct BusCalls {
    QBX_STATUS (*verify_environment)(void *);
    QBX_STATUS (*open_session)(QBX_SESSION *);
    QBX_STATUS (*close_session)(QBX_SESSION);
    QBX_STATUS (*map_bus_memory)(QBX_SESSION, uint16_t, uint16_t, uint32_t, uint32_t, void **);
    QBX_STATUS (*map_bus_memory_ext)(QBX_SESSION, uint16_t, uint16_t, uint32_t, void **);
    QBX_STATUS (*unmap_bus_memory)(QBX_SESSION, void *);
    QBX_STATUS (*copy_data)(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
};

// The list of a process and what it reads through.
struct DeviceList {
    BusCalls bus{};
    uint8_t environment[295] = {};
    QBX_SESSION session = nullptr;
    uint8_t *a16 = nullptr;  // the mapped area 0xC000-0xFFFF
    bool swapped = false;    // mapped with byte order 1
    Entry *head = nullptr;   // the last record of the file first
    RecordArena arena;

    // Register r of logical address la (2 bytes): the bus status; a
    // logical address outside 0-255 reads nothing (QBX_INV_ULA).
    int16_t read_register(int la, uint32_t r, uint16_t &value) const;
    // The first entry with the name (without case), null for none.
    const Entry *find(const char *name) const;
};

// Builds the list: environment, session, A16 mapping (window, else page;
// byte order 2, else 1), the file, the entries with their registers.
// QBX_SUCCESS, or the failure (everything given back).
int16_t build_list(DeviceList &list);
// Gives back the mapping, the session and the entries.
void release_list(DeviceList &list);

// One record into an entry (a record with a name and a media key): its
// fields by media.  The registers are not read here.
void fill_entry(const Record &r, Entry &e);

}  // namespace zrdb
