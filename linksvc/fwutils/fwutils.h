// The link units' firmware utilities as callable runs: the programs
// dld5291 and rmPrev291 are thin mains around them.  Lines go to out.
#pragma once

#include <cstdio>
#include <vector>

#include "tovl.h"

// dld5291: with -s <name> -t <target> -f <file>, the image sent to the
// unit through the driver's firmware command of the target; without
// arguments, every link unit opened so that the driver loads the newest
// downloaded revision where needed.  The sessions of the second form are
// left in held (the program keeps them open until it ends).  0 or -1.
// Blocks for as long as the driver's update (about a minute per unit).
int dld5291_run(int argc, char **argv, std::FILE *out, std::vector<INST> *held);

// rmPrev291: old revision folders removed from the download area.  0 or -1.
int rmprev291_run(std::FILE *out);
