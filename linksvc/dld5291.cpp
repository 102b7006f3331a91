#include <cstdio>
#include <cstdlib>

#include "fwutils.h"

int main(int argc, char **argv) {
    // The link driver's status window and its progress lines go to its
    // message log: the terminal shows them (standard error) unless
    // KDIO_TOVL_LOG sends them elsewhere.
    const char *log = std::getenv("KDIO_TOVL_LOG");
    if (!log || !*log) setenv("KDIO_TOVL_LOG", "stderr", 1);
    std::vector<INST> held;  // open until the program ends
    return dld5291_run(argc, argv, stdout, &held);
}
