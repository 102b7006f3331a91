/*
 * These tests run EventQueue behind a closed DeliveryGate, checking order, capacity and how stop()
 * ends a taker.
 */
#include <gtest/gtest.h>

#include <thread>

#include "event_queue.h"

using namespace rsport;

TEST(EventQueue, KeepsFiftyInOrderWhileDeliveryIsHeld) {
    DeliveryGate gate;
    gate.set(false);
    EventQueue q(gate);
    // Posts 0 to 49 fit; the 51st, i = 50, must be refused.
    for (int i = 0; i < 51; ++i) EXPECT_EQ(q.post(17, i), i < 50) << i;
    EXPECT_EQ(q.count(), 50);
    gate.set(true);
    for (int i = 0; i < 50; ++i) {
        PortEvent e = q.take();
        EXPECT_EQ(e.reason, 17);
        EXPECT_EQ(e.value, i);
    }
    EXPECT_EQ(q.count(), 0);
    EXPECT_TRUE(q.post(20, -1));  // room again
}

TEST(EventQueue, StopEndsAWaitingTakerEvenWhileHeld) {
    DeliveryGate gate;
    gate.set(false);
    EventQueue q(gate);
    q.post(16, -1);
    PortEvent got{0, 0};
    std::thread t([&] { got = q.take(); });
    // Whether stop() comes before or during take(), the marker outranks the queued 16.
    q.stop();
    t.join();
    EXPECT_EQ(got.reason, STOP_MARKER);
    EXPECT_TRUE(gate.enabled == false);  // the hold stays as TOVL set it
    EXPECT_FALSE(q.post(16, -1));
}
