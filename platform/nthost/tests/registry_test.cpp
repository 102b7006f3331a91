// Registry keys for drivers over the store.
#include "ktest_fixture.h"

#include "nthost/store_registry.h"

namespace {

// Of a literal, which outlives the string.
UNICODE_STRING unicode(const char16_t *s) {
    UNICODE_STRING u;
    u.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t *>(s));
    // Lengths are in bytes without the terminator: "card1" gives 5 * 2 = 10.
    u.Length = static_cast<USHORT>(std::char_traits<char16_t>::length(s) * 2);
    u.MaximumLength = u.Length;
    return u;
}

// A null root needs a full \Registry path; with an open key as root the name is relative to it.
// The string and attributes live on this stack frame, just long enough for the call.
NTSTATUS open_key(const char16_t *name, HANDLE *key, HANDLE root = nullptr) {
    UNICODE_STRING u = unicode(name);
    OBJECT_ATTRIBUTES a;
    InitializeObjectAttributes(&a, &u, OBJ_CASE_INSENSITIVE, root, nullptr);
    return ZwOpenKey(key, 0x20019, &a);
}

// For strings the size includes the NUL, so "gpib" is passed as 5.
void set_value(HKEY k, const char *name, DWORD type, const void *data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
}

}  // namespace

TEST(ZwRegistry, KeysValuesAndEnumerationOverTheStore) {
    HKEY k;
    // Card1 is created before card0, and its capital sorts first by byte value. Finding card0 at
    // index 0 below therefore shows an order that follows neither creation nor case.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ktest\\Card1", 0, nullptr, 0,
                              0xF003F, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD seven = 7;
    set_value(k, "Location", 4, &seven, 4);
    set_value(k, "Name", 1, "gpib", 5);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ktest\\card0", 0, nullptr, 0,
                              0xF003F, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);

    HANDLE key;
    ASSERT_EQ(open_key(u"\\REGISTRY\\Machine\\system\\CurrentControlSet\\Services\\ktest", &key), STATUS_SUCCESS);
    // Subkeys in the store's order, UTF-16 names.
    union {
        // The name runs on past the end of the structure; the byte array gives it room, and the
        // union keeps the alignment.
        KEY_BASIC_INFORMATION info;
        unsigned char bytes[536];
    } b;
    ULONG n = 0;
    ASSERT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, &b, sizeof b, &n), STATUS_SUCCESS);
    // Five UTF-16 units of two bytes, with no terminator counted.
    EXPECT_EQ(b.info.NameLength, 10u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(b.info.Name), 5), u"card0");
    ASSERT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, &b, sizeof b, &n), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(b.info.Name), 5), u"Card1");
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, &b, sizeof b, &n), STATUS_NO_MORE_ENTRIES);
    // Four bytes can't hold even the fixed part, so the buffer is too small; the size needed is
    // still returned in n.
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, &b, 4, &n), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, offsetof(KEY_BASIC_INFORMATION, Name) + 10);
    // Here the fixed part fits but only 4 of the name's 10 bytes do, which is an overflow instead.
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, &b, offsetof(KEY_BASIC_INFORMATION, Name) + 4, &n),
              STATUS_BUFFER_OVERFLOW);

    HANDLE card;
    ASSERT_EQ(open_key(u"card1", &card, key), STATUS_SUCCESS);  // relative to an open key
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        unsigned char bytes[64];
    } v;
    // Stored as "Location": value names match without case.
    UNICODE_STRING location = unicode(u"LOCATION");
    ASSERT_EQ(ZwQueryValueKey(card, &location, KeyValuePartialInformation, &v, sizeof v, &n), STATUS_SUCCESS);
    EXPECT_EQ(v.info.Type, 4u);
    EXPECT_EQ(v.info.DataLength, 4u);
    // The lowest byte comes first, so the first one holds the whole value 7.
    EXPECT_EQ(v.info.Data[0], 7);
    UNICODE_STRING name = unicode(u"Name");
    ASSERT_EQ(ZwQueryValueKey(card, &name, KeyValuePartialInformation, &v, sizeof v, &n), STATUS_SUCCESS);
    EXPECT_EQ(v.info.DataLength, 10u);  // UTF-16 with its terminator
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(v.info.Data), 4), u"gpib");
    // The data starts at offset 12, so 14 bytes leave room for 2 of its 10. The size reported is
    // the full 12 + 10 = 22.
    EXPECT_EQ(ZwQueryValueKey(card, &name, KeyValuePartialInformation, &v, 14, &n), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(n, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 10);
    UNICODE_STRING missing = unicode(u"HwArg0");
    EXPECT_EQ(ZwQueryValueKey(card, &missing, KeyValuePartialInformation, &v, sizeof v, &n),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(card), STATUS_SUCCESS);
    // A closed handle must be refused by each call that takes a key, a second close included.
    EXPECT_EQ(ZwClose(card), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwQueryValueKey(card, &name, KeyValuePartialInformation, &v, sizeof v, &n), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwEnumerateKey(card, 0, KeyBasicInformation, &b, sizeof b, &n), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    HANDLE none;
    EXPECT_EQ(open_key(u"\\Registry\\Machine\\SYSTEM\\nosuch", &none), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(open_key(u"\\Registry\\User\\x", &none), STATUS_OBJECT_NAME_NOT_FOUND);
    // The root must match as a whole path component, not just as a prefix.
    EXPECT_EQ(open_key(u"\\Registry\\MachineX", &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A plain TEST and not the fixture, whose SetUp would load the driver before the value is written.
TEST(ZwRegistry, TheDriverReadsItsServiceKey) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ktest", 0, nullptr, 0, 0xF003F,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD two = 2;
    set_value(k, "Devices", 4, &two, 4);
    RegCloseKey(k);
    ASSERT_EQ(kh_load_driver_entry("ktest", ktest_driver_entry), STATUS_SUCCESS);
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create("ktest001", &f), STATUS_SUCCESS);
    kh_close(f);
    // A count of two gives ktest000 and ktest001, so the next number must not exist.
    EXPECT_EQ(kh_create("ktest002", &f), STATUS_OBJECT_NAME_NOT_FOUND);
    kh_shutdown();
}
