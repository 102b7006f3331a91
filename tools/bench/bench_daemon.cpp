// The bench daemon.  It holds the named mutex "kdbench daemon" for its
// life, so a second daemon started at the same time ends at once; starts
// every part of the bench file; checks that each answers; and only then
// runs as the service, so a `kdbench start` that sees it running knows the
// bench answers.  A failure is reported and ends the daemon, undoing what
// it had started.  While it runs it supervises what it keeps running
// (part_watch.h).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_file.h"
#include "bench_log.h"
#include "bench_parts.h"
#include "kdbench.h"
#include "link_service.h"
#include "part_watch.h"
#include "winhost/service.h"
#include "winhost/synch.h"

namespace kdbench {
namespace {

// The running parts with their sections' names; ended last first.
class Parts {
public:
    ~Parts() { end(); }
    // Ends every part: instruments stop, store values are put back.
    void end() {
        while (!parts_.empty()) parts_.pop_back();
    }
    void add(std::string section, std::unique_ptr<RunningPart> part) {
        parts_.emplace_back(std::move(section), std::move(part));
    }
    // The supervisor's round: what died comes back (part_watch.h).  A
    // failure is reported once until it changes.
    void revive() {
        std::string err;
        for (auto &[name, part] : parts_) {
            std::string e = part->revive();
            if (!e.empty() && err.empty()) err = "[" + name + "]: " + e;
        }
        std::string link = revive_link_service();
        if (err.empty()) err = link;
        if (!err.empty() && err != last_failure_) report_failure(err);
        last_failure_ = err;
    }
    // "" when every part answers, else the first that does not and why.
    std::string check() {
        for (auto &[name, part] : parts_) {
            std::string err = part->check();
            if (!err.empty()) return "[" + name + "] does not answer: " + err;
        }
        return "";
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<RunningPart>>> parts_;
    std::string last_failure_;
};

std::string start_parts(Parts &parts) {
    std::vector<BenchSection> sections;
    std::string err;
    if (!read_bench(sections, err)) return err;
    for (const BenchSection &s : sections) {
        const PartKind *kind = find_part_kind(s);
        if (!kind) return "[" + s.name + "]: " + describe_unserved(s);
        std::unique_ptr<RunningPart> part;
        err = kind->start(s, part);
        if (!err.empty()) return err;
        if (part) parts.add(s.name, std::move(part));
    }
    return parts.check();
}

int serve(const char *service) {
    Parts parts;
    std::string err = start_parts(parts);
    if (!err.empty()) {
        report_failure(err);
        return kExitFailed;
    }
    HANDLE stop = nullptr;
    if (LONG r = kdh_service_begin(service, &stop)) {
        report_failure(std::string("cannot run as the service ") + service + " (error " + std::to_string(r) + ")");
        return kExitFailed;
    }
    detach_output();
    // The supervisor runs on this thread until the stop.
    while (WaitForSingleObject(stop, kSuperviseMs) == WAIT_TIMEOUT) parts.revive();
    parts.end();
    kdh_service_end(service);
    CloseHandle(stop);
    return kExitOk;
}

}  // namespace

int run_daemon(const char *service) {
    HANDLE guard = CreateMutexA(nullptr, FALSE, "kdbench daemon");
    if (!guard) {
        report_failure("cannot make the mutex \"kdbench daemon\" (error " + std::to_string(GetLastError()) + ")");
        return kExitFailed;
    }
    DWORD w = WaitForSingleObject(guard, 0);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        report_failure("another bench daemon is starting or running");
        CloseHandle(guard);
        return kExitFailed;
    }
    int rc = serve(service);
    ReleaseMutex(guard);
    CloseHandle(guard);
    return rc;
}

}  // namespace kdbench
