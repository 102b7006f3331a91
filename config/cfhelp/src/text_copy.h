// Copying a text into a fixed buffer of the store's records.
#pragma once

#include <cstddef>
#include <cstring>

namespace config_store_detail {

// Copies at most size - 1 characters of src and terminates dst.
inline void copy_cut(char *dst, size_t size, const char *src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace config_store_detail
