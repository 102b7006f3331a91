// An in-process IEEE 488.1 bus at the byte level.  Devices attach to one
// GpibBus; the bus keeps the state of the management lines (ATN, EOI, SRQ,
// IFC, REN) as the OR of what the devices drive, and moves bytes with the
// three-wire handshake:
//   - the source is the device driving ATN while ATN is asserted (the
//     controller), else the device that is the active talker;
//   - the acceptors are every other device while ATN is asserted, and the
//     addressed listeners while it is not;
//   - an acceptor that is not ready holds NRFD; every acceptor holds NDAC
//     until it has taken the byte, and may go on holding it afterwards
//     (DAC holdoff, a stalled listener);
//   - the source puts DAV on only when NRFD is released and NDAC is held:
//     with no acceptor at all (no listener) the byte never goes out.
// A byte is recorded in the monitor when DAV goes on; the source learns
// that the byte is done once every acceptor released NDAC.
//
// The bus advances only when a device's state changes (register access,
// a controller call) or the clock is advanced: never on a thread of its
// own.  Time is the bus's own millisecond count, moved by advance_ms().
//
// Threads: one recursive mutex per bus guards the bus and every attached
// device; every public entry of the bus and of the device models takes
// it.  Callbacks out of the models (the chip's interrupt output) run with
// it held, on the thread that made the change.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kdsim {

// Line bits as the chip's BSR shows them.
enum GpibLine : uint8_t {
    GPIB_REN = 0x01,
    GPIB_IFC = 0x02,
    GPIB_SRQ = 0x04,
    GPIB_EOI = 0x08,
    GPIB_NRFD = 0x10,
    GPIB_NDAC = 0x20,
    GPIB_DAV = 0x40,
    GPIB_ATN = 0x80,
};

// One monitor entry: a byte that went out with DAV, with its ATN and EOI,
// or (note not empty) something a model did not know and ignored.
struct GpibEvent {
    uint8_t byte = 0;
    bool atn = false;
    bool eoi = false;
    std::string note;  // empty for bus traffic
};

class GpibBus;

// A device on the bus.  The bus calls these with its mutex held; a device
// calls GpibBus::changed() after it changed anything the bus reads.
class GpibDevice {
public:
    virtual ~GpibDevice();
    // Lines this device drives now: any of ATN, EOI, SRQ, IFC, REN.
    virtual uint8_t drives() const { return 0; }
    // As source: the byte it offers now (true) with its EOI.
    virtual bool offer(bool atn, uint8_t &byte, bool &eoi) { return false; }
    // As source: every acceptor took and released the byte.
    virtual void sent() {}
    // Whether the device accepts the bytes sent under this ATN state.
    virtual bool accepts(bool atn) const { return atn; }
    // Ready for the next byte (false holds NRFD).
    virtual bool ready(bool atn) const { return true; }
    // Takes one byte.
    virtual void take(uint8_t byte, bool atn, bool eoi) {}
    // Still holds NDAC after take() (DAC holdoff).
    virtual bool holds_dac() const { return false; }
    // The DIO lines it drives in a parallel poll.
    virtual uint8_t ppoll_lines() const { return 0; }
    // IFC asserted by another device.
    virtual void ifc() {}
    // Lines changed (after every step, with the new line state).
    virtual void lines(uint8_t state) {}
    // The bus clock moved to now_ms.
    virtual void clock(uint64_t now_ms) {}

protected:
    GpibBus *bus_ = nullptr;
    friend class GpibBus;
};

class GpibBus {
public:
    GpibBus() = default;
    // Detaches every device still attached.
    ~GpibBus();
    GpibBus(const GpibBus &) = delete;
    GpibBus &operator=(const GpibBus &) = delete;

    // Attaches a device (not null, not yet attached anywhere; it must stay
    // alive until detached or the bus is gone).  Returns false otherwise.
    bool attach(GpibDevice *dev);
    void detach(GpibDevice *dev);

    // Line state (GpibLine bits), the handshake lines included.
    uint8_t lines();
    // The OR of every device's parallel-poll lines (what a controller
    // reads with ATN and EOI).
    uint8_t ppoll();
    // The bytes so far, in order, and the notes of ignored input: the
    // latest kMonitorLimit of them (a long-running bench keeps bounded
    // memory).
    static constexpr size_t kMonitorLimit = 65536;
    std::vector<GpibEvent> monitor();
    void clear_monitor();
    // Records a note (something a model did not know) with its byte.
    void note(uint8_t byte, const std::string &what);

    // Moves the clock on and lets the devices act.
    void advance_ms(uint32_t ms);
    uint64_t now_ms();

    // Called by a device whose state changed: moves bytes until nothing
    // moves (bounded) and tells every device the new line state.
    void changed();
    // The device asserted IFC: every other device gets ifc().
    void send_ifc(GpibDevice *from);

    std::recursive_mutex &mutex() { return m_; }

private:
    GpibDevice *source(bool atn) const;
    uint8_t mgmt_lines() const;
    bool step();
    void record(GpibEvent &&e);

    std::recursive_mutex m_;
    std::vector<GpibDevice *> devs_;
    std::deque<GpibEvent> log_;
    uint64_t now_ = 0;
    // The byte on the lines while some acceptor still holds NDAC.
    bool busy_ = false;
    GpibDevice *busy_src_ = nullptr;
    uint8_t busy_byte_ = 0;
    bool busy_atn_ = false, busy_eoi_ = false;
    int depth_ = 0;
    uint8_t last_lines_ = 0;
};

}  // namespace kdsim
