// The data block of a docmd code: its size check and the 16- and 32-bit
// words at their offsets (host order; the block stays in the process).
#pragma once

#include <cstdint>
#include <cstring>

#include "ierrno.h"

namespace fwlink {

// 5 when data is null or shorter than the code needs; checked before
// anything else happens.
inline int checkBlock(int32_t length, const void *data, int32_t need) {
    return (!data || length < need) ? I_ERR_PARAM : I_ERR_NOERROR;
}
inline void put32(void *data, int at, uint32_t v) { std::memcpy(static_cast<char *>(data) + 4 * at, &v, sizeof v); }
inline void put16(void *data, int at, uint16_t v) { std::memcpy(static_cast<char *>(data) + 2 * at, &v, sizeof v); }
inline uint32_t get32(const void *data, int at) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const char *>(data) + 4 * at, sizeof v);
    return v;
}
inline uint16_t get16(const void *data, int at) {
    uint16_t v = 0;
    std::memcpy(&v, static_cast<const char *>(data) + 2 * at, sizeof v);
    return v;
}

}  // namespace fwlink
