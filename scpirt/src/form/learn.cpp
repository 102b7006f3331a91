// Learn strings: the driver's own queries run through the message loop.
#include "form_io.h"

extern "C" {

int form_lrn_special(qarto_stream *s, void *field, void *, qarto_exec_context *c) {
    // Mend: a learn string reached again from its own queries (through a
    // macro that shadows one of them) would nest without end; beyond four
    // levels it is a recursion error.
    constexpr int NESTING_MAX = 4;
    static thread_local int nesting = 0;
    auto *query = qarto::form::field_as<const char *>(field);
    auto *prefix = qarto::form::field_as<const char *>(static_cast<char *>(field) + 8);
    if (prefix) qarto::form::put_text(s, prefix);
    if (!query || !c) return 0;
    if (nesting >= NESTING_MAX) return -42;
    int room = 0;
    void *memory = mem_alloc_max(&room, c->parse_memory);
    qarto_learn_stream learn;
    lrn_open(&learn, query, static_cast<int>(std::strlen(query)), s);
    ++nesting;
    kdsl(&learn.base, &learn.base, memory, room, c->root, c->common, c->status, c->macro, c->hooks);
    --nesting;
    return 0;
}

int form_lrn_def_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c) {
    qarto::form::put_text(s, ":SYST:SET ");
    return form_def_block(s, field, user, c);
}

}  // extern "C"
