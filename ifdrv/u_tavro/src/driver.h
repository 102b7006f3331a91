// The SCPI interpreter's interface driver in an application process: its
// process state, session record and the pieces its entries share.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

#include "objects.h"
#include "vorba.h"

namespace orbel {

// One open session (the record TOVL passes back to every entry).
struct Session {
    int id = -1;               // the client session record's index
    int kind = KIND_INTERFACE;
    int lu_index = -1;
    int first_la = -1;
    BlockAttach block;         // device sessions: the instrument block
    vorba_info *info = nullptr;
    bool mapped() const { return block.b != nullptr; }
};

struct SrqHandler {
    vorba_srq_handler fn = nullptr;
    void *user = nullptr;
};

struct DriverProcess {
    std::mutex m;              // the process's attach and SRQ start-up
    GlobalAttach global;
    vorba_tovlinfo tovl{};
    bool have_tovl = false;
    // Service requests (srq_client.cpp).
    int srq_index = -1;
    bool enable_registered = false;
    HANDLE srq_event = nullptr;
    HANDLE srq_thread = nullptr;
    SrqHandler handlers[CLIENT_RECORDS];  // by client session id
};

DriverProcess &process();

// A line through TOVL's put_msg (nothing before tovlinfo).
void put_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Attaches the global block at the first open: 0, or I_ERR_NORSRC with
// "ORBEL NO SHARED MEMORY LastError %d".
int attach_global();

// The client record of a session.
ClientRecord &record_of(const Session &s);
LuRecord &lu_of(const Session &s);

// The lock check before I/O and device commands: 0, I_ERR_LOCKED, or with
// VORBA_FLAG_LOCKWAIT I_ERR_TIMEOUT after the deadline.
int lock_check(const Session &s, int32_t flags, uint32_t deadline);

// The session's service-request state goes (close, clean-up).
void srq_remove_session(int id);
// Frees the SRQ records of ended processes.
void srq_free_ended();

// Closes a client session record as close does (also for ended processes).
void close_record(int id, BlockAttach *block);

// Removes every trace of ended processes (at every open).
void cleanup_ended();

// The path readers: the VXIplug&play bin folder ("...\winnt\bin\") and
// BaseDir.
std::string vxipnp_bin_folder();
std::string base_dir();

}  // namespace orbel
