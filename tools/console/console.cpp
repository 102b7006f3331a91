/*
 * Helpers for command-line programs that keep no state of their own between calls; each works from
 * its arguments and constant tables.
 */
#include "console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace console {

bool help_asked(int argc, char **argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

void print_lines(std::FILE *out, const char *const *lines, const char *program) {
    std::fprintf(out, lines[0], program);
    // Written as plain text, so a percent sign after the first line needs no escape.
    for (const char *const *l = lines + 1; *l; ++l) std::fputs(*l, out);
}

bool number(const char *text, long long lo, long long hi, long long *out) {
    if (!text || !*text) return false;
    // strtoll reports overflow only through errno and never clears it, so an old error would
    // reject a good number. Base 0 reads 010 as 8.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

namespace {
struct MapSpace {
    const char *name;
    int code;
};
constexpr MapSpace kMapSpaces[] = {
    {"A16", 0},         {"A24", 1},         {"A32", 2},    {"A16_SM", 14},  {"A24_SM", 15},
    {"A32_SM", 16},     {"A16_SM_D32", 17}, {"A24_SM_D32", 18}, {"A32_SM_D32", 19}, {"VXIDEV", 3},
    {"EXTEND", 4},      {"INTFREG", 5},     {"SHARED", 6},
};
}  // namespace

int map_space(const char *name) {
    for (const MapSpace &m : kMapSpaces)
        if (std::strcmp(m.name, name) == 0) return m.code;
    return -1;
}

}  // namespace console
