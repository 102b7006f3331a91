// A driver's session list and the fan-out of service requests and
// interrupts to its sessions.
#include <cstdint>
#include <vector>

#include "backbone_host.h"
#include "ierrno.h"

namespace {

using xbtest::request;
using xbtest::test_session;
using intr = test_session::intr;

class BackboneSessions : public xbtest::Host {
  protected:
    std::vector<session *> listed() {
        std::vector<session *> out;
        for (session *s = up.sessions; s; s = s->next) out.push_back(s);
        return out;
    }
    xbtest::test_intf up{7};
    test_session a, b, c;
};

TEST_F(BackboneSessions, NewestFirstAndStrangersReported) {
    for (session *s : {&a, &b, &c}) EXPECT_EQ(up.add_session(s), 0);
    EXPECT_EQ(up.add_session(&b), 0);  // listed already: stays where it is
    EXPECT_EQ(listed(), (std::vector<session *>{&c, &b, &a}));
    EXPECT_EQ(up.del_session(&b), 0);
    EXPECT_EQ(listed(), (std::vector<session *>{&c, &a}));
    EXPECT_EQ(b.next, nullptr);

    EXPECT_EQ(up.del_session(&b), I_ERR_INTERNAL);
    EXPECT_EQ(listed(), (std::vector<session *>{&c, &a}));
    EXPECT_TRUE(xbtest::logged("OHNO:  Attempted to remove a non-existant session in del_session."));
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-23,ierrno=128)"));

    EXPECT_EQ(up.del_session(&c), 0);
    EXPECT_EQ(up.del_session(&a), 0);
    EXPECT_EQ(up.sessions, nullptr);
}

TEST_F(BackboneSessions, ServiceRequestsReachOnlyWantingSessions) {
    a.want_srq = 1;  // queues it
    b.want_srq = 1;  // cannot queue it
    b.srq_answer = 0;
    c.want_srq = 0;
    for (session *s : {&a, &b, &c}) up.add_session(s);
    up.send_dosrq();
    EXPECT_EQ(a.srqs, 1);
    EXPECT_EQ(a.srq_pending, 1);
    EXPECT_EQ(b.srqs, 1);
    EXPECT_EQ(b.srq_pending, 0);
    EXPECT_EQ(c.srqs, 0);
    EXPECT_EQ(c.srq_pending, 0);
}

TEST_F(BackboneSessions, InterruptsFollowTheReasonMasks) {
    // With a flag the value must share a bit with the reason's mask;
    // without one the mask needs only be non-zero.
    struct Case {
        int32_t mask, value;
        int16_t flag;
        bool delivered;
    } cases[] = {
        {0x0, 0x1, 1, false}, {0x4, 0x3, 1, false}, {0x4, 0x6, 1, true}, {-1, INT32_MIN, 1, true},
        {0x0, 0x1, 0, false}, {0x4, 0x3, 0, true},  {0x1, 0x0, 0, true},
    };
    up.add_session(&a);
    a.want_intr = 1;
    for (const Case &k : cases) {
        a.intrs.clear();
        a.intr_reasons[5] = k.mask;
        up.send_dointr(5, k.value, k.flag);
        std::vector<intr> expected;
        if (k.delivered) expected.push_back({5, k.value, k.flag});
        EXPECT_EQ(a.intrs, expected) << "mask " << k.mask << " value " << k.value << " flag " << k.flag;
    }

    // Only sessions that want interrupts, only reasons 0..31.
    a.intrs.clear();
    a.intr_reasons[0] = a.intr_reasons[31] = -1;
    b.intr_reasons[31] = -1;
    up.add_session(&b);
    up.send_dointr(31, 1, 0);
    up.send_dointr(32, 1, 0);
    up.send_dointr(-1, 1, 0);
    EXPECT_EQ(a.intrs, (std::vector<intr>{{31, 1, 0}}));
    EXPECT_TRUE(b.intrs.empty());
}

TEST_F(BackboneSessions, DriverHearsTheSessionsWishesWhenItAsks) {
    for (session *s : {&a, &b, &c}) {
        up.add_session(s);
        s->driver = &up;
    }
    a.setwantsrq(1);
    EXPECT_TRUE(up.updates.empty());

    up.session_updates = 1;
    a.intr_reasons[2] = 0x1;
    b.intr_reasons[2] = 0x4;
    c.intr_reasons[2] = 0x100;  // does not want interrupts: left out
    b.intr_reasons[9] = 0x8;
    a.setwantintr(1);
    b.setwantintr(1);
    ASSERT_EQ(up.updates.size(), 2u);
    std::vector<int32_t> masks(32, 0);
    masks[2] = 0x5;
    masks[9] = 0x8;
    EXPECT_EQ(up.updates.back(), masks);
    EXPECT_EQ(up.update_srqs.back(), 1);

    // Reason 0 clears every entry of the session, then the driver is told.
    b.setintrreason(0, 0);
    for (int32_t r : b.intr_reasons) EXPECT_EQ(r, 0);
    ASSERT_EQ(up.updates.size(), 3u);
    masks[2] = 0x1;
    masks[9] = 0;
    EXPECT_EQ(up.updates.back(), masks);

    a.setintrreason(31, 0x40);
    EXPECT_EQ(a.intr_reasons[31], 0x40);
    EXPECT_EQ(up.updates.back()[31], 0x40);
    a.setintrreason(32, 1);  // outside the 32 entries: nothing
    EXPECT_EQ(up.updates.size(), 4u);

    a.setwantsrq(0);
    EXPECT_EQ(up.update_srqs.back(), 0);
}

}  // namespace
