// fwservice, the link's service process: it serves the link drivers of
// every process over the three message pipes, keeps one client record
// (with its queue of interrupt records and its per-process event) per
// client process and unit, forwards the interrupts its own session on each
// unit receives, and keeps each unit's VXI system configured.
//
// Threads: the main loop (run) answers the three pipes one request at a
// time and is the only one that adds or removes units and client records;
// TOVL's handler thread queues the interrupts of the service's sessions;
// each unit has a configuration thread that runs the unit check at start
// and whenever a bus reset asks for one.  A unit's mutex guards its client
// list and every queue in it; no TOVL call is made while it is held (a
// handler waiting for it would hold up ionsrq and iclose).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mellowpath/link_service.h"
#include "mellowpath/pipem.h"
#include "tovl.h"
#include "winhost/synch.h"

namespace linksvc {

// Lines of the service (each with its "\n"): standard output unless a
// test names another sink.
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
using LineSink = void (*)(const char *line);
void set_line_sink(LineSink sink);

// One queued interrupt record; the service owns it until the client
// fetches it.
struct PendingIntr {
    int32_t logical_unit;
    uint8_t was_srq;
    int32_t reason, secval;
};

// The client record of one process on one unit.
struct App {
    uint32_t pid = 0;
    uint8_t srq = 0;
    uint32_t enable[LINKSVC_REASONS] = {};
    std::deque<PendingIntr> queue;
    HANDLE event = nullptr;  // "__YJ_..._<lu>_<pid>", manual reset
    App(int32_t logical_unit, uint32_t pid);
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;
    // Whether the client takes the record (the client filter).
    bool accepts(uint8_t was_srq, int32_t reason, int32_t secval) const;
};

// What the configuration check does for a unit's state.
enum class CheckAction { Nothing, DeviceClear, RunResourceManager };
// entry0_normal: servant entry 0 is in normal operation; bno: the unit's
// normal-operation flag is 1.
CheckAction check_action(bool entry0_normal, bool bno);

// The resource manager's argument vector for a unit: "<BaseDir>\bin\ibusrm"
// first (also the program started), then "-t<delay>", "-L", the logical
// unit, "-I<synname>" and, when use_all_extended_mem, "-M".
std::vector<std::string> rsrc_mgr_argv(const std::string &base_dir, const vorba_info &info);

// TOVL's handlers of the service's sessions (they find the running
// service's unit by the session id).
void srq_handler(INST id);
void intr_handler(INST id, int32_t reason, int32_t value);

// One link interface the service serves (a unit).
class T5291 {
public:
    T5291() = default;
    ~T5291();
    T5291(const T5291 &) = delete;
    T5291 &operator=(const T5291 &) = delete;

    // Start-up: the unit block, the service's own client record, the TOVL
    // session in service mode with its timeout, interrupt handler and
    // reason 17, then the configuration thread (which checks the unit once).
    // False, with the line printed, when the unit cannot be served.
    bool start(const vorba_info &info);

    int32_t logical_unit() const { return info_.logical_unit; }
    INST session() const { return session_; }
    const char *synname() const { return info_.synname; }

    // Appends the record to the queue of every client that takes it and
    // sets their events.
    void queue(uint8_t was_srq, int32_t reason, int32_t secval);
    // A state message: a new or changed client record, then the union of
    // all clients' wishes applied to the service's session.
    void take_state(const linksvc_state_msg &msg);
    // A data request: the reply for process pid.
    linksvc_data_reply fetch(uint32_t pid);
    // Drops the records of processes that have ended.
    void prune();
    // Asks the configuration thread for a unit check.
    void request_check();
    // The unit check (on the configuration thread).
    void check();

private:
    void config_loop();
    void apply_union();
    void run_rsrc_mgr();
    App *find_client(uint32_t pid);

    vorba_info info_{};
    HANDLE block_ = nullptr;
    linksvc_servant *servants_ = nullptr;
    INST session_ = 0;
    HANDLE quit_ = nullptr;         // the unit goes: its thread and its resource manager wait end
    HANDLE check_event_ = nullptr;  // auto reset: a check is asked for
    std::mutex clients_mutex_;
    std::list<std::unique_ptr<App>> clients_;  // newest first
    std::mutex check_mutex_;
    std::thread config_thread_;
};

// The service: its pipes and its units.
class LinkService {
public:
    LinkService() = default;
    ~LinkService();
    LinkService(const LinkService &) = delete;
    LinkService &operator=(const LinkService &) = delete;

    // Creates the three pipes and starts a unit for every configured
    // interface of the link driver.  False when a pipe cannot be made.
    bool start();
    // Answers the pipes until stop_event is set.
    void run(HANDLE stop_event);
    // Closes the units' sessions and the pipes.
    void stop();

    // Interrupts of the service's own sessions (TOVL's handler thread).
    void on_srq(INST id);
    void on_intr(INST id, int32_t reason, int32_t value);


private:
    void serve_state();
    void serve_occurred();
    void serve_data();
    T5291 *find_unit(int32_t logical_unit);
    T5291 *unit_of_session(INST id);

    PipeM *state_ = nullptr, *occurred_ = nullptr, *data_ = nullptr;
    // Units are added at start and go at stop (main thread); the lock
    // lets TOVL's handler thread look them up meanwhile.  A unit found
    // stays until stop, which waits for the handlers.
    std::mutex units_mutex_;
    std::vector<std::unique_ptr<T5291>> units_;
    unsigned state_messages_ = 0;
};

// Runs the service until its stop event is set: 0, or 1 when it could not
// start.  The daemon's main and the tests call it.
int run_link_service(HANDLE stop_event);

}  // namespace linksvc
