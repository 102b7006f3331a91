// isagpib32's card layer in process: a simulated PC with the ISA GPIB
// card, the card shell with the real architecture driver, bus and card
// factory, and requests made on the test thread under the driver mutex.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "i_zelph/zelph.h"
#include "kdsim/gpib_isa_card.h"

namespace ztest {

// The card on the bench and its card-table entry (logical unit 7, slot 0).
struct Bench {
    kdsim::GpibIsaCardConfig card;  // owner "GPIB0" when empty
    bool with_card = true;
    int32_t hwarg0 = 0;  // the I/O base selector
    int32_t system_controller = 1;
    int32_t line = 15;
    uint32_t bus_address = 21;
    int32_t pnp_id = 0, pnp_serial = 0;  // HwArg3, HwArg4
    // Run on the built PC before the card is made and the driver loads
    // (other devices, an embedded controller, the read-port flags).
    std::function<void(kdsim_pc *)> machine;
};

// A session of the interface's own that records what reaches it (the
// interrupt thread delivers).
class recording_session : public session {
  public:
    int16_t dosrq() override;
    void dointr(int reason, int32_t value, int16_t flag) override;
    int srqs();
    std::vector<int> reasons();

  private:
    std::mutex m_;
    int srqs_ = 0;
    std::vector<int> reasons_;
};

// A device on the card's bus at a primary address: it talks a script of
// bytes (each with its EOI) while addressed to talk, and while addressed
// to listen takes bytes until its limit, then holds NRFD.
class scripted_device : public kdsim::GpibDevice {
  public:
    scripted_device(kdsim::GpibBus &bus, int primary);
    ~scripted_device() override;
    // Bytes to send; eoi_last puts EOI on the last of them.
    void script(const std::string &bytes, bool eoi_last);
    size_t unsent();
    std::string received();
    void set_listen_limit(size_t n);

    bool offer(bool atn, uint8_t &byte, bool &eoi) override;
    void sent() override;
    bool accepts(bool atn) const override { return atn || listening_; }
    bool ready(bool atn) const override { return atn || received_.size() < limit_; }
    void take(uint8_t byte, bool atn, bool eoi) override;
    void ifc() override { talking_ = listening_ = false; }

  private:
    kdsim::GpibBus &bus_ref_;
    int primary_;
    std::deque<std::pair<uint8_t, bool>> out_;
    std::string received_;
    size_t limit_ = static_cast<size_t>(-1);
    bool talking_ = false, listening_ = false;
};

class Zelph : public ::testing::Test {
  protected:
    void TearDown() override;
    // Builds the PC (and card), writes the card table and loads the
    // driver; z is the card's interface driver, or null when its set-up
    // failed.
    void start(const Bench &bench = Bench{});
    // f under the driver mutex, as a request of this thread.
    int request(const std::function<int()> &f);
    // The driver's lines in the kernel log.
    std::vector<std::string> lines();
    bool logged(const std::string &line);

    // A session on z with mode (KDIB_MODE_*) and a request timer of
    // timeout ms armed for the call.
    int timed(session &s, uint32_t timeout, const std::function<int()> &f);
    // Command bytes through the chip (hw_pcmd) with a 2 s timer.
    int command(session &s, const std::vector<uint8_t> &bytes);
    // As controller: the device at primary to listen and the card to talk.
    int talk_to(session &s, int primary);
    // As controller: the device at primary to talk and the card to listen.
    int listen_to(session &s, int primary);
    // Polled read and write with a 2 s timer.
    int read(session &s, std::string &out, uint32_t count, int &reason);
    int write(session &s, const std::string &bytes, uint32_t &count);

    kdsim_pc *pc = nullptr;
    std::unique_ptr<kdsim::GpibIsaCard> card;
    zelph *z = nullptr;
};

// The card's interface driver for a logical unit, or null.
zelph *card_of(int lu);

}  // namespace ztest
