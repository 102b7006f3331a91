// ibusrm: the resource manager's console front end.  Every message goes to
// standard output as it is; the exit code is the run's result.
#include <cstdio>

#include "vxrm.h"

namespace {

void print_text(const char *text) {
    std::printf("%s", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    rsrc_mgr_register(print_text);
    return rsrc_mgr_main(argc, argv);
}
