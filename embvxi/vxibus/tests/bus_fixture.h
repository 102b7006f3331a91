// The fixture of the bus library's tests over busward.sys in a default
// installation: one open session, every request sent recorded with its
// record, and the driver's test control.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus_library.h"
#include "bus_root.h"

namespace kdio::test {

using namespace vxibus;

// Every request sent by the test's calls, with its whole record.
struct Sent {
    uint32_t code;
    std::vector<uint8_t> record;
};
inline std::mutex sent_mutex;
inline std::vector<Sent> sent;

inline void observe(uint32_t code, const void *record, uint32_t size) {
    // The bus event thread's own requests come at any time.
    if (code == BUSWARD_REGISTER_DELIVERY || code == BUSWARD_END_OF_DELIVERY) return;
    std::lock_guard g(sent_mutex);
    const auto *b = static_cast<const uint8_t *>(record);
    sent.push_back({code, std::vector<uint8_t>(b, b + size)});
}

// The records of one code sent since mark.
template <class R>
std::vector<R> records_since(size_t mark, uint32_t code) {
    std::lock_guard g(sent_mutex);
    std::vector<R> out;
    for (size_t i = mark; i < sent.size(); ++i)
        if (sent[i].code == code) {
            R r;
            std::memcpy(&r, sent[i].record.data(), sizeof r);
            out.push_back(r);
        }
    return out;
}
inline size_t sent_count() {
    std::lock_guard g(sent_mutex);
    return sent.size();
}

// A field of a packed record by value (a reference to it may be
// misaligned).
template <class T>
T copy_of(T v) {
    return v;
}

inline int16_t test_control(uint32_t op, uint32_t code, uint32_t count, uint16_t status = 0, uint32_t cap = 0) {
    busward_test_record t{};
    t.op = op;
    t.code = code;
    t.count = count;
    t.fault_status = status;
    t.value = cap;
    return send_request(BUSWARD_TEST_CONTROL, &t, sizeof t);
}

// Posts bits with slot's value into the block of a session's driver
// handle (the driver then delivers).
inline int16_t post_event(QBX_SESSION s, uint32_t bits, uint32_t slot, uint32_t value) {
    busward_test_record t{};
    t.op = BUSWARD_TEST_POST_EVENT;
    t.handle = static_cast<BusSession *>(s)->driver_handle;
    t.bits = bits;
    t.slot = slot;
    t.value = value;
    return send_request(BUSWARD_TEST_CONTROL, &t, sizeof t);
}

constexpr uint16_t kA16 = 1, kA24 = 2, kA32 = 4;

class BusData : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_bus_root();
        set_request_observer(observe);
        ASSERT_EQ(process_attach(), QBX_SUCCESS);
        ASSERT_EQ(QbxOpenSession(&s), QBX_SUCCESS);
    }
    void TearDown() override {
        QbxCloseSession(s);
        process_detach();
        set_request_observer(nullptr);
        kdio::test::stop_vxi_service();
    }
    // The identity query at LA 24: its status, and the reply in *reply.
    int16_t query(std::string *reply, uint32_t *reason = nullptr) {
        uint32_t n = 0;
        int16_t st = QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 2000, &n);
        if (st != QBX_SUCCESS) return st;
        char buf[128] = {};
        uint32_t why = 0;
        st = QbxCmdReceiveWSBuffer(s, 24, buf, sizeof buf, 10, 2000, &why, &n);
        reply->assign(buf, n);
        if (reason) *reason = why;
        return st;
    }
    // A page mapping; fails the test on a refusal.
    uint8_t *map(uint16_t space, uint16_t order, uint32_t address, uint32_t size) {
        void *p = nullptr;
        EXPECT_EQ(QbxMapBusMemory(s, space, order, address, size, &p), QBX_SUCCESS);
        return static_cast<uint8_t *>(p);
    }
    QBX_SESSION s = nullptr;
};

}  // namespace kdio::test
