/*
 * Keeps the tables of a simulated 1394 bus and routes traffic over it both ways. A client looks up
 * a node by unique ID in get_handle and passes the handle to async, which checks it, lets go of
 * the mutex and calls the link unit's read or write. The unit answers through host_write, which
 * finds the mapped area and pushes the bytes to the connection that owns it. A bus reset voids the
 * adapter's handles, so clients must fetch new ones before their next async.
 */
#include "bus1394.h"

#include <algorithm>
#include <cstring>

#include "kdsim/vxi_wire.h"
#include "link_unit.h"
#include "winhost/local_socket.h"

namespace kdsim {

namespace {

// Kit statuses and response codes (wnpapi.h).
constexpr uint8_t kOk = 1, kError = 4, kInvalidHandle = 5, kNoDevice = 6, kIllegal = 10, kNotMapped = 33,
                  kTaken = 34;
constexpr uint8_t kAddressError = 7;
constexpr uint32_t kRomBytes = 1024;

// Big-endian and in place: out must already reach at + 4, because nothing here grows it.
void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A configuration ROM: the bus information block, a root directory and,
// for a link unit, the unit directory 0xD1 -> 0xD4 -> leaf 0x82 whose
// text, 12 bytes in, names the unit.
std::vector<uint8_t> config_rom(uint32_t id_hi, uint32_t id_lo, bool unit) {
    std::vector<uint8_t> rom(kRomBytes, 0);
    put32(rom, 0, 0x04040000);  // 4 quadlets of bus information
    put32(rom, 4, 0x31333934);  // "1394"
    put32(rom, 8, 0x00FF2000);
    put32(rom, 12, id_hi);
    put32(rom, 16, id_lo);
    if (!unit) {
        put32(rom, 20, 0x00000000);  // an empty root directory
        return rom;
    }
    put32(rom, 20, 0x00010000);  // root directory: one entry
    // The low 24 bits of such an entry count quadlets from the entry itself: this one at byte 24
    // points to 24 + 4 * 1 = 28, the one at 32 to 36, the one at 40 to the leaf at 44.
    put32(rom, 24, 0xD1000001);  // unit directory, one quadlet on
    put32(rom, 28, 0x00010000);
    put32(rom, 32, 0xD4000001);
    put32(rom, 36, 0x00010000);
    put32(rom, 40, 0x82000001);  // the leaf, one quadlet on
    put32(rom, 44, 0x00040000);  // leaf: four quadlets
    std::memcpy(rom.data() + 56, "KD5291A", 8);
    return rom;
}

}  // namespace

// The bus keeps the bare pointer, so the unit must live as long as the bus is used. Units of one
// adapter stay in the order they were added, which sets their node numbers.
void Bus1394::add_unit(int adapter, LinkUnit *unit) {
    std::lock_guard<std::mutex> lock(m_);
    units_.emplace(adapter, unit);
}

int Bus1394::adapters() {
    std::lock_guard<std::mutex> lock(m_);
    int n = 1;
    for (const auto &[a, u] : units_) n = std::max(n, a + 1);
    return n;
}

// The caller holds m_. A node's number is its index here, so it shifts when a unit drops off:
// without the first unit, the second becomes node 1.
std::vector<LinkUnit *> Bus1394::present_nodes(int adapter) {
    std::vector<LinkUnit *> out{nullptr};  // node 0: the host
    auto range = units_.equal_range(adapter);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->present()) out.push_back(it->second);
    return out;
}

uint8_t Bus1394::node_count(int adapter, uint32_t &count) {
    std::lock_guard<std::mutex> lock(m_);
    count = static_cast<uint32_t>(present_nodes(adapter).size());
    return kOk;
}

uint8_t Bus1394::dev_info(int adapter, uint32_t node, std::vector<uint8_t> &out) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<LinkUnit *> nodes = present_nodes(adapter);
    if (node >= nodes.size()) return kNoDevice;
    const uint32_t hi = nodes[node] ? nodes[node]->id_hi() : 0x00000001u;
    const uint32_t lo = nodes[node] ? nodes[node]->id_lo() : static_cast<uint32_t>(adapter);
    out = config_rom(hi, lo, nodes[node] != nullptr);
    out.resize(kRomBytes + 8);
    put32(out, kRomBytes, hi);
    put32(out, kRomBytes + 4, lo);
    return kOk;
}

uint8_t Bus1394::get_handle(int adapter, uint32_t id_hi, uint32_t id_lo, uint32_t &handle) {
    std::lock_guard<std::mutex> lock(m_);
    for (LinkUnit *u : present_nodes(adapter)) {
        const bool host = !u && id_hi == 1 && id_lo == static_cast<uint32_t>(adapter);
        if (host || (u && u->id_hi() == id_hi && u->id_lo() == id_lo)) {
            // Each call makes a new handle, even for a node that has one already; the stored
            // generation ties it to the time before the next bus reset.
            handle = next_handle_++;
            handles_[handle] = {adapter, u, generation_[adapter]};
            return kOk;
        }
    }
    return kNoDevice;
}

uint8_t Bus1394::release_handle(int adapter, uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.adapter != adapter) return kInvalidHandle;
    handles_.erase(it);
    return kOk;
}

uint8_t Bus1394::map(int conn, int adapter, uint32_t hi, uint32_t lo, uint32_t length, uint32_t &id) {
    // The sum is taken in 64 bits so it cannot wrap: lo 0xFFFFFFF0 with length 0x10 ends exactly
    // at the limit and passes, length 0x11 does not.
    if (!length || length > kVxiMaxBlock || hi > 0xFFFF || uint64_t(lo) + length > 0x100000000ull) return kIllegal;
    std::lock_guard<std::mutex> lock(m_);
    for (const Mapping &m : mappings_)
        if (m.adapter == adapter && m.hi == hi && lo < m.lo + m.length && m.lo < lo + length) return kTaken;
    id = next_mapping_++;
    mappings_.push_back({id, adapter, conn, hi, lo, length});
    return kOk;
}

// Only the connection that mapped an area can unmap it, and only whole, with the same address and
// length.
uint8_t Bus1394::unmap(int conn, int adapter, uint32_t hi, uint32_t lo, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = mappings_.begin(); it != mappings_.end(); ++it)
        if (it->conn == conn && it->adapter == adapter && it->hi == hi && it->lo == lo && it->length == length) {
            mappings_.erase(it);
            return kOk;
        }
    return kNotMapped;
}

uint8_t Bus1394::async(int adapter, uint32_t handle, uint32_t hi, uint32_t lo, uint32_t transaction,
                       uint32_t flags, std::vector<uint8_t> &data, uint8_t &rcode) {
    rcode = 0;
    LinkUnit *unit = nullptr;
    {
        // The unit may call host_write before it returns, which takes m_ again, so this lock must
        // end before the unit is called.
        std::lock_guard<std::mutex> lock(m_);
        auto it = handles_.find(handle);
        if (it == handles_.end() || it->second.adapter != adapter ||
            it->second.generation != generation_[adapter])
            return kInvalidHandle;
        unit = it->second.unit;
        if (unit && !unit->present()) return kInvalidHandle;
    }
    if (transaction != 32 && transaction != 33) return kIllegal;
    if (!unit || hi != 0xFFFF) {
        rcode = kAddressError;
        return kOk;
    }
    const uint32_t length = static_cast<uint32_t>(data.size());
    rcode = transaction == 32 ? unit->write(lo, data.data(), length, flags) : unit->read(lo, length, data);
    // Codes 0, 4, 5 and 7 count as a completed transaction whose outcome is in rcode; another code
    // becomes kError.
    return rcode == 0 || rcode == 4 || rcode == 5 || rcode == kAddressError ? kOk : kError;
}

void Bus1394::watch(int conn, int adapter) {
    std::lock_guard<std::mutex> lock(m_);
    watchers_.insert({adapter, conn});
}

void Bus1394::connection_closed(int conn) {
    std::lock_guard<std::mutex> lock(m_);
    mappings_.erase(std::remove_if(mappings_.begin(), mappings_.end(), [&](const Mapping &m) { return m.conn == conn; }),
                    mappings_.end());
    for (auto it = watchers_.begin(); it != watchers_.end();) it = it->second == conn ? watchers_.erase(it) : ++it;
}

void Bus1394::bus_reset(int adapter) {
    // forget_vectors takes the unit's event lock, and pump holds that lock while host_write waits
    // for m_. Calling the units under m_ could deadlock, so they are collected first and called
    // afterwards.
    std::vector<LinkUnit *> units;
    {
        std::lock_guard<std::mutex> lock(m_);
        ++generation_[adapter];
        for (auto it = handles_.begin(); it != handles_.end();)
            it = it->second.adapter == adapter ? handles_.erase(it) : ++it;
        const VxiPush push{VXI_MSG_BUS_RESET, static_cast<uint32_t>(adapter), 0, 0};
        for (const auto &[a, conn] : watchers_)
            if (a == adapter) kdh_local_send(conn, &push, sizeof push);
        auto range = units_.equal_range(adapter);
        for (auto it = range.first; it != range.second; ++it) units.push_back(it->second);
    }
    for (LinkUnit *u : units) u->forget_vectors();
}

// One area must hold the whole range; a write across two adjoining areas fails. With an area of
// 0x100 bytes at 0x1000, 0x10 bytes at 0x10F0 just fit and go out with offset 0xF0.
bool Bus1394::host_write(int adapter, uint32_t hi, uint32_t lo, const uint8_t *data, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_);
    for (const Mapping &m : mappings_)
        if (m.adapter == adapter && m.hi == hi && lo >= m.lo && uint64_t(lo) + length <= uint64_t(m.lo) + m.length) {
            // Sent under the lock, so the area cannot be unmapped and its
            // connection closed meanwhile; the kit's receiver drains it.
            const VxiPush push{VXI_MSG_HOST_WRITE, m.id, lo - m.lo, length};
            kdh_local_send2(m.conn, &push, sizeof push, data, length);
            return true;
        }
    return false;
}

}  // namespace kdsim
