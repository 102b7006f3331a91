// Loading drivers: by entry function, by file (dlopen), and the boot
// drivers of the store; unloading.
#include <dlfcn.h>

#include <map>
#include <memory>

#include "devices.h"
#include "winhost/paths.h"

namespace nthost {

namespace {

// Loads drivers from an entry function or a library file, keeps one record for each lower-case
// service name and unloads them. Both ways of loading end in load_driver, which registers the
// record before the driver's entry runs and removes it if that fails. drivers_mutex guards the map
// but is not held while driver code runs, since that code may call back into functions that lock
// it. The record contains the driver object, so it goes last, after the driver's resources and
// devices.
std::mutex drivers_mutex;
std::map<std::string, std::unique_ptr<DriverRec>> drivers;  // by lower-case service

// Stands in for each dispatch routine a driver leaves out; it completes the request so that the
// sender gets an answer.
NTSTATUS invalid_request(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Points into the text without copying, so the text must outlive the string and stay unchanged.
// Lengths are in bytes: 10 units give 20, and 22 with the terminator.
void set_unicode(UNICODE_STRING &u, std::u16string &text) {
    u.Buffer = reinterpret_cast<PWSTR>(text.data());
    u.Length = static_cast<USHORT>(text.size() * 2);
    u.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
}

bool any_open(PDRIVER_OBJECT driver) {
    std::lock_guard lock(devices_mutex());
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
        if (device_rec(d)->opens > 0) return true;
    return false;
}

}  // namespace

const char *service_of(PDRIVER_OBJECT driver) {
    // The text belongs to the record and is gone once the driver is unloaded.
    if (!driver || !driver->HostPrivate) return "nthost";
    return static_cast<DriverRec *>(driver->HostPrivate)->service.c_str();
}

std::string service_of_code(const void *code) {
    Dl_info info;
    // Finds the driver by the load address of the library that contains the code. Drivers loaded
    // by entry function have a null base and so count as nthost.
    if (!code || !::dladdr(code, &info) || !info.dli_fbase) return "nthost";
    std::lock_guard lock(drivers_mutex);
    for (auto &d : drivers)
        if (d.second->base == info.dli_fbase) return d.second->service;
    return "nthost";
}

bool is_driver_object(PVOID object) {
    std::lock_guard lock(drivers_mutex);
    // Compares addresses only and never reads through the pointer, so a device object may be
    // passed.
    for (auto &d : drivers)
        if (&d.second->object == object) return true;
    return false;
}

NTSTATUS load_driver(const char *service, PDRIVER_INITIALIZE entry, void *library) {
    Dl_info info;
    const void *base = library && ::dladdr(reinterpret_cast<void *>(entry), &info) ? info.dli_fbase : nullptr;
    if (!service || !*service || !entry) return STATUS_INVALID_PARAMETER;
    NTSTATUS s = kh_init();
    if (!NT_SUCCESS(s)) return s;
    std::string key = lower(service);
    auto rec = std::make_unique<DriverRec>();
    rec->service = service;
    rec->library = library;
    rec->base = base;
    rec->name = u"\\Driver\\" + widen(service);
    rec->registryPath = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + widen(service);
    DRIVER_OBJECT &d = rec->object;
    // Filled in before the entry runs, so the driver overwrites just the ones it handles.
    for (auto &f : d.MajorFunction) f = invalid_request;
    set_unicode(d.DriverName, rec->name);
    d.HostPrivate = rec.get();
    // Stays valid after the move below, as the map takes over the pointer and the record itself
    // does not move.
    DriverRec *r = rec.get();
    {
        std::lock_guard lock(drivers_mutex);
        // Check and insertion share one lock, so two loads of the same service can't both succeed.
        if (drivers.count(key)) return STATUS_OBJECT_NAME_COLLISION;
        drivers[key] = std::move(rec);
    }
    UNICODE_STRING path;
    set_unicode(path, r->registryPath);
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    NTSTATUS fault = guarded(service, "DriverEntry", [&] { result = entry(&r->object, &path); });
    // A fault inside the entry overrides whatever status it had set.
    if (fault != STATUS_SUCCESS) result = fault;
    // The entry may have set slots to null; these get the default again.
    for (auto &f : r->object.MajorFunction)
        if (!f) f = invalid_request;
    if (!NT_SUCCESS(result)) {
        // The owner text and the device chain both come from the driver object, so they are used
        // before the record is erased.
        release_owner(driver_owner(&r->object));
        delete_driver_devices(&r->object);
        std::lock_guard lock(drivers_mutex);
        drivers.erase(key);  // the library stays loaded: its timers or DPCs may still be queued
    }
    return result;
}

void run_unload_routines() {
    // The records are listed first so that the unload routines run without the lock; no record may
    // be erased meanwhile.
    std::vector<DriverRec *> records;
    {
        std::lock_guard lock(drivers_mutex);
        for (auto &d : drivers) records.push_back(d.second.get());
    }
    for (DriverRec *r : records)
        if (r->object.DriverUnload)
            guarded(r->service.c_str(), "the unload routine", [&] { r->object.DriverUnload(&r->object); });
}

// Runs no unload routine; run_unload_routines does that and has to come before this, while the
// records exist.
void forget_all_drivers() {
    std::lock_guard lock(drivers_mutex);
    for (auto &d : drivers) {
        release_owner(driver_owner(&d.second->object));
        delete_driver_devices(&d.second->object);
    }
    drivers.clear();
}

}  // namespace nthost

using namespace nthost;

extern "C" NTSTATUS kh_load_driver_entry(const char *service, PDRIVER_INITIALIZE entry) {
    return load_driver(service, entry, nullptr);
}

extern "C" NTSTATUS kh_load_driver_file(const char *service, const char *path) {
    if (!service || !*service || !path || !*path) return STATUS_INVALID_PARAMETER;
    std::string file;
    // An absolute path is taken as a host path; a plain file name is looked up in the simulated
    // drivers directory.
    if (path[0] == '/') {
        file = path;
    } else if (kdh_is_plain_file_name(path)) {
        char host[4096];
        std::string win = std::string("C:\\WINDOWS\\SYSTEM32\\DRIVERS\\") + path;
        if (kdh_host_path(win.c_str(), host, sizeof host) != 0) return STATUS_OBJECT_NAME_INVALID;
        file = host;
    } else {
        return STATUS_OBJECT_NAME_INVALID;
    }
    {
        // Refuses a duplicate before its library is opened. load_driver checks again, because the
        // lock is released in between.
        std::lock_guard lock(drivers_mutex);
        if (drivers.count(lower(service))) return STATUS_OBJECT_NAME_COLLISION;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps one driver's symbols from serving another.
    void *lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = ::dlerror();
        log_error(service, std::string("cannot load the driver ") + file + ": " + (why ? why : "?"));
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(::dlsym(lib, "DriverEntry"));
    if (!entry) {
        log_error(service, std::string("the driver ") + file + " has no DriverEntry");
        ::dlclose(lib);
        return STATUS_INVALID_PARAMETER;
    }
    return load_driver(service, entry, lib);
}

extern "C" NTSTATUS kh_unload_driver(const char *service) {
    if (!service) return STATUS_INVALID_PARAMETER;
    std::string key = lower(service);
    DriverRec *r;
    {
        std::lock_guard lock(drivers_mutex);
        auto it = drivers.find(key);
        if (it == drivers.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        r = it->second.get();
    }
    // A driver without an unload routine, or with a handle open on one of its devices, stays
    // loaded and untouched.
    if (!r->object.DriverUnload || any_open(&r->object)) return STATUS_INVALID_DEVICE_REQUEST;
    guarded(r->service.c_str(), "the unload routine", [&] { r->object.DriverUnload(&r->object); });
    release_owner(driver_owner(&r->object));
    delete_driver_devices(&r->object);
    std::lock_guard lock(drivers_mutex);
    drivers.erase(key);
    return STATUS_SUCCESS;
}
