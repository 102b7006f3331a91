/*
 * Test double for the card shell: DriverEntry gets its cards from the factory in pil_build, and
 * each StubCard notes its setup arguments in set_ups and reads its write texts as orders to wait,
 * release or count. Tests watch the outcome through the namespace's globals, which keep their
 * values until the process ends. Shell::load has to come before open, and open before attach,
 * since attach works on the session that open put into pil_handles.
 */
#include "shell_fixture.h"

#include <thread>

#include "kernel_log.h"
#include "stub_arch.h"
#include "o_winnt/pil_os.h"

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
        // The bound turns a missing "go" into error 15 instead of a hang, and an error from the
        // delay itself ends the write at once.
        for (int turn = 0; turn < 10000 && !released; ++turn)
            if (int r = pil_long_delay(1)) return r;
        return released ? 0 : 15;
    }
    if (text == "go") {
        released = true;
    } else if (text == "busy") {
        int now = ++inside;
        // Raises the maximum without a lock: a failed exchange reloads m, so the loop ends once
        // the stored value is at least now.
        for (int m = most_inside; now > m && !most_inside.compare_exchange_weak(m, now);) {
        }
        // Staying inside for 200 yields gives a second, unserialised write time to enter and be
        // counted.
        for (int i = 0; i < 200; ++i) std::this_thread::yield();
        --inside;
    }
    return 0;
}

namespace {

intf *stub_factory(int lu) { return new StubCard(lu); }

}  // namespace

Subkey card(const std::string &name, uint32_t lu, uint32_t location) {
    return Subkey{name, kdio::test::card_values(lu, location, 0x2E0, {10, 11, 12, 13, 14, 15})};
}

NTSTATUS Shell::load(const std::vector<Subkey> &subkeys) {
    EXPECT_TRUE(kdio::test::write_card_key("isagpib32", "", {}));
    for (const Subkey &s : subkeys) EXPECT_TRUE(kdio::test::write_card_key("isagpib32", s.name, s.values));
    EXPECT_EQ(kh_init(), STATUS_SUCCESS);
    return kh_load_driver_entry("isagpib32", DriverEntry);
}

kh_file *Shell::open(const char *name) {
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create(name, &f), STATUS_SUCCESS) << name;
    return f;
}

// The downcast holds because stub_factory makes nothing but StubCards.
StubCard *Shell::card_of(int lu) { return static_cast<StubCard *>(stubarch::card_of(lu)); }

void Shell::attach(int index, StubCard *c) {
    // The index is the number in the device name: isagpib001 fills slot 1.
    pk_k *s = pil_handles[index];
    ASSERT_NE(s, nullptr);
    s->driver = c;
    c->add_session(s);
}

std::vector<std::string> kernel_lines() { return kerneltest::kernel_lines("isagpib32"); }

}  // namespace shelltest

const pil_build_info pil_build = {"isagpib", 2, shelltest::stub_factory};
