// The card's interrupts: the external line and ready reach the sessions
// that asked, and the pending bit's clearing lets the next one come.
#include "i_t8374/t8374_card.h"
#include "t8374_fixture.h"

using namespace gtest8374;

namespace {

class T8374Interrupts : public T8374 {
  protected:
    // Registers the session and its wishes in one request, so the driver mutex is held until all
    // of them are in place.
    void listen(bool srq, int32_t external, int32_t ready) {
        r.driver = g;
        request([&] {
            g->add_session(&r);
            r.setwantsrq(srq ? 1 : 0);
            r.setwantintr(1);
            r.setintrreason(GPIO_INTR_EXTERNAL, external);
            r.setintrreason(GPIO_INTR_READY, ready);
            return 0;
        });
    }
    void TearDown() override {
        // The session is a member of the test, so it has to leave the driver's list while the
        // driver still exists. g is null when set-up failed, and then there is nothing to remove.
        if (g) request([&] { return g->del_session(&r); });
        T8374::TearDown();
    }
    recording_session r;
};

TEST_F(T8374Interrupts, TheExternalLineGivesReasonSixteenAndAServiceRequest) {
    start();
    ASSERT_NE(g, nullptr);
    listen(true, 1, 0);
    EXPECT_EQ(card->enables(), T8374_ENABLE_EXTERNAL);
    card->set_external_line(true);
    // Delivery comes on another thread, so the counts are read after this wait and not straight
    // after raising the line.
    ASSERT_TRUE(r.wait_for(1, 1));
    EXPECT_EQ(r.reasons(), std::vector<int>{GPIO_INTR_EXTERNAL});
    EXPECT_EQ(r.srqs(), 1);
    // The service read the status, so the next activation interrupts too.
    card->set_external_line(false);
    card->set_external_line(true);
    ASSERT_TRUE(r.wait_for(2, 2));
    EXPECT_EQ(r.srqs(), 2);
}

TEST_F(T8374Interrupts, AServiceRequestAloneTurnsTheExternalLineOn) {
    start();
    ASSERT_NE(g, nullptr);
    listen(true, 0, 0);
    // No reason was asked for, yet the enable is on, because service requests are sent from the
    // external line's interrupt.
    EXPECT_EQ(card->enables(), T8374_ENABLE_EXTERNAL);
    listen(false, 0, 0);
    EXPECT_EQ(card->enables(), 0);
}

TEST_F(T8374Interrupts, ReadyGivesReasonSeventeen) {
    start();
    ASSERT_NE(g, nullptr);
    listen(false, 0, 1);
    EXPECT_EQ(card->enables(), T8374_ENABLE_READY);
    // Request 5 is refused while the automatic handshake is on. With it off, the strobed handshake
    // runs to its end and raises ready, which brings a reason but no service request.
    ASSERT_EQ(ctrl(32, 0), 0);
    ASSERT_EQ(ctrl(5, 1), 0);
    ASSERT_TRUE(r.wait_for(1, 0));
    EXPECT_EQ(r.reasons(), std::vector<int>{GPIO_INTR_READY});
    EXPECT_EQ(r.srqs(), 0);
}

}  // namespace
