// The library's per-process state and the pieces its calls share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "embvxi/record_arena.h"
#include "embvxi/busward_records.h"
#include "vxibus.h"
#include "winhost/wintypes.h"

namespace vxibus {

using embvxi::RecordArena;

constexpr uint32_t kMagic = 0x4255534C;  // "LSUB" as a little-endian word
constexpr uint32_t kSessionCharge = 368;  // the arena's charge: 92 words
constexpr int kSlots = BUS_EVENT_SLOTS;

// busward_session: the design's field order, with the fields that hold
// process addresses (session data, handlers, mapping list, links, stack
// tops) pointer-sized; the arena still charges 374 bytes (368 and its
// header) for each, so its limits hold.
struct BusSession {
    uint32_t driver_handle;
    uintptr_t session_data;
    uint32_t magic;
    QBX_EVENT_HANDLER handlers[kSlots];
    void *mappings;
    BusSession *next, *previous;
    uint32_t values[kSlots];
    std::atomic<uint32_t> pending;  // set by the event thread, taken by QbxWaitForEvent
    uint32_t locking_timeout;
    uintptr_t stacks[kSlots];  // kept as data: handlers run on the event thread's stack
    uint32_t arena_block;      // the record's block in the arena
};

// What the bus event thread shares with the calls that end it.
struct EventThread {
    HANDLE device = nullptr;           // the device handle when it started
    std::atomic<bool> stopping{false};  // set when its end is asked for
    DWORD id = 0;
    std::atomic<int> exit_code{-1};  // the thread's result once it ends
};

// One copy per process.
struct Library {
    std::recursive_mutex lock;  // the process lock
    HANDLE device = nullptr;    // "\\.\BUSWARD", null when not open
    RecordArena arena;
    BusSession *sessions = nullptr;  // newest first
    uint16_t session_count = 0;
    uint8_t *event_area = nullptr;  // the driver's event area in this process
    HANDLE event_thread = nullptr;
    std::shared_ptr<EventThread> event;  // of the running thread
    uint16_t load_count = 0;
    uint8_t environment[BUS_ENVIRONMENT_SIZE] = {};  // read at every load
};

Library &library();

// A 16 or 32-bit field of the process's environment record at its offset.
uint16_t env16(int at);
uint32_t env32(int at);
// value is non-zero and within the environment's 16-bit mask at mask_at.
bool env_allows(uint16_t value, int mask_at);
// Gives the state back at the unload, after the detach; nothing may call
// the library afterwards.
void free_library();

// Sends one request (the record both input and output, of its size): the
// record's status word, or QBX_INV_SW when the device call fails (the
// record then keeps what it held).  send_request uses the library's device
// under the process lock; device_call any device handle, no lock.
int16_t device_call(HANDLE device, uint32_t code, void *record, uint32_t size);
int16_t send_request(uint32_t code, void *record, uint32_t size);
// A request whose bytes travel with it (busward_records.h): in_length
// bytes after the record go in, at most out_length come back after it into
// out (*out_got, may be null, how many).  Either side at most
// kMaxDataBytes; the callers move larger counts in rounds of that size.
constexpr uint32_t kMaxDataBytes = 512u * 1024u;
int16_t send_request_data(uint32_t code, void *record, uint32_t size, const void *in, uint32_t in_length, void *out,
                          uint32_t out_length, uint32_t *out_got);

// Tests see every request before it is sent (code and record); null for
// none.  Called on the sending thread.
using RequestObserver = void (*)(uint32_t code, const void *record, uint32_t size);
void set_request_observer(RequestObserver observer);

// The load (process attach) and unload (process detach): attach answers
// QBX_SUCCESS or the load's failure, after its message boxes.
int16_t process_attach();
void process_detach();
int16_t send_status_request(uint32_t code, uint32_t handle);
int16_t send_value_request(uint32_t code, uint32_t handle, uint32_t *value);

// The session when it is one of this process's open sessions, else null.
// Safe form: the list is searched before the record's magic is read.
BusSession *find_session(QBX_SESSION s);

// Opens the device and reads the environment (the load's steps 1-2):
// QBX_SUCCESS, QBX_OS_ERROR without the device, or the environment's
// status.  Under the process lock.
int16_t open_bus_device();
// Switches delivery off, closes every session of the process, ends the
// event thread and closes the device.  Under the lock.
void close_bus_device();
// Sends request 3 and frees the session's record (its mappings first):
// QBX_INV_SW leaves it open.  Under the lock.
int16_t close_busward_session(BusSession *s);

// Starts and ends the bus event thread (first and last session).
int16_t start_event_delivery(uint32_t driver_handle);
void end_event_thread();

// The slot that carries an event bit, -1 for none; and a slot's bit.
int slot_of_bit(uint32_t bit);
uint32_t bit_of_slot(int slot);

// Delivers: the event blocks of every session of the process into their
// values and pending bits (clearing each block's bits), then calls the
// slots' handlers on this thread without the process lock, then request 71.
// False for argument 0 (the thread is to end) or when the thread's end is
// asked for while it waits for the process lock.
bool deliver_bus_events(uint32_t argument, EventThread &thread);

}  // namespace vxibus
