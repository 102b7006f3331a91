// The Windows 95 variant with the 16-bit driver's stand-in: where the
// stand-in is sought, the mapping table and its block-move translation,
// and interrupts through the message thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ierrno.h"
#include "standin.h"
#include "velvxi.h"
#include "winhost/dialogs.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/registry.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace {

constexpr char kConfigRoot[] = "SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion";

// Links the stand-in as <folder>\DRIVERS\VELVXI17.DLL (a Windows path).
void place_standin(const std::string &folder) {
    const std::string drivers = folder + "\\DRIVERS";
    ASSERT_EQ(kdh_make_dirs(drivers.c_str()), 0);
    char host[4096];
    // On the host the link is named libvelvxi17.so, while the driver is asked for as VELVXI17.DLL.
    ASSERT_EQ(kdh_host_path((drivers + "\\libvelvxi17.so").c_str(), host, sizeof host), 0);
    ::unlink(host);
    // symlink fails on an existing name, so the unlink before it lets each test of the fixture
    // place the link anew.
    ASSERT_EQ(::symlink(VELVXI17_PATH, host), 0);
}

void set_base_dir(const char *value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kConfigRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_SZ value is stored with its terminator, hence the + 1: 8 bytes for C:\KDIO.
    RegSetValueExA(key, "BaseDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

TEST(Velvxi31, WithoutBaseDirTheDriverIsSoughtInTheWorkingFolder) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    char folder[4096];
    // chdir knows no Windows paths, so the folder's host name is fetched first.
    ASSERT_EQ(kdh_host_path("C:\\W95", folder, sizeof folder), 0);
    ASSERT_EQ(kdh_make_dirs("C:\\W95"), 0);
    ASSERT_EQ(::chdir(folder), 0);
    // No driver has been placed in this folder yet, so the load must fail and leave the message
    // box read below.
    EXPECT_EQ(LoadLibraryA("velvxi31.dll"), nullptr);
    char caption[64] = {}, text[512] = {};
    UINT style = 0;
    ASSERT_GT(kdh_last_message_box(caption, sizeof caption, text, sizeof text, &style), 0u);
    EXPECT_STREQ(caption, "VELVXI31.DLL");
    EXPECT_STREQ(text,
                 "DllMain():  failure initializing thunks to \".\\DRIVERS\\VELVXI17.DLL\" from "
                 "\".\\DRIVERS\\VELVXI31.DLL\".");
    EXPECT_EQ(style, MB_ICONEXCLAMATION);
    place_standin("C:\\W95");
    // The same load now succeeds, so the failed one left nothing behind that blocks a later try.
    HMODULE m = LoadLibraryA("velvxi31.dll");
    EXPECT_NE(m, nullptr);
    if (m) FreeLibrary(m);
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(::chdir(cwd), 0);
}

class Velvxi31Driver : public ::testing::Test {
protected:
    void SetUp() override {
        set_base_dir("C:\\KDIO");
        place_standin("C:\\KDIO");
        module = LoadLibraryA("velvxi31.dll");
        ASSERT_NE(module, nullptr);
        standin = LoadLibraryA("C:\\KDIO\\DRIVERS\\VELVXI17.DLL");
        ASSERT_NE(standin, nullptr);
        log = reinterpret_cast<velvxi17_log_fn>(GetProcAddress(standin, "velvxi17_log"))();
        // Cleared before the open, so the window open records survives and the first mapping gets
        // value 1.
        std::memset(log, 0, sizeof *log);
        auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(module, "velvxi_getentry"));
        ASSERT_NE(getentry, nullptr);
        getentry(&table, &info);
        ASSERT_EQ(table.open(nullptr, 24, -1, 0, nullptr, nullptr, &info, &session), 0);
    }
    void TearDown() override {
        // A test that closes the session itself sets it to null, which keeps it from being closed
        // twice. The close comes before FreeLibrary because the table's functions live in the
        // module.
        if (session) table.close(session);
        if (standin) FreeLibrary(standin);
        if (module) FreeLibrary(module);
    }
    HMODULE module = nullptr, standin = nullptr;
    velvxi17_standin_log *log = nullptr;
    vorba_table table{};
    vorba_info info{};
    void *session = nullptr;
};

TEST_F(Velvxi31Driver, BlockMovesPassMappedAddressesAsOffsetAndValue) {
    EXPECT_STREQ(info.cardname, "velvxi31");
    EXPECT_EQ(table.abort, nullptr) << "slot 14 is left as it is";
    EXPECT_NE(log->window, nullptr);
    char *a = nullptr;
    ASSERT_EQ(table.map(session, 0, 0, &a, 1, 0x20, 1), 0);
    char local[16];
    velvxi_move m{reinterpret_cast<uintptr_t>(a) + 8, reinterpret_cast<uintptr_t>(local), 4, 1};
    ASSERT_EQ(table.docmd(session, 0, 0, 17, sizeof m, 8, &m), 0);
    // Slots come in groups of four, copy from 0 and pop from 8. Within a group, 1 means only the
    // source is mapped, 2 only the destination and 3 neither.
    EXPECT_EQ(log->move.call, 1) << "copy, the source mapped";
    EXPECT_EQ(log->move.source, 8u);
    EXPECT_EQ(log->move.source_value, 1);
    EXPECT_EQ(log->move.destination, reinterpret_cast<uintptr_t>(local));
    EXPECT_EQ(log->move.count, 4u);
    m = {reinterpret_cast<uintptr_t>(local), reinterpret_cast<uintptr_t>(a), 4, -21};
    ASSERT_EQ(table.docmd(session, 0, 0, 17, sizeof m, 8, &m), 0);
    EXPECT_EQ(log->move.call, 4 * 2 + 2) << "pop, the destination mapped";
    EXPECT_EQ(log->move.destination, 0u);
    // The rest of m is the move that just succeeded, so the opcode alone causes the refusal.
    for (int32_t op : {-10, -20, 3, 2000}) {
        m.opcode = op;
        EXPECT_EQ(table.docmd(session, 0, 0, 17, sizeof m, 8, &m), I_ERR_NOTSUPP) << op;
    }
    // The validation passes the mapping's value.
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
    ASSERT_EQ(table.docmd(session, 0, 0, 0x40000005, 4, 4, &word), 0);
    EXPECT_EQ(log->value, 1);
    EXPECT_EQ(table.unmap(session, local, 1, 0, 1), I_ERR_BADMAP);
    ASSERT_EQ(table.unmap(session, a, 1, 0x20, 1), 0);
    EXPECT_EQ(log->unmapped, 1);
    // The first unmap removed the record, so the same address is now as unknown as local was.
    EXPECT_EQ(table.unmap(session, a, 1, 0x20, 1), I_ERR_BADMAP);
    // A close frees the session's records: its old address goes as it is.
    ASSERT_EQ(table.map(session, 0, 0, &a, 1, 0x20, 1), 0);
    ASSERT_EQ(table.close(session), 0);
    session = nullptr;
    m = {reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(local), 4, 0};
    // With the record gone the address is no longer translated to offset and value: slot 3,
    // neither end mapped.
    ASSERT_EQ(table.docmd(nullptr, 0, 0, 17, sizeof m, 8, &m), 0);
    EXPECT_EQ(log->move.call, 3);
    EXPECT_EQ(log->move.source, reinterpret_cast<uintptr_t>(a));
}

TEST_F(Velvxi31Driver, TheTableHolds256Mappings) {
    char *a = nullptr;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table.map(session, 0, 0, &a, 3, 0, 1), 0) << i;
    EXPECT_EQ(table.map(session, 0, 0, &a, 3, 0, 1), I_ERR_NORSRC);
    // Releasing the last address that was mapped frees one place, which the next map takes.
    EXPECT_EQ(table.unmap(session, a, 3, 0, 1), 0);
    EXPECT_EQ(table.map(session, 0, 0, &a, 3, 0, 1), 0);
}

// The handler writes the two values below before it sets this event, and the test reads them only
// after its wait, so the event orders the accesses between the threads.
HANDLE called = nullptr;
DWORD handler_thread = 0;
int32_t seen_reason = 0;
void on_intr(void *, int32_t reason, int32_t) {
    seen_reason = reason;
    handler_thread = GetCurrentThreadId();
    SetEvent(called);
}

TEST_F(Velvxi31Driver, InterruptsRunOnTheMessageThread) {
    // Created before the handler is installed, because the handler sets it without a check.
    called = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(table.install_intr(session, on_intr, nullptr), 0);
    auto raise = reinterpret_cast<velvxi17_interrupt_fn>(GetProcAddress(standin, "velvxi17_interrupt"));
    // The result is that of the post: 1 while the window exists.
    ASSERT_EQ(raise(3, 0x1000), 1);
    ASSERT_EQ(WaitForSingleObject(called, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen_reason, 3);
    EXPECT_NE(handler_thread, GetCurrentThreadId());
    EXPECT_EQ(log->services, 1);
    // The last close stops the thread: a later post finds no window.
    ASSERT_EQ(table.close(session), 0);
    session = nullptr;
    EXPECT_EQ(raise(3, 0x1000), 0);
    CloseHandle(called);
}

}  // namespace
