// giocard32's card layer in process: a simulated PC with the T8374 card,
// the card shell with the real architecture driver, bus and card factory,
// and requests made on the test thread under the driver mutex.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "i_t8374/kdt8374.h"
#include "kdsim/gpio_card.h"

namespace gtest8374 {

// The card on the bench and its card-table entry (logical unit 12, slot
// 0), by default the installation's: switch setting 0, line 7, polarity
// 0, mode 0, read clock 0, delay 1.
struct Bench {
    kdsim::GpioCardConfig card;  // owner "GPIO12" when empty
    bool with_card = true;
    // Ports at the card's base that answer all ones: something else is
    // there.
    bool foreign_ports = false;
    int32_t busaddr = 0;
    int32_t hwarg[6] = {0, 7, 0, 0, 0, 1};
};

// A session of the interface's own that records what reaches it (the
// interrupt thread delivers) and lets the test wait for it.
class recording_session : public session {
  public:
    int16_t dosrq() override;
    void dointr(int reason, int32_t value, int16_t flag) override;
    int srqs();
    std::vector<int> reasons();
    // Waits (at most 5 s of the host clock) until n reasons and srqs
    // service requests have come.
    bool wait_for(size_t n, int srqs);

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int srqs_ = 0;
    std::vector<int> reasons_;
};

class T8374 : public ::testing::Test {
  protected:
    void TearDown() override;
    // Builds the PC (and card), writes the card table and loads the
    // driver; g is the card's interface driver, or null when its set-up
    // failed.
    void start(const Bench &bench = Bench{});
    // f under the driver mutex, as a request of this thread.
    int request(const std::function<int()> &f);
    // The driver's lines in the kernel log.
    std::vector<std::string> lines();
    bool logged(const std::string &line);

    // A command of the interface's table with data.
    template <class T>
    int docmd(int32_t code, T &data) {
        s.driver = g;
        return request([&] { return g->bdocmd(s, code, sizeof data, &data); });
    }
    int ctrl(uint32_t request_code, uint32_t value);
    int stat(uint32_t request_code, uint32_t &result);
    // A whole read or write through the interface (bfread, bfwrite) with
    // the timeout below in the session's mode.
    int read(std::string &out, uint32_t count, int &reason);
    int write(const std::string &bytes, uint32_t &count);

    kdsim_pc *pc = nullptr;
    std::unique_ptr<kdsim::GpioCard> card;
    kdt8374 *g = nullptr;
    session s;  // mode 15: the caller's buffer, may wait
    uint32_t timeout = 2000;  // ms, of each read and write
};

// The card's interface driver for a logical unit, or null.
kdt8374 *card_of(int lu);

}  // namespace gtest8374
