// Expression converters: the simple expression's text and channel lists.
#include <cstring>

#include "kdqart.h"

namespace {

// Reads an expression from the stream into parse memory, either as plain text or as a linked list
// of channels. Both entry points take the region and stream from the context when none is passed,
// and write the value only once the reading has succeeded. The value then holds an address into
// the region, so it is good only until that memory is released.
constexpr int EXPRESSION_MAX = 255;

bool is_abort_code(int code) { return code == -102 || code == -12 || code == -13 || code == -103; }

// The next token that is not white space.
int next_token(qarto_stream *s, qarto_token *t, qarto_mem_region *pm) {
    int code;
    do code = lex(s, t, pm);
    while (code == QARTO_TOK_WHITE);
    return code;
}

struct ChannelList {
    qarto_stream *s;
    qarto_mem_region *pm;
    qarto_token token;
    qarto_channel *head = nullptr;
    // Points at the link to fill next, at first this object's own head, so a copied list would
    // still append through the original.
    qarto_channel **tail = &head;

    // Pushes the offending token back: -6, or an abort event's own code.
    int deviation(int code) {
        lex_back(s, code);
        return is_abort_code(code) ? code : -6;
    }

    // The channel of the current token (it must be a number).
    int channel(int code, int32_t *value) {
        if (code != QARTO_TOK_DECIMAL) return deviation(code);
        // param_int32 writes a 4-byte number and a 2-byte unit index, so the area must hold more
        // than the number alone.
        char area[8];
        if (int rc = param_int32(&token, nullptr, area, nullptr)) return rc;
        std::memcpy(value, area, sizeof *value);
        return *value < 0 ? -11 : 0;
    }

    // The kind is 1 for a plain channel or the end of a range, 2 for the same inside a group and 0
    // for the number in front of a group; 10 more marks the start of a range.
    int append(int32_t value, int kind) {
        auto *e = static_cast<qarto_channel *>(mem_alloc(sizeof(qarto_channel), pm));
        if (!e) return -52;
        *e = {nullptr, value, static_cast<int16_t>(kind)};
        *tail = e;
        tail = &e->next;
        return 0;
    }

    // The text @1,3:5,2(1:3,6)) gives the value/kind pairs 1/1, 3/11, 5/1, 2/0, 1/12, 3/2, 6/2.
    // The last parenthesis closes the list itself and is consumed. A number must follow the @ and
    // each comma, so an empty list is a deviation.
    int parse() {
        int code = next_token(s, &token, pm);
        if (code != QARTO_TOK_AT) return deviation(code);
        bool group = false;
        code = next_token(s, &token, pm);
        for (;;) {
            int32_t v;
            if (int rc = channel(code, &v)) return rc;
            code = next_token(s, &token, pm);
            int rc;
            if (code == QARTO_TOK_COLON) {
                int32_t end;
                if ((rc = append(v, group ? 12 : 11)) || (rc = channel(next_token(s, &token, pm), &end)) ||
                    (rc = append(end, group ? 2 : 1)))
                    return rc;
                code = next_token(s, &token, pm);
            } else if (code == QARTO_TOK_OPEN && !group) {
                if ((rc = append(v, 0))) return rc;
                group = true;
                code = next_token(s, &token, pm);
                // The group's first member is already the current token, so the comma check below
                // must be skipped.
                continue;
            } else if ((rc = append(v, group ? 2 : 1))) {
                return rc;
            }
            if (code == QARTO_TOK_CLOSE && group) {
                group = false;
                code = next_token(s, &token, pm);
            }
            if (code == QARTO_TOK_CLOSE && !group) return 0;
            if (code != QARTO_TOK_COMMA) return deviation(code);
            code = next_token(s, &token, pm);
        }
    }
};

}  // namespace

extern "C" {

int param_simple_expr(qarto_exec_context *c, void *value, int, qarto_stream *s, qarto_mem_region *pm) {
    if (!pm && c) pm = c->parse_memory;
    if (!s && c) s = c->input;
    if (!s) return -24;
    char *text = static_cast<char *>(mem_alloc(EXPRESSION_MAX + 1, pm));
    if (!text) return -52;
    char *write = text;
    int room = EXPRESSION_MAX;
    if (int rc = lex_expression(s, &write, &room)) return rc;
    int16_t length = static_cast<int16_t>(write - text);
    text[length] = '\0';
    // Gives the unused tail back to the region: a text of 10 characters keeps 16 of the 256 bytes.
    // The piece never moves, so text stays valid.
    mem_realloc(text, length + 1, pm);
    std::memcpy(value, &length, sizeof length);
    std::memcpy(static_cast<char *>(value) + 8, &text, sizeof text);
    return 0;
}

int param_channel_list(qarto_exec_context *c, void *value, int, qarto_stream *s, qarto_mem_region *pm) {
    if (!pm && c) pm = c->parse_memory;
    if (!s && c) s = c->input;
    if (!s) return -6;
    ChannelList list{s, pm, {}};
    if (int rc = list.parse()) return rc;
    std::memcpy(value, &list.head, sizeof list.head);
    return 0;
}

}  // extern "C"
