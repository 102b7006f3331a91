// rmshow: the configuration display, on standard output (complaints and
// the usage on standard error).
#include <cstdio>

#include "show.h"

int main(int argc, char **argv) { return rmshow::rmshow_main(argc, argv, stdout, stderr); }
