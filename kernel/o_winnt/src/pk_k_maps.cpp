// The per-handle session's user mappings: the map and unmap requests, the
// handle's five map entries and the driver's system maps, which share one
// view of a kernel address among the handles of one process.
#include <limits.h>

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "o_winnt/pk_k.h"

system_map pil_system_maps[PIL_SYSTEM_MAPS];

namespace {

// Below this both reference counts may still grow.
constexpr int16_t kRefLimit = 32766;

bool one_unit_space(int32_t space) { return space == 0 || space == 3; }

}  // namespace

void pk_k::map(pil_map_record &r) {
    owner = pil_current_thread();
    may_block = r.lockwait;
    timeout = r.timeout;
    void *kaddr = nullptr;
    int result = driver->bmap(*this, kaddr, r.space, r.first, r.count, driver, 0);
    if (result == 0) {
        if (one_unit_space(r.space)) {
            r.count = 1;
            r.first = 0;
        }
        uint32_t uaddr = 0;
        result = iomap(kaddr, &uaddr, static_cast<int32_t>(r.count), r.space, r.first);
        if (result == 0)
            r.uaddr = uaddr;
        else
            driver->bunmap(*this, kaddr, r.space, r.first, r.count, driver);
    }
    if (result != 0) r.uaddr = 0;
    r.result = result;
}

void pk_k::unmap(pil_map_record &r) {
    owner = pil_current_thread();
    may_block = r.lockwait;
    timeout = r.timeout;
    if (one_unit_space(r.space)) {
        r.count = 1;
        r.first = 0;
    }
    void *kaddr = nullptr;
    int i = -1;
    int result = iomapkaddr(r.uaddr, &kaddr, static_cast<int32_t>(r.count), &i);
    if (result == 0) {
        result = driver->bunmap(*this, kaddr, r.space, r.first, r.count, driver);
        if (result == 0) result = iounmap(i);
    }
    r.result = result;
}

int pk_k::iomap(void *kaddr, uint32_t *uaddr, int32_t count, int32_t space, uint32_t first) {
    owner = pil_current_thread();
    if (!kaddr) return pil_generr(3, I_ERR_INTERNAL, 3, nullptr);

    // A mapping of this handle already: one more reference.
    int mine = -1;
    for (int i = 0; i < PIL_SESSION_MAPS; ++i) {
        session_map &m = maps[i];
        if (m.refs <= 0) {
            if (mine < 0) mine = i;
            continue;
        }
        if (m.kaddr != kaddr || m.count != count) continue;
        system_map &sys = pil_system_maps[m.sys_index];
        if (m.refs >= kRefLimit || sys.refs >= kRefLimit) return pil_generr(3, I_ERR_BADMAP, 4, nullptr);
        ++m.refs;
        ++sys.refs;
        *uaddr = m.uaddr;
        return 0;
    }
    if (mine < 0) {
        pil_log << char(3) << "User requested too many maps on one session." << '\n';
        return pil_generr(3, I_ERR_BADMAP, 5, nullptr);
    }
    session_map &m = maps[mine];

    // A mapping of another handle of the same process: its view.
    int spare = -1;
    for (int j = 0; j < PIL_SYSTEM_MAPS; ++j) {
        system_map &sys = pil_system_maps[j];
        if (sys.refs <= 0) {
            if (spare < 0) spare = j;
            continue;
        }
        if (sys.kaddr != kaddr || sys.count != count || sys.process_tag != process_tag) continue;
        // Mend: the shared entry's count is bounded as the handle's own is;
        // it would otherwise wrap and free a view still in use.
        if (sys.refs >= kRefLimit) return pil_generr(3, I_ERR_BADMAP, 4, nullptr);
        m = session_map{kaddr, sys.uaddr, count, 1, j, space, first};
        ++sys.refs;
        *uaddr = sys.uaddr;
        return 0;
    }
    if (spare < 0) {
        pil_log << char(3) << "User requested too many maps on one system." << '\n';
        return pil_generr(3, I_ERR_BADMAP, 6, nullptr);
    }

    // A new view of the physical memory behind kaddr.
    // Safe form: only an address inside a mapping of the simulated PC's
    // memory has a physical address; any other (pool, stack) is refused
    // rather than mapping whatever lies at physical address 0.
    PHYSICAL_ADDRESS physical = MmGetPhysicalAddress(kaddr);
    // Mend: a count the 32-bit length cannot hold (or none) is refused
    // instead of wrapping to a shorter view.
    const uint64_t length = static_cast<uint64_t>(count) * PIL_MAP_UNIT;
    uint32_t id = 0;
    if (physical.QuadPart == 0 || count <= 0 || length > UINT32_MAX ||
        nt_iomap(physical, static_cast<uint32_t>(length), &id) != 0)
        return pil_generr(3, I_ERR_BADMAP, 7, nullptr);
    pil_system_maps[spare] = system_map{kaddr, id, count, 1, process_tag, space, first};
    m = session_map{kaddr, id, count, 1, spare, space, first};
    *uaddr = id;
    return 0;
}

int pk_k::iomapkaddr(uint32_t uaddr, void **kaddr, int32_t count, int *i) {
    owner = pil_current_thread();
    for (int k = 0; k < PIL_SESSION_MAPS; ++k) {
        const session_map &m = maps[k];
        if (m.refs > 0 && m.uaddr == uaddr && m.count == count) {
            *kaddr = m.kaddr;
            *i = k;
            return 0;
        }
    }
    return pil_generr(3, I_ERR_BADMAP, 8, nullptr);
}

int pk_k::iounmap(int i) {
    owner = pil_current_thread();
    // Mend: an entry that is not in use has no reference to take off.
    if (i < 0 || i >= PIL_SESSION_MAPS || maps[i].refs <= 0) return pil_generr(3, I_ERR_INTERNAL, 9, nullptr);
    session_map &m = maps[i];
    system_map &sys = pil_system_maps[m.sys_index];
    --m.refs;
    if (--sys.refs > 0) return 0;
    const uint32_t id = sys.uaddr;
    sys = system_map{};
    NTSTATUS status = ZwUnmapViewOfSection(NtCurrentProcess(), reinterpret_cast<PVOID>(uintptr_t{id}));
    if (!NT_SUCCESS(status)) {
        pil_log << char(3) << "iounmap failed, ntStatus = " << static_cast<unsigned long>(static_cast<uint32_t>(status))
                << '\n';
        return pil_generr(3, I_ERR_INTERNAL, 9, nullptr);
    }
    return 0;
}

void pk_k::iounmapall() {
    owner = pil_current_thread();
    for (int i = 0; i < PIL_SESSION_MAPS; ++i) {
        while (maps[i].refs > 0) {
            const session_map m = maps[i];
            if (int r = iounmap(i)) pil_log << char(3) << "iounmap failed err = " << r << '\n';
            if (!driver) continue;
            if (int r = driver->bunmap(*this, m.kaddr, m.space, m.first, static_cast<uint32_t>(m.count), driver))
                pil_log << char(3) << "drvr->bunmap failed err = " << r << '\n';
        }
    }
}
