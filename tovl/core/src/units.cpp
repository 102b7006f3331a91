/*
 * Turns the interface table into Unit records and finds them by logical unit or by name. Lookups
 * and unit_list load the table on first use, all under one mutex. bind_unit then fills in a found
 * unit's driver entries, which must succeed before they are called. reset_units only marks the
 * table stale: the next lookup builds new records, while pointers to the old ones stay valid.
 */
#include "units.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <vector>

#include "config_store.h"
#include "drivers.h"
#include "ierrno.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace tovl::core {
namespace {

struct Table {
    std::mutex mutex;
    bool loaded = false;
    std::vector<Unit *> units;
    std::vector<Unit *> retired;  // units of earlier loads: never freed, records point at them
    std::vector<int> list{-1};
    std::set<std::string> texts;  // argument texts, never freed
};

Table &table() {
    static auto *t = new Table;
    return *t;
}

// A root without a store (a fresh or mistyped KDIO_ROOT) has no
// interface: said once per process, with what to run; the store is not
// laid out here, which would turn a mistyped root into an empty
// installation.
void tell_missing_installation() {
    static std::atomic<bool> told{false};
    // The path test comes first, so a load that finds the store does not use up the one message.
    if (kdh_path_exists(kdh_registry_file()) || told.exchange(true)) return;
    std::fprintf(stderr, "TOVL: no installation in %s; run kdinstall\n", kdh_root());
    std::fflush(stderr);
}

// Set nodes never move, so the pointer survives later inserts; equal texts share one copy and null
// becomes the empty text.
const char *intern(Table &t, const char *text) { return t.texts.insert(text ? text : "").first->c_str(); }

void load(Table &t) {
    if (t.loaded) return;
    t.loaded = true;
    t.retired.insert(t.retired.end(), t.units.begin(), t.units.end());
    t.units.clear();
    t.list.clear();
    load_interface_table();
    int handle = open_interface_table();
    interface_entry e;
    while (next_interface_entry(handle, &e)) {
        auto *u = new Unit;
        u->lu = e.logical_unit;
        // The length is bounded because a name that fills its field may have no terminator.
        u->name.assign(e.name, strnlen(e.name, sizeof e.name));
        u->driver.assign(e.driver_name, strnlen(e.driver_name, sizeof e.driver_name));
        u->info.logical_unit = e.logical_unit;
        std::strncpy(u->info.synname, u->name.c_str(), sizeof u->info.synname - 1);
        u->info.location = e.param1;
        u->info.busaddr = e.param2;
        for (int i = 0; i < INTERFACE_ARGS && i < 16; ++i) u->info.hwarg[i] = const_cast<char *>(intern(t, e.args[i]));
        t.units.push_back(u);
        t.list.push_back(u->lu);
    }
    close_interface_table();
    t.list.push_back(-1);
    tell_missing_installation();
}

bool all_digits(const std::string &s) {
    // Nine digits at most keep std::stoi within int; a longer run of digits is looked up as a
    // name.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

Unit *by_lu(Table &t, int lu) {
    for (Unit *u : t.units)
        if (u->lu == lu) return u;
    return nullptr;
}

}  // namespace

Unit *find_unit(const std::string &name) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    load(t);
    // A numeric name is tried only as a logical unit: "007" finds unit 7, never a unit named
    // "007".
    if (all_digits(name)) return by_lu(t, std::stoi(name));
    for (Unit *u : t.units)
        if (strcasecmp(u->name.c_str(), name.c_str()) == 0) return u;
    return nullptr;
}

Unit *find_unit(int lu) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    load(t);
    return by_lu(t, lu);
}

// Holding the lock across bind_driver keeps two threads from binding one unit twice. A failure
// leaves bound unset, so the next call tries again.
int bind_unit(Unit &unit) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    if (unit.bound) return 0;
    int err = bind_driver(unit.driver, &unit.table, &unit.info);
    if (err) return err;
    unit.info.cardname[sizeof unit.info.cardname - 1] = 0;
    unit.bound = true;
    return 0;
}

const int *unit_list() {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    load(t);
    // Units 7 and 12 give 7, 12, -1; the array stays unchanged until a load after reset_units
    // refills it.
    return t.list.data();
}

void reset_units() {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    t.loaded = false;
}

}  // namespace tovl::core
