// Expressions: the text up to the matching ")", nested at most five deep,
// with strings and definite blocks copied as they stand.
#include "lex_codes.h"

using namespace qarto::lexer;

namespace {

constexpr int DEPTH_MAX = 5;

struct Writer {
    char **write;
    int *room;
    bool put(int c) {
        if (*room <= 0) return false;
        *(*write)++ = static_cast<char>(c);
        --*room;
        return true;
    }
};

// A code inside a string or block's data: abort events give their code,
// other events -26 and are left for the message's end.
int raw(qarto_stream *s, Writer &w, int *c) {
    *c = next(s);
    if (*c > 255) return end_with(s, *c, -26);
    return w.put(*c) ? 0 : -24;
}

int quoted(qarto_stream *s, Writer &w, int quote) {
    int c;
    do {
        if (int rc = raw(s, w, &c)) return rc;
    } while (c != quote);
    return 0;
}

// After "#": a definite block is copied raw, "#0" is refused; anything
// else is left to the caller.
int hash(qarto_stream *s, Writer &w) {
    int c = next(s);
    if (c == '0') return -25;
    if (c < '1' || c > '9') {
        back(s);
        return 0;
    }
    if (!w.put(c)) return -24;
    long length = 0;
    for (int i = c - '0'; i > 0; --i) {
        int d = next(s);
        if (is_abort(d)) return abort_code(d);
        if (!is_digit(d)) return -25;
        if (!w.put(d)) return -24;
        length = length * 10 + (d - '0');
    }
    for (; length > 0; --length)
        if (int rc = raw(s, w, &c)) return rc;
    return 0;
}

}  // namespace

extern "C" {

int do_lex_expression(qarto_stream *s, char **write, int *room, int depth) {
    if (depth > DEPTH_MAX) return -25;
    Writer w{write, room};
    for (;;) {
        int c = next(s);
        if (is_abort(c)) return abort_code(c);
        if (c == ')') return 0;
        if (c < 32 || c > 126) return -26;
        if (!w.put(c)) return -24;
        int rc = 0;
        if (c == '(') {
            rc = do_lex_expression(s, write, room, depth + 1);
            if (!rc && !w.put(')')) rc = -24;
        } else if (c == '"' || c == '\'') {
            rc = quoted(s, w, c);
        } else if (c == '#') {
            rc = hash(s, w);
        }
        if (rc) return rc;
    }
}

int lex_expression(qarto_stream *s, char **write, int *room) { return do_lex_expression(s, write, room, 1); }

}  // extern "C"
