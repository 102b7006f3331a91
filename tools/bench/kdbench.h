// kdbench: the simulated bench as a service (see kdbench.cpp).
#pragma once

namespace kdbench {

// The service's name; its daemon is kdbench started with the argument
// vector {ImagePath, kServiceName}.
constexpr const char *kServiceName = "KdBench";
constexpr const char *kDisplayName = "KDIO simulated bench";

// Exit codes.
constexpr int kExitOk = 0;          // done; status: the bench runs
constexpr int kExitFailed = 1;      // the command failed (a message says why)
constexpr int kExitUsage = 2;       // unknown command or arguments
constexpr int kExitNotRunning = 3;  // status: the bench is not running
constexpr int kExitPartDown = 4;    // status: the bench runs, a part of it is down

// The commands; each returns its exit code.
int start_bench();
int stop_bench();
int bench_status();

// The daemon: starts every part of the bench, checks that each answers,
// runs as the service until it is told to stop, then ends the parts.
int run_daemon(const char *service);

}  // namespace kdbench
