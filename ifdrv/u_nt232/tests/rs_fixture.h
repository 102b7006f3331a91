// Drives the RS-232 driver through its entry table, as TOVL does, with the
// port mapped to a pseudo-terminal instrument or a simulated line.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_store.h"
#include "eventually.h"
#include "ierrno.h"
#include "kdsim/serial_instrument.h"
#include "rsport_codes.h"
#include "session.h"
#include "vorba.h"
#include "winhost/winhost.h"

extern "C" void rsport_getentry(vorba_table *table, vorba_info *info);

namespace rstest {

// What the driver has said through its callbacks. The helpers below hold m whenever they touch the
// lists, so calls from several threads do not clash.
struct Callbacks {
    std::mutex m;
    std::vector<std::string> msgs;
    std::vector<int> registrations;  // the on argument of each call
    vorba_intr_enable_fn fn = nullptr;
};

// The callbacks are plain functions with no context argument, so they all reach this one instance,
// which lives as long as the process and is shared by every Rs.
inline Callbacks &cb() {
    static Callbacks c;
    return c;
}

inline void reg(vorba_intr_enable_fn fn, int on) {
    std::lock_guard<std::mutex> g(cb().m);
    cb().registrations.push_back(on);
    cb().fn = fn;
}
inline void get_enable(int *state) { *state = 1; }
inline void put(const char *text) {
    std::lock_guard<std::mutex> g(cb().m);
    cb().msgs.push_back(text);
}

// Matches a whole message, not a part of one.
inline bool said(const std::string &text) {
    std::lock_guard<std::mutex> g(cb().m);
    for (auto &m : cb().msgs)
        if (m == text) return true;
    return false;
}

// Maps COM<port> to a device ("/dev/pts/N" or "sim:<line>").
inline void map_port(int port, const std::string &device) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\SerialDevices";
    // ASSERT_EQ leaves only this helper on failure; the calling test runs on unless it checks for
    // a fatal failure.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    std::string name = "COM" + std::to_string(port);
    // The size of a REG_SZ value counts the terminating NUL, hence the + 1.
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(device.c_str()),
                   static_cast<DWORD>(device.size() + 1));
    RegCloseKey(key);
}

inline void port_settings(int port, const char *text) {
    // The entry name carries a colon: port 4 is written as "COM4:" here, but as "COM4" under
    // SerialDevices.
    std::string key = "COM" + std::to_string(port) + ":";
    WriteProfileStringA("ports", key.c_str(), text);
}

class Rs {
public:
    Rs() {
        // The table must be filled first, because tovlinfo is itself called through it. The
        // callbacks are handed over before any session is opened.
        rsport_getentry(&t, &probe);
        vorba_tovlinfo info{reg, get_enable, put};
        t.tovlinfo(&info);
    }

    // Opens a session; primary -1 interface, 488 device.
    int open(int port, int32_t primary, void **s, const char *srq = "NONE", const char *hs = "DTR/DSR",
             int32_t secondary = -1) {
        vorba_info info{};
        info.logical_unit = 7;
        info.busaddr = port;
        // hwarg wants writable char pointers, so the texts are copied into members, which outlive
        // the call. The next open on the same Rs overwrites them.
        srq_ = srq;
        hs_ = hs;
        info.hwarg[0] = srq_.data();
        info.hwarg[1] = hs_.data();
        return t.open(nullptr, primary, secondary, 0, nullptr, nullptr, &info, s);
    }
    // A failed open marks the test as failed but does not stop it, so the caller still gets
    // whatever pointer the driver left, null at first.
    void *open_ok(int port, int32_t primary, const char *srq = "NONE", const char *hs = "DTR/DSR") {
        void *s = nullptr;
        EXPECT_EQ(open(port, primary, &s, srq, hs), 0);
        return s;
    }

    int ctrl(void *s, int32_t code, int32_t value) {
        int32_t d[2] = {code, value};
        // The 8 and 4 describe d: eight bytes in all, in elements of four.
        return t.docmd(s, 0, 1000, rsport::CMD_SERIALCTRL, 8, 4, d);
    }
    int32_t stat(void *s, int32_t code, int *err = nullptr) {
        int32_t d[2] = {code, 0};
        // The array works both ways: the code goes in as d[0] and the value comes back in d[1]. A
        // caller that expects an error passes err and judges it; otherwise any error fails the
        // test.
        int e = t.docmd(s, 0, 1000, rsport::CMD_SERIALSTAT, 8, 4, d);
        if (err) *err = e;
        else EXPECT_EQ(e, 0) << "status " << code;
        return d[1];
    }
    int write(void *s, const std::string &bytes, int32_t flags = 0, uint32_t timeout = 1000,
              uint32_t *actual = nullptr) {
        uint32_t a = 0;
        int e = t.write(s, flags, timeout, bytes.data(), static_cast<uint32_t>(bytes.size()), &a);
        if (actual) *actual = a;
        return e;
    }
    int read(void *s, std::string &out, int32_t *reason, uint32_t size = 256, int32_t flags = 0,
             uint32_t timeout = 2000, int32_t termchar = '\n') {
        std::string buf(size, '\0');
        uint32_t n = 0;
        int e = t.read(s, flags, timeout, termchar, buf.data(), size, &n, reason);
        // Cut by the count, not at a NUL, so zero bytes in the data survive.
        out = buf.substr(0, n);
        return e;
    }

    // Valid only for a session this driver opened, as the cast is unchecked. It gives a reference
    // to the live record, so later reads see changes made by other sessions.
    static rsport::port_record &rec(void *s) { return static_cast<rsport::Session *>(s)->port_obj->rec(); }

    vorba_table t{};
    vorba_info probe{};

private:
    std::string srq_, hs_;
};

// Waits for a condition that another thread makes true.
using kdio::test::eventually;

inline void make_config_root() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
}

}  // namespace rstest
