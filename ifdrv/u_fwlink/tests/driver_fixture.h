// The driver tests' fixture: what reached put_msg, a stand-in link
// service (the three pipes, the unit block and this process's interrupt
// event) and the default installation's interface entry of the link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../tools/vxisim/vxisim_root.h"
#include "fwlink/base.h"
#include "fwlink/driver.h"
#include "fwlink/entries.h"
#include "fwlink/intf_resource.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "kit_spy.h"
#include "link_entry.h"
#include "mellowpath/link_service.h"
#include "mellowpath/pipem.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

namespace fwlink_test {
using namespace fwlink;


// What reached put_msg.
inline std::mutex g_lock;
// Guarded by g_lock, since the driver may log from its own threads while a test reads.
inline std::vector<std::string> g_lines;
inline void put_msg(const char *text) {
    std::lock_guard<std::mutex> l(g_lock);
    g_lines.emplace_back(text);
}
// Returns a copy, so a test can walk the lines while new ones arrive.
inline std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_lines;
}
inline void clear_lines() {
    std::lock_guard<std::mutex> l(g_lock);
    g_lines.clear();
}
// True only if a whole line equals the text; a partial match does not count.
inline bool said(const std::string &line) {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}
inline void no_register(vorba_intr_enable_fn, int) {}
inline void no_state(int *) {}
inline const vorba_tovlinfo kTovl = {no_register, no_state, put_msg};

// The link service as the driver meets it: it answers every state message
// and every occurred message with status 0 and keeps them, and hands out
// the records queued with push one per data request (setting the
// process's event again while records remain).
class StandInService {
public:
    // The pipes, the unit block and the event are all in place before the serving thread starts,
    // because serve() uses the pipes and the event at once. The event name contains this process's
    // id, which ties the event to the driver under test.
    StandInService() {
        pipem_set_message_fn([](const char *) {});
        state_ = CreateNamedPipeM(LINKSVC_STATE_PIPE);
        data_ = CreateNamedPipeM(LINKSVC_DATA_PIPE);
        occurred_ = CreateNamedPipeM(LINKSVC_OCCURRED_PIPE);
        char name[128];
        linksvc_unit_block_name("vxi", name, sizeof name);
        block_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, LINKSVC_UNIT_BLOCK_SIZE, name);
        // A length of 0 maps the whole block, so tests can edit the servant entries in place until
        // the destructor unmaps them.
        servants = static_cast<linksvc_servant *>(MapViewOfFile(block_, FILE_MAP_WRITE, 0, 0, 0));
        linksvc_event_name(16, GetCurrentProcessId(), name, sizeof name);
        event_ = CreateEventA(nullptr, TRUE, FALSE, name);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInService() {
        stop_ = true;
        // Joined before anything is closed, since serve() still uses the pipes and the event until
        // it returns.
        thread_.join();
        CloseNamedPipeM(state_);
        CloseNamedPipeM(data_);
        CloseNamedPipeM(occurred_);
        UnmapViewOfFile(servants);
        CloseHandle(block_);
        CloseHandle(event_);
    }
    std::vector<linksvc_state_msg> states() {
        std::lock_guard<std::mutex> l(m_);
        return states_;
    }
    // The records are stored before the event is set, so a driver that wakes and asks at once
    // finds them.
    void push(const std::vector<linksvc_data_reply> &records) {
        {
            std::lock_guard<std::mutex> l(m_);
            for (const auto &r : records) records_.push_back(r);
        }
        SetEvent(event_);
    }
    // Counts every data request that was read, including those answered with LINKSVC_DATA_NONE.
    int fetches() {
        std::lock_guard<std::mutex> l(m_);
        return fetches_;
    }
    std::vector<linksvc_occurred_msg> occurred() {
        std::lock_guard<std::mutex> l(m_);
        return occurred_msgs_;
    }
    linksvc_servant *servants = nullptr;

private:
    void serve() {
        while (!stop_) {
            const HANDLE all[3] = {GetNamedPipeMEvent(state_), GetNamedPipeMEvent(data_),
                                   GetNamedPipeMEvent(occurred_)};
            // The 20 ms limit lets the loop notice stop_ when no message comes. A timeout matches
            // none of the tests below and simply goes round again.
            DWORD w = WaitForMultipleObjects(3, all, FALSE, 20);
            if (w == WAIT_OBJECT_0) keep(state_, states_);
            if (w == WAIT_OBJECT_0 + 2) keep(occurred_, occurred_msgs_);
            if (w == WAIT_OBJECT_0 + 1) {
                linksvc_data_request req{};
                if (!ReadNamedPipeM(data_, &req, sizeof req)) continue;  // a reply nobody took
                linksvc_data_reply reply{};
                reply.status = LINKSVC_DATA_NONE;
                {
                    std::lock_guard<std::mutex> l(m_);
                    ++fetches_;
                    if (!records_.empty()) {
                        reply = records_.front();
                        records_.erase(records_.begin());
                        // Mirrors a service that signals until its queue is empty. After a push of
                        // three records, the first two requests set the event again, the third
                        // does not, and a fourth gets LINKSVC_DATA_NONE.
                        if (!records_.empty()) SetEvent(event_);
                    }
                }
                WriteNamedPipeM(data_, &reply, sizeof reply);
            }
        }
    }
    // A message kept and answered with status 0.
    template <class Msg>
    void keep(PipeM *pipe, std::vector<Msg> &kept) {
        Msg msg{};
        if (!ReadNamedPipeM(pipe, &msg, sizeof msg)) return;
        {
            std::lock_guard<std::mutex> l(m_);
            // Kept before the reply is written, so once the driver has its answer the test is sure
            // to find the message in states() or occurred().
            kept.push_back(msg);
        }
        linksvc_status_reply ok = 0;
        WriteNamedPipeM(pipe, &ok, sizeof ok);
    }
    PipeM *state_, *data_, *occurred_;
    HANDLE block_, event_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<linksvc_state_msg> states_;
    std::vector<linksvc_data_reply> records_;
    std::vector<linksvc_occurred_msg> occurred_msgs_;
    int fetches_ = 0;
    std::thread thread_;
};

class Driver : public ::testing::Test {
protected:
    // The simulator's root is laid out before the driver is given its callbacks. The spy and the
    // lines are cleared last, so a test starts without traces of the setup.
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        fwlinkTovlinfo(&kTovl);
        spy::reset();
        clear_lines();
    }
    void TearDown() override { kdh_service_stop("kdvxisim", 10000); }

    // Opens through the driver's real entry point; the default primary of -1 asks for the
    // interface itself. id is written whatever the result, so check the status before using it.
    int open(const char *bracket, int32_t primary = -1, void **id = nullptr) {
        void *s = nullptr;
        int r = fwlinkOpen(nullptr, primary, -1, 0, bracket, nullptr, &entry.make(), &s);
        if (id) *id = s;
        return r;
    }
    // Follows the first child of the root and then that child's first child. Gives null when the
    // root or either child is missing.
    IntfResource *intf() {
        Base *base = root();
        return base && base->getChild(0) ? static_cast<IntfResource *>(base->getChild(0)->getChild(0)) : nullptr;
    }
    // Returns the first answer word, or -1000 minus the status on failure, so status 3 shows as
    // -1003. Both words start at -7, which makes a word the command did not write easy to spot;
    // that -7 is also what the command receives as input.
    static int32_t cmd32(void *id, int32_t code, int32_t *second = nullptr) {
        int32_t v[2] = {-7, -7};
        int r = fwlinkDocmd(id, 0, 1000, code, sizeof v, 4, v);
        if (second) *second = v[1];
        return r ? -1000 - r : v[0];
    }
    // The last configuration packet the unit noted.
    static std::string last_configure() {
        kdsim::VxiClient client;
        std::vector<std::string> log;
        client.unit_log(log);
        // Searches from the newest entry back. rfind with position 0 can match only at the start
        // of the line, so it works as a prefix test; an empty string means no such packet was
        // noted.
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->rfind("configure", 0) == 0) return *it;
        return "";
    }

    Entry entry;
};

// The driver with the stand-in link service and an interface session
// (id); the kit spy starts empty after the open.
class ServedDriver : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        service = std::make_unique<StandInService>();
        // The service must already be running here, so that its pipes exist when the session
        // opens. If the open fails, the assertion leaves SetUp and the test body is not run.
        ASSERT_EQ(open(nullptr, -1, &id), 0);
        spy::reset();
    }
    void TearDown() override {
        // The service thread is joined and its pipes closed before the base class stops the
        // simulator.
        service.reset();
        Driver::TearDown();
    }
    std::unique_ptr<StandInService> service;
    void *id = nullptr;
};

}  // namespace fwlink_test
