// The GPIO card on the default installation, end to end: TOVL sessions on
// gpio12 reach the bench's simulated T8374 and its loopback peripheral
// through the kernel host and giocard32.sys.  Each case lays out its root
// with kdinstall and runs the kernel host's clock ten times faster.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "kdsim/gpio_card.h"
#include "kernel_log.h"
#include "kernel_support.h"
#include "tovl.h"
#include "winhost/process.h"
#include "winhost/synch.h"

namespace {

class GioCard : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KDIO_TIME_SCALE", "10", 1);
        ASSERT_EQ(kdio::test::run_kdinstall(KDIO_BIN_DIR), 0);
    }
    void TearDown() override {
        _tovlcleanup();
        ::unsetenv("KDIO_KERNEL_HOST");
    }
};

TEST_F(GioCard, WhatIsSentComesBackAndAnOddSixteenBitReadIsRefused) {
    INST id = iopen("gpio12");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, 5000);
    uint32_t sent = 0;
    ASSERT_EQ(isend(id, "ABCD", 4, 0, &sent), 0);
    EXPECT_EQ(sent, 4u);
    char buf[8] = {};
    int reason = 0;
    uint32_t got = 0;
    ASSERT_EQ(irecv(id, buf, 4, &reason, &got), 0);
    EXPECT_EQ(std::string(buf, got), "ABCD");
    int16_t bits = 16;
    ASSERT_EQ(icmd(id, 0x30002, sizeof bits, sizeof bits, &bits), 0);
    EXPECT_EQ(irecv(id, buf, 3, &reason, &got), I_ERR_PARAM);
    iclose(id);
    const std::vector<std::string> lines = kerneltest::kernel_lines("giocard32");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "giocard: Initialized, slot = 0, symbolic name = gpio12"),
              lines.end());
}

std::atomic<int> srqs{0};
std::atomic<int> last_reason{0};
HANDLE seen = nullptr;
void on_srq(INST) {
    ++srqs;
    SetEvent(seen);
}
void on_intr(INST, int32_t reason, int32_t) {
    last_reason = reason;
    SetEvent(seen);
}

TEST_F(GioCard, TheExternalLineReachesTheServiceRequestAndInterruptHandlers) {
    // The in-process kernel host builds the bench's card in this process.
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    INST id = iopen("gpio12");
    ASSERT_NE(id, 0) << igeterrno();
    kdsim::GpioCard *card = kdsim::GpioCard::find("GPIO12");
    ASSERT_NE(card, nullptr);
    seen = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    srqs = 0;
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    card->set_external_line(true);
    ASSERT_EQ(WaitForSingleObject(seen, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(srqs, 1);
    ASSERT_EQ(ionsrq(id, nullptr), 0);
    card->set_external_line(false);
    // Ready, as an interrupt: a strobed handshake with the automatic one
    // off.
    ASSERT_EQ(ionintr(id, on_intr), 0);
    ASSERT_EQ(isetintr(id, 17, 1), 0);
    uint32_t off[2] = {32, 0}, strobe[2] = {5, 1};
    ASSERT_EQ(icmd(id, 0x30000, sizeof off, 4, off), 0);
    ASSERT_EQ(icmd(id, 0x30000, sizeof strobe, 4, strobe), 0);
    ASSERT_EQ(WaitForSingleObject(seen, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(last_reason, 17);
    ionintr(id, nullptr);
    iclose(id);
    CloseHandle(seen);
}

}  // namespace
