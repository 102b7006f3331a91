#include "shell_fixture.h"

#include <map>
#include <thread>

#include "kernel_log.h"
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

// The stub EISA/ISA bus: claims card-table entries by slot as the real bus
// does and sets their cards up.
class StubBus : public bus {
  public:
    StubBus() : bus(PIL_KIND_BUS, "EISA Bus", 1025) {
        for (int &s : slots) s = -1;
    }
    intf *getintf(int lu) override {
        auto it = cards.find(lu);
        return it == cards.end() ? nullptr : it->second;
    }
    int16_t wantit(int32_t slot, int, int32_t location2) override {
        for (int i = 0; i < PIL_CARD_ENTRIES && pil_cards[i].LogicalUnit != -1; ++i) {
            const pil_card_entry &e = pil_cards[i];
            if (e.init && (e.bus_type == 1 || e.bus_type == 2) && e.location2 == location2 && e.Location == slot) {
                slots[slot] = i;
                return 1;
            }
        }
        return 0;
    }
    int setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        for (int slot = 0; slot < 16; ++slot) {
            if (slots[slot] < 0) continue;
            const pil_card_entry &e = pil_cards[slots[slot]];
            intf *d = e.init(e.LogicalUnit);
            d->parent = this;
            d->setup(e.Location, e.location2, e.BusAddr, e.HwArg[0], e.HwArg[1], e.HwArg[2], e.HwArg[3], e.HwArg[4],
                     e.HwArg[5]);
            cards[e.LogicalUnit] = d;
        }
        return 0;
    }
    int slots[16];
    std::map<int, intf *> cards;
};

class StubArch : public arch_driver {
  public:
    StubArch() : arch_driver(PIL_KIND_ARCH, "ARCH", 516) { eisa.parent = this; }
    bus *getbus(int type, int index) override { return index == 0 && (type == 1 || type == 2) ? &eisa : nullptr; }
    int find_card(int, uint32_t, uint32_t, int, void *, int, int *, int *) override { return 9; }
    StubBus eisa;
};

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

StubCard *Shell::card_of(int lu) {
    bus *b = pil_arch ? pil_arch->getbus(2, 0) : nullptr;
    return b ? static_cast<StubCard *>(b->getintf(lu)) : nullptr;
}

void Shell::attach(int index, StubCard *c) {
    pk_k *s = pil_handles[index];
    ASSERT_NE(s, nullptr);
    s->driver = c;
    c->add_session(s);
}

std::vector<std::string> kernel_lines() { return kerneltest::kernel_lines("isagpib32"); }

}  // namespace shelltest

arch_driver *pil_new_arch() { return new shelltest::StubArch(); }
const pil_build_info pil_build = {"isagpib", 2, shelltest::stub_factory};
