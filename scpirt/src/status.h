// The status set of an instrument and its status-byte object.
#pragma once

#include <cstdint>

#include "kdqart.h"

namespace qarto {

struct StatusRegister {
    uint16_t condition;
    uint16_t negative;  // transition filters
    uint16_t positive;
    uint16_t enable;
    uint16_t event;
    int16_t parent;    // register index, -1 none
    uint16_t summary;  // bit value in the parent
};

struct ErrorEntry {
    int16_t number;
    int32_t extra;
};

// A ring of size + 1 slots; both indexes start at size.
struct ErrorQueue {
    ErrorEntry *ring;
    int16_t size;
    int16_t write;
    int16_t read;
    qarto_status_set *set;
};

// The status-byte object: a stream whose slots 12-16 are the status byte
// operations (the compiled path's input and output stream).
struct StatusByte {
    qarto_stream base;
    uint8_t stb;
    uint8_t sre;
    void *driver_record;
};

// A status-byte object for the driver record's instrument, chained to it;
// null when memory is exhausted.
qarto_stream *status_byte_make(void *driver_record);

}  // namespace qarto

struct qarto_status_set {
    int16_t count;
    qarto_stream *status_byte;
    qarto::ErrorQueue *queue;
    const qarto_status_row *table;
    qarto_hook_record *hooks;
    qarto::StatusRegister registers[4];
};
