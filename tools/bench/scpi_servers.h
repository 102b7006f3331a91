// The SCPI interpreter's servers of the root (SCPISERVER, started by the
// first session of an interpreted instrument and left serving for the
// next): each names itself in its instrument block, which the
// interpreter interface's global block "ORBEL_GLOBALS" lists.
#pragma once

#include <string>
#include <vector>

namespace kdbench {

// Ends every server the global block lists (SIGTERM, which the server
// turns into its own end; SIGKILL after 5 s): "" when none is left, else
// why not.  A listed id that is no longer such a server is left alone.
std::string stop_scpi_servers();

// One text per listed block whose server died without being stopped (its
// block still names it): the block, its card and the dead process.  The
// next open of the card starts another and the block names that one.
std::vector<std::string> lost_scpi_servers();

}  // namespace kdbench
