// The test card: an interface driver (and its device and commander
// drivers) over a byte buffer, for the per-handle session's tests and
// TOVL's tests through the kernel host.
//
//   write  the bytes go into the card's buffer (at most 4096), count the
//          bytes taken, 0; a text "fail:N" answers ierrno N with count 0;
//          "srq" also raises a service request to the sessions that want
//          one; "intr:R:V" raises interrupt reason R with value V.
//   read   up to count bytes of the buffer: reason 4 (END) when it is
//          emptied, else 1 (count); an empty buffer waits for a write,
//          15 when the session's timeout passes, the sleep's 129 when the
//          request is alerted.
//   docmd  300: 32-bit data in and out, data + 1.
//   getdev a device driver for primary >= 0, the commander for -2; both
//          share the card's buffer.
#pragma once

#include "x_backbo/backbone.h"

namespace tcard {

constexpr int kBufferBytes = 4096;
constexpr int32_t kAddOne = 300;

// The card's buffer, shared by its drivers.
struct Line {
    char bytes[kBufferBytes];
    int size = 0;
    uint32_t data_cell = 0;  // sleep key: woken by every write and time-out
};

// The read and write behaviour, for the card and its devices.
int line_write(selectable_driver &d, Line &line, session &s, void *buffer, uint32_t &count);
int line_read(selectable_driver &d, Line &line, session &s, void *buffer, uint32_t &count, int &reason);

class TestDevice;

class TestCard : public intf {
  public:
    explicit TestCard(int lu);
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    void timeoutproc() override;
    dev *getdev(int primary, int secondary, int third) override;
    void freedev(dev *d) override;
    int add_one(session &s, int length, void *data);
    Line line;
};

class TestDevice : public dev {
  public:
    TestDevice(TestCard &card, int32_t kind);
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    void timeoutproc() override;
    TestCard &card;
};

intf *make_test_card(int lu);

}  // namespace tcard
