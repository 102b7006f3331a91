// Mappings (61-63), shared memory (34, 57), controller memory (72, 73),
// and the controller's settings and ports (10, 40, 26, 48, 27, 49, 28,
// 50, 30, 31, 36, 37).
//
// A page mapping or window has no memory behind it on this side: the
// library routes its range through the register accessor and every access
// comes back as a move (request 8) carrying the mapping's id, so 61 only
// hands out the id.  Shared memory is the top of the controller memory
// (kSharedBytes), mapped as a view; controller memory is any range of the
// simulated machine's memory that a view may show (never registers, never
// the event areas), so the calls reach nothing outside the simulator.
#include <cstring>

#include "bus_requests.h"
#include "embvxi/busward_records.h"
#include "kdsim/machine.h"
#include "vxibus.h"

namespace busward {
namespace {

constexpr uint64_t kSharedPhysical = KDSIM_MACHINE_CONTROLLER_MEMORY + KDSIM_MACHINE_CONTROLLER_LENGTH - kSharedBytes;

// These are the same ten codes that modifier_of in the move engine turns into an address modifier.
// The two lists must stay equal, or a space could be mapped here and then have its moves refused
// with QBX_INV_ADDMOD.
bool known_space(uint16_t space) {
    switch (space) {
    case 1: case 8: case 2: case 16: case 32: case 64: case 4: case 128: case 256: case 512: return true;
    default: return false;
    }
}

// Port numbers of the trigger latches (kind 34).
constexpr uint16_t kLatchPorts[2] = {0x8172, 0x8175};

// Only kind 34 has latches; on another kind 0x8172 and 0x8175 give -1 and reach the real port like
// the rest.
int latch_of(const Controller &c, uint16_t port) {
    if (c.kind() != 34) return -1;
    for (int i = 0; i < 2; ++i)
        if (kLatchPorts[i] == port) return i;
    return -1;
}

uint8_t port_in(Controller &c, uint16_t port) {
    const int latch = latch_of(c, port);
    if (latch >= 0) return c.settings.latches[latch];
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port}));
}

void port_out(Controller &c, uint16_t port, uint8_t value) {
    const int latch = latch_of(c, port);
    if (latch >= 0) c.settings.latches[latch] = value;
    else WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port}), value);
}

}  // namespace

// Opens the physical memory section and maps length bytes of it into the current process, so it
// must run in the context of the process that is to use the view. Any failure gives 0, which the
// callers turn into their own status.
uint32_t map_physical_into_process(uint64_t physical, uint32_t length) {
    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    if (!NT_SUCCESS(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes))) return 0;
    PVOID base = nullptr;
    PHYSICAL_ADDRESS offset;
    offset.QuadPart = static_cast<LONGLONG>(physical);
    SIZE_T size = length;
    const NTSTATUS s =
        ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, ViewShare, 0, 0x04);
    // The view keeps the section alive by itself, so the handle can be closed at once, whether the
    // mapping succeeded or not.
    ZwClose(section);
    return NT_SUCCESS(s) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) : 0;
}

// A view belongs to one process, so this must run in the process that mapped it. A view of 0, as a
// failed mapping leaves it, is skipped.
void unmap_from_process(uint32_t view) {
    if (view) ZwUnmapViewOfSection(NtCurrentProcess(), reinterpret_cast<PVOID>(uintptr_t{view}));
}

int16_t memory_request(Controller &c, BusState &state, uint32_t pid, uint32_t code, uint8_t *record) {
    Process &p = state.process(pid);
    switch (code) {
    case BUSWARD_MAP_BUS: {
        auto &r = *reinterpret_cast<busward_map_record *>(record);
        if (!known_space(r.space)) return QBX_INV_ADDMOD;
        if (r.kind != BUS_KIND_PAGE && r.kind != BUS_KIND_WINDOW) return QBX_INV_MAP;
        if (!r.length) return QBX_INV_RANGE;
        // Id 0 is never handed out: when the counter gives 0 it is stepped once more, so the next
        // id is used instead.
        uint32_t id = p.next_mapping++;
        if (!id) id = p.next_mapping++;
        // The id is filed under the caller's process with the session handle that asked for it.
        // Both output fields carry the id, as there is no real base address to return.
        p.mappings[id] = r.handle;
        r.driver_value = id;
        r.process_base = id;
        return QBX_SUCCESS;
    }
    case BUSWARD_RELEASE_BUS:
        // Releasing an id that is not in the table changes nothing and still succeeds.
        p.mappings.erase(uint32_t{reinterpret_cast<busward_map_record *>(record)->driver_value});
        return QBX_SUCCESS;
    case BUSWARD_VALIDATE_WINDOW:
        // The backplane's windows never move.
        return known_space(reinterpret_cast<busward_validate_record *>(record)->space) ? QBX_SUCCESS
                                                                                      : QBX_INV_ADDMOD;
    case BUSWARD_MAP_SHARED: {
        auto &r = *reinterpret_cast<busward_memory_record *>(record);
        r.view = map_physical_into_process(kSharedPhysical, kSharedBytes);
        if (!r.view) return QBX_OUT_OF_RSRCS;
        // The view is where the process sees the memory and this is the bus side of the same
        // bytes. It is the slave base at this moment; a later BUSWARD_SET_SLAVE does not change
        // records already returned.
        r.address = c.settings.slave_base;  // where the bus sees it
        r.size = kSharedBytes;
        return QBX_SUCCESS;
    }
    case BUSWARD_MAP_CONTROLLER: {
        auto &r = *reinterpret_cast<busward_memory_record *>(record);
        // The event areas are the driver's own.
        const uint64_t areas_end = KDSIM_MACHINE_CONTROLLER_MEMORY + KDSIM_MACHINE_CONTROLLER_LENGTH - kSharedBytes;
        // This is an overlap test on half-open ranges: a range that ends exactly where controller
        // memory begins passes, and so does one that starts at areas_end, the first shared byte.
        // The sum is made in 64 bits, so 0xFFFFF000 plus 0x2000 gives 0x100001000 and does not
        // wrap to a small value that would slip past the test.
        if (!r.size || (r.address < areas_end && uint64_t{r.address} + r.size > KDSIM_MACHINE_CONTROLLER_MEMORY))
            return QBX_INV_RANGE;
        r.view = map_physical_into_process(r.address, r.size);
        return r.view ? QBX_SUCCESS : QBX_INV_RANGE;
    }
    case BUSWARD_RELEASE_SHARED:
    case BUSWARD_RELEASE_CONTROLLER:
        unmap_from_process(reinterpret_cast<busward_memory_record *>(record)->view);
        return QBX_SUCCESS;
    default: return QBX_INV_SW;
    }
}

int16_t settings_request(Controller &c, uint32_t code, uint8_t *record) {
    Controller::Settings &k = c.settings;
    const uint8_t *env = c.environment();
    switch (code) {
    case BUSWARD_GET_BUS_ATTRIBUTES:
    case BUSWARD_SET_BUS_ATTRIBUTES: {
        auto &r = *reinterpret_cast<busward_bus_attributes_record *>(record);
        // Set stores the fields and then runs on into the get part, so both codes return the
        // values now kept. The fields are stored as given, without a check against the
        // environment.
        if (code == BUSWARD_SET_BUS_ATTRIBUTES) {
            k.enable = r.enable;
            k.arbitration_mode = r.arbitration_mode;
            k.arbitration_priority = r.arbitration_priority;
            k.release_mode = r.release_mode;
        }
        r.enable = k.enable;
        r.arbitration_mode = k.arbitration_mode;
        r.arbitration_priority = k.arbitration_priority;
        r.release_mode = k.release_mode;
        return QBX_SUCCESS;
    }
    case BUSWARD_GET_MISC:
    case BUSWARD_SET_MISC: {
        auto &r = *reinterpret_cast<busward_value_record *>(record);
        uint32_t settable;
        // The environment is a plain byte array and the field may lie at an odd offset, hence the
        // copy instead of a cast.
        std::memcpy(&settable, env + BUS_ENV_MISC_SETTABLE, 4);
        // Bits that the kind cannot set are dropped without an error: on kind 34, whose settable
        // bits are 0x07, a request for 0x0F keeps 0x07.
        if (code == BUSWARD_SET_MISC) k.misc = r.value & settable;
        // The controller is in normal operation once the driver runs.
        else r.value = k.misc | BUS_MISC_NORMAL_OPERATION;
        return QBX_SUCCESS;
    }
    case BUSWARD_GET_SLAVE: {
        auto &r = *reinterpret_cast<busward_slave_read_record *>(record);
        r.space = k.slave_space;
        r.base = k.slave_base;
        return QBX_SUCCESS;
    }
    case BUSWARD_SET_SLAVE: {
        auto &r = *reinterpret_cast<busward_slave_write_record *>(record);
        k.slave_space = r.space;
        k.slave_base = r.base;
        return QBX_SUCCESS;
    }
    case BUSWARD_GET_ULA: reinterpret_cast<busward_ula_record *>(record)->ula = k.ula; return QBX_SUCCESS;
    case BUSWARD_SET_ULA: {
        const uint8_t ula = reinterpret_cast<busward_ula_record *>(record)->ula;
        // The range comes from the environment record, and a refused address leaves the old one in
        // force.
        if (ula < env[BUS_ENV_LA_LOW] || ula > env[BUS_ENV_LA_HIGH]) return QBX_INV_ULA;
        k.ula = ula;
        return QBX_SUCCESS;
    }
    case BUSWARD_INPUT_BYTE: {
        auto &r = *reinterpret_cast<busward_port_byte_record *>(record);
        r.value = port_in(c, r.port);
        return QBX_SUCCESS;
    }
    case BUSWARD_OUTPUT_BYTE: {
        auto &r = *reinterpret_cast<busward_port_byte_record *>(record);
        port_out(c, r.port, r.value);
        return QBX_SUCCESS;
    }
    case BUSWARD_INPUT_WORD: {
        auto &r = *reinterpret_cast<busward_port_word_record *>(record);
        // The low byte is at the port and the high byte at the next one: 0x34 and 0x12 make
        // 0x1234. Each byte goes through port_in on its own, so on kind 34 a word at 0x8172 joins
        // the latch with the real port 0x8173. The cast makes the port after 0xFFFF port 0.
        r.value = static_cast<uint16_t>(port_in(c, r.port) | port_in(c, static_cast<uint16_t>(r.port + 1)) << 8);
        return QBX_SUCCESS;
    }
    case BUSWARD_OUTPUT_WORD: {
        auto &r = *reinterpret_cast<busward_port_word_record *>(record);
        // The low byte is written first, then the high byte to the next port. port_out picks latch
        // or real port for each byte separately.
        port_out(c, r.port, static_cast<uint8_t>(r.value));
        port_out(c, static_cast<uint16_t>(r.port + 1), static_cast<uint8_t>(r.value >> 8));
        return QBX_SUCCESS;
    }
    default: return QBX_INV_SW;
    }
}

}  // namespace busward
