/*
 * Runs one kdlansim process for all LAN sections of the bench and checks it through TOVL. The
 * first section started launches the process and waits for its ready event; later ones take a
 * share of the same object. Control runs over two named events, one by which kdlansim reports
 * ready and one by which it is told to end. When the last part lets go of its share, the process
 * is stopped and its record is removed.
 */
#include "lan_part.h"

#include <signal.h>
#include <strings.h>

#include <fstream>
#include <memory>

#include "config_store.h"
#include "part_watch.h"
#include "tovl.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/synch.h"

namespace kdbench {
namespace {

constexpr const char *kReadyEvent = "kdlansim ready";
constexpr const char *kStopEvent = "kdlansim stop";
constexpr const char *kLog = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KDLANSIM.TXT";
// The ready limit covers start-up, the stop limit a requested or forced end, and the answer limit
// the *IDN? check.
constexpr DWORD kReadyMs = 10000;
constexpr DWORD kStopMs = 5000;
constexpr uint32_t kAnswerMs = 2000;

// The last line kdlansim wrote.
std::string last_log_line() {
    char path[4096];
    if (kdh_host_path(kLog, path, sizeof path) != ERROR_SUCCESS) return "";
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

bool vxi11(const BenchSection &s) { return strcasecmp(s.value("Server").c_str(), "vxi11") == 0; }

std::string address_of(const BenchSection &s) {
    const std::string remote = vxi11(s) ? std::string("inst0") : s.value("Interface") + "," + s.value("Device");
    return s.name + "[" + s.value("Host", "127.0.0.1") + "]:" + remote;
}

// Starts kdlansim and waits until it is ready: "" with its id in pid, or
// what failed ("[<section>]: ...").  The stop event is the caller's.
std::string launch(const std::string &section, DWORD &pid) {
    const std::string image = std::string(get_base_dir()) + "\\bin\\kdlansim";
    if (!kdh_path_exists(image.c_str())) return "[" + section + "]: " + image + " is missing";
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
    if (!ready) return "[" + section + "]: cannot make kdlansim's events";
    // The event is named and manual-reset, so an existing one can be opened still signalled from
    // an earlier run. Without the reset the wait below could succeed before the new process is
    // ready.
    ResetEvent(ready);
    const char *argv[] = {"kdlansim", "--log", kLog, "--ready-event", kReadyEvent, "--stop-event", kStopEvent,
                          nullptr};
    pid = 0;
    if (kdh_start_process(image.c_str(), argv, 0, &pid, nullptr) != 0) {
        CloseHandle(ready);
        return "[" + section + "]: cannot run " + image;
    }
    // Waits in slices, so a kdlansim that ends is seen at once.
    std::string err;
    for (DWORD waited = 0;; waited += 100) {
        // Readiness is tested before the process's end, and both before the time limit. The limit
        // is compared after the slice, so the wait gives up after 101 slices of 100 ms, about 10.1
        // s.
        if (WaitForSingleObject(ready, 100) == WAIT_OBJECT_0) break;
        DWORD code = 0;
        if (kdh_wait_process(pid, 0, &code) == WAIT_OBJECT_0) {
            err = "[" + section + "]: kdlansim ended (" + std::to_string(code) + "): " + last_log_line();
            break;
        }
        if (waited >= kReadyMs) {
            err = "[" + section + "]: kdlansim was not ready within " + std::to_string(kReadyMs / 1000) + " s";
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            // Waits for the killed process to be gone before the failure is reported.
            kdh_wait_process(pid, kStopMs, &code);
            break;
        }
    }
    CloseHandle(ready);
    // Recorded only once ready, so that process_lost can look the id up from another process.
    if (err.empty()) record_process(kLanSimProcess, pid);
    return err;
}

// The one kdlansim of the bench, which serves every LAN section; the
// parts of those sections share it, and the last one stops it.  One that
// dies is started again by the daemon's supervisor.
struct SimProcess {
    std::string section;  // the section that started it, for messages
    DWORD pid;
    // Owned by this object and kept open across revivals; launch uses the event by name and does
    // not close it.
    HANDLE stop;
    SimProcess(std::string s, DWORD p, HANDLE h) : section(std::move(s)), pid(p), stop(h) {}
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess() {
        // Asks first and kills only after 5 s without an end. pid is 0 when a revival could not
        // start a process, and then there is nothing to wait for.
        SetEvent(stop);
        DWORD code = 0;
        if (pid && kdh_wait_process(pid, kStopMs, &code) == WAIT_TIMEOUT) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            kdh_wait_process(pid, kStopMs, &code);
        }
        CloseHandle(stop);
        forget_processes();
    }
    // "" when it runs, or runs again; else why it could not be started.
    std::string revive() {
        DWORD code = 0;
        // A zero timeout makes this a poll. With several LAN parts sharing the process, the first
        // call after a death starts it again and the calls that follow find it running.
        if (pid && kdh_wait_process(pid, 0, &code) != WAIT_OBJECT_0) return "";
        pid = 0;
        // Clears a stop request so that the new process does not end as soon as it looks at the
        // event.
        ResetEvent(stop);
        return launch(section, pid);
    }
};
// Weak, so this variable does not keep the process alive: once the last LanSim is destroyed,
// lock() gives null and the next start launches a new process.
std::weak_ptr<SimProcess> running_sim;

class LanSim : public RunningPart {
public:
    LanSim(std::shared_ptr<SimProcess> sim, BenchSection section) : sim_(std::move(sim)), section_(std::move(section)) {}

    std::string check() override {
        const std::string address = address_of(section_);
        // Each check opens its own session and closes it before looking at the result, so a failed
        // query leaves no session behind. An empty answer is a failure too, even when the query
        // reports no error.
        INST dev = iopen(address.c_str());
        if (!dev) return "iopen " + address + ": " + igeterrstr(igeterrno());
        itimeout(dev, kAnswerMs);
        char idn[256] = {};
        // The width of 255 leaves room in idn for the terminating zero.
        int err = iqueryf(dev, "*IDN?\n", "%255t", idn);
        iclose(dev);
        _tovlcleanup();
        if (err) return "*IDN? on " + address + ": " + igeterrstr(err);
        if (!idn[0]) return "*IDN? on " + address + ": an empty answer";
        return "";
    }

    std::string revive() override { return sim_->revive(); }

private:
    std::shared_ptr<SimProcess> sim_;
    BenchSection section_;
};

bool serves(const BenchSection &s) { return strcasecmp(s.value("Server").c_str(), "gateway") == 0 || vxi11(s); }

std::string start(const BenchSection &s, std::unique_ptr<RunningPart> &out) {
    // Sharing needs no launch and no wait, as the process was ready when the first section's start
    // returned.
    if (auto sim = running_sim.lock()) {
        out = std::make_unique<LanSim>(sim, s);
        return "";
    }
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    if (!stop) return "[" + s.name + "]: cannot make kdlansim's events";
    ResetEvent(stop);
    DWORD pid = 0;
    std::string err = launch(s.name, pid);
    if (!err.empty()) {
        // No SimProcess owns the handle yet, so the failure path closes it here; after success the
        // destructor does.
        CloseHandle(stop);
        return err;
    }
    // sim and the new part both hold the object while running_sim is set, so the process outlives
    // this function through the part alone.
    auto sim = std::make_shared<SimProcess>(s.name, pid, stop);
    running_sim = sim;
    out = std::make_unique<LanSim>(sim, s);
    return "";
}

std::string describe(const BenchSection &s, bool running) {
    // The quoted identity appears only when the section has one. The closing words depend on
    // running: the address to open, or a note that the server exists while the bench runs.
    std::string what = vxi11(s) ? "VXI-11 server on " + s.value("Host", "127.0.0.1") + " serving inst0 and gpib0" +
                                      (s.identity.empty() ? std::string() : " \"" + s.identity + "\"")
                                : "LAN gateway on " + s.value("Host", "127.0.0.1") + " serving " + s.value("Interface") + "," +
                       s.value("Device") + (s.identity.empty() ? std::string() : " \"" + s.identity + "\"");
    return what + (running ? ", reached as " + address_of(s) + " (kdlansim)" : " while the bench runs (kdlansim)");
}

}  // namespace

const PartKind kLanPart = {"lan-gateway", serves, start, describe};

}  // namespace kdbench
