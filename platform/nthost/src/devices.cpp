// Device objects and symbolic links.
#include "devices.h"

#include <cstdlib>
#include <map>

namespace nthost {

// Keeps two tables, devices by name and links to device names, beside each driver's own chain of
// device objects. Creating a device puts it in the chain and, if it has a name, in the table;
// deleting it undoes both and drops the links to it. A link holds only text, so a lookup goes
// through both tables. This one mutex guards them and is not recursive: the lookup by link expects
// it held, while creating and deleting take it themselves.
std::mutex &devices_mutex() {
    static std::mutex m;
    return m;
}

namespace {

std::map<std::string, PDEVICE_OBJECT> devices;  // by lower-case name
std::map<std::string, std::string> links;       // lower-case link -> device name

// "\DosDevices\x" and "\??\x" name one link.
std::string link_key(std::string name) {
    name = lower(std::move(name));
    if (name.rfind("\\??\\", 0) == 0) name = "\\dosdevices\\" + name.substr(4);
    return name;
}

}  // namespace

DeviceRec *device_rec(PDEVICE_OBJECT device) { return static_cast<DeviceRec *>(device->HostPrivate); }

std::string lower(std::string s) {
    // Only A to Z change, whatever the locale; other bytes pass through.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string text_of(PUNICODE_STRING s) {
    if (!s || !s->Buffer) return {};
    // Length is in bytes, so it is halved to count units; the text needs no terminator.
    return narrow(s->Buffer, s->Length / sizeof(WCHAR));
}

// A link whose device does not exist gives null, the same as an unknown link.
PDEVICE_OBJECT find_device_by_link(const char *dosName) {
    auto l = links.find(link_key(std::string("\\DosDevices\\") + dosName));
    if (l == links.end()) return nullptr;
    auto d = devices.find(l->second);
    return d == devices.end() ? nullptr : d->second;
}

// Each deletion unlinks the head of the chain, which ends the loop. The caller must not hold
// devices_mutex().
void delete_driver_devices(PDRIVER_OBJECT driver) {
    while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

}  // namespace nthost

using namespace nthost;

extern "C" NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                   DEVICE_TYPE type, ULONG, BOOLEAN exclusive, PDEVICE_OBJECT *device) {
    if (!driver || !device) return STATUS_INVALID_PARAMETER;
    std::string key = lower(text_of(name));
    std::lock_guard lock(devices_mutex());
    // An unnamed device has an empty key: it can't collide and is reachable only through its
    // driver's chain.
    if (!key.empty() && devices.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    auto *d = static_cast<PDEVICE_OBJECT>(std::calloc(1, sizeof(DEVICE_OBJECT)));
    void *ext = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    auto *rec = new (std::nothrow) DeviceRec;
    // One exit for all three allocations, as freeing a null pointer does nothing.
    if (!d || (extensionSize && !ext) || !rec) {
        std::free(d);
        std::free(ext);
        delete rec;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    rec->name = key;
    d->DriverObject = driver;
    d->Flags = exclusive ? DO_EXCLUSIVE : 0;
    d->DeviceType = type;
    d->DeviceExtension = ext;
    d->HostPrivate = rec;
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
    if (!key.empty()) devices[key] = d;
    *device = d;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                         DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                         PCUNICODE_STRING sddl, const void *, PDEVICE_OBJECT *device) {
    static const char16_t admins[] = SDDL_DEVOBJ_SYS_ALL_ADM_ALL;
    // The array size in bytes, halved, less one for the terminator, gives the units to compare.
    if (!sddl || text_of(const_cast<PUNICODE_STRING>(sddl)) != narrow(reinterpret_cast<const WCHAR *>(admins),
                                                                      sizeof admins / 2 - 1))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS s = IoCreateDevice(driver, extensionSize, name, type, characteristics, exclusive, device);
    if (NT_SUCCESS(s)) {
        std::lock_guard lock(devices_mutex());
        device_rec(*device)->admin_only = true;
    }
    return s;
}

extern "C" void IoDeleteDevice(PDEVICE_OBJECT device) {
    if (!device) return;
    release_owner(device_owner(device));
    std::lock_guard lock(devices_mutex());
    DeviceRec *rec = device_rec(device);
    // Walking the links rather than the devices lets the head and a later entry be unlinked alike.
    for (PDEVICE_OBJECT *p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice)
        if (*p == device) {
            *p = device->NextDevice;
            break;
        }
    if (!rec->name.empty()) {
        devices.erase(rec->name);
        // A link left behind would lead to the next device created under the same name.
        for (auto it = links.begin(); it != links.end();)
            it = it->second == rec->name ? links.erase(it) : std::next(it);
    }
    delete rec;
    std::free(device->DeviceExtension);
    std::free(device);
}

extern "C" NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING device) {
    std::string l = link_key(text_of(link)), d = lower(text_of(device));
    if (l.rfind("\\dosdevices\\", 0) != 0 || l.size() == 12 || d.empty()) return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard lock(devices_mutex());
    if (links.count(l)) return STATUS_OBJECT_NAME_COLLISION;
    links[l] = d;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
    std::lock_guard lock(devices_mutex());
    return links.erase(link_key(text_of(link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

extern "C" PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack; }
