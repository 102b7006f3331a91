// What the ready-made handlers read from their arguments.
#pragma once

#include <cstdint>
#include <cstring>

#include "kdqart.h"
#include "records.h"

namespace qarto {

// The instrument's status set (through the driver record), else the
// context's.
inline qarto_status_set *status_of(void *record, qarto_exec_context *context) {
    Instrument *in = instrument_of(record);
    if (in && in->head.context) return static_cast<qarto_exec_context *>(in->head.context)->status;
    return context ? context->status : nullptr;
}

// The parameter in the slot at `offset`: a decimal int16 or a non-decimal
// uint32 (see kdqart.h).  False for any other kind or no block.
inline bool parameter_value(const void *parameters, int offset, int64_t *value) {
    if (!parameters) return false;
    const char *slot = static_cast<const char *>(parameters) + offset;
    int16_t kind;
    std::memcpy(&kind, slot, sizeof kind);
    if (kind == QARTO_KIND_DECIMAL) {
        int16_t v;
        std::memcpy(&v, slot + 8, sizeof v);
        *value = v;
        return true;
    }
    if (kind == QARTO_KIND_NON_DECIMAL) {
        uint32_t v;
        std::memcpy(&v, slot + 8, sizeof v);
        *value = v;
        return true;
    }
    return false;
}

inline void put_int16(void *response, int value) {
    if (!response) return;
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(response, &v, sizeof v);
}

inline void put_text(void *response, int offset, const char *text) {
    if (response) std::memcpy(static_cast<char *>(response) + offset, &text, sizeof text);
}

}  // namespace qarto
