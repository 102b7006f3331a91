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
// test names another sink; as a daemon each line also goes to TOVL's log
// (ilogline, at most kLogLineMax characters of it).
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
using LineSink = void (*)(const char *line);
void set_line_sink(LineSink sink);
constexpr size_t kLogLineMax = 255;
void set_tovl_log(bool on);

// One queued interrupt record; the service owns it until its reply has
// been written to the client.
struct PendingIntr {
    int32_t logical_unit;
    uint8_t was_srq;
    int32_t reason, secval;
    uint64_t serial;  // the unit's count of queued records: which one a reply took
};

// A client's queue holds at most this many records; a new one drops the
// oldest.
constexpr size_t kQueueMax = 1024;

// The client record of one process on one unit.  The service's own record
// (own) keeps no queue: nobody fetches its records.
struct App {
    uint32_t pid = 0;
    bool own = false;
    uint8_t srq = 0;
    uint32_t enable[LINKSVC_REASONS] = {};
    std::deque<PendingIntr> queue;
    bool overflowed = false;  // its line was printed
    HANDLE event = nullptr;   // "__YJ_..._<lu>_<pid>", manual reset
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
// first (also the program started), then "-t<delay>", "-L", "-M" when
// UseAllExtendedMem is "True", and "-I<synname>".
std::vector<std::string> rsrc_mgr_argv(const std::string &base_dir, const vorba_info &info);
// How long a run may take: its delay (seconds, from -t) and 600 s.
uint32_t rsrc_mgr_limit_ms(const vorba_info &info);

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
    // A data request: the reply for process pid; *serial names the record
    // it holds (status LINKSVC_DATA_RECORD), for taken.
    linksvc_data_reply fetch(uint32_t pid, uint64_t *serial);
    // The reply holding record serial was written: it leaves pid's queue,
    // and the client's event is set again while more remain.
    void taken(uint32_t pid, uint64_t serial);
    // Drops the records of processes that have ended.
    void prune();
    // Asks the configuration thread for a unit check.
    void request_check();
    // The unit check (on the configuration thread).
    void check();

private:
    void config_loop();
    // Whether the unit is going (quit_ set).
    bool quitting() const;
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
    uint64_t serial_ = 0;  // under clients_mutex_
    std::mutex check_mutex_;
    // A device clear was sent; none more before a resource manager run has
    // ended (under check_mutex_).
    bool cleared_ = false;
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
    // How many units it serves.
    size_t units();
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

// The service's run, as a console program or as the daemon: the
// single-instance event, the stop event "StopFwservice", the pipes and the
// units; then running() (when not null) and the main loop until the stop
// event is set, by request_stop or by another process.  0 after a stop, 1
// when another instance runs or the service could not start.
int run_link_service(void (*running)());
// Sets the service's stop event; a request made before the event exists
// stops the service as soon as it has made it.  Any thread.
void request_stop();

}  // namespace linksvc
