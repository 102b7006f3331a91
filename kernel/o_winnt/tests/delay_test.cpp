#include <thread>
#include <vector>

#include "ierrno.h"
#include "os_driver.h"
#include "os_internal.h"

using owtest::Driver;

namespace {
std::vector<ULONG> stalls;
void stall_hook(ULONG us) { stalls.push_back(us); }
}  // namespace

TEST_F(Driver, ShortDelaySpinsUpToFiftyMicroseconds) {
    kh_set_stall_hook(stall_hook);
    pil_short_delay(0);
    pil_short_delay(50);
    pil_short_delay(51);
    pil_short_delay(200);
    kh_set_stall_hook(nullptr);
    EXPECT_EQ(stalls, (std::vector<ULONG>{0, 50}));
}

TEST_F(Driver, MaskNestsPerThread) {
    int saved = -1;
    pil_disable_intr(saved, 5);
    EXPECT_EQ(saved, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), 29);
    pil_disable_intr(saved, 5);
    EXPECT_EQ(saved, PASSIVE_LEVEL);
    pil_restore_intr(saved);
    EXPECT_EQ(KeGetCurrentIrql(), 29);
    pil_restore_intr(saved);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    pil_restore_intr(saved);  // unbalanced: nothing happens
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // A thread that is masked already at a higher level stays there.
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    pil_disable_intr(saved, 0);
    EXPECT_EQ(saved, HIGH_LEVEL);
    pil_restore_intr(saved);
    EXPECT_EQ(KeGetCurrentIrql(), HIGH_LEVEL);
    KeLowerIrql(old);
}

TEST_F(Driver, LongDelayLetsOthersRunAndAnAlertEndsIt) {
    int32_t ms = 1, out[2] = {-1, -1};
    NTSTATUS status = -1;
    std::thread delayer([&] { status = kh_ioctl(a, owtest::kDelayLoop, &ms, 4, out, 8, nullptr, nullptr); });
    ASSERT_TRUE(owtest::wait_for(owtest::delaying));
    // The delaying request gives the driver mutex up, so another handle's
    // request runs while it is in flight.
    EXPECT_EQ(kh_ioctl(b, owtest::kMark, nullptr, 0, nullptr, 0, nullptr, nullptr), STATUS_SUCCESS);
    kh_cancel(a);
    delayer.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(out[0], I_ERR_INTERRUPT);
    EXPECT_EQ(out[1], 1);
}

TEST_F(Driver, SleepEndsOnWakeupWithTheMaskBack) {
    int32_t out[2] = {-1, -1};
    NTSTATUS status = -1;
    std::thread sleeper([&] { status = kh_ioctl(a, owtest::kSleep, nullptr, 0, out, 8, nullptr, nullptr); });
    // The sleeper holds the driver mutex from before it is marked sleeping
    // until it sleeps, so the wake-up comes after it.
    ASSERT_TRUE(owtest::wait_for(owtest::sleeping));
    ASSERT_EQ(kh_ioctl(b, owtest::kWake, nullptr, 0, nullptr, 0, nullptr, nullptr), STATUS_SUCCESS);
    sleeper.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 29);
}

TEST_F(Driver, FullSleepTableFailsTheWait) {
    int other;
    std::vector<int> taken;
    for (int i = 0; i < pil_os::kSleepEntries; ++i) taken.push_back(pil_os::claim_sleep_entry(&other));
    EXPECT_EQ(taken.back(), pil_os::kSleepEntries - 1);
    EXPECT_EQ(pil_os::claim_sleep_entry(&other), -1);
    EXPECT_EQ(pil_sleep(&owtest::key), I_ERR_INTERNAL);
    EXPECT_EQ(owtest::kernel_lines(), std::vector<std::string>{"pil_sleep: array full!!!"});
    for (int i : taken) pil_os::release_sleep_entry(i);
}
