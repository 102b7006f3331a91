// A harness that plays TOVL for the driver: it loads libvelvxi32.so from
// a default installation (optionally with a database of its own), takes
// the entry table through velvxi_getentry, hands over callbacks that
// record the interrupt-enable registration, and records every handler
// call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus_root.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "vorba.h"
#include "vxibus.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace velvxi_test {

// One handler call: the session's user word, the reason (0xFFFF a
// service request) and the value.
struct Call {
    void *user;
    int32_t reason, value;
    DWORD thread;
};

struct Tovl {
    std::mutex mutex;
    std::vector<Call> calls;
    HANDLE called = nullptr;
    vorba_intr_enable_fn enable_fn = nullptr;
    int registrations = 0, withdrawals = 0;
    int state = 1;  // what get_intr_enable answers
    // Run inside a handler (after it is recorded), when set.
    void (*inside)(void *user) = nullptr;
};
inline Tovl tovl;

inline void record(void *user, int32_t reason, int32_t value) {
    {
        std::lock_guard g(tovl.mutex);
        tovl.calls.push_back({user, reason, value, GetCurrentThreadId()});
    }
    if (tovl.inside) tovl.inside(user);
    SetEvent(tovl.called);
}
inline void on_srq(void *user) { record(user, 0xFFFF, 0); }
inline void on_intr(void *user, int32_t reason, int32_t value) { record(user, reason, value); }

inline void register_enable(vorba_intr_enable_fn fn, int on) {
    std::lock_guard g(tovl.mutex);
    if (on) {
        ++tovl.registrations;
        tovl.enable_fn = fn;
        fn(tovl.state);
    } else {
        ++tovl.withdrawals;
        tovl.enable_fn = nullptr;
    }
}
inline void get_enable(int *state) { *state = tovl.state; }
inline void put_msg(const char *) {}
inline const vorba_tovlinfo kCallbacks = {register_enable, get_enable, put_msg};

// The default database with one more line.
inline void append_database(const std::string &line) {
    kdio::test::append_root_file(kdinstall::kDeviceDatabase, line);
}

class Harness : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_bus_root();
        tovl.calls.clear();
        tovl.called = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        tovl.enable_fn = nullptr;
        tovl.registrations = tovl.withdrawals = 0;
        tovl.state = 1;
        tovl.inside = nullptr;
    }
    // Loads the driver (a test changes the database before).
    void load() {
        module = LoadLibraryA("velvxi32.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(module, "velvxi_getentry"));
        ASSERT_NE(getentry, nullptr);
        std::memset(&table, 0, sizeof table);
        std::memset(&info, 0, sizeof info);
        info.logical_unit = 17;
        getentry(&table, &info);
        ASSERT_NE(table.tovlinfo, nullptr);
        table.tovlinfo(&kCallbacks);
        bus_library = LoadLibraryA("vxibus32.dll");
        ASSERT_NE(bus_library, nullptr);
    }
    void TearDown() override {
        for (void *s : opened) table.close(s);
        if (watch) close_watch();
        if (bus_library) FreeLibrary(bus_library);
        if (module) FreeLibrary(module);
        CloseHandle(tovl.called);
        kdio::test::stop_vxi_service();
    }
    // Opens a session (closed at the end); its status.
    int open(int32_t primary, void **s) {
        *s = nullptr;
        const int e = table.open(nullptr, primary, -1, 0, nullptr, nullptr, &info, s);
        if (e == 0) opened.push_back(*s);
        return e;
    }
    void forget(void *s) { opened.erase(std::remove(opened.begin(), opened.end(), s), opened.end()); }
    // Waits for the next handler call.
    bool wait_call() { return WaitForSingleObject(tovl.called, 10000) == WAIT_OBJECT_0; }
    std::vector<Call> calls() {
        std::lock_guard g(tovl.mutex);
        return tovl.calls;
    }

    // A bus session of the test's own that sees every interrupt line, so
    // that a test knows when the backplane's interrupt has been taken.
    template <class F>
    F bus_call(const char *name) {
        return reinterpret_cast<F>(GetProcAddress(bus_library, name));
    }
    void open_watch() {
        ASSERT_EQ(bus_call<QBX_STATUS (*)(QBX_SESSION *)>("QbxOpenSession")(&watch), QBX_SUCCESS);
        ASSERT_EQ(bus_call<QBX_STATUS (*)(QBX_SESSION, uint32_t)>("QbxSetEventEnableMask")(watch, 0xFE),
                  QBX_SUCCESS);
    }
    void close_watch() {
        bus_call<QBX_STATUS (*)(QBX_SESSION)>("QbxCloseSession")(watch);
        watch = nullptr;
    }
    // Raises an interrupt on the backplane and waits until the bus has
    // delivered it (to the watch session).
    void interrupt(int la, int line, uint16_t status_id) {
        ASSERT_EQ(bus.interrupt(la, line, status_id, true), 0);
        uint32_t event = 0, value = 0;
        auto wait = bus_call<QBX_STATUS (*)(QBX_SESSION, int32_t, uint32_t, uint32_t *, uint32_t *)>(
            "QbxWaitForEvent");
        ASSERT_EQ(wait(watch, 10000, 1u << line, &event, &value), QBX_SUCCESS);
        EXPECT_EQ(value, status_id);
    }

    HMODULE module = nullptr, bus_library = nullptr;
    vorba_table table{};
    vorba_info info{};
    std::vector<void *> opened;
    QBX_SESSION watch = nullptr;
    kdsim::VxiClient bus{true, 1};
};

}  // namespace velvxi_test
