// What the bench keeps running and what has gone down.  The bench daemon
// looks after its own processes (kdlansim, the service kdvxisim and the
// link service fwservice): a supervisor in the daemon starts again, within
// kSuperviseMs, any of them that died without being stopped.  The kernel
// host and the interpreter servers come back as they first came, at the
// next open that needs them.  `kdbench status` asks the same questions
// from its own process and names what is down.
#pragma once

#include <string>
#include <vector>

#include "winhost/wintypes.h"

namespace kdbench {

// How often the daemon's supervisor looks at what it keeps running.
constexpr DWORD kSuperviseMs = 200;

// The name under which the daemon records its kdlansim.
constexpr const char *kLanSimProcess = "kdlansim";

// "" when the service runs, was stopped on purpose or never ran; else a
// text saying that its daemon died ("pid N ended without being stopped").
std::string service_lost(const char *service);

// Starts the service again when its daemon died without being stopped:
// "" when it runs (again) or has nothing to come back from, else why it
// could not be started (start: at most timeout_ms).
std::string revive_service(const char *service, DWORD timeout_ms);

// The processes the daemon started itself, by name (kdlansim): the daemon
// records each one's id in the store under its service key, so that
// status can see whether it still lives.
void record_process(const char *name, DWORD pid);
void forget_processes();
// "" when the recorded process lives (or none is recorded), else what
// happened to it.
std::string process_lost(const char *name);

// One line per part of the bench that is down, each naming the part, why
// and what brings it back; empty when everything runs.
std::vector<std::string> down_parts();

}  // namespace kdbench
