// The port object: one per process and port number.  It attaches the COM
// device, keeps the port's shared record in step with it, runs the
// comm-event thread and the dispatcher, and carries out the serial
// operations.  Everything shared between processes lives in the shared
// record and changes only under one of the port's four named mutexes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "dav_machine.h"
#include "driver_state.h"
#include "event_queue.h"
#include "port_record.h"
#include "serial_device.h"
#include "winhost/winhost.h"

namespace rsport {

// Bounds of waits the driver would otherwise leave open (milliseconds).
constexpr uint32_t HANDLE_MUTEX_BOUND = 5000;  // attach/detach: 18 when passed
constexpr uint32_t LOCK_MUTEX_BOUND = 5000;    // lock records: 18 when passed
constexpr uint32_t EVENT_MUTEX_BOUND = 1000;   // data-available state, modem changes
constexpr uint32_t FIRST_RESET_BOUND = 5000;   // first opener waiting for the Port mutex: 18
constexpr uint32_t PAUSE_ACK_BOUND = 1000;     // reset waiting for the comm-event thread: 18
constexpr uint32_t FAILURE_PAUSE = 100;       // comm-event thread after a failed device wait
constexpr uint32_t THREAD_END_BOUND = 100;     // destroy waiting for each thread; then it ends by itself

// How long a break holds the line: 100,000 / baud ms, 10 to 500.
uint32_t break_duration_ms(uint32_t baud);

class Port : public std::enable_shared_from_this<Port> {
public:
    // Builds the port object and attaches the device.  Returns 0, or 7,
    // 9, 10, 18 or 28 from attaching, 18 when a thread cannot be made or
    // the first opener's reset cannot have the Port mutex.
    static int create(int number, int32_t handshake_mode, int32_t srq_mask, std::shared_ptr<Port> &out);
    // Stops the threads and detaches the device.  May be called on the
    // dispatcher thread (from a handler).  Waits at most THREAD_END_BOUND
    // for each thread; one that has not ended by then is left to end by
    // itself: it holds the object (and so the device) alive meanwhile.
    // Operations still in flight on the object end with 17.
    void destroy();
    ~Port();

    int number() const { return number_; }
    port_record &rec() { return *rec_; }
    EventQueue &queue() { return queue_; }
    void post(int32_t reason, int32_t value) {
        if (events_wanted()) queue_.post(reason, value);
    }

    // Port mutex: 0, or 15 when it does not come before the deadline.
    int take_port(uint32_t deadline);
    void release_port();
    // Lock mutex: false when it does not come within LOCK_MUTEX_BOUND.
    bool take_lock_mutex();
    void release_lock_mutex();

    // Operations; the caller holds the Port mutex.
    int set_param(int32_t code, int32_t value);
    int get_status(int32_t code, int32_t &out);
    int set_lines(int32_t mask, bool on);
    int get_line(int32_t mask, int32_t &out);
    int pulse_line(int32_t mask);  // off, 10 ms, on
    void send_break();
    int reset();
    int write_bytes(const uint8_t *buf, uint32_t n, uint32_t deadline, uint32_t &sent);
    // The receive buffer of the shared record holds bytes fetched from the
    // device and not yet handed out.  fill() makes it hold some: when it
    // is empty, fetches up to 64 bytes, waiting until bytes arrive.  It
    // returns 0 with the bytes held (chunk, avail), 15 when the deadline
    // passes, 17 when the device fails, when stop is set (the session was
    // closed) or when the port object was destroyed.
    int fill(uint32_t deadline, const std::atomic<bool> &stop, const uint8_t *&chunk, uint32_t &avail);
    // Hands out n of the bytes fill() reported.
    void consume(uint32_t n);
    uint32_t buffered() const;
    // With the receive buffer empty: fetches up to max bytes straight into
    // dst, waiting as fill() does; got counts them.
    int read_direct(uint8_t *dst, uint32_t max, uint32_t deadline, const std::atomic<bool> &stop, uint32_t &got);
    uint32_t bytes_waiting();
    void dav(DavInput input);

private:
    enum Mode { STOP = 0, RUN = 1, PAUSE = 2 };

    Port(int number);
    int attach(int32_t handshake_mode);
    void detach();
    void configure(int32_t handshake_mode);
    int apply_settings(serial_settings &s);  // also sets its line bits
    void collect_errors();
    void set_watch(uint32_t mask);
    // What the comm-event thread compares with when it (re)starts, taken
    // before it runs so that no change in between goes unseen.
    void take_baseline();
    void comm_thread();
    void dispatcher_thread();
    // Called by each thread as it ends; destroy waits for the flag.
    void thread_ended(bool &done);
    void end_thread(std::thread &t, bool &done);
    bool gone();
    void modem_changed(uint32_t changed);
    bool line_in_handshake(int32_t mask);

    int number_;
    port_record *rec_ = nullptr;
    HANDLE handle_mutex_ = nullptr, lock_mutex_ = nullptr, port_mutex_ = nullptr, event_mutex_ = nullptr;
    // The device lives as long as the object, so that a thread or an
    // operation that outlives destroy never uses it freed.
    std::unique_ptr<SerialDevice> dev_;
    bool attached_ = false;
    bool first_opener_ = false;
    EventQueue queue_;
    // The shared settings as this object last told the device about them:
    // another process may change them, and the device then reads back
    // what it needs (under the Port mutex).
    serial_settings seen_settings_ = {};
    bool drained_ = false;  // the last device read took all there was

    std::mutex m_;  // guards the fields below
    std::condition_variable cv_;
    Mode mode_ = PAUSE;
    bool paused_ = false;
    bool comm_done_ = false, dispatcher_done_ = false;
    uint32_t watch_ = 0;
    DeviceCounters err_seen_;
    DeviceCounters base_counters_;
    uint32_t base_levels_ = 0;

    std::thread comm_, dispatcher_;
};

}  // namespace rsport
