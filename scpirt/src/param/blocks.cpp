// Block converters: the bytes into parse memory, {int16 length, address at
// 8}; the reversed forms turn every element's byte order round.
#include <algorithm>
#include <cstring>

#include "kdqart.h"

namespace {

constexpr int INDEFINITE_BYTES = 255;
constexpr int32_t LENGTH_MAX = 32767;  // the value's length field is 16-bit

int block(qarto_token *t, qarto_exec_context *c, void *value, qarto_stream *s, qarto_mem_region *pm, int element) {
    if (!pm && c) pm = c->parse_memory;
    if (!s && c) s = c->input;
    if (!s) return -18;
    int size = t->block.indefinite ? INDEFINITE_BYTES : t->block.length;
    // Mend: a declared length the 16-bit length field cannot hold is too
    // much data rather than a wrapped length.
    if (size < 0 || size > LENGTH_MAX) return -52;
    char *buffer = static_cast<char *>(mem_alloc(size > 0 ? size : 1, pm));
    if (!buffer) return -52;
    int count = 0;
    if (int rc = lex_block(s, t->block.indefinite, buffer, size, &count)) return rc;
    for (int i = 0; element > 1 && i + element <= count; i += element) std::reverse(buffer + i, buffer + i + element);
    int16_t length = static_cast<int16_t>(count);
    std::memcpy(value, &length, sizeof length);
    std::memcpy(static_cast<char *>(value) + 8, &buffer, sizeof buffer);
    return 0;
}

}  // namespace

extern "C" {

int param_short_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s, qarto_mem_region *pm,
                      qarto_mem_region *) {
    return block(t, c, value, s, pm, 1);
}
int param_short2_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *) {
    return block(t, c, value, s, pm, 2);
}
int param_short4_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *) {
    return block(t, c, value, s, pm, 4);
}
int param_short8_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *) {
    return block(t, c, value, s, pm, 8);
}
int param_short16_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s,
                        qarto_mem_region *pm, qarto_mem_region *) {
    return block(t, c, value, s, pm, 16);
}

}  // extern "C"
