// fwservice's command line: install and remove its service, run as a
// console program, or become the service's daemon.
#pragma once

#include <string>

#include "winhost/wintypes.h"

namespace linksvc {

// The service as the host knows it.
constexpr const char *kServiceName = "FWSERVICE";
constexpr const char *kServiceDisplay = "KD T5291 Resource Manager";

// What the first argument asks for.
enum class Mode { Install, Remove, Console, Dispatcher };
// "-install", "-remove" or "-console", also with "/", in any case; anything
// else (or nothing) is the daemon's path.  Where the host is Windows 95
// (KDIO_OS_VERSION=95) every run is a console run.
Mode mode_of(int argc, const char *const argv[]);

// A system error as "<text> (0x<code>)", the text without its line end;
// "" when the text is unknown or longer than 256 bytes allow.
std::string error_text(LONG code);

// Writes the service's key: automatic start, the image this program's own
// path.  0, or 1 with the failure's line printed.
int install_service();
// Stops the service while it runs (a dot per second, 60 s at most) and
// deletes its key.  0, or 1 with the failure's line printed.
int remove_service();

// The console run: its first line, then the service until a stop (Ctrl+C,
// Ctrl+Break, SIGTERM or the stop event).  The run's result.
int run_console();
// The daemon: the usage lines, then the service as the host runs it; by
// the service facility (started with {ImagePath, service name}) the usage
// lines go to the service's log once it runs.  1 with the usage lines and
// the failure's line printed when the host does not run this process as
// the service.
int run_dispatcher(bool by_service_facility);

// The program's main.
int fwservice_main(int argc, const char *const argv[]);

}  // namespace linksvc
