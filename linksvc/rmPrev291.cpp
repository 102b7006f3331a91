/*
 * Runs the clean-up with its lines on standard output.
 */
#include <cstdio>

#include "fwutils.h"

int main() { return rmprev291_run(stdout); }
