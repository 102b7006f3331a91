// The in-process kernel host the backbone tests run in: a tiny driver
// "xbtest" with only its log device, whose driver mutex the tests' requests
// take; request threads; stub drivers and sessions that record what the
// backbone asks of them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nthost/host.h"
#include "o_winnt/pil_os.h"
#include "x_backbo/backbone.h"

namespace xbtest {

// Runs f as one request of the calling thread: under the driver mutex,
// which pil_sleep gives up while the request waits.
int request(const std::function<int()> &f);

// Polls cond() under the driver mutex until it holds; false after 10 s.
bool eventually(const std::function<bool()> &cond);

// The texts of the driver's lines in the kernel log file, in order.
std::vector<std::string> kernel_lines();
// True when some line contains text.
bool logged(const std::string &text);

// One request on a thread of its own; the destructor aborts the test
// program when it has not ended 10 s after it was asked to (a wait that
// never ends is a failure, never a hang).
class request_thread {
  public:
    explicit request_thread(std::function<int()> f);
    ~request_thread();
    // Has it ended (without waiting)?
    bool running();
    // Its answer, waiting at most 10 s; -1000 when it has not ended.
    int result();

  private:
    std::promise<int> promise_;
    std::future<int> future_;
    std::thread thread_;
};

// A session that counts its notifications; dosrq answers srq_answer.
class test_session : public session {
  public:
    int16_t dosrq() override {
        ++srqs;
        return srq_answer;
    }
    void dointr(int reason, int32_t value, int16_t flag) override { intrs.push_back({reason, value, flag}); }
    struct intr {
        int reason;
        int32_t value;
        int16_t flag;
        bool operator==(const intr &) const = default;
    };
    int16_t srq_answer = 1;
    int srqs = 0;
    std::vector<intr> intrs;
};

// An interface that hands out one device driver by getdev.
class test_dev;
class test_intf : public intf {
  public:
    explicit test_intf(int32_t lu, const char *name = "TESTIF") : intf(name, 21, 1, lu) {}
    dev *getdev(int primary, int secondary, int third) override;
    void freedev(dev *d) override { freed.push_back(d); }
    void session_update(int32_t masks[32], int16_t srq) override {
        updates.push_back(std::vector<int32_t>(masks, masks + 32));
        update_srqs.push_back(srq);
    }
    void timeoutproc() override { ++timeouts; }
    dev *device = nullptr;  // what getdev answers
    std::vector<int> asked;  // primary, secondary, third of the last getdev
    std::vector<dev *> freed;
    std::vector<std::vector<int32_t>> updates;
    std::vector<int16_t> update_srqs;
    std::atomic<int> timeouts{0};
};

// A device under an interface with a command table of its own:
// 100 runs probe with every flag set, 101 runs probe with none.
class test_dev : public dev {
  public:
    explicit test_dev(intf *up, int32_t kind = PIL_KIND_DEVICE) : dev(kind, "TESTDEV", 22, 1, up ? up->lu : 0) {
        parent = up;
        commands = table;
    }
    int probe(session &s, int length, void *data);
    // Seen by the last probe.
    uint32_t own_grabs = 0, parent_grabs = 0;
    int32_t timer = -1;
    int probes = 0;
    static const docmd_entry table[];
};

class Host : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace xbtest
