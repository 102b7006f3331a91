// The reader over the bus library on a default installation: its load,
// the default database, live registers and the file read again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus_root.h"
#include "layout.h"
#include "reader.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "zrdb.h"

namespace {

using namespace zrdb;

// Runs the reader against a simulated bus and a database laid out under a test root. Each test
// starts with both folder variables unset, so the default folder is used until the test sets one.
// Attaching builds the list, queries then answer from it, and teardown unloads the reader before
// the service is stopped, so that the session is given back while its service still runs. Because
// the list is fixed at attach time, a test that changes the folders must unload before it attaches
// again.
class ZrdbBus : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PLOVDIR");
        unsetenv("DRAVMONTE");
        kdio::test::lay_out_bus_root();
    }
    void TearDown() override {
        reader_unload();
        kdio::test::stop_vxi_service();
    }
};

TEST_F(ZrdbBus, TheDefaultDatabaseAndItsLiveRegisters) {
    ASSERT_EQ(reader_attach(), QBX_SUCCESS);
    char name[ZRDB_NAME_SIZE] = {};
    ASSERT_EQ(ZrdbGetNmByULA(24, name), QBX_SUCCESS);
    EXPECT_STREQ(name, "msg24");
    int32_t v = 0;
    ASSERT_EQ(ZrdbGetNumAttr(name, 8, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 2) << "the ID register read at the load: message-based";
    ASSERT_EQ(ZrdbGetNumAttr(name, 19, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 0) << "its commander, the controller";
    ASSERT_EQ(ZrdbGetNumAttr(name, 39, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 0x9FFF) << "the protocol register of a message-based device";
    ASSERT_EQ(ZrdbGetNumAttr(name, 44, &v), QBX_SUCCESS);
    // Compared as a signed 16-bit number: 0xFFBF is -65 once widened to 32 bits.
    EXPECT_EQ(v, static_cast<int16_t>(0xFFBF));
    ASSERT_EQ(ZrdbGetNmByULA(32, name), QBX_SUCCESS);
    ASSERT_EQ(ZrdbGetNumAttr(name, 8, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(ZrdbGetNumAttr(name, 11, &v), QBX_SUCCESS);
    EXPECT_EQ(v, 0x200000) << "its A24 memory";
    int32_t type = 0;
    ASSERT_EQ(ZrdbGetNumAttr(name, 3, &type), QBX_SUCCESS);
    ASSERT_EQ(ZrdbGetNumAttr(name, 12, &v), QBX_SUCCESS);
    // Derived from the device's own type register, so the check holds for whatever size code it
    // carries; a code of 4 would give 1 << 19, which is 512 KB.
    EXPECT_EQ(v, 1 << (23 - ((type >> 12) & 0xF))) << "the size of its memory code";
    ASSERT_EQ(ZrdbGetNumAttr(name, 4, &v), QBX_SUCCESS);
    // Bit 2 of the status word; the boolean query that follows is expected to agree with it.
    EXPECT_TRUE(v & 0x4) << "the status register, read at the call: passed";
    int16_t b = 0;
    ASSERT_EQ(ZrdbGetBoolAttr(name, 3, &b), QBX_SUCCESS);
    EXPECT_EQ(b, 1);
    char text[ZRDB_TEXT_SIZE];
    ASSERT_EQ(ZrdbGetStrAttr(name, 3, text), QBX_SUCCESS);
    EXPECT_STREQ(text, "qbx0");
    ASSERT_EQ(ZrdbGetStrAttr(name, 2, text), QBX_SUCCESS);
    EXPECT_STREQ(text, "SIM-VXI-REG");
    EXPECT_EQ(ZrdbGetNmByULA(200, name), QBX_NO_DEVICE);
    EXPECT_EQ(ZrdbGetNmByULA(24, nullptr), QBX_INV_PTR);
    EXPECT_EQ(ZrdbGetNumAttr("nosuch", 1, &v), QBX_INV_NAME);
    EXPECT_EQ(ZrdbGetNumAttr(nullptr, 1, &v), QBX_INV_PTR);
    // The missing output is reported before the name is looked up.
    EXPECT_EQ(ZrdbGetNumAttr("MSG24", 1, nullptr), QBX_INV_PTR);
    ASSERT_EQ(ZrdbGetNumAttr("MSG24", 1, &v), QBX_SUCCESS) << "names without case";
    EXPECT_EQ(v, 24);

    // A key added after the load is seen by the arbitrary-key query only.
    kdio::test::append_root_file(kdinstall::kDeviceDatabase,
                                 "name=late, media=GPIB, primary=9, secondary=-1, colour=\"deep red\"\n");
    // Both the name and the key differ in case from the file, and the quotes around the value are
    // removed by the parser.
    ASSERT_EQ(ZrdbGetArbAttr("LATE", "Colour", text), QBX_SUCCESS);
    EXPECT_STREQ(text, "deep red");
    // A known name without the key and an unknown name give different codes, so a caller can tell
    // the two apart.
    EXPECT_EQ(ZrdbGetArbAttr("late", "size", text), QBX_INV_ATTR);
    EXPECT_EQ(ZrdbGetArbAttr("nobody", "size", text), QBX_INV_NAME);
    EXPECT_EQ(ZrdbGetNmByGPA(9, -1, name), QBX_NO_DEVICE) << "the list was built at the load";
}

TEST_F(ZrdbBus, PackageFoldersAndGpibAndNetDevices) {
    ASSERT_EQ(kdh_make_dirs("C:\\PKG\\DB"), 0);
    kdio::test::append_root_file("C:\\PKG\\DB\\RESRCMGR",
                "name=dvm, media=GPIB, primary=5, secondary=-1\n"
                "name=scope, media=GPIB, primary=5, secondary=3\n"
                "name=box, media=NET, address=Box.Lab\n"
                "name=dvm2, media=GPIB, primary=5\n");
    // The reader appends \DB\RESRCMGR to this folder, which is why the file was created under
    // C:\PKG\DB. It must be set before the attach, when the path is formed.
    setenv("PLOVDIR", "C:\\PKG", 1);
    ASSERT_EQ(reader_attach(), QBX_SUCCESS);
    char name[ZRDB_NAME_SIZE];
    // Two records match: dvm gives its secondary as -1 and dvm2 leaves it out, and both are stored
    // as -1. Entries are added at the head of the list, so dvm2 is met first.
    ASSERT_EQ(ZrdbGetNmByGPA(5, -1, name), QBX_SUCCESS);
    EXPECT_STREQ(name, "dvm2") << "the later record wins";
    ASSERT_EQ(ZrdbGetNmByGPA(5, 3, name), QBX_SUCCESS);
    EXPECT_STREQ(name, "scope");
    // Out-of-range addresses get their own status, unlike the valid but unused address 7 below.
    EXPECT_EQ(ZrdbGetNmByGPA(31, -1, name), QBX_INV_GPA);
    EXPECT_EQ(ZrdbGetNmByGPA(5, -2, name), QBX_INV_GPA);
    EXPECT_EQ(ZrdbGetNmByGPA(7, -1, name), QBX_NO_DEVICE);
    ASSERT_EQ(ZrdbGetNmByNA("box.lab", name), QBX_SUCCESS);
    EXPECT_STREQ(name, "box");
    EXPECT_EQ(ZrdbGetNmByULA(24, name), QBX_NO_DEVICE) << "this database has no VXI devices";
    // Needed before the next attach, which would otherwise only raise the count and keep the old
    // list.
    reader_unload();
    // Folders without the file on both paths: no list, the load refused.
    setenv("DRAVMONTE", "C:\\EMPTY", 1);
    // Both variables have to point at the empty folder, because an unset one falls back to
    // C:\DRAVMONT, where the default database lies.
    setenv("PLOVDIR", "C:\\EMPTY", 1);
    EXPECT_EQ(reader_attach(), QBX_OS_ERROR);
    // After the refused load there is no list, and the query answers as it would for an empty one.
    EXPECT_EQ(ZrdbGetNmByULA(24, name), QBX_NO_DEVICE);
    unsetenv("DRAVMONTE");
    unsetenv("PLOVDIR");
    // Without them: C:\DRAVMONT.
    ASSERT_EQ(reader_attach(), QBX_SUCCESS);
    EXPECT_EQ(ZrdbGetNmByULA(24, name), QBX_SUCCESS);
}

TEST_F(ZrdbBus, TheLibraryLoadsOnlyWithADatabase) {
    HMODULE m = LoadLibraryA("zrdbw32.dll");
    ASSERT_NE(m, nullptr) << GetLastError();
    auto by_ula = reinterpret_cast<ZRDB_STATUS (*)(int16_t, char *)>(GetProcAddress(m, "ZrdbGetNmByULA"));
    ASSERT_NE(by_ula, nullptr);
    char name[ZRDB_NAME_SIZE];
    EXPECT_EQ(by_ula(32, name), QBX_SUCCESS);
    EXPECT_STREQ(name, "reg32");
    // Drops the library, so the last call has to run the load check again instead of sharing a
    // loaded copy.
    EXPECT_TRUE(FreeLibrary(m));
    char host[4096];
    ASSERT_EQ(kdh_host_path(kdinstall::kDeviceDatabase, host, sizeof host), 0);
    // With both variables unset the two paths name the same file, so removing it leaves the reader
    // nothing to fall back on and the load must fail.
    ASSERT_EQ(std::remove(host), 0);
    EXPECT_EQ(LoadLibraryA("zrdbw32.dll"), nullptr);
}

}  // namespace
