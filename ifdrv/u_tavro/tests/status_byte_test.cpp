// The status-byte rules: setting and clearing bits, the service request
// enable, the serial poll, and the output ring's MAV bit.
#include <gtest/gtest.h>

#include <memory>

#include "exchange.h"
#include "ring.h"

using namespace orbel;

namespace {

int raised = 0;
void count_raise(void *) { ++raised; }
const StreamHooks hooks{count_raise, nullptr, nullptr};

struct StatusByte : testing::Test {
    std::unique_ptr<StreamRecord> s = std::make_unique<StreamRecord>();
    void SetUp() override {
        stream_init(*s);
        raised = 0;
    }
};

}  // namespace

TEST_F(StatusByte, EnableOverABitAlreadySetRaisesAtOnceAndPollsRqsOnce) {
    stb_set(*s, STB_MAV, hooks);
    EXPECT_EQ(raised, 0);
    sre_set(*s, 0x10, hooks);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(s->stb & STB_RQS, STB_RQS);
    EXPECT_EQ(serial_poll(*s), 0x50);
    // No new request: the second poll never shows RQS.
    EXPECT_EQ(serial_poll(*s), 0x10);
    // Clearing the output ring clears MAV and with it RQS.
    output_put(*s, 'x');
    output_clear(*s);
    EXPECT_EQ(s->stb, 0);
    EXPECT_EQ(output_count(*s), 0);
}

TEST_F(StatusByte, SettingAnEnabledBitRaisesOnlyWhenItIsNew) {
    sre_set(*s, 0x20, hooks);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(s->stb, 0);
    stb_set(*s, 0x04, hooks);  // not enabled
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(s->stb, 0x04);
    stb_set(*s, 0x20, hooks);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(s->stb, 0x64);
    EXPECT_EQ(s->rqs_latch, 64);
    stb_set(*s, 0x20, hooks);  // already set: no second request
    EXPECT_EQ(raised, 1);
}

TEST_F(StatusByte, ClearingKeepsRqsWhileAnEnabledBitRemains) {
    sre_set(*s, 0x30, hooks);
    stb_set(*s, 0x30, hooks);
    stb_clear(*s, 0x10);
    EXPECT_EQ(s->stb, 0x60);  // 0x20 still enabled: RQS stays
    EXPECT_EQ(s->rqs_latch, 64);
    stb_clear(*s, 0x20);
    EXPECT_EQ(s->stb, 0);
    EXPECT_EQ(s->rqs_latch, 0);
    EXPECT_EQ(serial_poll(*s), 0);
}

TEST_F(StatusByte, DisablingDropsRqs) {
    sre_set(*s, 0x10, hooks);
    stb_set(*s, 0x10, hooks);
    EXPECT_EQ(raised, 1);
    sre_set(*s, 0x00, hooks);
    EXPECT_EQ(s->stb, 0x10);
    EXPECT_EQ(s->rqs_latch, 0);
    EXPECT_EQ(raised, 1);
}
