// What the console programs share: the "--help" form, C-notation
// numbers, the symbolic name at the end of the command line, and the
// table of map-space names of the memory fetch and store programs.
#pragma once

#include <cstdio>

#include "conopt.h"

namespace console {

// "--help" as the only argument.
bool help_asked(int argc, char **argv);

// Prints lines, one text each, to out; a "%s" in the first is the program
// name.  Ends at the null entry.
void print_lines(std::FILE *out, const char *const *lines, const char *program);

// A number in C notation: decimal, "0x" hexadecimal or "0" octal, with an
// optional sign, the whole text used, from lo to hi.  False for anything
// else (an empty or null text too); *out is then untouched.
bool number(const char *text, long long lo, long long hi, long long *out);

// The options of a command line through the option scanner: on(letter,
// value) for every option, in order (value null where the option takes
// none or none was left).  Returns the last argument, the symbolic name,
// or null when no argument is left over for it (the line ends with an
// option or an option's value) or when on returned false.
template <class Handler>
const char *scan(int argc, char **argv, const char *optstring, Handler on) {
    conopt_state st;
    conopt_init(&st, 1);
    bool last_used = false;
    for (int c; (c = conopt_next(&st, argc, argv, optstring)) != -1;) {
        if (!on(c, st.value)) return nullptr;
        // An option (or its value) that ends the line used the last argument.
        last_used = st.index == argc;
    }
    if (argc < 2 || last_used) return nullptr;
    return argv[argc - 1];
}

// The TOVL map-space code of a name (compared exactly), or -1.
int map_space(const char *name);

}  // namespace console
