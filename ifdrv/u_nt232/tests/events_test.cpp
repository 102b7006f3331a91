// Events of a port on a simulated line: modem-line changes, service
// requests, breaks and errors, delivery holds, and handler bookkeeping.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rs_fixture.h"

using namespace rstest;
using namespace rsport;

namespace {

constexpr int COM = 5;

struct Seen {
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> intr;  // reason, value
    std::atomic<int> srq{0};
    int count(int32_t reason) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto &e : intr) n += e.first == reason;
        return n;
    }
    std::vector<std::pair<int32_t, int32_t>> all() {
        std::lock_guard<std::mutex> g(m);
        return intr;
    }
};

void on_intr(void *user, int32_t reason, int32_t value) {
    auto *s = static_cast<Seen *>(user);
    std::lock_guard<std::mutex> g(s->m);
    s->intr.push_back({reason, value});
}
void on_srq(void *user) { ++static_cast<Seen *>(user)->srq; }

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // What an earlier case of this process registered is not this one's.
            std::lock_guard<std::mutex> g(cb().m);
            cb().registrations.clear();
        }
        make_config_root();
        line = kdsim::SerialLine::create("ev");
        map_port(COM, "sim:ev");
    }
    void TearDown() override { kdsim::SerialLine::remove("ev"); }
    std::shared_ptr<kdsim::SerialLine> line;
    Rs rs;
};

}  // namespace

TEST_F(Events, DsrChangeReachesInterruptAndServiceRequestHandlers) {
    void *a = rs.open_ok(COM, 488, "DSR");
    void *b = rs.open_ok(COM, 488, "DSR");
    Seen sa, sb;
    rs.t.install_intr(a, on_intr, &sa);
    rs.t.set_intr(a, EV_MODEM, 0xF);
    rs.t.set_intr(a, EV_DCD_ON, -1);
    rs.t.install_srq(a, on_srq, &sa);
    rs.t.install_srq(b, on_srq, &sb);
    line->set_line(kdsim::LINE_DSR, true);
    ASSERT_TRUE(eventually([&] { return sa.count(EV_MODEM) == 1 && sa.srq == 1 && sb.srq == 1; }));
    EXPECT_EQ(sa.all(), (std::vector<std::pair<int32_t, int32_t>>{{EV_MODEM, MSL_DSR}}));
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(rs.stat(i, I_SERIAL_MSL), static_cast<int32_t>(MSL_DSR | CHG_ANY | CHG_DSR));
    EXPECT_EQ(rs.stat(i, I_SERIAL_MSL), static_cast<int32_t>(MSL_DSR));  // changes were cleared

    line->set_line(kdsim::LINE_DCD, true);  // not the SRQ line
    ASSERT_TRUE(eventually([&] { return sa.count(EV_MODEM) == 2 && sa.count(EV_DCD_ON) == 1; }));
    EXPECT_EQ(sa.srq, 1);
    auto all = sa.all();
    EXPECT_EQ(all[1], (std::pair<int32_t, int32_t>{EV_DCD_ON, -1}));
    EXPECT_EQ(all[2], (std::pair<int32_t, int32_t>{EV_MODEM, MSL_DCD}));
    for (void *s : {a, b, i}) rs.t.close(s);
}

TEST_F(Events, BreakErrorsAndDataAnnouncements) {
    void *i = rs.open_ok(COM, -1);
    Seen s;
    rs.t.install_intr(i, on_intr, &s);
    for (int32_t r : {EV_BREAK, EV_RXERR, EV_DATA}) rs.t.set_intr(i, r, -1);
    line->inject_break();
    ASSERT_TRUE(eventually([&] { return s.count(EV_BREAK) == 1; }));
    line->inst_write("abc");
    ASSERT_TRUE(eventually([&] { return s.count(EV_DATA) == 1; }));
    line->inst_write("def");  // already announced
    line->inject_errors(kdsim::ERR_PARITY);
    std::string got;
    int32_t reason;
    ASSERT_EQ(rs.read(i, got, &reason, 2), 0);
    EXPECT_EQ(got, "ab");
    // The read collected the error; the bytes left were announced before.
    ASSERT_TRUE(eventually([&] { return s.count(EV_RXERR) == 1; }));
    for (auto &e : s.all()) {
        if (e.first == EV_RXERR) {
            EXPECT_EQ(e.second, static_cast<int32_t>(RXERR_PARITY));
        }
    }
    ASSERT_EQ(rs.read(i, got, &reason, 4), 0);
    EXPECT_EQ(got, "cdef");
    // Data that comes during a read and is left over is announced after it.
    std::thread late([&] {
        // Meant to come while the read waits, which no event marks.
        Sleep(30);
        line->inst_write("gh");
    });
    ASSERT_EQ(rs.read(i, got, &reason, 1), 0);
    late.join();
    EXPECT_EQ(got, "g");
    ASSERT_TRUE(eventually([&] { return s.count(EV_DATA) == 2; }));
    ASSERT_EQ(rs.read(i, got, &reason, 1), 0);
    // No further announcement may come, and no event marks that none did:
    // the test gives a wrong one time to show.
    Sleep(60);
    EXPECT_EQ(s.count(EV_DATA), 2);
    rs.t.close(i);
}

TEST_F(Events, HeldDeliveryKeepsFiftyEvents) {
    void *i = rs.open_ok(COM, -1);
    Seen s;
    rs.t.install_intr(i, on_intr, &s);
    rs.t.set_intr(i, EV_WRITTEN, -1);
    vorba_intr_enable_fn fn;
    {
        std::lock_guard<std::mutex> g(cb().m);
        fn = cb().fn;
    }
    ASSERT_NE(fn, nullptr);
    fn(0);
    for (int k = 0; k < 51; ++k) ASSERT_EQ(rs.write(i, "x"), 0);
    // Held events must not be delivered, and no event marks that none
    // was: the test gives a wrong delivery time to show.
    Sleep(30);
    EXPECT_EQ(s.count(EV_WRITTEN), 0);
    EXPECT_EQ(static_cast<Session *>(i)->port_obj->queue().count(), 50);
    fn(1);
    ASSERT_TRUE(eventually([&] { return s.count(EV_WRITTEN) == 50; }));
    Sleep(30);  // time for a 51st to show, which must not come
    EXPECT_EQ(s.count(EV_WRITTEN), 50);
    rs.t.close(i);
}

TEST_F(Events, HandlerNeedsRegisterOnceAndReasonsAreChecked) {
    void *a = rs.open_ok(COM, 488);
    void *b = rs.open_ok(COM, 488);
    Seen s;
    auto regs = [] {
        std::lock_guard<std::mutex> g(cb().m);
        return cb().registrations;
    };
    rs.t.install_srq(a, on_srq, &s);
    rs.t.install_srq(a, on_srq, &s);  // replacing
    rs.t.install_srq(b, on_srq, &s);
    EXPECT_EQ(regs(), std::vector<int>{1});
    rs.t.install_intr(a, on_intr, &s);  // no reason enabled yet: no need
    EXPECT_EQ(rs.t.set_intr(a, 33, 1), I_ERR_PARAM);
    EXPECT_EQ(rs.t.set_intr(a, -1, 1), I_ERR_PARAM);
    rs.t.install_srq(a, nullptr, nullptr);
    rs.t.install_srq(b, nullptr, nullptr);
    EXPECT_EQ(regs(), (std::vector<int>{1, 0}));
    rs.t.set_intr(a, 17, 1);
    rs.t.set_intr(a, 18, 1);
    EXPECT_EQ(regs(), (std::vector<int>{1, 0, 1}));
    rs.t.set_intr(a, 0, 0);  // every reason off: the need goes once
    EXPECT_EQ(regs(), (std::vector<int>{1, 0, 1, 0}));
    rs.t.set_intr(a, 17, 1);
    rs.t.close(a);  // close removes the handlers
    EXPECT_EQ(regs(), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    rs.t.close(b);
}

namespace {
struct Closer {
    Rs *rs;
    void *self, *other;
    std::atomic<int> calls{0};
};
void close_in_handler(void *user) {
    auto *c = static_cast<Closer *>(user);
    if (c->calls++ == 0) {
        c->rs->t.close(c->other);
        c->rs->t.close(c->self);
    }
}
}  // namespace

TEST_F(Events, HandlerMayCloseSessionsWhileTheDispatcherWalksThem) {
    void *a = rs.open_ok(COM, 488, "CTS");
    void *b = rs.open_ok(COM, 488, "CTS");
    Closer c{&rs, a, b};
    rs.t.install_srq(a, close_in_handler, &c);
    rs.t.install_srq(b, close_in_handler, &c);
    line->set_line(kdsim::LINE_CTS, true);
    ASSERT_TRUE(eventually([&] { return c.calls >= 1; }));
    // The port went away with its last session; it opens afresh.
    ASSERT_TRUE(eventually([&] { return rs.open(COM, -1, &a) == 0; }));
    EXPECT_EQ(Rs::rec(a).open_count, 1);
    EXPECT_EQ(c.calls, 1);
    rs.t.close(a);
}

namespace {
struct CrossCloser {
    Rs *rs;
    void *other;  // the last session on another port
    std::atomic<int> stage{0};
};
// Writes to the other port, lets its dispatcher take the event, then
// closes the other port's last session from this port's dispatcher.
void close_other_port(void *user) {
    auto *c = static_cast<CrossCloser *>(user);
    if (c->stage++ != 0) return;
    c->rs->write(c->other, "x");
    Port &other = *static_cast<Session *>(c->other)->port_obj;
    eventually([&] { return other.queue().count() == 0; });
    c->rs->t.close(c->other);
    c->stage = 100;
}
}  // namespace

TEST_F(Events, HandlerMayCloseTheLastSessionOfAnotherPort) {
    auto line6 = kdsim::SerialLine::create("ev6");
    map_port(COM + 1, "sim:ev6");
    void *a = rs.open_ok(COM, 488, "CTS");
    void *b = rs.open_ok(COM + 1, 488);
    CrossCloser c{&rs, b};
    rs.t.install_srq(a, close_other_port, &c);
    line->set_line(kdsim::LINE_CTS, true);
    if (!eventually([&] { return c.stage == 100; })) {
        // Both dispatchers are stuck; nothing can be closed any more.
        std::fprintf(stderr, "handler closing another port never returned (stage %d)\n", c.stage.load());
        std::_Exit(1);
    }
    EXPECT_EQ(rs.open(COM + 1, -1, &b), 0);  // the other port opens afresh
    rs.t.close(b);
    rs.t.close(a);
    kdsim::SerialLine::remove("ev6");
}

TEST_F(Events, DataAfterAReadThatEmptiedTheQueueIsAnnounced) {
    void *i = rs.open_ok(COM, -1);
    Seen s;
    rs.t.install_intr(i, on_intr, &s);
    rs.t.set_intr(i, EV_DATA, -1);
    std::string got;
    int32_t reason;
    // Each burst is no larger than the one the read before it emptied.
    for (const char *burst : {"abcde", "xyz", "q"}) {
        int before = s.count(EV_DATA);
        line->inst_write(burst);
        ASSERT_TRUE(eventually([&] { return s.count(EV_DATA) == before + 1; })) << burst;
        ASSERT_EQ(rs.read(i, got, &reason, static_cast<uint32_t>(std::strlen(burst))), 0);
        EXPECT_EQ(got, burst);
    }
    rs.t.close(i);
}
