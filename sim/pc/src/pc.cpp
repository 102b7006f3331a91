// The simulated PC: building and destroying it, its port and memory
// claims, its ISA memory and the injected faults.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "pc_state.h"
#include "winhost/logs.h"

using namespace kdsim_pc_impl;

namespace {

// Builds the single PC that may exist at a time, takes it apart again and hands out its port and
// memory ranges. A claim is entered in the resource map first, which can refuse it, and then given
// to the kernel host; if the host refuses, the map entry is taken back. Successful claims are kept
// by base address in pc->ports and pc->memory, under map_mutex, and release looks them up by that
// base. ISA memory is one memfd, mapped here and passed to the host by descriptor and offset.
constexpr uint64_t kPage = 4096;

std::mutex current_mutex;
kdsim_pc *current = nullptr;

// The BIOS area's fixed bytes: the reset vector (jmp far F000:E05B), the
// BIOS date and the model byte.
void write_bios(unsigned char *isa) {
    static const unsigned char reset[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    // The mapping starts at physical address 0, so addresses serve as offsets. The vector fills
    // FFFF0 to FFFF4, the date FFFF5 to FFFFC without its terminator, and the model byte sits at
    // FFFFE.
    std::memcpy(isa + 0xFFFF0, reset, sizeof reset);
    std::memcpy(isa + 0xFFFF5, "01/01/26", 8);
    isa[0xFFFFE] = 0xFC;
}

bool page_aligned(uint64_t v) { return v % kPage == 0; }

// Releases every claim left (the cards' and the PC's own).
void release_everything(kdsim_pc *pc) {
    // The names are copied first because releasing claims changes the containers being walked, and
    // the release functions take map_mutex themselves. An owner with several claims is listed more
    // than once.
    std::vector<std::string> owners;
    {
        std::lock_guard lock(pc->map_mutex);
        for (const kdsim_pc_resource &r : pc->resources) owners.push_back(r.owner);
    }
    {
        std::lock_guard lock(pc->pci_mutex);
        for (auto &[slot, f] : pc->pci) owners.push_back(f.owner);
    }
    for (const std::string &o : owners) {
        // The PC's own claims go with the parts they belong to.
        if (o != kPcOwner) kdsim_pc_release_owner(pc, o.c_str());
    }
}

void free_pc(kdsim_pc *pc) {
    // Also serves a build that failed halfway, so each part is tested before it is given back.
    if (pc->isa) ::munmap(pc->isa, KDSIM_PC_ISA_MEMORY);
    if (pc->isa_fd >= 0) ::close(pc->isa_fd);
    delete pc;
}

}  // namespace

namespace kdsim_pc_impl {

bool valid_owner(const char *owner) {
    if (!owner) return false;
    size_t n = std::strlen(owner);
    return n > 0 && n <= KDSIM_PC_OWNER_MAX;
}

void log_line(unsigned short type, const std::string &text) {
    HANDLE h = RegisterEventSourceA(nullptr, "kdsim_pc");
    // Without an event log handle the message is dropped, and the caller is not told.
    if (!h) return;
    LPCSTR strings[1] = {text.c_str()};
    ReportEventA(h, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

}  // namespace kdsim_pc_impl

extern "C" int kdsim_pc_build(kdsim_pc **out) {
    if (!out) return KDSIM_PC_INVALID;
    *out = nullptr;
    // Held for the whole build, so two callers cannot both find no PC, and kdsim_pc_current cannot
    // return a half-built one. Code called from here must not call kdsim_pc_current, which would
    // wait on this same mutex.
    std::lock_guard made(current_mutex);
    if (current) return KDSIM_PC_EXISTS;
    auto *pc = new (std::nothrow) kdsim_pc;
    if (!pc) return KDSIM_PC_NO_MEMORY;
    pc->isa_fd = ::memfd_create("kdsim_pc ISA memory", MFD_CLOEXEC);
    // A new memfd has length 0, and touching a mapping beyond the end of its file raises SIGBUS,
    // so it gets its size before it is mapped.
    if (pc->isa_fd < 0 || ::ftruncate(pc->isa_fd, KDSIM_PC_ISA_MEMORY) != 0) {
        free_pc(pc);
        return KDSIM_PC_NO_MEMORY;
    }
    void *isa = ::mmap(nullptr, KDSIM_PC_ISA_MEMORY, PROT_READ | PROT_WRITE, MAP_SHARED, pc->isa_fd, 0);
    // MAP_FAILED is not null. It must be caught before it reaches pc->isa, or free_pc would try to
    // unmap it.
    if (isa == MAP_FAILED) {
        free_pc(pc);
        return KDSIM_PC_NO_MEMORY;
    }
    pc->isa = static_cast<unsigned char *>(isa);
    write_bios(pc->isa);
    // The PC's own resources.
    std::unique_lock map(pc->map_mutex);
    map_add(pc, KDSIM_PC_LINE, 0, 0, "system timer", true, false);
    map_add(pc, KDSIM_PC_LINE, 2, 2, "interrupt cascade", true, false);
    map_add(pc, KDSIM_PC_MEMORY, KDSIM_PC_BIOS_BASE, KDSIM_PC_BIOS_BASE + KDSIM_PC_BIOS_LENGTH - 1, kPcOwner, false,
            false);
    map.unlock();
    // Only the BIOS part of ISA memory is given to the host now; other parts follow through
    // kdsim_pc_claim_isa_memory. The descriptor offset equals the physical address.
    if (!kh_add_memory(KDSIM_PC_BIOS_BASE, KDSIM_PC_BIOS_LENGTH, pc->isa_fd, KDSIM_PC_BIOS_BASE)) {
        free_pc(pc);
        return KDSIM_PC_HOST;
    }
    if (int r = install_pci(pc)) {
        kh_remove_memory(KDSIM_PC_BIOS_BASE);
        free_pc(pc);
        return r;
    }
    install_lines(pc);
    install_resource_map(pc);
    current = pc;
    *out = pc;
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_build_bench(const char *file, kdsim_pc **out) {
    int r = kdsim_pc_build(out);
    if (r == KDSIM_PC_OK) {
        // By now kdsim_pc_build has released current_mutex and set current, so card models may
        // call kdsim_pc_current while they are created. Bad bench entries do not change the
        // result.
        install_serial(*out);
        build_bench(*out, file ? file : "C:\\KDIO\\etc\\bench.ini");
    }
    return r;
}

extern "C" void kdsim_pc_destroy(kdsim_pc *pc) {
    if (!pc) return;
    {
        std::lock_guard made(current_mutex);
        // The pointer is compared before it is dereferenced, so a call for a PC that is not the
        // current one does nothing.
        if (current != pc) return;
    }
    // Cards go in reverse order of creation, while ports, lines and PCI are still in place for
    // them to release.
    for (auto it = pc->cards.rbegin(); it != pc->cards.rend(); ++it) it->destroy(it->instance);
    pc->cards.clear();
    uninstall_resource_map(pc);
    uninstall_pnp(pc);
    uninstall_serial(pc);
    // Catches claims the cards left behind. It must run before the lines and PCI are uninstalled
    // and the PC is freed.
    release_everything(pc);
    uninstall_lines(pc);
    uninstall_pci(pc);
    kh_remove_memory(KDSIM_PC_BIOS_BASE);
    // current stays set through the teardown above, so a new build gets KDSIM_PC_EXISTS until the
    // old PC is gone.
    std::lock_guard made(current_mutex);
    current = nullptr;
    free_pc(pc);
}

extern "C" kdsim_pc *kdsim_pc_current(void) {
    std::lock_guard made(current_mutex);
    return current;
}

extern "C" int kdsim_pc_claim_ports(kdsim_pc *pc, const char *owner, uint32_t base, uint32_t count,
                                    const kdsim_pc_port_ops *ops) {
    // count is checked against the limit first, so the subtraction cannot wrap; base + count could
    // wrap for a base near the top of 32 bits.
    if (!pc || !valid_owner(owner) || !ops || !ops->read || !ops->write || count == 0 ||
        count > KDSIM_PC_PORT_LIMIT || base > KDSIM_PC_PORT_LIMIT - count)
        return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    if (int r = map_add(pc, KDSIM_PC_PORTS, base, base + count - 1, owner, false, false)) return r;
    // Plug and Play read-port candidates in the range make way.
    candidates_close(pc, base, count);
    const kh_port_model model{ops->context, ops->read, ops->write};
    if (!kh_add_ports(base, count, &model)) {
        // The range is free again, so the read-port candidates closed for it are worked out anew.
        map_remove(pc, KDSIM_PC_PORTS, base, owner);
        candidates_refresh(pc);
        return KDSIM_PC_HOST;
    }
    pc->ports[base] = {count, owner};
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_release_ports(kdsim_pc *pc, uint32_t base) {
    if (!pc) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    auto it = pc->ports.find(base);
    // base must be the exact start of a claim; a port inside the range is not found. The PC's own
    // ports are reported as not found, so a card cannot release them.
    if (it == pc->ports.end() || it->second.owner == kPcOwner) return KDSIM_PC_NOT_FOUND;
    kh_remove_ports(base);
    map_remove(pc, KDSIM_PC_PORTS, base, it->second.owner);
    pc->ports.erase(it);
    candidates_refresh(pc);
    return KDSIM_PC_OK;
}

namespace {

// ops null: plain memory of fd at offset; else registers.
int claim_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length, int fd, uint64_t offset,
                 const kdsim_pc_register_ops *ops = nullptr) {
    std::lock_guard lock(pc->map_mutex);
    if (int r = map_add(pc, KDSIM_PC_MEMORY, base, base + length - 1, owner, false, false)) return r;
    const kh_register_model model{ops ? ops->context : nullptr, ops ? ops->read : nullptr,
                                  ops ? ops->write : nullptr};
    if (!(ops ? kh_add_registers(base, length, &model) : kh_add_memory(base, length, fd, offset))) {
        map_remove(pc, KDSIM_PC_MEMORY, base, owner);
        return KDSIM_PC_HOST;
    }
    // No view yet: kdsim_pc_claim_card_memory adds one afterwards, and release unmaps only a view
    // that is set.
    pc->memory[base] = {length, owner, nullptr, 0};
    return KDSIM_PC_OK;
}

}  // namespace

extern "C" int kdsim_pc_claim_isa_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length) {
    if (!pc || !valid_owner(owner) || length == 0 || !page_aligned(base) || !page_aligned(length) ||
        length > KDSIM_PC_ISA_MEMORY || base > KDSIM_PC_ISA_MEMORY - length)
        return KDSIM_PC_INVALID;
    return claim_memory(pc, owner, base, length, pc->isa_fd, base);
}

extern "C" int kdsim_pc_claim_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length, int fd,
                                     uint64_t offset) {
    // The last test catches a range that wraps. Subtracting 1 still allows one that ends at the
    // very top: base 0xFFFFFFFFFFFFF000 with length 0x1000 ends at 0xFFFFFFFFFFFFFFFF.
    if (!pc || !valid_owner(owner) || fd < 0 || length == 0 || !page_aligned(base) || !page_aligned(offset) ||
        base + length - 1 < base)
        return KDSIM_PC_INVALID;
    return claim_memory(pc, owner, base, length, fd, offset);
}

extern "C" int kdsim_pc_claim_registers(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length,
                                         const kdsim_pc_register_ops *ops) {
    if (!pc || !valid_owner(owner) || !ops || !ops->read || !ops->write || length == 0 || !page_aligned(base) ||
        base + length - 1 < base)
        return KDSIM_PC_INVALID;
    return claim_memory(pc, owner, base, length, -1, 0, ops);
}

extern "C" int kdsim_pc_claim_card_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length,
                                           void **view) {
    if (view) *view = nullptr;
    if (!pc || !view || !valid_owner(owner) || length == 0 || !page_aligned(base) || base + length - 1 < base)
        return KDSIM_PC_INVALID;
    // Rounds up to whole pages: 5000 becomes 8192, and 4096 stays 4096. The claim itself keeps the
    // length asked for.
    const size_t mapped = static_cast<size_t>((length + 4095) & ~uint64_t{4095});
    int fd = ::memfd_create("kdsim_pc card memory", MFD_CLOEXEC);
    if (fd < 0) return KDSIM_PC_NO_MEMORY;
    // Starting as failed lets a failed ftruncate and a failed mmap share the cleanup below.
    void *p = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(mapped)) == 0)
        p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return KDSIM_PC_NO_MEMORY;
    }
    int r = claim_memory(pc, owner, base, length, fd, 0);
    ::close(fd);  // the host keeps its own duplicate
    if (r != KDSIM_PC_OK) {
        ::munmap(p, mapped);
        return r;
    }
    std::lock_guard lock(pc->map_mutex);
    // From here the entry owns the view, and kdsim_pc_release_memory unmaps it, so the caller must
    // not use the pointer after that.
    pc->memory[base].view = p;
    pc->memory[base].mapped = mapped;
    *view = p;
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_release_memory(kdsim_pc *pc, uint64_t base) {
    if (!pc) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->map_mutex);
    auto it = pc->memory.find(base);
    // kdsim_pc_build does not enter the BIOS area in pc->memory, so its base is not found here.
    if (it == pc->memory.end()) return KDSIM_PC_NOT_FOUND;
    kh_remove_memory(base);
    if (it->second.view) ::munmap(it->second.view, it->second.mapped);
    // The owner is read from the entry, so the erase has to follow.
    map_remove(pc, KDSIM_PC_MEMORY, base, it->second.owner);
    pc->memory.erase(it);
    return KDSIM_PC_OK;
}

extern "C" void *kdsim_pc_isa_memory(kdsim_pc *pc, uint64_t address, uint64_t length) {
    // Checks the bounds only, not who claimed the range. The pointer leads into the PC's own
    // mapping and ends with kdsim_pc_destroy.
    if (!pc || length > KDSIM_PC_ISA_MEMORY || address > KDSIM_PC_ISA_MEMORY - length) return nullptr;
    return pc->isa + address;
}

extern "C" int kdsim_pc_fail(kdsim_pc *pc, int fault, int n) {
    // pc is only tested for null; the fault is set in the kernel host, with n passed on unchanged.
    if (!pc || n < 0) return KDSIM_PC_INVALID;
    switch (fault) {
    case KDSIM_PC_FAIL_TRANSLATION: kh_fail_translation(n); break;
    case KDSIM_PC_FAIL_MAPPING: kh_fail_map_io_space(n); break;
    case KDSIM_PC_FAIL_CONNECT: kh_fail_connect_interrupt(n); break;
    case KDSIM_PC_FAIL_POOL: kh_fail_pool(n); break;
    default: return KDSIM_PC_INVALID;
    }
    return KDSIM_PC_OK;
}
