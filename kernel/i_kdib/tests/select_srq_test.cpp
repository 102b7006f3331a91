// Selecting the device and commander drivers, the two device tables, the
// SRQ check with its retry count, the VISA-session rule and the event
// fan-out.
#include "d_kdib/c_kdib.h"
#include "d_kdib/d_kdib.h"
#include "kernel_log.h"
#include "recording_chip.h"

namespace kdibtest {
namespace {

class Selection : public Fixture {
  protected:
    // Each successful get counts as one use of the driver and needs its own free. Unlike a
    // session, it opens nothing on the driver.
    dev *get(int primary, int secondary) {
        dev *d = nullptr;
        request([&] {
            d = chip->getdev(primary, secondary, 0);
            return 0;
        });
        return d;
    }
    void free(dev *d) {
        request([&] {
            chip->freedev(d);
            return 0;
        });
    }
    // The request's integer result carries the answer out: 1 when the table has a driver under the
    // key, 0 when not.
    bool filed(ihash &table, int32_t key) {
        return request([&] { return table[key] != nullptr; }) != 0;
    }
};

// A second get of the same address returns the same driver with devcount 2, so the first free must
// leave it filed and only the second removes it. With a secondary the key is 10000 + 31 * 100 + 5
// = 13105; without one it is the primary itself.
TEST_F(Selection, ADeviceIsMadeOnceAndSharedByItsKey) {
    dev *d = get(31, 5);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, PIL_KIND_DEVICE);
    EXPECT_STREQ(d->name, "kdib device driver");
    EXPECT_EQ(d->key, 13105);
    EXPECT_EQ(static_cast<d_kdib *>(d)->primary, 31);
    EXPECT_EQ(static_cast<d_kdib *>(d)->secondary, 5);
    EXPECT_EQ(get(31, 5), d);
    EXPECT_EQ(d->devcount, 2);
    EXPECT_TRUE(filed(chip->quiet_devices, 13105));
    dev *plain = get(5, -1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->key, 5);
    free(d);
    EXPECT_TRUE(filed(chip->quiet_devices, 13105));
    free(d);
    EXPECT_FALSE(filed(chip->quiet_devices, 13105));
    free(plain);
}

// The pairs probe just past the limits: primaries run to 31, with -2 for the commander, and
// secondaries run to 31, with -1 for none. A bad secondary is refused for the commander too.
TEST_F(Selection, AddressesOutsideTheBusSelectNothing) {
    for (auto [primary, secondary] : {std::pair{32, -1}, {-3, -1}, {5, 32}, {-2, 40}, {5, -5}, {0, -2}})
        EXPECT_EQ(get(primary, secondary), nullptr) << primary << "," << secondary;
}

// The interface has room for one commander, so it must be freed as often as it was got before
// another address can be tried. With secondary 3 its address is 10000 - 200 + 3 = 9803.
TEST_F(Selection, TheCommanderIsOnePerInterface) {
    dev *c = get(-2, -1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, PIL_KIND_COMMANDER);
    EXPECT_EQ(static_cast<c_kdib *>(c)->address, -2);
    EXPECT_EQ(get(-2, -1), c);
    EXPECT_EQ(c->devcount, 2);
    free(c);
    free(c);
    EXPECT_EQ(chip->commander, nullptr);
    dev *with_secondary = get(-2, 3);
    ASSERT_NE(with_secondary, nullptr);
    EXPECT_EQ(static_cast<c_kdib *>(with_secondary)->address, 9803);
    free(with_secondary);
}

// Setting up a device asks the chip for a bus status, so an error there makes the set-up fail. The
// caller gets null, and the half-made device must not stay in the table, where the next get would
// find it.
TEST_F(Selection, ADeviceWhoseSetUpFailsIsNotKept) {
    chip->busstatus_error = 17;
    EXPECT_EQ(get(5, -1), nullptr);
    EXPECT_FALSE(filed(chip->quiet_devices, 5));
    ASSERT_TRUE(kerneltest::run_queued_dpcs());
    EXPECT_TRUE(xbtest::logged("kdibtest: device driver setup failed: prim: 5 sec: -1"));
}

// Keeps one device at primary 5 with an open session for the whole test, so each test only has to
// state its wish for SRQ and move the line.
class Srq : public Selection {
  protected:
    void SetUp() override {
        Selection::SetUp();
        device = get(5, -1);
        ASSERT_NE(device, nullptr);
        open(s, *device);
    }
    // The session leaves the device before the device is freed, and both go before the base class
    // deletes the chip.
    void TearDown() override {
        close(s);
        free(device);
        Selection::TearDown();
    }
    void check() {
        request([&] { return chip->xchecksrq(nullptr); });
    }
    dev *device = nullptr;
    xbtest::test_session s;
};

// Wanting SRQ moves the device from the quiet table to the SRQ table and looks at the line at
// once, so an instrument already asking is not missed; no check is called before the first count.
// Once the wish is withdrawn, a check with the line still asserted delivers nothing.
TEST_F(Srq, AWishForSrqMovesTheDeviceAndLooksAtTheLine) {
    chip->srq_line = 1;
    request([&] {
        s.setwantsrq(1);
        return 0;
    });
    EXPECT_TRUE(filed(chip->srq_devices, 5));
    EXPECT_FALSE(filed(chip->quiet_devices, 5));
    EXPECT_EQ(s.srqs, 1);  // the line was asserted already
    request([&] {
        s.setwantsrq(0);
        return 0;
    });
    EXPECT_TRUE(filed(chip->quiet_devices, 5));
    check();
    EXPECT_EQ(s.srqs, 1);
}

// Of 53 checks on a line nobody serves, the first 51 notify the session and the last 2 each write
// a log line instead, which stops an endless stream of notices.
TEST_F(Srq, AnUnservedLineIsNotifiedFiftyOneTimesThenLogged) {
    request([&] {
        s.setwantsrq(1);
        return 0;
    });
    chip->srq_line = 1;
    for (int i = 0; i < 53; ++i) check();
    EXPECT_EQ(s.srqs, 51);
    ASSERT_TRUE(kerneltest::run_queued_dpcs());
    int logged = 0;
    for (const std::string &l : xbtest::kernel_lines())
        if (l.find("kdibtest: SRQ retry count exceeds max") != std::string::npos) ++logged;
    EXPECT_EQ(logged, 2);
    // A check that finds the line released starts the count again, so the next assertion is
    // delivered and the total becomes 52.
    chip->srq_line = 0;
    check();
    chip->srq_line = 1;
    check();
    EXPECT_EQ(s.srqs, 52);
}

// After command 18 the session is told of SRQ once and then marked pending. The recheck by command
// 0x2000E delivers nothing while that mark stands; the session's serial poll has to come first.
TEST_F(Srq, AVisaSessionHoldsTheRecheckUntilItHasPolled) {
    request([&] {
        EXPECT_EQ(device->bdocmd(s, 18, 0, nullptr), 0);
        s.setwantsrq(1);
        return 0;
    });
    chip->srq_line = 1;
    check();
    EXPECT_EQ(s.srqs, 1);
    EXPECT_EQ(s.srq_pending, 1);
    request([&] { return chip->bdocmd(s, 0x2000E, 0, nullptr); });
    EXPECT_EQ(s.srqs, 1);
    // The serial poll acknowledges: the line is still asserted, so SRQ
    // is delivered again.
    uint8_t stb = 0;
    chip->reads = {{"\x41", KDIB_REASON_COUNT}};
    EXPECT_EQ(request([&] { return device->bdocmd(s, 3, 1, &stb); }), 0);
    EXPECT_EQ(stb, 0x41);
    EXPECT_EQ(s.srqs, 2);
}

// A session on the interface itself gets SRQ as a device's session does. Of the two events sent,
// only reason 16 was enabled, so reason 3 must not arrive.
TEST_F(Srq, TheInterfacesOwnSessionsGetSrqAndReasons) {
    xbtest::test_session own;
    open(own, *chip);
    request([&] {
        own.setwantsrq(1);
        own.setwantintr(1);
        own.setintrreason(16, 1);
        return 0;
    });
    chip->srq_line = 1;
    check();
    EXPECT_EQ(own.srqs, 1);
    request([&] {
        chip->kdib_notify_intf(16, 0);
        chip->kdib_notify_intf(3, 0);
        return 0;
    });
    EXPECT_EQ(own.intrs, (std::vector<xbtest::test_session::intr>{{16, 0, 0}}));
    close(own);
}

// An event sent before the session wants it is dropped, not kept: after the wish only the second
// event, with its value 7, arrives. The wish also sets commander_events on the interface.
TEST_F(Srq, CommanderEventsReachTheCommanderOnlyWhenWanted) {
    dev *c = get(-2, -1);
    ASSERT_NE(c, nullptr);
    xbtest::test_session cs;
    open(cs, *c);
    request([&] {
        chip->kdib_notify_cmdr(20, 0);
        return 0;
    });
    EXPECT_TRUE(cs.intrs.empty());
    request([&] {
        cs.setwantintr(1);
        cs.setintrreason(20, 1);
        return 0;
    });
    EXPECT_EQ(chip->commander_events, 1);
    request([&] {
        chip->kdib_notify_cmdr(20, 7);
        return 0;
    });
    EXPECT_EQ(cs.intrs, (std::vector<xbtest::test_session::intr>{{20, 7, 0}}));
    close(cs);
    free(c);
}

}  // namespace
}  // namespace kdibtest
