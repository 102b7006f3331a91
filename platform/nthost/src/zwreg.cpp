// Registry keys for drivers over the host layer's store:
// "\Registry\Machine\..." is HKEY_LOCAL_MACHINE.
#include <cstring>

#include "devices.h"

#include "nthost/store_registry.h"

using namespace nthost;

namespace {

// Gives drivers read access to the registry store by translating kernel-style calls into the Reg
// functions. ZwOpenKey resolves a path and wraps the opened HKEY in a handle, the query calls turn
// that handle back into the key through key_of, and ZwClose gives both up. Results follow the
// kernel's two-step pattern: the needed size is reported first, then as much is filled in as the
// caller's buffer allows, with 8-bit text widened to UTF-16. The prefix is lower case because it
// is compared with a lowered path.
const std::string kMachine = "\\registry\\machine";

NTSTATUS status_of(LONG e) {
    switch (e) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_INVALID_PARAMETER: return STATUS_OBJECT_NAME_INVALID;
    case ERROR_NO_MORE_ITEMS: return STATUS_NO_MORE_ENTRIES;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// Checks the kind as well as the handle, so a handle to some other object is refused instead of
// being cast to an HKEY.
bool key_of(HANDLE h, HKEY *key) {
    HandleKind kind;
    void *object;
    if (!handle_get(h, &kind, &object) || kind != HandleKind::Key) return false;
    *key = static_cast<HKEY>(object);
    return true;
}

bool is_string_type(DWORD type) { return type == 1 || type == 2 || type == 7; }

}  // namespace

extern "C" NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
    if (!key || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    std::string name = text_of(attributes->ObjectName);
    HKEY root = HKEY_LOCAL_MACHINE;
    std::string sub;
    // With a root directory the name is relative to that key and is used as it stands, without the
    // machine prefix.
    if (attributes->RootDirectory) {
        if (!key_of(attributes->RootDirectory, &root)) return STATUS_INVALID_HANDLE;
        sub = name;
    } else {
        std::string l = lower(name);
        // The prefix must end at a path separator, so "\Registry\MachineX" is not found.
        if (l.compare(0, kMachine.size(), kMachine) != 0 ||
            (l.size() > kMachine.size() && l[kMachine.size()] != '\\'))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Cut from the original name to keep its case: "\Registry\Machine\Software\Foo" gives
        // "Software\Foo", and the bare prefix gives an empty subkey, meaning the root itself.
        sub = name.size() > kMachine.size() ? name.substr(kMachine.size() + 1) : std::string();
    }
    HKEY opened;
    // The access mask asked for is ignored; keys are opened for reading only.
    LONG e = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &opened);
    if (e != ERROR_SUCCESS) return status_of(e);
    *key = handle_add(HandleKind::Key, opened);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                   PULONG resultLength) {
    HKEY k;
    if (!key_of(key, &k)) return STATUS_INVALID_HANDLE;
    if (cls != KeyBasicInformation || !resultLength) return STATUS_INVALID_PARAMETER;
    char name[KDH_REG_MAX_KEY_NAME + 1];
    // Goes in as the buffer size and comes back as the name's length without its terminator.
    DWORD n = sizeof name;
    LONG e = RegEnumKeyExA(k, index, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) return status_of(e);
    const ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    *resultLength = fixed + n * 2;
    if (length < fixed || !info) return STATUS_BUFFER_TOO_SMALL;
    auto *b = static_cast<PKEY_BASIC_INFORMATION>(info);
    b->LastWriteTime.QuadPart = 0;
    b->TitleIndex = 0;
    b->NameLength = n * 2;
    std::u16string w = widen(std::string(name, n));
    // Rounded down to whole UTF-16 units: 7 bytes of room take 6, three characters. NameLength
    // still gives the full length, so the caller can see that the name was cut.
    ULONG fits = std::min<ULONG>(n * 2, (length - fixed) & ~1u);
    std::memcpy(reinterpret_cast<char *>(b) + fixed, w.data(), fits);
    return fits < n * 2 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                                    ULONG length, PULONG resultLength) {
    HKEY k;
    if (!key_of(key, &k)) return STATUS_INVALID_HANDLE;
    if (cls != KeyValuePartialInformation || !resultLength) return STATUS_INVALID_PARAMETER;
    std::string valueName = text_of(name);
    DWORD type = 0, size = 0;
    LONG e = RegQueryValueExA(k, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (e != ERROR_SUCCESS) return status_of(e);
    // The extra byte keeps data() non-null for an empty value; a null buffer would make the next
    // call a size query again.
    std::vector<unsigned char> data(size + 1);
    e = RegQueryValueExA(k, valueName.c_str(), nullptr, &type, data.data(), &size);
    if (e != ERROR_SUCCESS) return status_of(e);
    data.resize(size);
    if (is_string_type(type)) {  // the store keeps 8-bit text; drivers read UTF-16
        std::vector<unsigned char> wide(data.size() * 2);
        // Each byte becomes the low half of a unit whose high half is already zero, so 41 42
        // becomes 41 00 42 00. This doubles the size, so it must come before the length is
        // reported.
        for (size_t i = 0; i < data.size(); ++i) wide[2 * i] = data[i];
        data.swap(wide);
    }
    const ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    *resultLength = fixed + static_cast<ULONG>(data.size());
    if (length < fixed || !info) return STATUS_BUFFER_TOO_SMALL;
    auto *v = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(info);
    v->TitleIndex = 0;
    v->Type = type;
    v->DataLength = static_cast<ULONG>(data.size());
    // Unlike ZwEnumerateKey, a short buffer gets the header but no part of the data.
    if (length - fixed < data.size()) return STATUS_BUFFER_OVERFLOW;
    if (!data.empty()) std::memcpy(reinterpret_cast<char *>(v) + fixed, data.data(), data.size());
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwClose(HANDLE handle) {
    HandleKind kind;
    void *object;
    // The object is fetched before the handle is removed, as it could not be looked up afterwards,
    // and the key is closed only if the removal succeeded.
    if (!handle_get(handle, &kind, &object) || !handle_remove(handle)) return STATUS_INVALID_HANDLE;
    if (kind == HandleKind::Key) RegCloseKey(static_cast<HKEY>(object));
    return STATUS_SUCCESS;
}
