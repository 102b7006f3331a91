// A GPIB interface whose hardware slots write each call into a list and
// answer from a script, and the fixture the GPIB layer's tests share: the
// in-process kernel host, one interface "kdibtest" (logical unit 7) at bus
// address 21, and sessions on it and on the drivers it hands out.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "backbone_host.h"
#include "i_kdib/kdibintf.h"

namespace kdibtest {

// One answer of cread: the bytes it moves, its reason, then its error
// (raised through the driver's error cell when raise is set).
struct read_answer {
    std::string bytes;
    int reason = 0;
    int error = 0;
    bool raise = false;
};

class recording_chip : public kdibintf {
  public:
    explicit recording_chip(int32_t lu) : kdibintf("kdibtest", 77, lu) {}

    int cwrite(session &s, void *buffer, uint32_t &count) override;
    int cread(session &s, void *buffer, uint32_t &count, int &reason) override;

    int hw_atnctl(session &s, int16_t on) override;
    int hw_renctl(session &s, int16_t on) override;
    int hw_reset(session &s, int16_t pulse_ifc, int16_t assert_ren) override;
    int hw_ppoll(session &s, uint32_t &result) override;
    int hw_gett1delay(session &s, int *ns) override;
    int hw_sett1delay(session &s, int ns) override;
    int hw_pcmd(session &s, const uint8_t *bytes, int n) override;
    int hw_busstatus(int16_t request, int16_t &result) override;
    int hw_ctlr(int which) override;
    int hw_addr(int which) override;
    int hw_busaddr(int address) override;
    int hw_ppollconfig(int8_t config) override;
    int hw_ppollresp(int16_t respond) override;
    int hw_setstb(int8_t stb) override;
    int hw_setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                 int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    int hw_notify_install(driver *, int, int32_t, int, uint32_t, uint32_t) override { return 128; }

    // What the slots were asked, in order: "pcmd 3f 25 04", "cwrite 5 end",
    // "cread 4096", "reset 1 1", "renctl 1", "busstatus 2", ...
    std::vector<std::string> calls;
    std::string written;            // every data byte cwrite took
    uint32_t last_mode = 0;         // the mode of the last transfer's session
    bool system_controller = true;  // hw_ctlr bit 1
    bool active_controller = true;  // hw_ctlr bit 2
    bool talker = true, listener = true;
    int16_t srq_line = 0;
    int busstatus_error = 0;
    std::deque<read_answer> reads;  // empty: count bytes of 'r', reason 1
    std::deque<int> write_errors;   // per cwrite, after its bytes
    uint32_t write_accept = 0xFFFFFFFF;  // the most bytes one cwrite takes
    int t1_ns = 800;

    // The calls since the last take, and the list emptied.
    std::vector<std::string> take();
};

// Calls as the list writes them.
std::string pcmd(const std::vector<int> &bytes);

class Fixture : public xbtest::Host {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs f as one request of this thread (the driver mutex held).
    int request(const std::function<int()> &f) { return xbtest::request(f); }
    // s opened on d: listed in its sessions, owner this thread.
    void open(session &s, selectable_driver &d);
    void close(session &s);

    recording_chip *chip = nullptr;
};

}  // namespace kdibtest
