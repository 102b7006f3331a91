// A port's event queue: a ring of 50 {reason, value} entries that the
// port posts to and the dispatcher takes from.  A full queue drops new
// events.  The stop marker (reason -1) ends the dispatcher.
//
// Every queue of the process shares one gate: the delivery switch that
// TOVL turns off and on.  The dispatcher waits until delivery is on and
// its queue has entries, or until it is told to stop; stopping never
// needs delivery to be on, so a destroy does not undo TOVL's hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rsport {

constexpr int QUEUE_SIZE = 50;
constexpr int32_t STOP_MARKER = -1;

struct PortEvent {
    int32_t reason;
    int32_t value;
};

class DeliveryGate {
public:
    static DeliveryGate &process();
    void set(bool on);
    bool on();

    std::mutex m;
    std::condition_variable cv;
    bool enabled = true;
};

class EventQueue {
public:
    explicit EventQueue(DeliveryGate &gate = DeliveryGate::process()) : gate_(gate) {}
    // false when the queue is full and the event was dropped.
    bool post(int32_t reason, int32_t value);
    // Waits for an entry while delivery is on; the stop marker once
    // stop() was called.
    PortEvent take();
    // Resets the ring and makes the next take() return the stop marker.
    void stop();
    int count();

private:
    DeliveryGate &gate_;
    PortEvent ring_[QUEUE_SIZE] = {};
    int write_ = 0, read_ = 0, count_ = 0;
    bool stopping_ = false;
};

}  // namespace rsport
