// The resource map: what the PC, its cards and the machine's other system
// drivers hold.
#include <algorithm>
#include <cstring>

#include "pc_state.h"

using namespace kdsim_pc_impl;

namespace {

// Must match the order the map is kept in, as map_add searches with it.
bool before(const kdsim_pc_resource &a, const kdsim_pc_resource &b) {
    return a.kind != b.kind ? a.kind < b.kind : a.first < b.first;
}

// Both ends are inclusive: 0x3F8-0x3FF overlaps a range starting at 0x3FF but not one starting at
// 0x400.
bool overlaps(const kdsim_pc_resource &r, int kind, uint64_t first, uint64_t last) {
    return r.kind == kind && r.first <= last && first <= r.last;
}

}  // namespace

namespace kdsim_pc_impl {

// last is inclusive, so a single port or line has first equal to last. A line claim must be
// exactly one line.
bool valid_range(int kind, uint64_t first, uint64_t last) {
    if (last < first) return false;
    switch (kind) {
    case KDSIM_PC_PORTS: return last < KDSIM_PC_PORT_LIMIT;
    case KDSIM_PC_LINE: return first == last && last < KDSIM_PC_LINES;
    case KDSIM_PC_MEMORY: return true;
    default: return false;
    }
}

// The caller holds map_mutex. A shared line gets one entry for each claim rather than a count.
int map_add(kdsim_pc *pc, int kind, uint64_t first, uint64_t last, const char *owner, bool reserved, bool shared) {
    for (const kdsim_pc_resource &r : pc->resources) {
        if (!overlaps(r, kind, first, last)) continue;
        // PCI claims of a line share it; nothing else shares.
        if (kind == KDSIM_PC_LINE && shared && r.shared) continue;
        // The owner makes no difference: a second overlapping claim by the same owner is refused
        // too.
        return KDSIM_PC_CONFLICT;
    }
    kdsim_pc_resource e{};
    e.kind = kind;
    e.first = first;
    e.last = last;
    e.reserved = reserved ? 1 : 0;
    e.shared = shared ? 1 : 0;
    std::strncpy(e.owner, owner, KDSIM_PC_OWNER_MAX);
    // upper_bound places a new entry after its equals, so the claims of a shared line stay in the
    // order they came.
    pc->resources.insert(std::upper_bound(pc->resources.begin(), pc->resources.end(), e, before), e);
    return KDSIM_PC_OK;
}

// Takes out one match only, so an owner with two claims on a shared line needs two calls. No match
// is not an error.
void map_remove(kdsim_pc *pc, int kind, uint64_t first, const std::string &owner) {
    auto it = std::find_if(pc->resources.begin(), pc->resources.end(), [&](const kdsim_pc_resource &r) {
        return r.kind == kind && r.first == first && owner == r.owner;
    });
    if (it != pc->resources.end()) pc->resources.erase(it);
}

namespace {

// What a driver reports to the host's resource map (IoReportResourceUsage):
// a reservation of its owner; a shared line shares with the other shared
// claims of the line (the PCI cards').
int report_claim(void *context, const char *owner, int kind, uint64_t first, uint64_t last, BOOLEAN shared) {
    auto *pc = static_cast<kdsim_pc *>(context);
    if (!valid_owner(owner) || !valid_range(kind, first, last)) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    // The shared wish counts for lines only; reported ports and memory are exclusive.
    const int r = map_add(pc, kind, first, last, owner, true, shared && kind == KDSIM_PC_LINE);
    // A reservation that covers an open read-port candidate must take that port away from the
    // host.
    candidates_refresh(pc);
    return r;
}

void report_release(void *context, const char *owner) {
    if (valid_owner(owner)) kdsim_pc_release_owner(static_cast<kdsim_pc *>(context), owner);
}

}  // namespace

void install_resource_map(kdsim_pc *pc) {
    const kh_resource_map map{pc, report_claim, report_release};
    kh_set_resource_map(&map);
}

void uninstall_resource_map(kdsim_pc *) { kh_set_resource_map(nullptr); }

}  // namespace kdsim_pc_impl

// Entered as not shared, so a reserved line also keeps out shared claims, and an existing claim of
// the line makes this fail.
extern "C" int kdsim_pc_reserve(kdsim_pc *pc, int kind, uint64_t first, uint64_t last, const char *owner) {
    if (!pc || !valid_owner(owner) || !valid_range(kind, first, last)) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    int r = map_add(pc, kind, first, last, owner, true, false);
    candidates_refresh(pc);
    return r;
}

extern "C" int kdsim_pc_resource_count(kdsim_pc *pc) {
    if (!pc) return 0;
    std::lock_guard lock(pc->map_mutex);
    return static_cast<int>(pc->resources.size());
}

// The index follows the map's order. Entries added or removed between calls shift it, so a walk
// should end on KDSIM_PC_NOT_FOUND rather than trust an earlier count.
extern "C" int kdsim_pc_resource_at(kdsim_pc *pc, int index, kdsim_pc_resource *out) {
    if (!pc || !out) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    if (index < 0 || static_cast<size_t>(index) >= pc->resources.size()) return KDSIM_PC_NOT_FOUND;
    *out = pc->resources[static_cast<size_t>(index)];
    return KDSIM_PC_OK;
}

// With several overlaps the one with the lowest start is returned. out may be null when only the
// answer matters.
extern "C" int kdsim_pc_resource_find(kdsim_pc *pc, int kind, uint64_t first, uint64_t last,
                                      kdsim_pc_resource *out) {
    if (!pc || !valid_range(kind, first, last)) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    for (const kdsim_pc_resource &r : pc->resources) {
        if (!overlaps(r, kind, first, last)) continue;
        if (out) *out = r;
        return KDSIM_PC_OK;
    }
    return KDSIM_PC_NOT_FOUND;
}

// Works in two passes: it lists what the owner holds, one lock at a time, then releases it with no
// lock held. The release calls take locks themselves and change the containers walked here.
extern "C" int kdsim_pc_release_owner(kdsim_pc *pc, const char *owner) {
    if (!pc || !valid_owner(owner) || std::strcmp(owner, kPcOwner) == 0) return KDSIM_PC_INVALID;
    bool held = false;
    std::vector<uint32_t> ports;
    std::vector<uint64_t> memory;
    {
        std::lock_guard lock(pc->map_mutex);
        for (auto &[base, c] : pc->ports)
            if (c.owner == owner) ports.push_back(base);
        for (auto &[base, c] : pc->memory)
            if (c.owner == owner) memory.push_back(base);
        // Only reservations are removed directly; the entries that belong to claims are left to
        // the release calls below.
        auto gone = std::remove_if(pc->resources.begin(), pc->resources.end(), [&](const kdsim_pc_resource &r) {
            return r.reserved && std::strcmp(r.owner, owner) == 0;
        });
        // Must be read before the erase, which makes gone invalid.
        held = gone != pc->resources.end();
        pc->resources.erase(gone, pc->resources.end());
        // Ports just given up may be read-port candidates that can open again.
        candidates_refresh(pc);
    }
    std::vector<uint32_t> functions;
    {
        std::lock_guard lock(pc->pci_mutex);
        for (auto &[slot, f] : pc->pci)
            if (f.owner == owner) functions.push_back(slot);
    }
    std::vector<kdsim_pc_line *> lines;
    {
        std::lock_guard lock(pc->irq_mutex);
        for (auto &l : pc->lines)
            for (kdsim_pc_line *h : l.claims)
                if (h->owner == owner) lines.push_back(h);
    }
    for (uint32_t base : ports) kdsim_pc_release_ports(pc, base);
    for (uint64_t base : memory) kdsim_pc_release_memory(pc, base);
    // Undoes slot_of: with 32 devices to a bus, key 35 is bus 1, device 3.
    for (uint32_t slot : functions) kdsim_pc_release_pci(pc, slot / KDSIM_PC_PCI_DEVICES, slot % KDSIM_PC_PCI_DEVICES);
    for (kdsim_pc_line *h : lines) kdsim_pc_release_line(h);
    held = held || !ports.empty() || !memory.empty() || !functions.empty() || !lines.empty();
    return held ? KDSIM_PC_OK : KDSIM_PC_NOT_FOUND;
}
