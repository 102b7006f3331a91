#include <cstdio>

#include "fwutils.h"

int main(int argc, char **argv) {
    std::vector<INST> held;  // open until the program ends
    return dld5291_run(argc, argv, stdout, &held);
}
