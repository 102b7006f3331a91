// The machine's one port mapper on 127.0.0.1, which every installation on
// the machine shares: a program's registration is taken only from a
// server that no longer answers, and withdrawn only by the server it
// names.
#pragma once

#include <cstdint>
#include <string>

namespace kdsim {

// The TCP port the port mapper gives for the program, 0 when none.
uint16_t registered_port(uint32_t program, uint32_t version);

// Registers the program at port.  When the port mapper gives it to another
// port where a server still accepts connections (another installation's
// bench), leaves that registration alone and returns false with a line
// naming it in why; a registration whose server is gone is replaced.
// False with why when the port mapper refuses.  what names the program in
// the line ("the VXI-11 core program").
bool claim_program(uint32_t program, uint32_t version, uint16_t port, const char *what, std::string &why);

// Withdraws the program's registration when the port mapper gives it to
// port, and leaves another server's registration alone.
void withdraw_program(uint32_t program, uint32_t version, uint16_t port);

}  // namespace kdsim
