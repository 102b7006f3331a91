#include "drivers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "config_store.h"
#include "delivery.h"
#include "ierrno.h"
#include "kdev.h"
#include "log.h"
#include "winhost/loader.h"
#include "winhost/paths.h"

namespace tovl::core {
namespace {

struct Driver {
    HMODULE module = nullptr;
    vorba_getentry_fn getentry = nullptr;
    bool info_sent = false;
};

void put_msg(const char *text) { log_line(text); }

const vorba_tovlinfo callbacks = {register_intr_enable, get_intr_enable, put_msg};

std::mutex mutex;
std::map<std::string, Driver> &drivers() {
    static auto *d = new std::map<std::string, Driver>;  // outlives driver threads at exit
    return *d;
}

void report(const char *what, const std::string &name) {
    char line[160];
    std::snprintf(line, sizeof line, "TOVL: driver '%.40s': %s\n", name.c_str(), what);
    log_line(line);
}

}  // namespace

int bind_driver(const std::string &driver_name, vorba_table *table, vorba_info *info) {
    if (driver_name.empty() || driver_name.size() > 28 || !kdh_is_plain_file_name(driver_name.c_str())) {
        report("not a plain driver name", driver_name);
        return I_ERR_BADCONFIG;
    }
    std::string name = driver_name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // On Windows 95 a driver name with a lib<name>31.so (a shim to its
    // 16-bit driver) binds that first.
    const bool win95 = get_platform() == 2;
    // The card interfaces are served by kernel card drivers: no library.
    if (!win95 && kdev_bind(name, table, info)) return 0;

    std::lock_guard lock(mutex);
    Driver &d = drivers()[name];
    if (!d.module) {
        HMODULE module = nullptr;
        if (win95) {
            module = LoadLibraryA((name + "31.dll").c_str());
            if (!module && GetLastError() != ERROR_MOD_NOT_FOUND) {
                // There is one, and it refused to load (its 16-bit driver is missing).
                drivers().erase(name);
                report("library refused to load", driver_name);
                return I_ERR_NOINTF;
            }
            if (!module && kdev_bind(name, table, info)) {
                drivers().erase(name);
                return 0;
            }
        }
        // lib<name>32.so, or lib<name>31.so when there is none (the LAN
        // drivers' libraries end in 31).
        if (!module) module = LoadLibraryA((name + "32.dll").c_str());
        if (!module) module = LoadLibraryA((name + "31.dll").c_str());
        if (!module) {
            drivers().erase(name);
            report("library not found", driver_name);
            return I_ERR_NOINTF;
        }
        auto entry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(module, (name + "_getentry").c_str()));
        if (!entry) {
            FreeLibrary(module);
            drivers().erase(name);
            report("no _getentry", driver_name);
            return I_ERR_BADCONFIG;
        }
        d.module = module;
        d.getentry = entry;
    }
    std::memset(reinterpret_cast<char *>(table) + offsetof(vorba_table, open), 0,
                sizeof(vorba_table) - offsetof(vorba_table, open));
    d.getentry(table, info);
    if (!d.info_sent && table->tovlinfo) {
        d.info_sent = true;
        table->tovlinfo(&callbacks);
    }
    return 0;
}

}  // namespace tovl::core
