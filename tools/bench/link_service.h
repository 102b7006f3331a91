// The link's service process goes with the bench: kdbench start starts
// the service fwservice once the bench runs (its daemon is fwservice,
// started with {ImagePath, "fwservice"}), and kdbench stop stops it before
// anything else, since it holds sessions on the bench's link units.  An
// installation without a link unit has nothing to start; one with a link
// unit but without the service key (fwservice -remove) cannot configure
// the unit, and the bench does not start.
#pragma once

#include <string>

namespace kdbench {

constexpr const char *kLinkService = "fwservice";

// "" when the service can start: it is installed, or no link unit is
// configured; else why not and what to run.
std::string check_link_service();
// "" when the service runs (or is not needed), else why not.  A start
// waits for the resource manager's start-up run on each link unit (its
// log rsrcmgr.err, removed first, ends with the run's final line), prints
// that line, and fails unless the run succeeded.
std::string start_link_service();
// "" when it has ended (or was not running), else why not.
std::string stop_link_service();
// The daemon's supervisor: starts the service again when it died without
// being stopped; "" when it runs (or has nothing to come back from), else
// why it could not be started.
std::string revive_link_service();

}  // namespace kdbench
