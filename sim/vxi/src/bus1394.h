// The simulated 1394 bus of kdvxisim: host adapters, their nodes (the
// host itself as node 0, then the link units of the adapter's mainframes,
// found by unique ID = CageIdHi/CageIdLo), node handles that a bus reset
// makes stale, the hosts' mapped areas (owned by the kit connection that
// mapped them; another node's write is pushed to it) and the watchers of
// bus resets.
//
// Threads: one mutex guards the tables; it is released before a request
// reaches a link unit, and a unit's writes into host areas take it again
// (lock order: unit, then bus).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace kdsim {

class LinkUnit;

class Bus1394 {
public:
    void add_unit(int adapter, LinkUnit *unit);
    int adapters();
    // Kit statuses (PS_* of wnpapi.h).
    uint8_t node_count(int adapter, uint32_t &count);
    uint8_t dev_info(int adapter, uint32_t node, std::vector<uint8_t> &rom_and_id);
    uint8_t get_handle(int adapter, uint32_t id_hi, uint32_t id_lo, uint32_t &handle);
    uint8_t release_handle(int adapter, uint32_t handle);
    uint8_t map(int conn, int adapter, uint32_t hi, uint32_t lo, uint32_t length, uint32_t &id);
    uint8_t unmap(int conn, int adapter, uint32_t hi, uint32_t lo, uint32_t length);
    // One asynchronous read or write of a node's address space; data is
    // the write's bytes or receives the read's.  The response code goes
    // to rcode.
    uint8_t async(int adapter, uint32_t handle, uint32_t hi, uint32_t lo, uint32_t transaction, uint32_t flags,
                  std::vector<uint8_t> &data, uint8_t &rcode);
    void watch(int conn, int adapter);
    void connection_closed(int conn);

    // A bus reset: every handle of the adapter goes stale, its watchers
    // hear of it.
    void bus_reset(int adapter);
    // A node's write into a host's mapped area; false when no area holds it.
    bool host_write(int adapter, uint32_t hi, uint32_t lo, const uint8_t *data, uint32_t length);

private:
    struct Mapping {
        uint32_t id;
        int adapter, conn;
        uint32_t hi, lo, length;
    };
    struct Handle {
        int adapter;
        LinkUnit *unit;  // null: the host node
        uint32_t generation;
    };
    std::vector<LinkUnit *> present_nodes(int adapter);

    std::mutex m_;
    std::multimap<int, LinkUnit *> units_;
    std::map<int, uint32_t> generation_;
    std::map<uint32_t, Handle> handles_;
    uint32_t next_handle_ = 1, next_mapping_ = 1;
    std::vector<Mapping> mappings_;
    std::set<std::pair<int, int>> watchers_;  // adapter, connection
};

}  // namespace kdsim
