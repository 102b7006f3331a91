/*
 * Runs a bus controller from a queue of steps: command bytes, data bytes and reads. The public
 * calls queue steps and then call changed(); the bus asks offer() for the front step, and sent()
 * or take() removes it when done and runs prepare() so that ATN suits the next one. Steps are
 * offered just while cic_ is set; pulse_ifc() sets it and empties the queue.
 */
#include "kdsim/gpib_controller.h"

#include <algorithm>

namespace kdsim {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr uint8_t UNL = 0x3F, UNT = 0x5F, SPE = 0x18, SPD = 0x19, TCT = 0x09;

// Address 31 would turn the listen and talk bytes into UNL and UNT (0x20 + 31 = 0x3F), so it is
// clamped to 30.
uint8_t addr5(int a) { return static_cast<uint8_t>(std::clamp(a, 0, 30)); }
}  // namespace

GpibController::GpibController(GpibBus &bus, int address) : bus_ref_(bus), addr_(addr5(address)) {
    bus.attach(this);
}

GpibController::~GpibController() {
    Lock g(bus_ref_.mutex());
    bus_ref_.detach(this);
}

// ATN follows the step at the front of the queue; with an empty queue it
// stays as it was.
void GpibController::prepare() {
    if (!cic_ || q_.empty()) return;
    atn_ = q_.front().kind == Step::CMD;
}

void GpibController::pulse_ifc() {
    Lock g(bus_ref_.mutex());
    q_.clear();
    ifc_ = true;
    talker_ = listener_ = false;
    cic_ = atn_ = true;
    bus_ref_.send_ifc(this);
    ifc_ = false;
    bus_ref_.changed();
}

void GpibController::set_ren(bool on) {
    Lock g(bus_ref_.mutex());
    ren_ = on;
    bus_ref_.changed();
}

void GpibController::command(const std::vector<uint8_t> &bytes) {
    Lock g(bus_ref_.mutex());
    for (uint8_t b : bytes) q_.push_back(Step{Step::CMD, b, false, 0});
    prepare();
    bus_ref_.changed();
}

void GpibController::send(const std::vector<uint8_t> &bytes, bool eoi_last) {
    Lock g(bus_ref_.mutex());
    for (size_t i = 0; i < bytes.size(); ++i)
        q_.push_back(Step{Step::DATA, bytes[i], eoi_last && i + 1 == bytes.size(), 0});
    prepare();
    bus_ref_.changed();
}

void GpibController::receive(uint32_t count) {
    Lock g(bus_ref_.mutex());
    // A zero count is not queued; take() would wrap it when counting down.
    if (count) q_.push_back(Step{Step::RECV, 0, false, count});
    prepare();
    bus_ref_.changed();
}

void GpibController::write_to(int addr, const std::vector<uint8_t> &bytes, bool eoi_last) {
    Lock g(bus_ref_.mutex());
    // UNL goes first, so earlier listeners do not hear the data. With own address 0 and addr 5 the
    // bytes are 0x3F, 0x40, 0x25.
    command({UNL, static_cast<uint8_t>(0x40 + addr_), static_cast<uint8_t>(0x20 + addr5(addr))});
    send(bytes, eoi_last);
}

void GpibController::read_from(int addr, uint32_t count) {
    Lock g(bus_ref_.mutex());
    command({UNL, static_cast<uint8_t>(0x20 + addr_), static_cast<uint8_t>(0x40 + addr5(addr))});
    receive(count);
}

void GpibController::serial_poll(int addr) {
    Lock g(bus_ref_.mutex());
    command({UNL, static_cast<uint8_t>(0x20 + addr_), static_cast<uint8_t>(0x40 + addr5(addr)), SPE});
    receive(1);
    command({SPD, UNT});
}

void GpibController::pass_control(int addr) {
    Lock g(bus_ref_.mutex());
    command({static_cast<uint8_t>(0x40 + addr5(addr)), TCT});
}

int GpibController::parallel_poll() {
    Lock g(bus_ref_.mutex());
    // The poll does not wait its turn in the queue. -1 says it was not made, apart from the 0 to
    // 255 of a real result.
    if (!cic_ || !q_.empty()) return -1;
    return bus_ref_.ppoll();
}

bool GpibController::in_charge() {
    Lock g(bus_ref_.mutex());
    return cic_;
}

size_t GpibController::pending() {
    Lock g(bus_ref_.mutex());
    return q_.size();
}

std::vector<uint8_t> GpibController::received() {
    Lock g(bus_ref_.mutex());
    return got_;
}

bool GpibController::last_eoi() {
    Lock g(bus_ref_.mutex());
    return last_eoi_;
}

uint8_t GpibController::drives() const {
    uint8_t l = 0;
    if (cic_ && atn_) l |= GPIB_ATN;
    if (ifc_) l |= GPIB_IFC;
    if (ren_) l |= GPIB_REN;
    return l;
}

bool GpibController::offer(bool atn, uint8_t &byte, bool &eoi) {
    if (!cic_ || q_.empty()) return false;
    const Step &s = q_.front();
    if (s.kind == Step::CMD && atn) {
        byte = s.byte;
        eoi = false;
        return true;
    }
    // Data waits in the queue until the controller has sent its own talk address.
    if (s.kind == Step::DATA && !atn && talker_) {
        byte = s.byte;
        eoi = s.eoi;
        return true;
    }
    return false;
}

void GpibController::sent() {
    if (q_.empty()) return;
    Step s = q_.front();
    q_.pop_front();
    if (s.kind == Step::CMD) {
        uint8_t c = s.byte & 0x7F;
        // The bus does not deliver a controller's own commands back to it, so its addressing is
        // tracked as they go out. UNT falls under the other talk addresses, and TCT gives control
        // away and drops the steps behind it.
        if (c == UNL) listener_ = false;
        else if (c == 0x20 + addr_) listener_ = true;
        else if (c == 0x40 + addr_) talker_ = true;
        else if (c >= 0x40 && c < 0x60) talker_ = false;
        else if (c == TCT) {
            cic_ = atn_ = false;
            q_.clear();
        }
    }
    prepare();
}

bool GpibController::accepts(bool atn) const { return atn ? !cic_ : listener_; }

// Without a read at the front the talker is held off, so no data byte arrives unasked.
bool GpibController::ready(bool atn) const {
    return atn || (!q_.empty() && q_.front().kind == Step::RECV);
}

void GpibController::take(uint8_t byte, bool atn, bool eoi) {
    if (atn) return;  // commands of another controller: not modelled here
    got_.push_back(byte);
    last_eoi_ = eoi;
    // EOI ends a read early: receive(100) is done after 3 bytes if the third carries EOI.
    if (!q_.empty() && q_.front().kind == Step::RECV && (--q_.front().count == 0 || eoi)) q_.pop_front();
    prepare();
}

void GpibController::ifc() {
    cic_ = atn_ = talker_ = listener_ = false;
    q_.clear();
}

}  // namespace kdsim
