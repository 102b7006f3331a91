/*
 * Prints a program's usage text and hands back an exit code; the caller's main does the exiting.
 */
#include "usage.h"

#include <cstdio>
#include <cstring>

namespace kdusage {

int help(int argc, char *const argv[], const char *usage) {
    if (argc < 2 || std::strcmp(argv[1], "--help") != 0) return -1;
    std::fputs(usage, stdout);
    return 0;
}

int error(const char *usage) {
    std::fputs(usage, stderr);
    return kExitUsage;
}

}  // namespace kdusage
