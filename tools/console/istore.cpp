/*
 * Enters the shared memory program in its storing form, with four operands.
 */
#include "memory.h"

int main(int argc, char **argv) { return console::memory_main(argc, argv, true); }
