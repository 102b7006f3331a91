/*
 * Scans argv for options with its position kept in the caller's state, so each call goes on behind
 * the argument or value that the last one used.
 */
#include "conopt.h"

#include <cctype>
#include <cstring>

void conopt_init(conopt_state *st, int takes_question) {
    st->index = 1;
    st->value = nullptr;
    st->takes_question = takes_question;
}

int conopt_next(conopt_state *st, int argc, char *const *argv, const char *optstring) {
    st->value = nullptr;
    for (; st->index < argc; ++st->index) {
        const char *arg = argv[st->index];
        if (arg[0] != '-') continue;
        const unsigned char c = static_cast<unsigned char>(arg[1]);
        if (!std::isalpha(c) && !(c == '?' && st->takes_question)) continue;
        // Moved on before the value is looked for, so index already names the argument that may
        // supply it.
        ++st->index;
        const char *letter = c == ':' ? nullptr : std::strchr(optstring, c);
        if (!letter) return '?';
        if (letter[1] == ':') {
            if (arg[2]) st->value = arg + 2;
            else if (st->index < argc) st->value = argv[st->index++];
        }
        return c;
    }
    st->index = argc;
    return -1;
}
