// The parser of message units: header, parameters and the recovery after a
// fault.
#include <cstring>

#include "status/status.h"
#include "tree.h"

namespace {

// The three forms differ in what follows the word: a colon leads to a deeper header element, the
// other two end the header.
bool is_mnemonic(int code) {
    return code == QARTO_TOK_MNEMONIC || code == QARTO_TOK_MNEMONIC_QUERY || code == QARTO_TOK_MNEMONIC_COLON;
}
bool is_end(int code) { return code == QARTO_TOK_SEMICOLON || code == QARTO_TOK_TERMINATOR; }
// Apart from the macro parameter, which parse_parameter takes first, these are the codes kind_of
// knows.
bool is_parameter(int code) {
    switch (code) {
    case QARTO_TOK_NON_DECIMAL:
    case QARTO_TOK_DECIMAL:
    case QARTO_TOK_STRING:
    case QARTO_TOK_OPEN:
    case QARTO_TOK_MACRO_PARAM:
    case QARTO_TOK_BLOCK:
    case QARTO_TOK_MNEMONIC: return true;
    default: return false;
    }
}
// Codes that end the parse at once: the input's events and the loop's
// control results.
bool is_abort(int code) { return code <= -60 || code == -12 || code == -13 || code == -102 || code == -103; }

// The code is kept in p->last because the recovery after a fault must know which token was taken
// last. Each call overwrites p->token, so a token has to be used before the next one is read.
int next(qarto_parser *p) { return p->last = lex(p->input, &p->token, p->parse_memory); }

// The next token after optional white space.
int next_after_white(qarto_parser *p) {
    int code = next(p);
    return code == QARTO_TOK_WHITE ? next(p) : code;
}

// The last header element (tokens 19, 20).
int header_end(qarto_parser *p, int code) {
    qarto_exec_context *c = p->context;
    return sem_head_comp(&p->token, c, &p->offset, &p->params, p->path, code == QARTO_TOK_MNEMONIC_QUERY ? 1 : 0,
                         p->parse_memory, c->macro);
}

int header(qarto_parser *p, int code) {
    // Each element ending in a colon moves the path one level down; the element without one is
    // left for header_end, which needs the command or query form.
    for (; code == QARTO_TOK_MNEMONIC_COLON; code = next(p))
        if (int rc = sem_head_ele(&p->token, p->path, p->context->macro)) return rc;
    // A negative code is the lexer's own fault or event and is passed on unchanged; a valid token
    // in the wrong place becomes a syntax fault here. The same test recurs below.
    if (code != QARTO_TOK_MNEMONIC && code != QARTO_TOK_MNEMONIC_QUERY) return code < 0 ? code : -6;
    return header_end(p, code);
}

// The parameters after the header's white space, to the end of the unit.
int parameters(qarto_parser *p, int code, int *end) {
    // On entry the first parameter's token has already been read. Each round converts one
    // parameter, then takes the separator and the token after it.
    for (;;) {
        if (!is_parameter(code)) return code < 0 ? code : -6;
        if (int rc = parse_parameter(&p->params, code, p->context, &p->offset, p)) return rc;
        code = next_after_white(p);
        if (is_end(code)) break;
        if (code != QARTO_TOK_COMMA) return code < 0 ? code : -43;
        code = next_after_white(p);
        if (is_end(code)) break;  // a comma before the end is accepted
        if (code == QARTO_TOK_COMMA) return -43;
    }
    *end = code == QARTO_TOK_TERMINATOR;
    return 0;
}

// Returns 0 for a complete unit, -100 for an empty one, -101 for a trigger, otherwise a fault.
// *end is set to 1 only when the terminator closed the unit, 0 after a semicolon.
int unit(qarto_parser *p, int *end) {
    int code = next(p);
    if (code == QARTO_TOK_WHITE) {
        code = next(p);
        // A trigger is accepted only as the very first token, not after white space.
        if (code == QARTO_TOK_TRIGGER) return -54;
    }
    int rc;
    switch (code) {
    case QARTO_TOK_COLON:
        // A leading colon restarts at the root. Without it the search goes on at the level the
        // previous unit left, so in "A:B;C" the C is looked up beside B.
        sem_root_head(p->path, p->root);
        code = next(p);
        if (!is_mnemonic(code)) return code < 0 ? code : -6;
        rc = header(p, code);
        break;
    case QARTO_TOK_STAR:
        code = next(p);
        if (code != QARTO_TOK_MNEMONIC && code != QARTO_TOK_MNEMONIC_QUERY) return code < 0 ? code : -6;
        // A common command does not touch the path, so the unit after it still continues from the
        // earlier header.
        rc = sem_common(&p->token, p->context, &p->offset, &p->params, code == QARTO_TOK_MNEMONIC_QUERY ? 1 : 0,
                        p->parse_memory, p->common);
        break;
    case QARTO_TOK_TRIGGER: return -101;
    case QARTO_TOK_SEMICOLON:
    case QARTO_TOK_TERMINATOR:
        *end = code == QARTO_TOK_TERMINATOR;
        return -100;
    default:
        if (code < 0) return code;
        if (!is_mnemonic(code)) return -43;
        rc = header(p, code);
        break;
    }
    if (rc) return rc;
    code = next(p);
    if (code == QARTO_TOK_WHITE) {
        // White space may also stand between a header and the end of the unit, with no parameters
        // at all.
        code = next(p);
        if (!is_end(code)) {
            if (!is_parameter(code)) return code < 0 ? code : -6;
            if ((rc = parameters(p, code, end))) return rc;
            // The parameters given may be fewer than declared: the rest are marked absent, or
            // reported if required.
            return sem_check_parm(&p->params, p->context, &p->offset);
        }
    } else if (!is_end(code)) {
        return code < 0 ? code : -43;
    }
    *end = code == QARTO_TOK_TERMINATOR;
    return sem_check_parm(&p->params, p->context, &p->offset);
}

// After a fault that is not a command error: the rest of the unit is read.
void skip_unit(qarto_parser *p, int *end) {
    // Starts from the token already taken. If that was the semicolon, reading on first would
    // swallow the following unit.
    for (int code = p->last;; code = next(p)) {
        if (is_end(code)) {
            *end = code == QARTO_TOK_TERMINATOR;
            return;
        }
        if (code == QARTO_TOK_TRIGGER || is_abort(code)) {
            // The next unit begins with it.
            p->input->ops->unget_char(p->input);
            *end = 0;
            return;
        }
    }
}

}  // namespace

extern "C" {

int parse_open(qarto_parser *p, qarto_stream *input, int in_macro, qarto_header_path *path,
               qarto_exec_context *context, qarto_mem_region *parse_memory, qarto_mem_region *macro_memory,
               const qarto_tree_level *root, const qarto_tree_level *common) {
    if (!p) return 4;
    // This also zeroes macro_build, so a builder has to set it after this call.
    std::memset(p, 0, sizeof *p);
    p->input = input;
    p->in_macro = in_macro;
    p->path = path;
    p->context = context;
    p->parse_memory = parse_memory;
    p->macro_memory = macro_memory;
    p->root = root;
    p->common = common;
    return 0;
}

int parse_message_element(qarto_parser *p, int *end) {
    *end = 0;
    // Block, list, offset and last token belong to one unit and start afresh. The path is
    // deliberately not reset, since the next header may continue from it.
    p->context->parameters = nullptr;
    p->params = nullptr;
    p->offset = 0;
    p->last = 0;
    int rc = unit(p, end);
    if (rc == 0 || rc == -100 || rc == -101 || is_abort(rc)) return rc;
    // After a command error the unit is not skipped here. If its terminator or a trigger has
    // already been taken, a terminator is given back to the input, because *end reports 0.
    if (qarto::command_error(rc)) {
        if (p->last == QARTO_TOK_TERMINATOR || p->last == QARTO_TOK_TRIGGER) lex_back(p->input, QARTO_TOK_TERMINATOR);
        *end = 0;
        return rc;
    }
    skip_unit(p, end);
    return rc;
}

}  // extern "C"
