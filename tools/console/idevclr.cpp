// idevclr: a device clear of a device or interface; on a 1394-to-VXI
// link interface a VXI system reset.
//
//   idevclr <sym_name>
//
// Exit code 0; 1 (with the usage) without exactly one name, or when a TOVL
// call fails (its line on standard error).
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "tovl.h"

namespace {

constexpr const char *kUsage = "Usage: idevclr <sym_name>\n";

// Reports the failed call with the session's address where it has one,
// and ends the program.
void on_error(INST id, int error) {
    iseterrhandler(nullptr);
    if (id == 0) {
        std::fprintf(stderr, "ERROR: id == 0: %s\n", igeterrstr(error));
        std::exit(1);
    }
    char *address = nullptr;
    if (igetaddr(id, &address) == 0 && address) {
        std::fprintf(stderr, "ERROR: %s: %s\n", address, igeterrstr(error));
    } else {
        std::fprintf(stderr, "ERROR: id == %d: %s\n", id, igeterrstr(error));
        std::fprintf(stderr, "ERROR: igetaddr() error: %s\n", igeterrstr(igeterrno()));
    }
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    if (console::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // One operand: a second one is not a name to leave unused.
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    iseterrhandler(on_error);
    const INST id = iopen(argv[argc - 1]);
    idevclr(id);
    iclose(id);
    return 0;
}
