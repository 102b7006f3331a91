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
};

std::mutex &devices_mutex();
DeviceRec *device_rec(PDEVICE_OBJECT device);
// Lower-case ASCII copy.
std::string lower(std::string s);
// A counted UTF-16 string as text.
std::string text_of(PUNICODE_STRING s);

}  // namespace nthost
