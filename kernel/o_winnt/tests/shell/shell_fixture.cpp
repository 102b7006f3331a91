#include "shell_fixture.h"

#include <thread>

#include "kernel_log.h"
#include "stub_arch.h"
#include "o_winnt/pil_os.h"
#include "nthost/store_registry.h"

namespace shelltest {

std::vector<CardSetUp> set_ups;
std::atomic<bool> waiting{false}, released{false};
std::atomic<int> inside{0}, most_inside{0};

int StubCard::setup(int location, int location2, int busaddr, int32_t a0, int32_t a1, int32_t a2, int32_t a3,
                    int32_t a4, int32_t a5) {
    set_ups.push_back(CardSetUp{lu, location, location2, busaddr, {a0, a1, a2, a3, a4, a5}});
    return 0;
}

int StubCard::bfwrite(session &, void *buffer, uint32_t &count) {
    std::string text(static_cast<const char *>(buffer), count);
    if (text == "wait") {
        waiting = true;
        for (int turn = 0; turn < 10000 && !released; ++turn)
            if (int r = pil_long_delay(1)) return r;
        return released ? 0 : 15;
    }
    if (text == "go") {
        released = true;
    } else if (text == "busy") {
        int now = ++inside;
        for (int m = most_inside; now > m && !most_inside.compare_exchange_weak(m, now);) {
        }
        for (int i = 0; i < 200; ++i) std::this_thread::yield();
        --inside;
    }
    return 0;
}

namespace {

intf *stub_factory(int lu) { return new StubCard(lu); }

void set_dword(HKEY k, const char *name, uint32_t v) {
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v), ERROR_SUCCESS);
}

}  // namespace

Subkey card(const std::string &name, uint32_t lu, uint32_t location) {
    return Subkey{name,
                  {{"BusAddr", 0x2E0},
                   {"IntfType", 1},
                   {"Location", location},
                   {"LogicalUnit", lu},
                   {"HwArg0", 10},
                   {"HwArg1", 11},
                   {"HwArg2", 12},
                   {"HwArg3", 13},
                   {"HwArg4", 14},
                   {"HwArg5", 15}}};
}

NTSTATUS Shell::load(const std::vector<Subkey> &subkeys) {
    const std::string service = "SYSTEM\\CurrentControlSet\\Services\\isagpib32";
    HKEY k;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, service.c_str(), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    for (const Subkey &s : subkeys) {
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (service + "\\" + s.name).c_str(), &k), ERROR_SUCCESS);
        for (auto [name, value] : s.values) set_dword(k, name, value);
        RegCloseKey(k);
    }
    EXPECT_EQ(kh_init(), STATUS_SUCCESS);
    return kh_load_driver_entry("isagpib32", DriverEntry);
}

kh_file *Shell::open(const char *name) {
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create(name, &f), STATUS_SUCCESS) << name;
    return f;
}

StubCard *Shell::card_of(int lu) { return static_cast<StubCard *>(stubarch::card_of(lu)); }

void Shell::attach(int index, StubCard *c) {
    pk_k *s = pil_handles[index];
    ASSERT_NE(s, nullptr);
    s->driver = c;
    c->add_session(s);
}

std::vector<std::string> kernel_lines() { return kerneltest::kernel_lines("isagpib32"); }

}  // namespace shelltest

const pil_build_info pil_build = {"isagpib", 2, shelltest::stub_factory};
