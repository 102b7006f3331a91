// The bench daemon's failures: each goes to the event log (source
// "kdbench", C:\WINDOWS\SYSTEM32\LOGFILES\EVENTLOG.TXT under the root) and
// to standard error, which is the starting `kdbench start`'s until the
// daemon runs and the daemon's output file afterwards.
#pragma once

#include <string>

namespace kdbench {

// The file the running daemon's standard output and error go to.
constexpr const char *kDaemonOutput = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KDBENCH.TXT";

void report_failure(const std::string &text);

// Points standard output and error at kDaemonOutput, letting go of what
// the daemon inherited from the program that started it.
void detach_output();

// The host path of the event log, for messages that point at it.
std::string event_log_path();

}  // namespace kdbench
