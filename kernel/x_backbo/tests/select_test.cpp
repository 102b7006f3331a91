// Selecting a driver by name through the card table, the architecture
// driver and its buses.
#include <cstring>
#include <map>
#include <vector>

#include "backbone_host.h"
#include "x_backbo/cards.h"

namespace {

using xbtest::test_dev;
using xbtest::test_intf;

// Checks how kselect turns a name into a driver: the name picks a card entry, the entry's bus type
// picks a list of buses, and a bus gives the interface for the card's logical unit, which in turn
// supplies a device when an address is asked for. The stubs answer from maps that the fixture
// fills. The card table and pil_arch are global, so they are set before each fixture test and
// reset after it.
class stub_bus : public bus {
  public:
    stub_bus() : bus(PIL_KIND_BUS, "STUBBUS", 30) {}
    intf *getintf(int lu) override {
        auto it = cards.find(lu);
        return it == cards.end() ? nullptr : it->second;
    }
    int16_t wantit(int32_t, int, int32_t) override { return 0; }
    std::map<int, intf *> cards;
};

class stub_arch : public arch_driver {
  public:
    stub_arch() : arch_driver(PIL_KIND_ARCH, "ARCH", 31) {}
    bus *getbus(int type, int index) override {
        // An unknown type gets an empty list, and null marks the end of a list: type 2 gives isa0,
        // isa1, then null at index 2.
        auto &list = buses[type];
        return index >= 0 && index < int(list.size()) ? list[index] : nullptr;
    }
    int find_card(int, uint32_t, uint32_t, int, void *, int, int *, int *) override { return 9; }
    std::map<int, std::vector<bus *>> buses;
};

void card(int slot, int32_t lu, const char *symname, int32_t bus_type) {
    pil_card_entry &e = pil_cards[slot];
    e.LogicalUnit = lu;
    std::strncpy(e.symname, symname, PIL_CARD_NAME - 1);
    e.bus_type = bus_type;
}

class BackboneSelect : public ::testing::Test {
  protected:
    void SetUp() override {
        pil_cards_clear();
        card(0, 7, "gpib7", 2);
        card(1, 8, "gpib8", 6);
        card(3, 9, "hidden", 2);  // after the free entry 2: never seen
        // LU 7 sits on the second ISA bus; the first has nothing for it.
        isa1.cards[7] = &i7;
        pci0.cards[8] = &i8;
        // The bus does have unit 9, so only the free entry 2 before its card keeps it from being
        // found.
        isa0.cards[9] = &i9;
        arch.buses[2] = {&isa0, &isa1};
        arch.buses[6] = {&pci0};
        pil_arch = &arch;
    }
    void TearDown() override {
        // The pointer leads to a member of the fixture, which is destroyed after each test.
        pil_arch = nullptr;
        pil_cards_clear();
    }
    test_intf i7{7}, i8{8}, i9{9};
    stub_bus isa0, isa1, pci0;
    stub_arch arch;
};

TEST_F(BackboneSelect, InterfacesByNumberOrName) {
    // Numbers may be decimal, hexadecimal or octal, while names must match whole and in case. "-1"
    // must not select a free entry, whose LogicalUnit is -1.
    struct Case {
        const char *name;
        selectable_driver *found;
    } cases[] = {
        {"7", &i7},       {"0x7", &i7},     {"07", &i7},    {"gpib7", &i7}, {"gpib8", &i8}, {"8", &i8},
        {"GPIB7", nullptr}, {"gpib", nullptr}, {"unknown", nullptr}, {"9", nullptr}, {"hidden", nullptr},
        {"", nullptr},    {"0", nullptr},   {"-1", nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(kselect(c.name, -1, 0, 0), c.found) << c.name;
    EXPECT_EQ(kselect(nullptr, -1, 0, 0), nullptr);

    // A card whose bus has no interface for it is not found.
    isa1.cards.clear();
    EXPECT_EQ(kselect("7", -1, 0, 0), nullptr);
    pil_arch = nullptr;
    EXPECT_EQ(kselect("8", -1, 0, 0), nullptr);
}

TEST_F(BackboneSelect, DeviceDriversComeFromTheInterface) {
    test_dev d(&i7);
    i7.device = &d;
    EXPECT_EQ(kselect("gpib7", 3, 4, 5), &d);
    EXPECT_EQ(i7.asked, (std::vector<int>{3, 4, 5}));
    kunselect(&d);
    EXPECT_EQ(i7.freed, (std::vector<dev *>{&d}));
    // An interface is given back by nothing.
    kunselect(&i7);
    kunselect(nullptr);
    EXPECT_EQ(i7.freed.size(), 1u);
    // An interface without a device for the address.
    EXPECT_EQ(kselect("gpib8", 3, 0, 0), nullptr);
}

TEST(BackboneCards, ClearFreesEveryEntry) {
    // This also holds after the tests above, because their TearDown clears the table.
    for (const pil_card_entry &e : pil_cards) EXPECT_EQ(e.LogicalUnit, -1);  // free from the start
    // Fills the entries with non-zero bytes, so that the checks below pass only if the clear
    // really writes these fields.
    std::memset(pil_cards, 0x5A, sizeof pil_cards);
    pil_cards_clear();
    pil_card_entry free_entry;
    std::memset(&free_entry, 0, sizeof free_entry);
    free_entry.LogicalUnit = -1;
    for (const pil_card_entry &e : pil_cards) {
        EXPECT_EQ(e.LogicalUnit, -1);
        EXPECT_EQ(e.symname[0], '\0');
        EXPECT_EQ(e.init, nullptr);
        EXPECT_EQ(e.bus_type, 0);
        EXPECT_EQ(e.HwArg[5], 0);
    }
}

}  // namespace
