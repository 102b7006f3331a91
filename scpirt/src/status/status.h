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
    const void *extra;  // pointer-sized: drivers keep a text here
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

// The run-time status table's row of code -1..-62; null for other codes.
const qarto_status_row *runtime_row(int code);
// True when the code's row queues a command error (-199..-100): the message
// loop then drops the rest of the message.
bool command_error(int code);

}  // namespace qarto

// A ring of size + 1 slots; both indexes start at size.
struct qarto_error_queue {
    qarto::ErrorEntry *ring;
    int16_t size;
    int16_t write;
    int16_t read;
    qarto_status_set *set;
};

struct qarto_status_set {
    int16_t count;
    qarto_stream *status_byte;
    qarto_error_queue *queue;
    const qarto_status_row *table;
    qarto_hook_record *hooks;
    qarto::StatusRegister registers[4];
};
