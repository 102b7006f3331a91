// The simulated PC's inner state, shared by its files.  Locks, taken in
// this order and never the other way: pci_mutex (PCI configuration space
// and mechanism 1), map_mutex (the resource map and the port and memory
// claims), irq_mutex (the interrupt controller).  The host's interrupt
// lock, held by a service routine that calls in, comes before them all.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kdsim/pc.h"
#include "nthost/host.h"

struct kdsim_pc_line {
    kdsim_pc *pc;
    unsigned line;
    int bus;
    bool asserted = false;  // PCI: this device asserts the line
    std::string owner;
};

namespace kdsim_pc_impl {

struct PortClaim {
    uint32_t count;
    std::string owner;
};

struct MemoryClaim {
    uint64_t length;
    std::string owner;
    void *view = nullptr;  // the model's mapping of memory the PC made
    size_t mapped = 0;
};

struct PciFunction {
    std::string owner;
    unsigned char *header;
    kdsim_pc_pci_ops ops;
};

struct Line {
    int bus = 0;                // of its claims; 0 none
    bool masked = false;
    bool storm = false;         // masked by the storm rule
    bool in_service = false;    // a delivery is under way
    bool let_go = false;        // a device let go during the delivery
    bool edges_dropped = false; // logged at the edge limit, until below it
    unsigned asserting = 0;     // PCI devices asserting it
    unsigned pending = 0;       // ISA edges not yet delivered
    unsigned stuck = 0;         // deliveries in a row none let go of
    uint64_t deliveries = 0;
    std::vector<kdsim_pc_line *> claims;
};

struct Card {
    void *instance;
    void (*destroy)(void *instance);
};

// The ISA Plug and Play logic (pnp.cpp).
struct Pnp;
struct PnpDeleter {
    void operator()(Pnp *p) const;
};

// The embedded controller's expansion slots (embedded.cpp).
struct Expansion {
    std::mutex mutex;
    bool installed = false;
    int selected = -1;
    bool filled[KDSIM_PC_EXPANSION_SLOTS] = {};
    unsigned char setup[KDSIM_PC_EXPANSION_SLOTS][8] = {};
};

// The PC's own owner text; kdsim_pc_release_owner refuses it.
constexpr const char *kPcOwner = "PC";
// The owner text of the standard serial ports: the system's serial driver.
constexpr const char *kSerialOwner = "Serial";

}  // namespace kdsim_pc_impl

struct kdsim_pc {
    std::mutex map_mutex;
    std::vector<kdsim_pc_resource> resources;  // by kind, then first
    std::map<uint32_t, kdsim_pc_impl::PortClaim> ports;
    std::map<uint64_t, kdsim_pc_impl::MemoryClaim> memory;

    std::mutex pci_mutex;
    std::map<uint32_t, kdsim_pc_impl::PciFunction> pci;  // by bus * 32 + device
    uint32_t config_address = 0;                         // 0xCF8

    std::mutex irq_mutex;
    kdsim_pc_impl::Line lines[KDSIM_PC_LINES];

    // The Plug and Play logic, under pnp_mutex (taken before map_mutex);
    // pnp_open (under map_mutex) once it is up, with the read-port
    // candidates the host serves for it.
    std::mutex pnp_mutex;
    std::unique_ptr<kdsim_pc_impl::Pnp, kdsim_pc_impl::PnpDeleter> pnp;
    bool pnp_open = false;
    bool candidate_open[KDSIM_PC_PNP_READ_CANDIDATES] = {};

    kdsim_pc_impl::Expansion expansion;

    int isa_fd = -1;               // the ISA memory file
    unsigned char *isa = nullptr;  // its mapping in the PC
    std::vector<kdsim_pc_impl::Card> cards;
};

namespace kdsim_pc_impl {

// An owner text of 1 to KDSIM_PC_OWNER_MAX characters.
bool valid_owner(const char *owner);
// One event-log line under the source "kdsim_pc".
void log_line(unsigned short type, const std::string &text);

// The resource map (resources.cpp), under map_mutex.  Enters an entry
// unless it conflicts (KDSIM_PC_CONFLICT); arguments checked by the
// caller.
int map_add(kdsim_pc *pc, int kind, uint64_t first, uint64_t last, const char *owner, bool reserved, bool shared);
// Removes the entry of the kind starting at first held by owner (one of
// them for a shared line).
void map_remove(kdsim_pc *pc, int kind, uint64_t first, const std::string &owner);
// Checks a range of the kind as kdsim_pc_reserve does.
bool valid_range(int kind, uint64_t first, uint64_t last);

// PCI configuration space (pci.cpp): mechanism 1's ports and the host's
// bus provider; KDSIM_PC_OK or KDSIM_PC_HOST.
int install_pci(kdsim_pc *pc);
void uninstall_pci(kdsim_pc *pc);
// The interrupt controller (lines.cpp).
int install_lines(kdsim_pc *pc);
void uninstall_lines(kdsim_pc *pc);

// The Plug and Play read-port candidates (pnp.cpp), under map_mutex: every
// candidate the map does not hold is served while the logic is up.
// candidates_close takes those in [base, base + count) away from the host
// first, so that a claim there can be added.
void candidates_refresh(kdsim_pc *pc);
void candidates_close(kdsim_pc *pc, uint32_t base, uint32_t count);
// Ends the logic (kdsim_pc_destroy, after the cards).
void uninstall_pnp(kdsim_pc *pc);

// The standard serial ports (serial.cpp): held by the system's serial
// driver with their UARTs' registers; installed with the bench's machine.
void install_serial(kdsim_pc *pc);
void uninstall_serial(kdsim_pc *pc);
// The resource map the host's IoReportResourceUsage reports to
// (resources.cpp): drivers' claims enter as reservations of their owner.
void install_resource_map(kdsim_pc *pc);
void uninstall_resource_map(kdsim_pc *pc);

// The card models of the bench (bench.cpp): creates the cards of the bench
// file's sections and its reservations.
void build_bench(kdsim_pc *pc, const char *file);

}  // namespace kdsim_pc_impl
