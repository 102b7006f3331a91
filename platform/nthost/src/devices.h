// Drivers and devices as the host keeps them.
#pragma once

#include <string>

#include "kstate.h"

namespace nthost {

struct DriverRec {
    std::string service;
    std::u16string name;          // "\Driver\<service>"
    std::u16string registryPath;  // "\Registry\Machine\...\Services\<service>"
    DRIVER_OBJECT object{};
    void *library = nullptr;      // dlopen handle, or null for an entry
    const void *base = nullptr;   // where its file is mapped (file drivers)
};

struct DeviceRec {
    std::string name;  // lower case, "" for an unnamed device
    int opens = 0;     // open handles (under devices_mutex())
    bool admin_only = false;  // made by IoCreateDeviceSecure: the host's own user opens it
};

std::mutex &devices_mutex();
DeviceRec *device_rec(PDEVICE_OBJECT device);
// The resource map's owner texts of a driver and a device, and giving
// back all an owner holds there (resource_map.cpp; a deleted device's
// and an unloaded driver's go back).
std::string driver_owner(PDRIVER_OBJECT driver);
std::string device_owner(PDEVICE_OBJECT device);
void release_owner(const std::string &owner);
// Lower-case ASCII copy.
std::string lower(std::string s);
// A counted UTF-16 string as text.
std::string text_of(PUNICODE_STRING s);

}  // namespace nthost
