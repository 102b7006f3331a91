// The four built shims on a root laid out by kdinstall, and TOVL reaching
// the default GPIB interface through one of them on Windows 95.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config_store.h"
#include "ierrno.h"
#include "thunk_root.h"
#include "tovl.h"
#include "vorba.h"
#include "winhost/loader.h"

namespace kdpili_test {
namespace {

// Takes each build through a full load: exported tables, entry slots, card name, interface type,
// and finally the paths its driver was given. The shims share one root, and each is released
// before the next is loaded.
TEST(ThunkLibraries, EachShimConnectsToItsDriverAndFills13Slots) {
    ASSERT_EQ(lay_out_root(), "");
    const struct Case {
        const char *prefix;
        int32_t intftype;
    } cases[] = {{"giocard", VORBA_INTF_GPIO}, {"pcigpib", VORBA_INTF_GPIB}, {"isagpib", VORBA_INTF_GPIB},
                 {"oldgpib", VORBA_INTF_GPIB}};
    for (const Case &c : cases) {
        // For "giocard" this gives the library "giocard31.dll", the export "giocard_getentry" and
        // the driver "giocard17.dll".
        const std::string prefix = c.prefix, card = prefix + "31";
        HMODULE shim = LoadLibraryA((card + ".dll").c_str());
        ASSERT_NE(shim, nullptr) << card;
        for (const char *data : {"to16_ThunkData32", "to32_ThunkData32"})
            EXPECT_NE(GetProcAddress(shim, data), nullptr) << card << " " << data;
        auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(shim, (prefix + "_getentry").c_str()));
        ASSERT_NE(getentry, nullptr) << card;
        vorba_table table{};
        vorba_info info{};
        // Leaves the field without a terminator, so the name comparison below holds only if
        // getentry writes the terminator as well as the letters.
        std::memset(info.cardname, 'x', sizeof info.cardname);
        getentry(&table, &info);
        void *const slots[] = {
            reinterpret_cast<void *>(table.open),        reinterpret_cast<void *>(table.close),
            reinterpret_cast<void *>(table.write),       reinterpret_cast<void *>(table.read),
            reinterpret_cast<void *>(table.docmd),       reinterpret_cast<void *>(table.map),
            reinterpret_cast<void *>(table.unmap),       reinterpret_cast<void *>(table.lock),
            reinterpret_cast<void *>(table.unlock),      reinterpret_cast<void *>(table.install_srq),
            reinterpret_cast<void *>(table.install_intr), reinterpret_cast<void *>(table.set_intr),
            reinterpret_cast<void *>(table.tovlinfo)};
        for (void *slot : slots) EXPECT_NE(slot, nullptr) << card;
        EXPECT_EQ(table.abort, nullptr) << card;
        EXPECT_STREQ(info.cardname, card.c_str());
        EXPECT_EQ(info.intftype, c.intftype) << card;
        // The driver it connected to is the one in BaseDir\DRIVERS.
        HMODULE driver = LoadLibraryA(("C:\\KDIO\\DRIVERS\\" + prefix + "17.dll").c_str());
        ASSERT_NE(driver, nullptr) << card;
        auto path = reinterpret_cast<const char *(*)(int32_t)>(GetProcAddress(driver, "kd16sim_path"));
        ASSERT_NE(path, nullptr);
        // Index 0 is the driver's own path and index 1 the shim's, in the order connect passes
        // them.
        EXPECT_EQ(std::string(path(0)), "C:\\KDIO\\DRIVERS\\" + prefix + "17.dll");
        EXPECT_EQ(std::string(path(1)), "C:\\KDIO\\DRIVERS\\" + card + ".dll");
        FreeLibrary(driver);
        FreeLibrary(shim);
    }
}

// The installation folder is read once per process: one case each.
void expect_refused(const char *why) {
    // Clears any earlier error, so the code checked below must come from this load.
    // ERROR_DLL_INIT_FAILED shows that the library was found and its own load check turned it
    // down; a missing file would give a different error.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("isagpib31.dll"), nullptr) << why;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << why;
}

TEST(ThunkLibraries, AShimWithoutItsDriverRefusesToLoad) {
    ASSERT_EQ(lay_out_root(), "");
    // The shim itself stays loadable; only the folder it derives its driver's path from moves.
    // connect then looks for C:\ELSEWHERE\DRIVERS\isagpib17.dll, fails, and kdh_init_check returns
    // 0. The change has to come before the first load, as the folder is read once per process.
    ASSERT_EQ(update_tovl_config("", "BaseDir", "C:\\ELSEWHERE"), 1);
    expect_refused("no 16-bit driver in BaseDir\\DRIVERS");
    // and so TOVL binds nothing for its interfaces on Windows 95
    ::setenv("KDIO_OS_VERSION", "95", 1);
    EXPECT_EQ(iopen("kdib7,5"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOINTF);
    ::unsetenv("KDIO_OS_VERSION");
}

// Without an installation folder the driver is not sought relative to the
// current folder.
TEST(ThunkLibraries, AShimWithoutBaseDirRefusesToLoad) { expect_refused("no BaseDir"); }

// Runs one session from TOVL's public calls down to the driver's log: open, look up the card,
// send, receive, close. The card name shows which shim was bound, and the log shows that the open
// went through it.
TEST(ThunkLibraries, TovlOnWindows95ReachesTheDefaultGpibInterfaceThroughTheShim) {
    ASSERT_EQ(lay_out_root(), "");
    ::setenv("KDIO_OS_VERSION", "95", 1);
    // Logical unit 7, device at primary address 5; both numbers are checked again below.
    INST id = iopen("kdib7,5");
    ASSERT_NE(id, 0) << igeterrno();
    tovl_luinfo lu{};
    ASSERT_EQ(igetluinfo(7, &lu), 0);
    EXPECT_STREQ(lu.cardname, "isagpib31");
    uint32_t actual = 0;
    // The fourth argument marks the end of the message, which the receive below reports as
    // I_TERM_END.
    ASSERT_EQ(isend(id, "abc", 3, 1, &actual), 0);
    EXPECT_EQ(actual, 3u);
    char buf[16] = {};
    int reason = 0;
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(std::string(buf, actual), "abc");
    // Masked, so other reason bits may be set without failing the test.
    EXPECT_EQ(reason & I_TERM_END, I_TERM_END);
    // The calls reached the stand-in 16-bit driver.
    std::vector<kd16sim_call> calls = calls_from(0);
    bool opened = false;
    // Call 14 is the open and args[1] its primary address. The whole log is searched because the
    // send and receive were logged after the open.
    for (const kd16sim_call &c : calls) opened = opened || (c.number == 14 && c.args[1] == 5);
    EXPECT_TRUE(opened);
    EXPECT_EQ(iclose(id), 0);
    ::unsetenv("KDIO_OS_VERSION");
}

}  // namespace
}  // namespace kdpili_test
