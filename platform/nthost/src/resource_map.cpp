// IoReportResourceUsage over the simulated PC's resource map (the
// provider kh_set_resource_map installs).
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "devices.h"
#include "nthost/host.h"

namespace nthost {
namespace {

// Held shared around every call of the provider, so that replacing it
// waits until no call is in progress.
std::shared_mutex map_mutex;
kh_resource_map provider;
bool have_provider = false;
// The owners that reported resources since their last release, so that
// deleting devices and unloading drivers that never reported calls
// nothing.  Under owners_mutex.
std::mutex owners_mutex;
std::set<std::string> reporting;

void note_owner(const std::string &owner, bool reported) {
    std::lock_guard lock(owners_mutex);
    if (reported) {
        reporting.insert(owner);
    } else {
        reporting.erase(owner);
    }
}

bool has_reported(const std::string &owner) {
    std::lock_guard lock(owners_mutex);
    return reporting.count(owner) != 0;
}

struct Claim {
    int kind;
    uint64_t first, last;
    bool shared;
};

// The claims of a list, or false for a list that is malformed.
bool parse_list(const CM_RESOURCE_LIST *list, ULONG size, std::vector<Claim> &out) {
    if (!list) return true;
    const auto *p = reinterpret_cast<const unsigned char *>(list);
    const unsigned char *end = p + size;
    if (size < sizeof(ULONG)) return false;
    ULONG count;
    std::memcpy(&count, p, sizeof count);
    p += offsetof(CM_RESOURCE_LIST, List);
    const size_t head = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors);
    for (ULONG i = 0; i < count; ++i) {
        if (static_cast<size_t>(end - p) < head) return false;
        CM_FULL_RESOURCE_DESCRIPTOR full;
        std::memcpy(&full, p, head);
        const ULONG type = full.InterfaceType, bus = full.BusNumber;
        if (!((type == Isa || type == Eisa) && bus == 0) && type != PCIBus) return false;
        p += head;
        for (ULONG j = 0; j < full.PartialResourceList.Count; ++j) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR d;
            if (static_cast<size_t>(end - p) < sizeof d) return false;
            std::memcpy(&d, p, sizeof d);
            p += sizeof d;
            Claim c{};
            switch (d.Type) {
            case CmResourceTypePort:
            case CmResourceTypeMemory: {
                const bool port = d.Type == CmResourceTypePort;
                const LONGLONG start = port ? d.u.Port.Start.QuadPart : d.u.Memory.Start.QuadPart;
                const ULONG length = port ? d.u.Port.Length : d.u.Memory.Length;
                if (length == 0 || start < 0) return false;
                c.kind = port ? KH_RESOURCE_PORTS : KH_RESOURCE_MEMORY;
                c.first = static_cast<uint64_t>(start);
                c.last = c.first + length - 1;
                break;
            }
            case CmResourceTypeInterrupt:
                c.kind = KH_RESOURCE_LINE;
                c.first = c.last = d.u.Interrupt.Level;
                c.shared = d.ShareDisposition == CmResourceShareShared;
                break;
            default: return false;
            }
            out.push_back(c);
        }
    }
    return true;
}

// Replaces what owner holds with claims.  A conflict (or a range the map
// refuses) sets conflict; without override nothing is then held.  Under
// map_mutex (shared), with a provider.
void replace(const std::string &owner, const std::vector<Claim> &claims, bool override_conflict, bool &conflict) {
    provider.release(provider.context, owner.c_str());
    note_owner(owner, !claims.empty());
    for (const Claim &c : claims) {
        if (provider.claim(provider.context, owner.c_str(), c.kind, c.first, c.last, c.shared) == 0) continue;
        conflict = true;
        if (!override_conflict) break;
    }
    if (conflict && !override_conflict) provider.release(provider.context, owner.c_str());
}

}  // namespace

std::string device_owner(PDEVICE_OBJECT device) {
    const std::string name = device_rec(device)->name;
    return (name.empty() ? "\\device\\" + std::to_string(reinterpret_cast<uintptr_t>(device)) : name)
        .substr(0, KH_RESOURCE_OWNER_MAX);
}

// The owner texts of the map: "\Driver\<service>" and the device's name,
// cut to the map's length.
std::string driver_owner(PDRIVER_OBJECT driver) {
    return text_of(&driver->DriverName).substr(0, KH_RESOURCE_OWNER_MAX);
}

void release_owner(const std::string &owner) {
    if (!has_reported(owner)) return;
    note_owner(owner, false);
    std::shared_lock lock(map_mutex);
    if (have_provider) provider.release(provider.context, owner.c_str());
}

}  // namespace nthost

using namespace nthost;

extern "C" NTSTATUS IoReportResourceUsage(PUNICODE_STRING, PDRIVER_OBJECT driver, PCM_RESOURCE_LIST driverList,
                                          ULONG driverListSize, PDEVICE_OBJECT device, PCM_RESOURCE_LIST deviceList,
                                          ULONG deviceListSize, BOOLEAN overrideConflict,
                                          PBOOLEAN conflictDetected) {
    if (!driver || !conflictDetected) return STATUS_INVALID_PARAMETER;
    std::vector<Claim> driver_claims, device_claims;
    if (!parse_list(driverList, driverListSize, driver_claims) ||
        !parse_list(device ? deviceList : nullptr, deviceListSize, device_claims))
        return STATUS_INVALID_PARAMETER;
    bool conflict = false;
    {
        std::shared_lock lock(map_mutex);
        if (have_provider) {
            if (driverList) replace(driver_owner(driver), driver_claims, overrideConflict, conflict);
            if (device && deviceList) replace(device_owner(device), device_claims, overrideConflict, conflict);
        }
    }
    *conflictDetected = conflict ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

extern "C" BOOLEAN kh_set_resource_map(const kh_resource_map *map) {
    if (map && (!map->claim || !map->release)) return FALSE;
    std::unique_lock lock(map_mutex);
    {
        std::lock_guard owners(owners_mutex);
        reporting.clear();  // a new map holds nothing of theirs
    }
    have_provider = map != nullptr;
    provider = map ? *map : kh_resource_map{};
    return TRUE;
}
