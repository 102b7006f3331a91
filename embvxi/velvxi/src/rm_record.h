// A device's resource-manager record, gathered from the device database.
#pragma once

#include <cstdint>

#include "zrdb.h"

namespace velvxi {

struct RmRecord {
    int32_t la;
    char name[ZRDB_NAME_SIZE];
    char manufacturer_name[ZRDB_TEXT_SIZE], model_name[ZRDB_TEXT_SIZE];
    int32_t manufacturer, model, device_class;  // class in ID-register position
    int16_t passed;
    int32_t bus, slot;  // slot -2 behind MXI, -1 unknown
    int32_t protocol, read_protocol;
    int32_t servant_area;
    int32_t memory_space, memory_size, memory_base;  // 24, 32 or 0; A24 256-byte, A32 64 KB units
    int32_t slot0, commander;  // -1 unknown / its own commander
    int32_t handled_lines[8], interrupter_lines[8];  // -1 where none
};

// The record of la (0-255): 0, or I_ERR_BADADDR when the database has no
// device there.  Each missing attribute leaves its default.
int rm_record(int32_t la, RmRecord *r);

}  // namespace velvxi
