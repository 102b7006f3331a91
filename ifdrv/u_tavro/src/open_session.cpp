// open and close of the interface driver: the LU record, the instrument
// block and its server, the client session record and the id slots; the
// clean-up after ended processes.
#include <cstring>

#include "client_io.h"
#include "driver.h"
#include "ierrno.h"
#include "locks.h"
#include "open_address.h"
#include "open_session.h"
#include "srq_client.h"

namespace orbel {
namespace {

// How long an open waits for a server to come up.
constexpr DWORD SERVER_START_MS = 30000;
// The pause between two looks at the block, which gives about 300 looks within the limit.
constexpr DWORD SERVER_POLL_MS = 100;

const char *name_of(const vorba_info *info) { return info->synname; }

// Under mutex 64: the LU record of lu, or a free one set up; -1 when all
// four serve other logical units.
int take_lu_record(long lu) {
    GlobalBlock &g = *process().global.g;
    for (int i = 0; i < LU_RECORDS; ++i)
        if (g.lus[i].lu == lu) return i;
    // A second pass, because a matching record may stand behind a free one. Taking the first free
    // record at once could give one logical unit two records.
    for (int i = 0; i < LU_RECORDS; ++i) {
        LuRecord &r = g.lus[i];
        if (r.lu != 0) continue;
        std::memset(&r, 0, sizeof r);
        // Client ids start at 0, so zeroed words would name client 0 as lock owner and session.
        r.lock_owner = -1;
        for (int32_t &id : r.session_ids) id = -1;
        r.index = i;
        r.lu = static_cast<int32_t>(lu);
        return i;
    }
    return -1;
}

// Under mutex 64: the first free client session record, or -1.
int take_client_record(int lu_index, int kind, const char *block_name) {
    GlobalBlock &g = *process().global.g;
    for (int i = 0; i < CLIENT_RECORDS; ++i) {
        ClientRecord &c = g.clients[i];
        if (c.id != -1) continue;
        std::memset(&c, 0, sizeof c);
        c.id = i;
        c.lu_index = lu_index;
        c.kind = kind;
        c.pid = GetCurrentProcessId();
        c.srq_index = c.srq_index2 = -1;
        c.block_address = kind == KIND_DEVICE ? 1 : 0;
        // At most NAME_BYTES - 1 bytes are copied into the zeroed record, so the name stays
        // terminated.
        if (block_name) std::memcpy(c.block_name, block_name, strnlen(block_name, NAME_BYTES - 1));
        return i;
    }
    return -1;
}

// Puts the id into the first empty slot and keeps the count in step. It returns false when no slot
// is empty, and the caller must then give the client record back.
bool enter_id(int32_t (&slots)[ID_SLOTS], int32_t &count, int id) {
    for (int32_t &slot : slots)
        if (slot == -1) {
            slot = id;
            ++count;
            return true;
        }
    return false;
}

// Clears every slot that holds the id, and the count does not fall below 0 even if it was out of
// step.
void remove_id(int32_t (&slots)[ID_SLOTS], int32_t &count, int id) {
    for (int32_t &slot : slots)
        if (slot == id) {
            slot = -1;
            if (count > 0) --count;
        }
}

void remove_name(LuRecord &lu, const char *name) {
    for (auto &slot : lu.names)
        if (std::strncmp(slot, name, NAME_BYTES) == 0) std::memset(slot, 0, NAME_BYTES);
}

bool overlaps(const InstrumentBlock &b, const std::vector<uint8_t> &cards) {
    // The limit of 256 bounds the walk whatever count the shared block holds.
    for (int i = 0; i < b.cards && i < 256; ++i)
        for (uint8_t la : cards)
            if (b.card_las[i] == la) return true;
    return false;
}

// Creates the block, fills its header and names it in the LU record.
int create_block(int lu_index, long lu, const OpenRequest &req, BlockAttach *block) {
    std::string name = block_name(lu, req.first_la);
    if (DWORD error = block_attach(*block, name.c_str(), true)) {
        put_msg("ORBEL NO SHARED MEMORY LastError %d", static_cast<int>(error));
        return I_ERR_NORSRC;
    }
    InstrumentBlock &b = *block->b;
    // Creating by name also opens a block that another process still has mapped, so old content
    // has to be wiped here.
    std::memset(&b, 0, sizeof b);
    b.lock_owner = -1;
    for (int32_t &id : b.session_ids) id = -1;
    std::strncpy(b.name, name.c_str(), NAME_BYTES - 1);
    b.first_la = req.first_la;
    b.cards = static_cast<int32_t>(req.cards.size());
    for (size_t i = 0; i < req.cards.size(); ++i) b.card_las[i] = req.cards[i];
    b.lu_index = lu_index;
    LuRecord &r = process().global.g->lus[lu_index];
    for (auto &slot : r.names)
        if (!slot[0]) {
            std::strncpy(slot, name.c_str(), NAME_BYTES - 1);
            return 0;
        }
    // All name slots are taken. Without a name in the LU record later opens could not find the
    // block, so it is given up.
    put_msg("ORBEL NO SHARED MEMORY LastError %d", 0);
    block_detach(*block);
    return I_ERR_NORSRC;
}

// Starts scpiserver for the block and waits until it serves.
int start_server(const vorba_info *info, const OpenRequest &req, const BlockAttach &block) {
    const std::string program = base_dir() + "\\bin\\scpiserver";
    // After the program name the server receives the library, the card address and the block name,
    // in this order.
    const char *argv[] = {"SCPISERVER.EXE", req.library.c_str(), req.address.c_str(), block.b->name, nullptr};
    DWORD pid = 0;
    if (LONG error = kdh_start_process(program.c_str(), argv, KDH_PROCESS_DETACHED, &pid, nullptr)) {
        put_msg("%s <%d> SERVER TASK DID NOT START", req.address.c_str(), 0);
        put_msg("-> error %ld from CreateProcess(%s %s %s %s)", static_cast<long>(error), argv[0], argv[1], argv[2],
                argv[3]);
        return I_ERR_NOCONN;
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
    // gives 0x200, which is 512 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < SERVER_START_MS; Sleep(SERVER_POLL_MS)) {
        // The server reports through the shared block, and both its pid and the running flag must
        // be set before the open goes on.
        if (block.b->server_pid != 0 && block.b->running == 1) return 0;
        if (!kdh_process_alive(pid)) break;  // it ended without serving
    }
    put_msg("%s <%d> SERVER TASK DID NOT START", req.address.c_str(), info->logical_unit);
    return I_ERR_NOCONN;
}

// Joins the running instrument of the request's first address, or starts
// one.  0 or the error.
int attach_instrument(const vorba_info *info, int lu_index, const OpenRequest &req, BlockAttach *block) {
    DriverProcess &p = process();
    LuRecord &r = p.global.g->lus[lu_index];
    // Goes through the instruments named for this logical unit. One with the same first address is
    // joined if it serves, and one with another first address but a shared card refuses the open.
    for (auto &slot : r.names) {
        if (!slot[0]) continue;
        char name[NAME_BYTES];
        // Works on a copy with a forced terminator, since the shared slot may change or lack one.
        std::memcpy(name, slot, NAME_BYTES);
        name[NAME_BYTES - 1] = 0;
        BlockAttach other;
        // The name can outlast its block; such an entry is passed over here and removed by
        // cleanup_ended.
        if (block_attach(other, name, false) != 0) continue;
        const bool same = other.b->first_la == req.first_la;
        // If an instrument holds cards 24 and 25, a request starting at 25 is refused, while one
        // starting at 24 goes on to the join test below.
        if (!same && overlaps(*other.b, req.cards)) {
            block_detach(other);
            put_msg("%s <%d> CARD IN USE BY ANOTHER INSTRUMENT TASK", name_of(info), info->logical_unit);
            return I_ERR_NODEV;
        }
        // BlockAttach has no destructor, so the plain copy passes the handles to the caller and
        // other must not be detached on this path.
        if (same && other.b->running == 1 && server_serving(*other.b)) {
            *block = other;
            return 0;
        }
        block_detach(other);
    }
    if (int error = create_block(lu_index, info->logical_unit, req, block)) return error;
    if (int error = start_server(info, req, *block)) {
        block_detach(*block);  // the next clean-up removes its name
        return error;
    }
    return 0;
}

}  // namespace

int session_open(int32_t primary, const char *bracket, const char *remote, vorba_info *info, Session **out) {
    if (!info || !out) return I_ERR_PARAM;
    if (int error = attach_global()) return error;
    DriverProcess &p = process();
    // Runs before any record is taken, so that records of ended processes are free again for this
    // open.
    cleanup_ended();
    OpenRequest req;
    // An address that does not resolve ends the open before it has taken a record.
    if (int error = resolve_address(primary, bracket, remote, info, &req)) return error;
    // Logical unit 0 marks a free LU record, so it cannot be served.
    if (info->logical_unit == 0) return I_ERR_NORSRC;
    // The mutex covers only the record search. It is not held while a server starts, which may
    // take up to 30 seconds.
    srq_lock(p.global, SRQ_ASSIGN_MUTEX);
    int lu_index = take_lu_record(info->logical_unit);
    srq_unlock(p.global, SRQ_ASSIGN_MUTEX);
    if (lu_index < 0) return I_ERR_NORSRC;

    auto *s = new Session;
    s->kind = req.kind;
    s->lu_index = lu_index;
    s->first_la = req.first_la;
    s->info = info;
    if (req.kind == KIND_DEVICE) {
        if (int error = attach_instrument(info, lu_index, req, &s->block)) {
            delete s;
            return error;
        }
    }
    srq_lock(p.global, SRQ_ASSIGN_MUTEX);
    // The block name goes into the client record so that another process can open the block and
    // tidy up if this one ends without closing.
    s->id = take_client_record(lu_index, req.kind, s->mapped() ? s->block.b->name : nullptr);
    bool entered = false;
    if (s->id >= 0) {
        LuRecord &lu = p.global.g->lus[lu_index];
        // Interface sessions are listed in the LU record and device sessions in the instrument
        // block; close_record makes the same choice when it removes them.
        entered = req.kind == KIND_INTERFACE ? enter_id(lu.session_ids, lu.sessions, s->id)
                                             : enter_id(s->block.b->session_ids, s->block.b->sessions, s->id);
        // No slot was free, so the client record just taken is released under the same mutex.
        if (!entered) p.global.g->clients[s->id].id = -1;
    }
    srq_unlock(p.global, SRQ_ASSIGN_MUTEX);
    if (!entered) {
        block_detach(s->block);
        delete s;
        return I_ERR_NORSRC;
    }
    *out = s;
    return 0;
}

void close_record(int id, BlockAttach *block) {
    DriverProcess &p = process();
    GlobalBlock &g = *p.global.g;
    ClientRecord &c = g.clients[id];
    // A record that is already free no longer carries its own index, so closing it twice does
    // nothing.
    if (c.id != id) return;
    // This comes before mutex 64 is taken and while the client record is still filled in.
    srq_remove_session(id);
    srq_lock(p.global, SRQ_ASSIGN_MUTEX);
    if (c.lu_index >= 0 && c.lu_index < LU_RECORDS) {
        LuRecord &lu = g.lus[c.lu_index];
        if (c.kind == KIND_INTERFACE) {
            // Drops all lock levels at once, but only if this session is the owner.
            lock_drop({&lu.lock_depth, &lu.lock_owner}, id);
            remove_id(lu.session_ids, lu.sessions, id);
        } else if (block && block->b) {
            InstrumentBlock &b = *block->b;
            lock_drop({&b.lock_depth, &b.lock_owner}, id);
            remove_id(b.session_ids, b.sessions, id);
            // The name stays while a server still serves, so that a later open can join it, and
            // goes once neither a server nor a session is left.
            if (!server_serving(b) && b.sessions == 0) remove_name(lu, b.name);
        }
    }
    c = ClientRecord{};
    // The assignment above leaves zeros, but a free record is recognised by id -1.
    c.id = c.lu_index = c.kind = -1;
    c.srq_index = c.srq_index2 = -1;
    srq_unlock(p.global, SRQ_ASSIGN_MUTEX);
}

int session_close(Session *s) {
    if (!s) return 0;
    // The block must still be mapped here, since the session's lock and id slot are in it.
    close_record(s->id, &s->block);
    block_detach(s->block);
    delete s;
    return 0;
}

void cleanup_ended() {
    DriverProcess &p = process();
    GlobalBlock &g = *p.global.g;
    for (int i = 0; i < CLIENT_RECORDS; ++i) {
        ClientRecord &c = g.clients[i];
        // Skips free records and those whose process is still alive.
        if (c.id != i || kdh_process_alive(c.pid)) continue;
        BlockAttach block;
        if (c.kind == KIND_DEVICE && c.block_name[0]) {
            char name[NAME_BYTES];
            std::memcpy(name, c.block_name, NAME_BYTES);
            name[NAME_BYTES - 1] = 0;
            // Opens without creating. If the block is gone the handles stay null, and close_record
            // then frees only the client record.
            block_attach(block, name, false);
        }
        close_record(i, &block);
        block_detach(block);
    }
    // Taken only now because close_record takes the same mutex itself. The first pass also has to
    // come first so that the session counts read below no longer include ended processes.
    srq_lock(p.global, SRQ_ASSIGN_MUTEX);
    for (LuRecord &lu : g.lus) {
        if (lu.lu == 0) continue;
        for (auto &slot : lu.names) {
            if (!slot[0]) continue;
            char name[NAME_BYTES];
            std::memcpy(name, slot, NAME_BYTES);
            name[NAME_BYTES - 1] = 0;
            BlockAttach block;
            bool keep = false;
            // A name is kept only if its block still opens and has sessions or a serving server.
            if (block_attach(block, name, false) == 0) keep = block.b->sessions > 0 || server_serving(*block.b);
            block_detach(block);
            if (!keep) std::memset(slot, 0, NAME_BYTES);
        }
    }
    srq_unlock(p.global, SRQ_ASSIGN_MUTEX);
    srq_free_ended();
}

}  // namespace orbel
