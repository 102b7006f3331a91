// The bytes of a block, read after its header token.
#include "lex_codes.h"

using namespace qarto::lexer;

extern "C" int lex_block(qarto_stream *s, int indefinite, char *buffer, int size, int *count) {
    int n = buffer && size > 0 ? s->ops->get_block(s, buffer, size) : 0;
    if (count) *count = n;
    int c = next(s);
    if (is_abort(c)) return abort_code(c);
    back(s);
    if (indefinite) {
        if (c == QARTO_CODE_END_LF) return 0;
        return n == size ? -52 : -18;
    }
    if (n == size) return 0;
    // One byte short with END next: the line feed that came with END was
    // the block's last byte.
    if (n == size - 1 && c == QARTO_CODE_END_LF) {
        buffer[n] = '\n';
        if (count) *count = size;
        return 0;
    }
    return -18;
}
