// The shared formats of the SCPI interpreter interface: the global block
// "ORBEL_GLOBALS", the instrument block of each running server
// "ORBELD_<lu>_<first la>" and the character stream inside it.
//
// These records cross processes, so every field keeps its width and
// offset.  The fields that held an address or a handle of one process
// (client record offsets 8, 44, 56, 72-99; instrument block offsets
// 33,372-33,399; stream offsets 0, 4 and 32,796) carry 0 or a 32-bit id:
// every process opens the named objects by name and keeps its own
// addresses, handles and SRQ handlers.  All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbel {

constexpr int LU_RECORDS = 4;
constexpr int CLIENT_RECORDS = 64;
constexpr int SRQ_RECORDS = 64;
constexpr int ID_SLOTS = 64;
constexpr int NAME_SLOTS = 256;
constexpr int NAME_BYTES = 32;
constexpr int SRQ_QUEUE = 32;
constexpr int RING_CODES = 8192;  // holds at most 8,191
constexpr int SRQ_MUTEXES = 65;   // 0-63 guard SRQ records, 64 their assignment
constexpr int SRQ_ASSIGN_MUTEX = 64;

constexpr const char *GLOBAL_NAME = "ORBEL_GLOBALS";

// One per logical unit served; free when lu is 0 (so an interface with
// logical unit 0 cannot be served).
struct LuRecord {
    int32_t lock_depth;            // interface lock
    int32_t lock_owner;            // client session id, -1 none
    int32_t sessions;              // interface sessions
    int32_t session_ids[ID_SLOTS]; // -1 free
    int32_t index;                 // 0-3
    int32_t lu;
    char names[NAME_SLOTS][NAME_BYTES];  // instrument block names, "" free
};

enum SessionKind : int32_t { KIND_FREE = -1, KIND_INTERFACE = 1, KIND_DEVICE = 2 };

// Free when id is -1.
struct ClientRecord {
    int32_t id;              // = the record's index
    int32_t lu_index;
    uint32_t lu_address;     // 0: each process finds the LU record by index
    char block_name[NAME_BYTES];
    uint32_t block_address;  // 0 interface session, 1 device session with the block mapped
    int32_t kind;
    uint32_t pid;
    uint32_t srq_handler;    // non-zero while an SRQ handler is installed (the handler
                             // itself is in the owning process's table)
    int32_t srq_user;        // the handler's user word, low 32 bits
    int32_t srq_index;       // the owning process's SRQ record, -1 none
    int32_t srq_index2;
    uint32_t handles[7];     // 0: every process opens the block's objects by name
    int32_t reserved;
};

// Free when pid is 0.
struct SrqRecord {
    uint32_t pid;
    int32_t index;    // -1 free
    uint32_t event;   // 0: the process's SRQ event is opened by name (srq_event_name)
    int32_t handlers;
    int32_t queued;
    int32_t queue[SRQ_QUEUE];  // client session ids, oldest first
};

struct GlobalBlock {
    LuRecord lus[LU_RECORDS];
    ClientRecord clients[CLIENT_RECORDS];
    SrqRecord srqs[SRQ_RECORDS];
    int32_t own_instrument_srq;  // 0: every session of the interface gets a request
};

// The character stream (at instrument block offset 564).
struct StreamRecord {
    uint32_t get_routine;  // 0 (the server's stream object is its own)
    uint32_t ops_table;    // 0
    uint16_t input[RING_CODES];
    int32_t input_write;
    int32_t input_read;
    uint16_t last_code;
    uint8_t pushed_back;
    uint8_t parser_waiting;
    uint16_t output[RING_CODES];
    int32_t output_write;
    int32_t output_read;
    uint32_t io_record;    // 0 (the server keeps its I/O record)
    uint8_t stb;
    uint8_t sre;
    uint8_t rqs_latch;     // 64 while a request was not yet read by a serial poll
    uint8_t state;         // exchange state 0-8
    uint8_t output_state;  // OUTPUT_*
    uint8_t pad[3];
};

enum OutputState : uint8_t { OUTPUT_NORMAL = 0, OUTPUT_DEADLOCK = 1, OUTPUT_CLEAR = 2, OUTPUT_CANCELLED = 3 };

struct InstrumentBlock {
    int32_t lock_depth;  // device lock
    int32_t lock_owner;
    int32_t sessions;
    int32_t session_ids[ID_SLOTS];
    char name[NAME_BYTES];
    int32_t first_la;
    int32_t cards;
    uint8_t card_las[256];
    StreamRecord stream;
    uint32_t mutex;        // 0: named the block name + "0"
    uint32_t events[6];    // 0: named the block name + "1".."6"
    uint32_t server_pid_dup;
    uint32_t server_pid;   // 0 when the server is not serving
    int32_t running;       // 1 while the message loop runs
    int32_t lu_index;
    int32_t dcl_pending;   // 1 from a client's device clear until the server passed it on
};

// Events of an instrument block (numbers 1-6).
enum BlockEvent {
    EVENT_TO_SERVER = 1,  // input written, output wanted or consumed
    EVENT_TO_CLIENT = 2,  // output written, input consumed from a full ring
    EVENT_WATCHER = 3,    // any request for the server's watcher
    EVENT_DCL = 4,
    EVENT_DEADLOCK = 5,
    EVENT_END = 6,
};

// Input codes beyond the data bytes.
constexpr uint16_t CODE_END = 256;
constexpr uint16_t CODE_END_LF = 257;
constexpr uint16_t CODE_TRIGGER = 258;
constexpr uint16_t CODE_DCL = 259;
constexpr uint16_t CODE_MISSING = 260;
constexpr uint16_t CODE_INTERRUPTED = 261;

constexpr uint8_t STB_MAV = 0x10;
constexpr uint8_t STB_RQS = 0x40;

static_assert(sizeof(LuRecord) == 8468);
static_assert(offsetof(LuRecord, index) == 268 && offsetof(LuRecord, lu) == 272 && offsetof(LuRecord, names) == 276);
static_assert(sizeof(ClientRecord) == 104);
static_assert(offsetof(ClientRecord, block_name) == 12 && offsetof(ClientRecord, block_address) == 44 &&
              offsetof(ClientRecord, kind) == 48 && offsetof(ClientRecord, pid) == 52 &&
              offsetof(ClientRecord, srq_handler) == 56 && offsetof(ClientRecord, srq_index) == 64 &&
              offsetof(ClientRecord, handles) == 72 && offsetof(ClientRecord, reserved) == 100);
static_assert(sizeof(SrqRecord) == 148 && offsetof(SrqRecord, queue) == 20);
static_assert(offsetof(GlobalBlock, clients) == 33872 && offsetof(GlobalBlock, srqs) == 40528 &&
              offsetof(GlobalBlock, own_instrument_srq) == 50000 && sizeof(GlobalBlock) == 50004);
static_assert(offsetof(StreamRecord, input) == 8 && offsetof(StreamRecord, input_write) == 16392 &&
              offsetof(StreamRecord, input_read) == 16396 && offsetof(StreamRecord, last_code) == 16400 &&
              offsetof(StreamRecord, pushed_back) == 16402 && offsetof(StreamRecord, parser_waiting) == 16403 &&
              offsetof(StreamRecord, output) == 16404 && offsetof(StreamRecord, output_write) == 32788 &&
              offsetof(StreamRecord, output_read) == 32792 && offsetof(StreamRecord, io_record) == 32796 &&
              offsetof(StreamRecord, stb) == 32800 && offsetof(StreamRecord, sre) == 32801 &&
              offsetof(StreamRecord, rqs_latch) == 32802 && offsetof(StreamRecord, state) == 32803 &&
              offsetof(StreamRecord, output_state) == 32804 && sizeof(StreamRecord) == 32808);
static_assert(offsetof(InstrumentBlock, name) == 268 && offsetof(InstrumentBlock, first_la) == 300 &&
              offsetof(InstrumentBlock, cards) == 304 && offsetof(InstrumentBlock, card_las) == 308 &&
              offsetof(InstrumentBlock, stream) == 564 && offsetof(InstrumentBlock, mutex) == 33372 &&
              offsetof(InstrumentBlock, events) == 33376 && offsetof(InstrumentBlock, server_pid_dup) == 33400 &&
              offsetof(InstrumentBlock, server_pid) == 33404 && offsetof(InstrumentBlock, running) == 33408 &&
              offsetof(InstrumentBlock, lu_index) == 33412 && offsetof(InstrumentBlock, dcl_pending) == 33416 &&
              sizeof(InstrumentBlock) == 33420);

}  // namespace orbel
