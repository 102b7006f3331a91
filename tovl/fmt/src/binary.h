// Binary elements of %b, %B and %y: element sizes and byte order.
#ifndef TOVL_FMT_BINARY_H
#define TOVL_FMT_BINARY_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace tovl::fmt {

// Bytes of one element for the size modifier.
inline std::size_t element_size(char size) {
    switch (size) {
    case 'h': return 2;
    case 'l': case 'z': return 4;
    case 'q': case 'Z': return 8;
    default: return 1;
    }
}

// Whether the wire order differs from the host's.
inline bool needs_swap(bool little, std::size_t esize) {
    return esize > 1 && little != (std::endian::native == std::endian::little);
}

// Copies n elements of esize bytes, reversing each when swap is set.
inline void copy_elements(char *dst, const char *src, std::size_t n, std::size_t esize, bool swap) {
    if (!swap) {
        std::memcpy(dst, src, n * esize);
        return;
    }
    for (std::size_t i = 0; i < n; ++i, dst += esize, src += esize)
        std::reverse_copy(src, src + esize, dst);
}

}  // namespace tovl::fmt

#endif
