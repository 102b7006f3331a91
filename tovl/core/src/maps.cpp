/*
 * Keeps each driver's map kind under its lower-cased name, and gives a closing session's maps back
 * through the driver's unmap entry, which must happen before the driver session is closed.
 */
#include "maps.h"

#include <map>
#include <mutex>
#include <vector>

namespace tovl::core {

namespace {

std::mutex kinds_mutex;

// Drivers whose maps are opaque handles, by name in lower case.
std::map<std::string, MapKind> &kinds() {
    static std::map<std::string, MapKind> table{{"fwlink", MapKind::Handle}};
    return table;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

}  // namespace

MapKind map_kind(const std::string &driver) {
    std::lock_guard lock(kinds_mutex);
    auto it = kinds().find(lower(driver));
    return it == kinds().end() ? MapKind::Address : it->second;
}

void set_map_kind(const std::string &driver, MapKind kind) {
    std::lock_guard lock(kinds_mutex);
    kinds()[lower(driver)] = kind;
}

void release_maps(Session &s) {
    std::vector<SessionMap> maps;
    {
        std::lock_guard lock(s.mutex);
        // Taking the list out under the lock lets the unmap calls run without it, and a second
        // call finds nothing to unmap.
        maps.swap(s.maps);
    }
    if (!s.entries().unmap) return;
    for (const SessionMap &m : maps) s.entries().unmap(s.driver_session, m.address, m.space, m.page, m.pages);
}

}  // namespace tovl::core
