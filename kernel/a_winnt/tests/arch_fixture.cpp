/*
 * Loads the card shell in process with probe cards and lets tests look at the result. The load
 * helper writes the service's keys, starts the simulated kernel and runs DriverEntry, after which
 * cards are looked up through the architecture driver's bus. Destroyed cards leave their logical
 * unit in a shared list, which outlives them.
 */
#include "arch_fixture.h"

#include <new>

#include "ierrno.h"
#include "kernel_log.h"
#include "kernel_support.h"

namespace archtest {

std::vector<int> destroyed;

ProbeCard::ProbeCard(int lu) : intf("probe card", 903, 1, lu) {}

ProbeCard::~ProbeCard() { destroyed.push_back(lu); }

int ProbeCard::setup(int loc, int, int, int32_t a0, int32_t, int32_t, int32_t, int32_t, int32_t) {
    location = loc;
    if (lu >= 50 && lu < 60) return lu - 50;
    // Bus type 0 is enough here, because the bus puts in its own type before it asks the
    // architecture driver.
    if (a0 != 0 && parent) return parent->notify_install(this, a0, 0, 0, 0, 0, this);
    return 0;
}

int16_t ProbeCard::notify(int, int32_t) {
    ++notified;
    return 1;
}

intf *make_probe_card(int lu) { return new (std::nothrow) ProbeCard(lu); }

NTSTATUS Arch::load(const std::vector<Card> &cards) {
    const std::string service = std::string(pil_build.prefix) + "32";
    EXPECT_TRUE(kdio::test::write_card_key(service, "", {}));
    // The keys must exist before DriverEntry runs, since the card table is built from them.
    for (const Card &c : cards)
        EXPECT_TRUE(kdio::test::write_card_key(service, c.name,
                                               kdio::test::card_values(c.lu, c.location, 0, {c.hwarg0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(kh_init(), STATUS_SUCCESS);
    return kh_load_driver_entry((std::string(pil_build.prefix) + "32").c_str(), DriverEntry);
}

ProbeCard *Arch::card_of(int lu) {
    // A build has just one of the two buses, so the other type gives null and is passed over.
    for (int type : {2, 6})
        if (bus *b = pil_arch ? pil_arch->getbus(type, 0) : nullptr)
            if (intf *i = b->getintf(lu)) return static_cast<ProbeCard *>(i);
    return nullptr;
}

void add_ports(uint32_t base, uint32_t count) {
    // Static, so the model stays valid after this function returns.
    static const kh_port_model quiet{nullptr, [](void *, uint32_t, int) -> uint32_t { return 0; },
                                     [](void *, uint32_t, int, uint32_t) {}};
    kh_add_ports(base, count, &quiet);
}

std::vector<std::string> kernel_lines() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    return kerneltest::kernel_lines(std::string(pil_build.prefix) + "32");
}

}  // namespace archtest
