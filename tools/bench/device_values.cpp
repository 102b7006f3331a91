/*
 * Redirects a port's store value to a bench device and later puts the earlier value back. The
 * earlier value waits in the registry under the service's key, so it outlives the process that
 * saved it. The save must come before the redirect, and the saved copy is dropped last, after the
 * store has been dealt with.
 */
#include "device_values.h"

#include "config_store.h"
#include "winhost/registry.h"

namespace kdbench {
namespace {

const char kSection[] = "SerialDevices";

std::string saved_key(const std::string &service) {
    return "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Parameters\\SavedDevices";
}

// The port's device value in the store: true with its text when it has one.
bool current_device(const std::string &port, std::string &text) {
    char buf[1024];
    // A result of zero or less counts as no value, and text then keeps what the caller had in it.
    if (read_tovl_config(kSection, port.c_str(), "", buf, sizeof buf) <= 0) return false;
    text = buf;
    return true;
}

// A saved value: a text (REG_SZ), or "there was none" (empty REG_BINARY).
enum class Saved { kNothing, kNoValue, kText };

Saved read_saved(const std::string &service, const std::string &port, std::string &text) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, saved_key(service).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return Saved::kNothing;
    char buf[1024];
    // One byte is held back for the terminator written below: a value filling all 1023 bytes ends
    // at buf[1023].
    DWORD size = sizeof buf - 1, type = 0;
    LONG r = RegQueryValueExA(k, port.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return Saved::kNothing;
    // Any other type stands for the "there was none" marker; its data is not looked at.
    if (type != REG_SZ) return Saved::kNoValue;
    buf[size] = '\0';
    text = buf;
    return Saved::kText;
}

LONG write_saved(const std::string &service, const std::string &port, bool had, const std::string &text) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, saved_key(service).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // The size counts the terminating zero, as REG_SZ data should: "abc" is stored as 4 bytes.
    r = had ? RegSetValueExA(k, port.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1))
            : RegSetValueExA(k, port.c_str(), 0, REG_BINARY, nullptr, 0);
    RegCloseKey(k);
    return r;
}

void drop_saved(const std::string &service, const std::string &port) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, saved_key(service).c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(k, port.c_str());
    RegCloseKey(k);
}

}  // namespace

std::string point_device(const std::string &service, const std::string &port, const std::string &device) {
    std::string before;
    // A value saved by a daemon that did not end properly is the one from
    // before the bench; what the store holds now is that daemon's.
    if (read_saved(service, port, before) == Saved::kNothing) {
        // "No value" is saved as well, since an absent record would make the next call take the
        // bench's own device for the earlier value. If saving fails, the store has not been
        // touched yet.
        bool had = current_device(port, before);
        if (LONG r = write_saved(service, port, had, before))
            return "cannot save the store value SerialDevices\\" + port + " (error " + std::to_string(r) + ")";
    }
    if (!update_tovl_config(kSection, port.c_str(), device.c_str()))
        return "cannot write the store value SerialDevices\\" + port;
    return "";
}

void restore_device(const std::string &service, const std::string &port, const std::string &device) {
    std::string before, now;
    Saved saved = read_saved(service, port, before);
    // The text must equal device exactly. With "A" saved and "SIM" set by the bench, finding "SIM"
    // brings "A" back, while finding "B" leaves "B" alone.
    if (current_device(port, now) && now == device) {
        if (saved == Saved::kText) update_tovl_config(kSection, port.c_str(), before.c_str());
        else update_tovl_config(kSection, port.c_str(), nullptr);
    }
    // A record left behind would make the next point_device skip its save, and a later restore
    // would bring back an outdated value.
    drop_saved(service, port);
}

}  // namespace kdbench
