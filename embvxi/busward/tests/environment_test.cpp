// The controller kinds' environment records, at the offsets the library
// reads.
#include <gtest/gtest.h>

#include <cstring>

#include "embvxi/busward_records.h"
#include "environment_presets.h"

namespace {

// Copies bytes because the packed record puts fields at odd offsets, such as the servant widths at
// 223, where a direct 16-bit load could be misaligned.
uint16_t u16(const uint8_t *env, int at) {
    uint16_t v;
    std::memcpy(&v, env + at, 2);
    return v;
}
uint32_t u32(const uint8_t *env, int at) {
    uint32_t v;
    std::memcpy(&v, env + at, 4);
    return v;
}

TEST(BuswardEnvironment, EachKindItsPreset) {
    struct Case {
        uint8_t kind;
        uint16_t watchdog, servant_widths, window_spaces;
        uint8_t protocol_error;
    } cases[] = {{8, 0x7, 0x1C, 0x7, 1}, {14, 0x3, 0, 0x7, 0}, {34, 0x1, 0, 0x7, 0}, {128, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        uint8_t env[BUS_ENVIRONMENT_SIZE];
        // A non-zero fill exposes bytes the preset leaves unwritten; the last-byte check below
        // depends on it.
        std::memset(env, 0xEE, sizeof env);
        ASSERT_TRUE(busward::environment_preset(c.kind, 0, env)) << int(c.kind);
        EXPECT_EQ(env[BUS_ENV_KIND], c.kind);
        EXPECT_EQ(u32(env, BUS_ENV_EVENT_BITS), 0x03FFFFFFu);
        EXPECT_EQ(u16(env, BUS_ENV_PAGE_SPACES), 0x7);
        EXPECT_EQ(u32(env, BUS_ENV_PAGE_A24_HIGH), 0xFFFFFFu);
        EXPECT_EQ(u16(env, BUS_ENV_WATCHDOG), c.watchdog);
        EXPECT_EQ(env[BUS_ENV_SRV_PROTOCOL_ERROR], c.protocol_error);
        EXPECT_EQ(u16(env, BUS_ENV_SRV_WIDTHS), c.servant_widths);
        EXPECT_EQ(u16(env, BUS_ENV_WINDOW_SPACES), c.window_spaces);
        // The size follows the spaces: kind 128 has no window spaces, so its size must be 0.
        EXPECT_EQ(u32(env, BUS_ENV_WINDOW_SIZE), c.window_spaces ? 0x10000u : 0u);
        // Settable lines lie within the known ones; every mapped source
        // has destinations, none of them itself.
        const uint32_t known = u32(env, BUS_ENV_TRIG_KNOWN1) | u32(env, BUS_ENV_TRIG_KNOWN2);
        EXPECT_EQ(u32(env, BUS_ENV_TRIG_SETTABLE) & ~known, 0u);
        // Source bit i has its mask at 124 + 4 * i, so bit 23 ends at byte 219, right before the
        // watchdog field at 220.
        for (int i = 0; i < 24; ++i)
            if (u32(env, BUS_ENV_TRIG_SOURCES) & (1u << i)) {
                EXPECT_NE(u32(env, BUS_ENV_TRIG_DESTS + 4 * i), 0u);
                EXPECT_EQ(u32(env, BUS_ENV_TRIG_DESTS + 4 * i) & (1u << i), 0u);
            }
        EXPECT_EQ(env[BUS_ENVIRONMENT_SIZE - 1], 0) << "the record is filled whole";
    }
    // Byte 0 starts as 1, so the final check shows that a refused kind leaves it untouched.
    uint8_t env[BUS_ENVIRONMENT_SIZE] = {1};
    EXPECT_FALSE(busward::environment_preset(9, 0, env));
    EXPECT_EQ(env[0], 1);
}

}  // namespace
