// istore and ifetch: one 8-, 16- or 32-bit location of a bus address
// space written or read through TOVL's mapping calls.
//
//   istore [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value>
//   ifetch [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>
//
// The operands are the last four (three) arguments.  A failing TOVL call
// reports "TOVL error ..." and ends the program with 1; a usage case ends
// with 1 and touches nothing.  ifetch ends with iclose's result.
#pragma once

namespace console {

int memory_main(int argc, char **argv, bool store);

}  // namespace console
