// The card table from the driver's service key: one entry per subkey.
#include <cstring>

#include "o_winnt/pil_os.h"
#include "o_winnt/pil_shell.h"

namespace {

constexpr ULONG kInfoBytes = 536;  // the enumeration's buffer
constexpr ULONG kLongestName = 259;

const char16_t *const kValues[] = {u"BusAddr", u"IntfType", u"Location", u"LogicalUnit", u"HwArg0",
                                   u"HwArg1",  u"HwArg2",   u"HwArg3",   u"HwArg4",      u"HwArg5"};

int32_t *field(pil_card_entry &e, int i) {
    switch (i) {
    case 0: return &e.BusAddr;
    case 1: return &e.IntfType;
    case 2: return &e.Location;
    case 3: return &e.LogicalUnit;
    default: return &e.HwArg[i - 4];
    }
}

HANDLE open_key(HANDLE root, PUNICODE_STRING name) {
    OBJECT_ATTRIBUTES a;
    InitializeObjectAttributes(&a, name, OBJ_CASE_INSENSITIVE, root, nullptr);
    HANDLE key = nullptr;
    return NT_SUCCESS(ZwOpenKey(&key, MAXIMUM_ALLOWED, &a)) ? key : nullptr;
}

// The subkey's ten values in order, each into its field; the first that
// is missing ends the reading, the fields after it keep what they hold.
// A value that is not a 32-bit DWORD counts as missing.
void read_values(HANDLE key, pil_card_entry &e) {
    for (int i = 0; i < 10; ++i) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, reinterpret_cast<const WCHAR *>(kValues[i]));
        union {
            KEY_VALUE_PARTIAL_INFORMATION info;
            unsigned char bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8];
        } v;
        ULONG got = 0;
        if (!NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &v, sizeof v, &got)) ||
            v.info.Type != REG_DWORD || v.info.DataLength != sizeof(int32_t))
            return;
        std::memcpy(field(e, i), v.info.Data, sizeof(int32_t));
    }
}

// The subkey name as ANSI text, cut to 39 characters and terminated.
void copy_name(const KEY_BASIC_INFORMATION &info, char (&to)[PIL_CARD_NAME]) {
    size_t n = info.NameLength / sizeof(WCHAR);
    size_t i = 0;
    for (; i < n && i < PIL_CARD_NAME - 1; ++i) {
        WCHAR c = info.Name[i];
        to[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    to[i] = '\0';
}

}  // namespace

NTSTATUS PilGetConfigInfo(PDRIVER_OBJECT, PUNICODE_STRING registry_path) {
    HANDLE service = open_key(nullptr, registry_path);
    auto *info = static_cast<KEY_BASIC_INFORMATION *>(ExAllocatePool(PagedPool, kInfoBytes));
    if (service && info) {
        for (ULONG k = 0;; ++k) {
            ULONG got = 0;
            if (!NT_SUCCESS(ZwEnumerateKey(service, k, KeyBasicInformation, info, kInfoBytes, &got)) ||
                info->NameLength / sizeof(WCHAR) > kLongestName)
                break;
            if (k >= PIL_CARD_ENTRIES) {
                pil_log << char(1) << "Too many entries in the registry for " << pil_build.prefix << "." << '\n';
                break;
            }
            pil_card_entry &e = pil_cards[k];
            e.bus_type = pil_build.bus_type;
            e.location2 = 0;
            e.init = pil_build.factory;
            std::strncpy(e.driver_name, pil_build.prefix, PIL_CARD_NAME - 1);
            e.driver_name[PIL_CARD_NAME - 1] = '\0';
            // Safe form: the name is cut to the field and always terminated.
            copy_name(*info, e.symname);
            UNICODE_STRING sub{static_cast<USHORT>(info->NameLength), static_cast<USHORT>(info->NameLength),
                               info->Name};
            if (HANDLE key = open_key(service, &sub)) {
                read_values(key, e);
                ZwClose(key);
            }
        }
    }
    if (info) ExFreePool(info);
    if (service) ZwClose(service);
    pil_cards_init();
    return STATUS_SUCCESS;
}
