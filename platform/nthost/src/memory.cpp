// Physical memory of the simulated PC (memory files), its mappings into
// the host (MmMapIoSpace) and the "\Device\PhysicalMemory" section, whose
// views belong to the process a request runs for (processes.cpp).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "devices.h"
#include "pc.h"
#include "requests.h"
#include "winhost/access.h"

namespace nthost {

// A register region's model, shared with the routes of its mappings: a
// route that outlives the region (a driver that never unmapped) reads all
// ones and drops writes once the region is gone.
struct RegisterModel {
    std::mutex m;
    kh_register_model model{};
    bool live = true;
    uint64_t base = 0;
};

namespace {

constexpr uint64_t kPage = 4096;

struct Region {
    uint64_t length;
    int fd;
    uint64_t offset;
    std::shared_ptr<RegisterModel> registers;  // null for plain memory
};

// One routed mapping of a register region.
struct RegisterRoute {
    std::shared_ptr<RegisterModel> model;
    uintptr_t address;  // the address given
    uint64_t physical;  // its physical address
};

// One MmMapIoSpace mapping, by the address it gave.
struct HostMap {
    void *base;        // of the mmap (page-aligned)
    size_t mapped;     // its length
    uint64_t physical; // the physical address of the address given
    uint64_t length;   // the length asked for
    std::unique_ptr<RegisterRoute> route;  // a register region's mapping
};

std::mutex memory_mutex;
std::map<uint64_t, Region> regions;     // by physical base
std::map<uintptr_t, HostMap> host_maps;  // by the address given
std::vector<int> retired;                // descriptors of removed regions
char physical_memory_section;

// Maps length bytes of fd at offset (physical address physical) into the
// host and keeps the mapping; none when it cannot be made.
void *map_host(int fd, uint64_t offset, uint64_t length, uint64_t physical) {
    uint64_t aligned = offset & ~(kPage - 1);
    size_t len = static_cast<size_t>(length + (offset - aligned));
    void *base = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(aligned));
    if (base == MAP_FAILED) return nullptr;
    void *p = static_cast<char *>(base) + (offset - aligned);
    std::lock_guard lock(memory_mutex);
    host_maps[reinterpret_cast<uintptr_t>(p)] = {base, len, physical, length, nullptr};
    return p;
}

}  // namespace

bool find_memory(uint64_t address, uint64_t length, int *fd, uint64_t *offset) {
    return find_region(address, length, fd, offset, nullptr);
}

bool find_region(uint64_t address, uint64_t length, int *fd, uint64_t *offset,
                 std::shared_ptr<RegisterModel> *registers) {
    std::lock_guard lock(memory_mutex);
    auto it = regions.upper_bound(address);
    if (it == regions.begin()) return false;
    --it;
    uint64_t at = address - it->first;
    if (at >= it->second.length || length > it->second.length - at) return false;
    if (fd) *fd = it->second.fd;
    if (offset) *offset = it->second.offset + at;
    if (registers) *registers = it->second.registers;
    return true;
}

namespace {

uint32_t route_read(void *context, uintptr_t address, int bits) {
    auto *r = static_cast<RegisterRoute *>(context);
    std::lock_guard lock(r->model->m);
    if (!r->model->live) return 0xFFFFFFFFu >> (32 - bits);
    return r->model->model.read(r->model->model.context, r->physical + (address - r->address), bits);
}

void route_write(void *context, uintptr_t address, int bits, uint32_t value) {
    auto *r = static_cast<RegisterRoute *>(context);
    std::lock_guard lock(r->model->m);
    if (r->model->live) r->model->model.write(r->model->model.context, r->physical + (address - r->address), bits, value);
}

}  // namespace

}  // namespace nthost

using namespace nthost;

extern "C" BOOLEAN kh_add_memory(uint64_t base, uint64_t length, int fd, uint64_t offset) {
    if (length == 0 || base + length < base || (base | offset) % kPage || fd < 0) return FALSE;
    std::lock_guard lock(memory_mutex);
    auto next = regions.upper_bound(base);
    if (next != regions.end() && next->first - base < length) return FALSE;
    if (next != regions.begin()) {
        auto prev = std::prev(next);
        if (base - prev->first < prev->second.length) return FALSE;
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return FALSE;
    regions[base] = {length, own, offset, nullptr};
    return TRUE;
}

extern "C" BOOLEAN kh_add_registers(uint64_t base, uint64_t length, const kh_register_model *model) {
    if (!model || !model->read || !model->write || length == 0 || base + length < base || base % kPage)
        return FALSE;
    // Backing memory for the mappings' addresses; every access of them is
    // routed to the model.
    const uint64_t pages = (length + kPage - 1) & ~(kPage - 1);
    int fd = ::memfd_create("kh-registers", MFD_CLOEXEC);
    if (fd < 0) return FALSE;
    if (::ftruncate(fd, static_cast<off_t>(pages)) != 0 || !kh_add_memory(base, length, fd, 0)) {
        ::close(fd);
        return FALSE;
    }
    ::close(fd);  // the region keeps its own duplicate
    auto r = std::make_shared<RegisterModel>();
    r->model = *model;
    r->base = base;
    std::lock_guard lock(memory_mutex);
    regions[base].registers = std::move(r);
    return TRUE;
}

extern "C" BOOLEAN kh_remove_memory(uint64_t base) {
    std::lock_guard lock(memory_mutex);
    auto it = regions.find(base);
    if (it == regions.end()) return FALSE;
    if (auto &r = it->second.registers) {
        std::lock_guard model_lock(r->m);
        r->live = false;
    }
    // The descriptor stays open: views made of the region hand it to
    // their clients, and mappings made of it stay valid.
    retired.push_back(it->second.fd);
    regions.erase(it);
    return TRUE;
}

extern "C" PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE) {
    int fd;
    uint64_t offset;
    if (fault_due(Fault::MapIoSpace)) return nullptr;
    if (length == 0 || address.QuadPart < 0 ||
        !find_memory(static_cast<uint64_t>(address.QuadPart), length, &fd, &offset))
        return nullptr;
    void *p = map_host(fd, offset, length, static_cast<uint64_t>(address.QuadPart));
    std::shared_ptr<RegisterModel> registers;
    if (!p || !find_region(static_cast<uint64_t>(address.QuadPart), length, nullptr, nullptr, &registers) ||
        !registers)
        return p;
    auto route = std::make_unique<RegisterRoute>(
        RegisterRoute{registers, reinterpret_cast<uintptr_t>(p), static_cast<uint64_t>(address.QuadPart)});
    const kdh_access_model model{route.get(), route_read, route_write};
    if (kdh_access_route(route->address, length, &model) != 0) {
        MmUnmapIoSpace(p, length);
        return nullptr;
    }
    std::lock_guard lock(memory_mutex);
    host_maps[route->address].route = std::move(route);
    return p;
}

extern "C" PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = 0;
    auto at = reinterpret_cast<uintptr_t>(address);
    std::lock_guard lock(memory_mutex);
    auto it = host_maps.upper_bound(at);
    if (it == host_maps.begin()) return a;
    --it;
    if (at - it->first < it->second.length) a.QuadPart = static_cast<LONGLONG>(it->second.physical + (at - it->first));
    return a;
}

extern "C" void MmUnmapIoSpace(PVOID base, SIZE_T) {
    HostMap m;
    {
        std::lock_guard lock(memory_mutex);
        auto it = host_maps.find(reinterpret_cast<uintptr_t>(base));
        if (it == host_maps.end()) return;
        m = std::move(it->second);
        host_maps.erase(it);
    }
    if (m.route) kdh_access_unroute(m.route->address);
    ::munmap(m.base, m.mapped);
}

extern "C" NTSTATUS ZwOpenSection(PHANDLE section, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    if (!section || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    *section = nullptr;
    if (lower(text_of(attributes->ObjectName)) != "\\device\\physicalmemory") return STATUS_OBJECT_NAME_NOT_FOUND;
    *section = handle_add(HandleKind::Section, &physical_memory_section);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, PVOID, KPROCESSOR_MODE, PVOID *object,
                                              PVOID) {
    HandleKind kind;
    void *o;
    if (!object) return STATUS_INVALID_PARAMETER;
    if (!handle_get(handle, &kind, &o)) return STATUS_INVALID_HANDLE;
    *object = o;
    return STATUS_SUCCESS;
}

extern "C" void ObDereferenceObject(PVOID) {}

extern "C" NTSTATUS ZwMapViewOfSection(HANDLE section, HANDLE process, PVOID *base, ULONG_PTR, SIZE_T,
                                       PPHYSICAL_ADDRESS offset, PSIZE_T viewSize, SECTION_INHERIT, ULONG, ULONG) {
    HandleKind kind;
    void *o;
    if (!handle_get(section, &kind, &o) || kind != HandleKind::Section) return STATUS_INVALID_HANDLE;
    if (process != NtCurrentProcess() || !base ||
        !viewSize || *viewSize == 0 || (offset && offset->QuadPart < 0))
        return STATUS_INVALID_PARAMETER;
    uint64_t physical = offset ? static_cast<uint64_t>(offset->QuadPart) : 0;
    uint64_t aligned = physical & ~(kPage - 1);
    uint64_t length = (*viewSize + (physical - aligned) + kPage - 1) & ~(kPage - 1);
    int fd;
    uint64_t at;
    std::shared_ptr<RegisterModel> registers;
    // A client's view would reach registers without their model.
    if (!find_region(aligned, length, &fd, &at, &registers) || registers) return STATUS_INVALID_PARAMETER;
    ULONG id = view_add(current_process(), fd, at, length);
    *base = reinterpret_cast<PVOID>(uintptr_t{id});
    if (offset) offset->QuadPart = static_cast<LONGLONG>(aligned);
    *viewSize = length;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID base) {
    auto id = reinterpret_cast<uintptr_t>(base);
    if (process != NtCurrentProcess() || id == 0 || id > 0xFFFFFFFFu) return STATUS_INVALID_PARAMETER;
    return view_remove(current_process(), static_cast<ULONG>(id)) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
