// The unit's interrupts in this process: the service-mode thread's
// reports of the unit's packets, the session filters, the enable vectors
// the unit gets, bus resets, and the client-mode fetch from the service.
#include <array>
#include <functional>
#include <memory>

#include "eventually.h"
#include "driver_fixture.h"
#include "fwlink/session_table.h"
#include "spy_packets.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

struct Report {
    bool srq;
    int32_t reason, secval;
    bool operator==(const Report &o) const { return srq == o.srq && reason == o.reason && secval == o.secval; }
};
std::ostream &operator<<(std::ostream &os, const Report &r) {
    return os << "{" << r.srq << "," << r.reason << ",0x" << std::hex << r.secval << std::dec << "}";
}

void noIntr(void *, int32_t, int32_t) {}
void noSrq(void *) {}

std::vector<uint8_t> vmeInterrupt(std::initializer_list<std::array<uint16_t, 3>> entries) {
    std::vector<uint8_t> p = {0x70, 0x01, 0, 0, 0, 0, 0, static_cast<uint8_t>(entries.size())};
    for (const auto &e : entries) {
        p.push_back(static_cast<uint8_t>(e[0]));
        p.push_back(static_cast<uint8_t>(e[1]));
        p.push_back(static_cast<uint8_t>(e[2] >> 8));
        p.push_back(static_cast<uint8_t>(e[2]));
    }
    return p;
}

// The enable packets (code, vector) among the command packets since the
// last spy reset.
std::vector<std::pair<int, int>> enablePackets() {
    std::vector<std::pair<int, int>> out;
    for (const spy::Async &a : spy::log().async) {
        if (a.transaction != 32 || a.address_low != kCommandArea || a.data.size() < 24) continue;
        const int code = static_cast<int>(be(a.data, 2, 2));
        if (code == PACKET_ENABLE_OTHER_INTERRUPT || code == PACKET_ENABLE_TRIG_INTERRUPT)
            out.emplace_back(code, be(a.data, 22, 2));
    }
    return out;
}

class LinkIntr : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        service = std::make_unique<StandInService>();
        ASSERT_EQ(open("FWSERVICE", -1, &intfId), 0);
        ASSERT_TRUE(intf()->intrReady());
    }
    void TearDown() override {
        intrEnableFn(1);
        service.reset();
        Driver::TearDown();
    }
    static Session *sessionOf(void *id) {
        Session *s = sessionTableFind(id);
        if (s) s->release();
        return s;
    }
    // Every record queued on the session so far (delivery held back).
    static std::vector<Report> drain(void *id) {
        std::vector<Report> out;
        bool empty = false;
        while (Interrupt *r = sessionOf(id)->dequeueInterrupt(&empty)) {
            out.push_back({r->wasSrq, r->reason, r->secval});
            delete r;
        }
        return out;
    }
    int acks() {
        std::vector<std::string> log;
        unit.unit_log(log);
        return static_cast<int>(std::count(log.begin(), log.end(), "ok to send"));
    }
    // The unit sends packet; true once the driver acknowledged it (its
    // reports are queued by then).
    bool send(const std::vector<uint8_t> &packet) {
        const int before = acks();
        if (unit.unit_send(packet)) return false;
        return kdio::test::eventually([&] { return acks() > before; });
    }
    std::unique_ptr<StandInService> service;
    void *intfId = nullptr;
    kdsim::VxiClient unit;
};

// The two reports of each VME-interrupt entry: the line, then the source
// by its servant entry (the status/ID's low byte is the sender's logical
// address, its high byte the event: 0xFD Request True); the error codes
// print their lines and change nothing else.
TEST_F(LinkIntr, VmeInterruptEntriesGiveLineAndSourceReports) {
    ASSERT_EQ(fwlinkInstallIntr(intfId, noIntr, nullptr), 0);
    ASSERT_EQ(fwlinkInstallSrq(intfId, noSrq, nullptr), 0);
    for (int r : {16, 18, 20, 22, 23, 24, 25, 29}) ASSERT_EQ(fwlinkSetIntr(intfId, r, 1), 0);
    intrEnableFn(0);
    struct Case {
        linksvc_servant from;  // the entry of logical address 0x18 or 0x21
        std::array<uint16_t, 3> entry;
        std::vector<Report> reports;
        std::string line;
    } const cases[] = {
        {{2, 2, 1, {}}, {0, 4, 0xFD18}, {{false, 24, 0xFD18}, {true, 0, 0}}, ""},
        {{2, 2, 0, {}}, {0, 4, 0xFD18}, {{false, 24, 0xFD18}, {false, 18, 0xFD18}}, ""},
        {{2, 2, 1, {}}, {0, 8, 0xFC18}, {{false, 25, 0xFC18}}, ""},
        {{2, 2, 1, {}}, {0, 8, 0x1218}, {{false, 25, 0x1218}, {false, 16, 0x1218}}, ""},
        {{2, 0, 1, {}}, {0, 0, 0xFD18}, {{false, 29, 0xFD18}, {false, 16, 0xFD18}}, ""},
        {{2, 2, 1, {}}, {0, 3, 0xFD18}, {{true, 0, 0}},
         "T5291: ERROR, IntfResource::doSendVmeInt, unknown data 0x3 from hardware\n"},
        {{2, 0, 0, {}}, {1, 0, 0x0021}, {{false, 29, 0x21}, {false, 20, 0x21}},
         "T5291: ERROR, IntfResource::doSendVmeInt, bus error detected during IACK of Signal Register Write\n"},
        {{2, 0, 0, {}}, {2, 2, 0x0021}, {{false, 23, 0x21}, {false, 18, 0x21}},
         "T5291: ERROR, IntfResource::doSendVmeInt, persistent interrupt on line 2, possible RORA device, status ID "
         "word is 0x21\n"},
        {{2, 0, 0, {}}, {7, 1, 0x0021}, {{false, 22, 0x21}, {false, 18, 0x21}},
         "T5291: ERROR, IntfResource::doSendVmeInt, unknown error code 7!"},
    };
    for (const Case &c : cases) {
        service->servants[0x18] = c.from;
        service->servants[0x21] = c.from;
        clear_lines();
        ASSERT_TRUE(send(vmeInterrupt({c.entry})));
        EXPECT_EQ(drain(intfId), c.reports) << std::hex << c.entry[2];
        if (!c.line.empty()) {
            EXPECT_TRUE(said(c.line)) << c.line;
        }
    }
}

// Triggers by the mask; a register-based device session takes only what
// names its device.
TEST_F(LinkIntr, TriggersAndSignalsReachTheSessionsTheirFiltersAccept) {
    service->servants[5] = {2, 0, 1, {}};
    void *wants1000 = nullptr, *wants4000 = nullptr, *dev5 = nullptr;
    ASSERT_EQ(open("FWSERVICE", -1, &wants1000), 0);
    ASSERT_EQ(open("FWSERVICE", -1, &wants4000), 0);
    ASSERT_EQ(open("FWSERVICE", 5, &dev5), 0);
    for (void *id : {wants1000, wants4000, dev5}) ASSERT_EQ(fwlinkInstallIntr(id, noIntr, nullptr), 0);
    fwlinkSetIntr(wants1000, 3, 0x1000);
    fwlinkSetIntr(wants4000, 3, 0x4000);
    fwlinkSetIntr(dev5, 3, -1);
    fwlinkSetIntr(dev5, 16, 1);
    fwlinkSetIntr(wants1000, 16, 1);
    ASSERT_EQ(fwlinkInstallSrq(dev5, noSrq, nullptr), 0);
    intrEnableFn(0);

    ASSERT_TRUE(send({0x70, 0x02, 0, 0, 0, 0, 0x00, 0x03}));
    EXPECT_EQ(drain(wants1000), (std::vector<Report>{{false, 3, 0x3000}}));
    EXPECT_TRUE(drain(wants4000).empty());
    EXPECT_TRUE(drain(dev5).empty());

    ASSERT_TRUE(send(vmeInterrupt({{0, 0, 0x0105}, {0, 0, 0x0106}, {0, 0, 0xFD05}})));
    EXPECT_EQ(drain(dev5), (std::vector<Report>{{false, 16, 0x105}, {false, 16, 0xFD05}}));
    EXPECT_EQ(drain(wants1000), (std::vector<Report>{{false, 16, 0x105}, {false, 16, 0xFD05}}));
}

// The unit's log text, VME events, unknown packets and a spurious access.
TEST_F(LinkIntr, LogEventsUnknownCodesAndSpuriousAccesses) {
    ASSERT_EQ(fwlinkInstallIntr(intfId, noIntr, nullptr), 0);
    fwlinkSetIntr(intfId, 21, 1);
    intrEnableFn(0);
    std::vector<uint8_t> log = {0x70, 0x00, 0, 0};
    for (char c : std::string(600, 'x')) log.push_back(static_cast<uint8_t>(c));
    log.push_back(0);
    ASSERT_TRUE(send(log));
    EXPECT_TRUE(said("T5291: " + std::string(499, 'x')));
    ASSERT_TRUE(send({0x70, 0x03, 0, 0, 0, 0, 0, 2}));
    ASSERT_TRUE(send({0x70, 0x03, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(drain(intfId), (std::vector<Report>{{false, 21, 0}}));
    ASSERT_TRUE(send({0x77, 0x77, 0, 0}));
    EXPECT_TRUE(said("T5291: ERROR: IntfResource::intrThread, unknown interrupt type 0x7777\n"));

    // The marker still there: nothing to report or acknowledge; the next
    // packet is acknowledged once.
    const int before = acks();
    ASSERT_EQ(unit.unit_send({0xFE, 0xDC, 0, 0}), 0);
    ASSERT_TRUE(send({0x70, 0x03, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(acks(), before + 1);
    EXPECT_EQ(drain(intfId), (std::vector<Report>{{false, 21, 0}}));
}

// The union of the sessions' wishes becomes the unit's vectors, each sent
// only when it changed, and the enable count follows whether anything is
// wanted.
TEST_F(LinkIntr, EnableVectorsFollowTheSessionsWishes) {
    using P = std::vector<std::pair<int, int>>;
    constexpr int O = PACKET_ENABLE_OTHER_INTERRUPT, T = PACKET_ENABLE_TRIG_INTERRUPT;
    const int count = intrEnableCount();
    struct Step {
        std::function<void()> change;
        P sent;
    } const steps[] = {
        {[&] { fwlinkInstallIntr(intfId, noIntr, nullptr); }, {{O, 0x0100}}},
        {[&] { fwlinkSetIntr(intfId, 22, 1); }, {{O, 0x0101}}},
        {[&] { fwlinkInstallSrq(intfId, noSrq, nullptr); }, {{O, 0x037F}}},
        {[&] { fwlinkInstallSrq(intfId, nullptr, nullptr); }, {{O, 0x0101}}},
        {[&] { fwlinkSetIntr(intfId, 22, 0); }, {{O, 0x0100}}},
        {[&] { fwlinkSetIntr(intfId, 18, 1); }, {{O, 0x017F}}},
        {[&] { fwlinkSetIntr(intfId, 20, 1); }, {{O, 0x037F}}},
        {[&] { fwlinkSetIntr(intfId, 20, 1); }, {}},
        {[&] { fwlinkSetIntr(intfId, 3, 0x3000); }, {{T, 0x0003}}},
        {[&] { fwlinkSetIntr(intfId, 21, 1); }, {{O, 0x137F}}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        spy::reset();
        steps[i].change();
        EXPECT_EQ(enablePackets(), steps[i].sent) << "step " << i;
    }
    EXPECT_EQ(intrEnableCount(), count + 1);
    fwlinkSetIntr(intfId, 0, 0);
    EXPECT_EQ(intrEnableCount(), count);
}

// A bus reset reaches the sessions as reason 17, and the unit gets its
// vectors again at the next change.
TEST_F(LinkIntr, ABusResetIsReportedAndTheVectorsAreSentAgain) {
    ASSERT_EQ(fwlinkInstallIntr(intfId, noIntr, nullptr), 0);
    fwlinkSetIntr(intfId, 17, 1);
    fwlinkSetIntr(intfId, 3, 0x1000);
    intrEnableFn(0);
    ASSERT_EQ(intf()->lastOtherVector(), 0x0100);
    // The thread asks for bus resets once it runs; a reset before that
    // goes unseen.
    kdio::test::eventually([] { return spy::log().bus_events_armed != 0; });
    ASSERT_GT(spy::log().bus_events_armed, 0);
    ASSERT_EQ(unit.sysreset(), 0);
    std::vector<Report> got;
    kdio::test::eventually([&] {
        got = drain(intfId);
        return !got.empty();
    });
    EXPECT_EQ(got, (std::vector<Report>{{false, 17, 0}}));
    EXPECT_EQ(intf()->lastOtherVector(), 0);
    intf()->checkIntfReady(0);  // the handle the reset made stale is renewed
    spy::reset();
    fwlinkSetIntr(intfId, 22, 1);
    EXPECT_EQ(enablePackets(), (std::vector<std::pair<int, int>>{
                                   {PACKET_ENABLE_OTHER_INTERRUPT, 0x0101}, {PACKET_ENABLE_TRIG_INTERRUPT, 1}}));
}

// Client mode: one record per signal of the service's event; the service
// sets it again while records remain, so three queued records all arrive.
TEST_F(Driver, AClientFetchesEveryQueuedRecord) {
    StandInService service;
    void *id = nullptr;
    ASSERT_EQ(open(nullptr, -1, &id), 0);
    ASSERT_EQ(fwlinkInstallIntr(id, noIntr, nullptr), 0);
    for (int r : {16, 17, 18}) fwlinkSetIntr(id, r, 1);
    intrEnableFn(0);
    service.push({{0, 0, {}, 16, 0x10}, {0, 0, {}, 17, 0}, {0, 0, {}, 18, 0x12}});
    std::vector<Report> got;
    bool empty = false;
    Session *s = sessionTableFind(id);
    kdio::test::eventually([&] {
        while (Interrupt *r = s->dequeueInterrupt(&empty)) {
            got.push_back({r->wasSrq, r->reason, r->secval});
            delete r;
        }
        return got.size() >= 3;
    });
    s->release();
    intrEnableFn(1);
    EXPECT_EQ(got, (std::vector<Report>{{false, 16, 0x10}, {false, 17, 0}, {false, 18, 0x12}}));
    EXPECT_EQ(service.fetches(), 3);
    // The state message carries the process's wishes.
    ASSERT_FALSE(service.states().empty());
    EXPECT_EQ(service.states().back().enable[17], 1u);
}

}  // namespace
