// The shim's code in the test process, bound to the stand-in isagpib17 in
// the root's C:\KDIO\DRIVERS, with a TOVL of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries.h"
#include "ierrno.h"
#include "shim.h"
#include "thunk_root.h"

namespace kdpili_test {

// TOVL's callbacks: handlers may run, and put_msg lines are kept.
struct FakeTovl {
    static inline std::vector<std::string> lines;
    static inline vorba_intr_enable_fn registered = nullptr;
    static void register_enable(vorba_intr_enable_fn fn, int on) {
        registered = on ? fn : nullptr;
        if (on) fn(1);
    }
    static void get_enable(int *state) { *state = 1; }
    static void put_msg(const char *text) { lines.push_back(text); }
};

class Shim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lay_out_isagpib_driver(), "");
        ASSERT_TRUE(kdpili::connect());
        kdpili::getentry(&table, &info);
        static const vorba_tovlinfo tovl = {FakeTovl::register_enable, FakeTovl::get_enable, FakeTovl::put_msg};
        table.tovlinfo(&tovl);
        kd16sim_reset();
        for (int i = 0; i < 16; ++i) {
            texts[i] = "arg" + std::to_string(i);
            info.hwarg[i] = texts[i].data();
        }
    }
    // Opens a device session at primary 5; the session.
    void *open_session() {
        void *s = nullptr;
        EXPECT_EQ(table.open(nullptr, 5, -1, 0, nullptr, nullptr, &info, &s), 0);
        return s;
    }
    // The last logged call.
    kd16sim_call last() {
        kd16sim_call c{};
        kd16sim_log_entry(kd16sim_log_count() - 1, &c);
        return c;
    }

    vorba_table table{};
    vorba_info info{};
    std::string texts[16];
};

}  // namespace kdpili_test
