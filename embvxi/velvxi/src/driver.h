// The driver's records and its per-process state.
//
// All state lives in the library's data, so it is private to the process
// that loaded it.  Fixed pools are built at the load: 256 sessions, 64
// process records (this driver has at most one) and 1024 event nodes.
//
// Locks.  The driver lock (recursive) is held by the bus event handler,
// by the delivery and, for their pool and queue changes, by open and
// close; lock, unlock, write and read never take it, so a long word-serial
// call never holds up event delivery.  The lock owner table has a small
// mutex of its own.  TOVL's callbacks are called with the driver lock held
// only where the delivery calls handlers; the interrupt-enable function
// that TOVL calls takes no lock of the driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vorba.h"
#include "vxibus.h"

namespace velvxi {

enum SessionKind : int16_t { kFree = 0, kInterface = 1, kDevice = 2, kCommander = 3 };

// Device classes in the position of the ID register's class bits.
constexpr uint16_t kClassMemory = 0x0000, kClassExtended = 0x4000, kClassMessage = 0x8000,
                   kClassRegister = 0xC000;

struct Process;

struct Session {
    int16_t in_handler;     // 1 while this session's handler is being called
    int16_t close_pending;  // close came while in_handler was 1
    int16_t kind;
    QBX_SESSION bus_session;
    Session *next_free;
    Process *process;  // null while the record is free
    const vorba_tovlinfo *callbacks;
    int16_t lock_depth;
    uint16_t device_class;
    int32_t logical_address;  // 0-255, -1 for an interface session
    int32_t secondary;        // always -1
    uint32_t event_mask;      // the bus event bits the session wants
    uint32_t intr_reasons;    // bit n: TOVL interrupt reason n enabled
    uint32_t trigger_lines;   // TOVL trigger-line bits of reason 3
    vorba_srq_handler srq_handler;
    void *srq_arg;
    vorba_intr_handler intr_handler;
    void *intr_arg;
};

struct Event {
    uint32_t reason;  // 0xFFFF a service request
    uint32_t value;
    Event *next;
    Session *session;
};
constexpr uint32_t kServiceRequest = 0xFFFF;
// TOVL interrupt reasons the driver raises.
constexpr uint32_t kReasonTrigger = 3, kReasonSignal = 16, kReasonNonServantIntr = 18, kReasonNonServantSignal = 20;

struct Process {
    std::atomic<uint8_t> dispatching;
    std::atomic<int32_t> intr_enabled;  // TOVL lets handlers run (1 at the record's birth)
    int32_t handler_count;
    int16_t session_count;
    uint32_t process_handle;  // GetCurrentProcessId() at the record's birth
    Event *queue_head, *queue_tail;
    Process *next, *prev;
    Process *next_free;
    bool release_after_delivery;  // its last session closed during a delivery
};

constexpr int kSessions = 256, kProcesses = 64, kEvents = 1024;
constexpr int kEnvironmentSize = 295;

struct Driver {
    std::recursive_mutex lock;  // the driver lock
    bool loaded = false;
    Session sessions[kSessions];
    Process processes[kProcesses];
    Event events[kEvents];
    Session *free_sessions = nullptr;
    Process *free_processes = nullptr;
    Event *free_events = nullptr;
    Process *active = nullptr;  // the active process records

    // The lock owner table.
    std::mutex owner_mutex;
    Session *device_owner[256] = {};
    Session *interface_owner = nullptr;
    int16_t interface_depth = 0;

    vorba_info lu{};  // the last logical-unit record given to open
    uint8_t environment[kEnvironmentSize] = {};
    uint16_t own_la = 0;
    uint32_t handler_lines = 0;  // bits 1-7: the lines the controller handles
    uint8_t servants[32] = {};   // bit n % 8 of byte n / 8: n's commander is the controller
    int16_t open_count = 0;
    vorba_tovlinfo callbacks{};
    uint32_t standard_lines = 0;  // the TOVL trigger lines that bit 0x1 stands for
    // The trigger routes last made: the line routed out to an external
    // output and that output, the external input and the lines it drives.
    uint32_t routed_out_source = 0, routed_out_output = 0;
    uint32_t routed_in_input = 0, routed_in_lines = 0;

    // The controller's shared memory, mapped once for the process on its
    // own bus session and released when the last session closes.
    struct SharedMemory {
        QBX_SESSION bus = nullptr;  // null: not mapped
        uint32_t bus_address = 0, size = 0;
        void *address = nullptr;
        uint32_t offset = 0;  // stays 0
    } shared;

    // The bus mappings map handed out (what 0x40000005's 32-bit word is
    // matched against).
    struct Mapping {
        Session *session;
        void *address;
    };
    Mapping mappings[kSessions * 4] = {};

    // The delivery thread: TOVL's interrupt-enable function only records
    // the state and wakes it, so that handlers never run on TOVL's thread
    // under its enable lock.
    std::thread delivery;
    std::mutex delivery_mutex;
    std::condition_variable delivery_wake;
    bool delivery_kicked = false, delivery_stop = false;
};

Driver &driver();
// Frees it at the unload, once no thread of the driver runs.
void destroy_driver();

// The environment's 32-bit event capability word (+32).
uint32_t event_capabilities();
// A 16-bit and a 32-bit word of the environment at a byte offset.
uint32_t env16(int at);
uint32_t env32(int at);

// Pools (the caller holds the driver lock).
Session *take_session();
void give_session(Session *s);
Process *take_process();
void give_process(Process *p);
Event *take_event();
void give_event(Event *e);
// The active record of the calling process, null for none.
Process *find_process();

// The bus library's and the database's statuses as an ierrno.
int status_map(int status);

// Builds the pools and reads the environment: false when the environment
// cannot be read.  unload_driver closes every open session first.
bool load_driver();
void unload_driver();

// Open's refresh of the controller's own address, the lines it handles
// and the servant map: QBX_SUCCESS or the failing status.
int16_t refresh_controller(QBX_SESSION bus);

// Closes a session (the whole of close after its first checks).
int close_session(Session *s);

// The delivery thread's start (at the first open) and its end (at the
// unload); dispatch_soon wakes it.
void start_delivery_thread();
void stop_delivery_thread();
void dispatch_soon();

}  // namespace velvxi
