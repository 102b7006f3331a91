/*
 * Carries port events to a dispatcher through a ring whose indexes, count and stop flag are
 * guarded by the gate's mutex, so one wait can test switch and queue together.
 */
#include "event_queue.h"

namespace rsport {

DeliveryGate &DeliveryGate::process() {
    static DeliveryGate *g = new DeliveryGate();  // lives as long as any thread may use it
    return *g;
}

void DeliveryGate::set(bool on_) {
    std::lock_guard<std::mutex> l(m);
    enabled = on_;
    cv.notify_all();
}

bool DeliveryGate::on() {
    std::lock_guard<std::mutex> l(m);
    return enabled;
}

bool EventQueue::post(int32_t reason, int32_t value) {
    std::lock_guard<std::mutex> l(gate_.m);
    if (count_ >= QUEUE_SIZE || stopping_) return false;
    ring_[write_] = {reason, value};
    write_ = (write_ + 1) % QUEUE_SIZE;
    // Only the step from empty can end a wait for entries; all waiters are woken because other
    // queues share this condition variable.
    if (count_++ == 0) gate_.cv.notify_all();
    return true;
}

PortEvent EventQueue::take() {
    std::unique_lock<std::mutex> l(gate_.m);
    gate_.cv.wait(l, [&] { return stopping_ || (gate_.enabled && count_ > 0); });
    // Tested before the ring, so stopping wins even with delivery off.
    if (stopping_) return {STOP_MARKER, 0};
    PortEvent e = ring_[read_];
    read_ = (read_ + 1) % QUEUE_SIZE;
    --count_;
    return e;
}

void EventQueue::stop() {
    std::lock_guard<std::mutex> l(gate_.m);
    write_ = read_ = count_ = 0;
    stopping_ = true;
    gate_.cv.notify_all();
}

int EventQueue::count() {
    std::lock_guard<std::mutex> l(gate_.m);
    return count_;
}

}  // namespace rsport
