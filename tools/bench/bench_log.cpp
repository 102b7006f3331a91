/*
 * Reports the daemon's failures and moves its output to a file. report_failure writes to standard
 * error before it tries the event log, and detach_output reports its own failures through it.
 */
#include "bench_log.h"

#include <cstdio>

#include "winhost/logs.h"
#include "winhost/paths.h"

namespace kdbench {

void report_failure(const std::string &text) {
    std::fprintf(stderr, "kdbench: %s\n", text.c_str());
    std::fflush(stderr);
    HANDLE source = RegisterEventSourceA(nullptr, "kdbench");
    LPCSTR strings[] = {text.c_str()};
    // A null source skips ReportEventA, so either failure ends in the message below.
    if (!source || !ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr))
        std::fprintf(stderr, "kdbench: cannot write the event log %s\n", event_log_path().c_str());
    if (source) DeregisterEventSource(source);
}

void detach_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[4096];
    if (kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\LOGFILES") != ERROR_SUCCESS ||
        kdh_host_path(kDaemonOutput, path, sizeof path) != ERROR_SUCCESS) {
        // Neither stream has been reopened yet, so this still reaches the inherited standard
        // error.
        report_failure(std::string("cannot make the daemon's output file ") + kDaemonOutput);
        return;
    }
    // freopen keeps the descriptors 1 and 2, so what the daemon inherited
    // is closed; when it fails the stream is closed all the same.
    if (!std::freopen(path, "a", stdout) || !std::freopen(path, "a", stderr))
        report_failure(std::string("cannot write the daemon's output file ") + path);
}

std::string event_log_path() {
    char path[4096];
    UINT n = kdh_event_log_path(path, sizeof path);
    // Only a length from 1 to 4095 counts as a path; 0, or 4096 and more, gives "(unknown)".
    return n && n < sizeof path ? std::string(path) : std::string("(unknown)");
}

}  // namespace kdbench
