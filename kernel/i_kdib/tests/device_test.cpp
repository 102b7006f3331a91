// The device and commander drivers: the bytes that address an instrument
// before each operation, the serial poll, the device's address, primary
// 31, the device's sihint, and commander transfers.
#include <cstring>

#include "d_kdib/c_kdib.h"
#include "d_kdib/d_kdib.h"
#include "recording_chip.h"

namespace kdibtest {
namespace {

using calls = std::vector<std::string>;

class Devices : public Fixture {
  protected:
    // Gets the device under the driver mutex, opens s on it and then empties the chip's call list,
    // so that what selecting asked of the chip does not show up in a test's expectations. When the
    // address selects nothing, s stays unopened and the caller gets null.
    dev *select(int primary, int secondary, session &s) {
        dev *d = nullptr;
        request([&] {
            d = chip->getdev(primary, secondary, 0);
            return 0;
        });
        if (d) open(s, *d);
        chip->take();
        return d;
    }
    // The session is closed first because closing goes through the device, and freedev can delete
    // the device when this was its last use.
    void release(dev *d, session &s) {
        close(s);
        request([&] {
            chip->freedev(d);
            return 0;
        });
    }
};

enum class op { write, read, clear, trigger, local, remote, ppoll_off, ppoll_1b, readstb };

// One operation on the device at primary 5. A secondary of -1 means none, and asked holds the chip
// calls expected, in order.
struct address_case {
    const char *what;
    int secondary;
    op what_op;
    calls asked;
};

class Addressing : public Devices, public ::testing::WithParamInterface<address_case> {};

// Runs one operation against the device and compares everything the chip was asked with the case's
// list, so a missing, extra or misplaced address byte fails the test.
TEST_P(Addressing, PrefixesTheOperation) {
    const address_case &c = GetParam();
    xbtest::test_session s;
    dev *d = select(5, c.secondary, s);
    ASSERT_NE(d, nullptr);
    char buffer[8] = "data";
    uint32_t count = 4;
    int reason = 0;
    // Both parallel poll cases send the same command and differ only here: -1 must come out as
    // 0x05 0x70, and 0x1B as 0x05 0x6B, which is 0x60 with the low four bits 0x0B.
    int32_t config = c.what_op == op::ppoll_off ? -1 : 0x1B;
    uint8_t stb = 0;
    // A single scripted byte serves the read and the serial poll. The read asks for four bytes and
    // is given one, but the list shows "cread 4" because the chip notes the count asked for.
    chip->reads = {{"\x50", KDIB_REASON_COUNT}};
    int r = request([&] {
        switch (c.what_op) {
        case op::write: return d->bfwrite(s, buffer, count);
        case op::read: return d->bfread(s, buffer, count, reason);
        case op::clear: return d->bdocmd(s, 0, 0, nullptr);
        case op::trigger: return d->bdocmd(s, 1, 0, nullptr);
        case op::local: return d->bdocmd(s, 10, 0, nullptr);
        case op::remote: return d->bdocmd(s, 11, 0, nullptr);
        case op::ppoll_off:
        case op::ppoll_1b: return d->bdocmd(s, 0x20006, 4, &config);
        case op::readstb: return d->bdocmd(s, 3, 1, &stb);
        }
        // Reached only by an op without a case above; the answer then differs from 0 and the test
        // fails.
        return -1;
    });
    EXPECT_EQ(r, 0) << c.what;
    calls asked = chip->take();
    // Only the addressing and the transfer matter here.
    std::erase(asked, "busstatus 2");
    EXPECT_EQ(asked, c.asked) << c.what;
    if (c.what_op == op::readstb) {
        EXPECT_EQ(stb, 0x50);
    }
    release(d, s);
}

// The card is at address 21 and the device at 5, so the bytes follow from the bus's address
// groups: listen is 0x20 plus the address (0x35 card, 0x25 device), talk is 0x40 plus it (0x55
// card, 0x45 device), and a secondary is 0x60 plus its number, so 2 gives 0x62. 0x3F makes all
// listeners stop listening before new ones are named. The serial poll ends with 0x19 and 0x5F,
// which leave poll mode and stop the talker.
const address_case address_cases[] = {
    {"write", -1, op::write, {pcmd({0x55, 0x3F, 0x25}), "cwrite 4 end"}},
    {"read", -1, op::read, {pcmd({0x3F, 0x35, 0x45}), "cread 4"}},
    {"write, secondary 2", 2, op::write, {pcmd({0x55, 0x3F, 0x25, 0x62}), "cwrite 4 end"}},
    {"read, secondary 2", 2, op::read, {pcmd({0x3F, 0x35, 0x45, 0x62}), "cread 4"}},
    {"clear", -1, op::clear, {pcmd({0x3F, 0x25, 0x04})}},
    {"trigger", -1, op::trigger, {pcmd({0x3F, 0x25, 0x08})}},
    {"local", -1, op::local, {pcmd({0x3F, 0x25, 0x01})}},
    {"remote", -1, op::remote, {"renctl 1", pcmd({0x3F, 0x25})}},
    {"clear, secondary 2", 2, op::clear, {pcmd({0x3F, 0x25, 0x62, 0x04})}},
    {"parallel poll off", -1, op::ppoll_off, {pcmd({0x3F, 0x25, 0x05, 0x70})}},
    {"parallel poll 0x1B", -1, op::ppoll_1b, {pcmd({0x3F, 0x25, 0x05, 0x6B})}},
    {"serial poll", -1, op::readstb, {pcmd({0x3F, 0x35, 0x45, 0x18}), "cread 1", pcmd({0x19, 0x5F})}},
};

INSTANTIATE_TEST_SUITE_P(Table, Addressing, ::testing::ValuesIn(address_cases));

// The device is selected while the card is at 21 and written to after the card has moved to 3. The
// talk byte must be 0x40 + 3 = 0x43, so the prefix cannot be worked out once at selection and
// kept.
TEST_F(Devices, PrefixesFollowTheInterfacesCurrentAddress) {
    xbtest::test_session s, own;
    dev *d = select(5, -1, s);
    open(own, *chip);
    int32_t address = 3;
    EXPECT_EQ(request([&] { return chip->bdocmd(own, 0x2000A, 4, &address); }), 0);
    char buffer[] = "x";
    uint32_t count = 1;
    EXPECT_EQ(request([&] { return d->bfwrite(s, buffer, count); }), 0);
    EXPECT_EQ(chip->take(), (calls{"busaddr 3", pcmd({0x43, 0x3F, 0x25}), "cwrite 1 end"}));
    close(own);
    release(d, s);
}

// Primary 31 cannot be addressed on the bus: 0x20 + 31 is 0x3F, the unlisten command, and 0x40 +
// 31 is 0x5F, the untalk command. Operations that need addressing therefore answer 3, while asking
// for the device's address still works.
TEST_F(Devices, PrimaryThirtyOneIsSelectedButNotAddressed) {
    xbtest::test_session s;
    dev *d = select(31, -1, s);
    ASSERT_NE(d, nullptr);
    char buffer[4] = "abc";
    uint32_t count = 3;
    int reason = 0;
    uint8_t stb;
    int32_t status = 1;
    request([&] {
        EXPECT_EQ(d->bfwrite(s, buffer, count), 3);
        EXPECT_EQ(count, 0u);  // nothing moved
        // The refused write has set count to 0, so the read needs it set again.
        count = 3;
        EXPECT_EQ(d->bfread(s, buffer, count, reason), 3);
        EXPECT_EQ(d->bdocmd(s, 0, 0, nullptr), 3);
        EXPECT_EQ(d->bdocmd(s, 3, 1, &stb), 3);
        EXPECT_EQ(d->bdocmd(s, 5, 4, &status), 0);
        return 0;
    });
    EXPECT_EQ(status, 31);
    // The refusal comes before the first command byte; not even an unlisten goes out.
    EXPECT_TRUE(chip->take().empty());
    release(d, s);
}

// Command 5 takes its question from the data and puts the answer in the same place: 1 becomes the
// primary 9, 2 becomes the secondary 4. Command 8 fills in both at once, so it needs eight bytes
// and refuses four with 5.
TEST_F(Devices, TellTheirAddress) {
    xbtest::test_session s;
    dev *d = select(9, 4, s);
    int32_t status[3] = {1, 2, 3};
    int32_t both[2] = {};
    request([&] {
        for (int32_t &v : status) EXPECT_EQ(d->bdocmd(s, 5, 4, &v), 0);
        EXPECT_EQ(d->bdocmd(s, 8, 8, both), 0);
        EXPECT_EQ(d->bdocmd(s, 8, 4, both), 5);
        return 0;
    });
    EXPECT_EQ(status[0], 9);
    EXPECT_EQ(status[1], 4);
    EXPECT_EQ(status[2], 3);  // any other request leaves the data
    EXPECT_EQ(both[0], 9);
    EXPECT_EQ(both[1], 4);
    release(d, s);
}

TEST_F(Devices, TheDevicesSihintReachesTheChip) {
    xbtest::test_session s;
    dev *d = select(5, -1, s);
    // The whole mode is replaced, so a method bit seen by the chip can only have come from the
    // device's own hint, set by command 12 below.
    s.mode = KDIB_MODE_KBUF | KDIB_MODE_END;  // no method bits
    int16_t polled = 2;
    char buffer[] = "x";
    uint32_t count = 1;
    request([&] {
        EXPECT_EQ(d->bdocmd(s, 12, 2, &polled), 0);
        return d->bfwrite(s, buffer, count);
    });
    EXPECT_EQ(chip->last_mode & KDIB_MODE_METHOD, KDIB_MODE_POLLED);
    release(d, s);
}

TEST_F(Devices, AFailedTransferGivesBothGrabsBack) {
    xbtest::test_session s;
    dev *d = select(5, -1, s);
    // The chip moves two bytes and then raises error 15 instead of returning it, so the grabs must
    // be given back on the raised path as well as on a normal return.
    chip->reads = {{"ab", 0, 15, true}};
    char buffer[8];
    uint32_t count = 8;
    int reason = 0;
    EXPECT_EQ(request([&] { return d->bfread(s, buffer, count, reason); }), 15);
    // A grab left on the device or the interface would keep other owners out after the error, and
    // a timer other than -1 would still be running for a finished transfer.
    request([&] {
        EXPECT_EQ(static_cast<selectable_driver *>(d)->grab_count, 0u);
        EXPECT_EQ(chip->grab_count, 0u);
        EXPECT_EQ(s.timer, -1);
        return 0;
    });
    release(d, s);
}

// The device is free but the interface under it is held by another owner. The write waits for the
// 50 set in the session's timeout, then answers 15 with nothing moved and no byte sent.
TEST_F(Devices, AnotherOwnersGrabOfTheInterfaceEndsAtTheTimeout) {
    xbtest::test_session s;
    dev *d = select(5, -1, s);
    request([&] {
        xbtest::test_session other;
        // An owner other than this thread, so that the write below has to wait for the grab. The
        // grab stays in place after this request ends.
        other.owner = 0x5151;
        return chip->grab_driver(other);
    });
    s.timeout = 50;
    char buffer[] = "abc";
    uint32_t count = 3;
    EXPECT_EQ(request([&] { return d->bfwrite(s, buffer, count); }), 15);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(chip->take().empty());
    request([&] {
        chip->release_driver();
        return 0;
    });
    release(d, s);
}

// The commander needs no addressing bytes: the other controller does the addressing, so only the
// transfer itself shows in the list. While this card is the active controller the same write is
// refused with 25.
TEST_F(Devices, TheCommanderTransfersAsADeviceOfAnotherController) {
    xbtest::test_session s;
    dev *c = select(-2, -1, s);
    ASSERT_NE(c, nullptr);
    char buffer[] = "reply";
    uint32_t count = 5;
    EXPECT_EQ(request([&] { return c->bfwrite(s, buffer, count); }), 25);  // the card is in charge
    chip->active_controller = false;
    chip->talker = false;
    count = 5;
    int8_t stb = 0x41;
    request([&] {
        EXPECT_EQ(c->bfwrite(s, buffer, count), 0);
        EXPECT_EQ(c->bdocmd(s, 14, 1, &stb), 0);
        return 0;
    });
    EXPECT_EQ(chip->take(), (calls{"cwrite 5 end", "setstb 65"}));
    // The test never sets this bit; it must have been in the session's mode by the time the
    // transfer reached the chip.
    EXPECT_TRUE(chip->last_mode & KDIB_MODE_COMMANDER);
    release(c, s);
}

}  // namespace
}  // namespace kdibtest
