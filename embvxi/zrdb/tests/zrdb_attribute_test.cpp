// The attribute tables over entries whose registers a fake bus answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "attributes.h"

namespace {

using namespace zrdb;

// The fake A16 area: 64 bytes a logical address, host-order words.
uint8_t registers[0x4000];
// Any value but QBX_SUCCESS makes the fake copy fail before it moves a byte. It is shared by the
// tests, so the fixture resets it.
int16_t fake_status = QBX_SUCCESS;

// Ignores the session, which lets the fixture leave the list's session null.
QBX_STATUS fake_copy(QBX_SESSION, const void *source, void *destination, uint32_t count, uint16_t, uint32_t *moved) {
    if (fake_status != QBX_SUCCESS) return fake_status;
    std::memcpy(destination, source, count);
    *moved = count;
    return QBX_SUCCESS;
}

// Host order suffices because the fixture leaves swapped false, so read_register hands the word on
// unchanged.
void set_register(int la, int offset, uint16_t v) { std::memcpy(registers + 64 * la + offset, &v, 2); }

struct Fixture {
    DeviceList list;
    Entry vxi;
    Fixture() {
        list.bus.copy_data = fake_copy;
        list.a16 = registers;
        vxi.name = "dmm1";
        vxi.media = kVxi;
        vxi.ula = 24;
        vxi.slot = 3;
        std::memset(vxi.handlers, 255, 7);
        std::memset(vxi.interrupters, 255, 7);
        for (int i = 0; i < 7; ++i) vxi.handlers[i] = static_cast<uint8_t>(i + 1);
        // The list points at a member of the fixture, not at a heap entry, so release_list must
        // not be run on it.
        list.head = &vxi;
        fake_status = QBX_SUCCESS;
    }
    ~Fixture() { list.head = nullptr; }
    // Starts from a marker value, so a returned 0x7777 shows that a failing call did not write its
    // output.
    int32_t number(int id, int16_t expect = QBX_SUCCESS) {
        int32_t v = 0x7777;
        EXPECT_EQ(numeric_attribute(list, vxi, id, v), expect) << "id " << id;
        return v;
    }
};

TEST(ZrdbAttributes, StoredAndComputedNumbers) {
    Fixture f;
    EXPECT_EQ(f.number(1), 24);
    EXPECT_EQ(f.number(18), 3);
    // The fixture stores i + 1 in handler i, so ids 21 to 27 give 1 to 7. The interrupters hold
    // 255, which is reported as -1.
    for (int id = 21; id <= 27; ++id) EXPECT_EQ(f.number(id), id - 20);
    for (int id = 28; id <= 34; ++id) EXPECT_EQ(f.number(id), -1);
    // The device's base in A16: 0xC000 + 64 * 24 = 0xC600.
    EXPECT_EQ(f.number(10), 0xC600);
    EXPECT_EQ(f.number(2, QBX_NO_DATA), 0x7777) << "unknown: not written";
    EXPECT_EQ(f.number(257, QBX_INV_ATTR), 0x7777);
    EXPECT_EQ(f.number(0, QBX_INV_ATTR), 0x7777);
    EXPECT_EQ(f.number(51, QBX_INV_ATTR), 0x7777);
    // A24 memory: size code 0 gives 8 MB, 7 gives 64 KB; the base of code 4.
    f.vxi.id = 0xC5D7;  // register class, A24
    f.vxi.device_type = 0x0102;
    f.vxi.offset = 0x2000;
    // The size is 1 << (23 - code), with the code in the top four bits of the device type: code 0
    // gives 1 << 23, code 7 gives 1 << 16.
    EXPECT_EQ(f.number(12), 0x800000);
    f.vxi.device_type = 0x7102;
    EXPECT_EQ(f.number(12), 0x10000);
    f.vxi.device_type = 0x4102;
    // The offset register times 256: 0x2000 becomes 0x200000. The A32 case below shifts by 16 bits
    // instead and gives 0x20000000.
    EXPECT_EQ(f.number(11), 0x200000);
    EXPECT_EQ(f.number(8), 3);
    // The low 12 bits of id 0xC5D7, whose top two bits gave the 3 above. The next line takes the
    // low 12 bits of the device type in the same way.
    EXPECT_EQ(f.number(6), 0x5D7);
    EXPECT_EQ(f.number(7), 0x102);
    EXPECT_EQ(f.number(13, QBX_INV_ATTR), 0x7777) << "not an A32 device";
    f.vxi.id = 0xD5D7;  // A32
    EXPECT_EQ(f.number(11, QBX_INV_ATTR), 0x7777);
    EXPECT_EQ(f.number(13), 0x20000000);
    // The commander's and the slot-0 device's logical addresses.
    EXPECT_EQ(f.number(19, QBX_NO_DATA), 0x7777);
    Entry ctl;
    ctl.name = "QBX0";
    ctl.media = kVxi;
    ctl.ula = 0;
    ctl.slot = 0;
    // The controller holds slot 0 and shares the device's bus number, and the commander text names
    // it in another case. Both lookups should therefore end at logical address 0.
    f.vxi.bus = ctl.bus = 1;
    f.vxi.commander = "qbx0";
    f.vxi.has_commander = true;
    f.vxi.next = &ctl;
    EXPECT_EQ(f.number(19), 0);
    EXPECT_EQ(f.number(20), 0);
    std::string text;
    EXPECT_EQ(text_attribute(f.list, f.vxi, 3, text), QBX_SUCCESS);
    // The expected spelling is the controller entry's own name, not the lower-case commander text.
    EXPECT_EQ(text, "QBX0");
    EXPECT_EQ(text_attribute(f.list, f.vxi, 1, text), QBX_SUCCESS);
    EXPECT_EQ(text, "") << "no make key";
    EXPECT_EQ(text_attribute(f.list, f.vxi, 512, text), QBX_INV_ATTR);
    // The controller is declared after the fixture and destroyed before it, so the link is cut
    // while it still exists.
    f.vxi.next = nullptr;
}

TEST(ZrdbAttributes, LiveRegistersAreReadAtTheCall) {
    Fixture f;
    f.vxi.id = 0x85D7;  // message-based
    // Set by hand, since these entries never pass through the register reads of the load.
    f.vxi.protocol = 0x9FFF;
    set_register(24, 4, 0xC00C);
    EXPECT_EQ(f.number(4), 0xC00C);
    // The mask clears bits 15, 14, 3 and 2, which are exactly the bits set in 0xC00C, so the
    // expected value is 0.
    EXPECT_EQ(f.number(15), 0xC00C & 0x3FF3);
    set_register(24, 4, 0x0004);
    EXPECT_EQ(f.number(4), 4) << "read again";
    int16_t b = -1;
    ASSERT_EQ(boolean_attribute(f.list, f.vxi, 3, b), QBX_SUCCESS);
    EXPECT_EQ(b, 1) << "passed";
    ASSERT_EQ(boolean_attribute(f.list, f.vxi, 0, b), QBX_SUCCESS);
    EXPECT_EQ(b, 0);
    set_register(24, 10, 0x2200);
    EXPECT_EQ(f.number(40), 0x2200);
    EXPECT_EQ(f.number(46), 0);
    ASSERT_EQ(boolean_attribute(f.list, f.vxi, 24, b), QBX_SUCCESS);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(boolean_attribute(f.list, f.vxi, 12, b), QBX_SUCCESS);
    // 0x9FFF has bits 15 and 12 set; the same bit 15 makes number 16 invalid below.
    EXPECT_EQ(b, 1) << "protocol bit 12";
    EXPECT_EQ(f.number(35, QBX_INV_ATTR), 0x7777) << "register 8 of a memory device only";
    EXPECT_EQ(f.number(16, QBX_INV_ATTR), 0x7777) << "protocol bit 15 set";
    EXPECT_EQ(boolean_attribute(f.list, f.vxi, 4, b), QBX_INV_ATTR);
    EXPECT_EQ(boolean_attribute(f.list, f.vxi, 15, b), QBX_NO_DATA);
    EXPECT_EQ(boolean_attribute(f.list, f.vxi, 32, b), QBX_INV_ATTR);
    // A failed live read gives its bus status and writes nothing.
    fake_status = QBX_BERR;
    EXPECT_EQ(f.number(4, QBX_BERR), 0x7777);
    // Behind MXI.
    f.vxi.bus_kind = 1;
    ASSERT_EQ(boolean_attribute(f.list, f.vxi, 31, b), QBX_SUCCESS);
    EXPECT_EQ(b, 1);
}

TEST(ZrdbAttributes, GpibAndNetEntries) {
    Fixture f;
    Entry g;
    g.media = kGpib;
    g.primary = 5;
    g.secondary = -1;
    int32_t v = 0;
    ASSERT_EQ(numeric_attribute(f.list, g, 256, v), QBX_SUCCESS);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(numeric_attribute(f.list, g, 257, v), QBX_SUCCESS);
    // A secondary of -1 is reported as a value with QBX_SUCCESS, not as QBX_NO_DATA.
    EXPECT_EQ(v, -1);
    // Ids that are valid for a VXI device are refused on other media, before any stored value is
    // looked at.
    EXPECT_EQ(numeric_attribute(f.list, g, 1, v), QBX_INV_ATTR);
    int16_t b = 0;
    EXPECT_EQ(boolean_attribute(f.list, g, 0, b), QBX_INV_ATTR);
    Entry n;
    n.media = kNet;
    n.address = "10.0.0.5";
    std::string text;
    ASSERT_EQ(text_attribute(f.list, n, 512, text), QBX_SUCCESS);
    EXPECT_EQ(text, "10.0.0.5");
    EXPECT_EQ(numeric_attribute(f.list, n, 256, v), QBX_INV_ATTR);
}

}  // namespace
