// Two processes on one port: shared locks, the second opener, and what a
// process that died leaves behind.
#include <signal.h>
#include <unistd.h>

#include "rs_fixture.h"
#include "test_root.h"

using namespace rstest;
using namespace rsport;

namespace {

constexpr int COM = 4;

struct Pipes {
    int up[2], down[2];  // child -> parent, parent -> child
};

void send_byte(int fd, char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }
char get_byte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

// Child: opens a device session, locks it, says 'L', waits for a byte,
// then unlocks (on 'u') and says 'U', and ends on the next byte.
int locking_child(void *arg) {
    auto *p = static_cast<Pipes *>(arg);
    Rs rs;
    void *d = nullptr;
    if (rs.open(COM, 488, &d) != 0) return 1;
    if (rs.t.lock(d, 0, 0) != 0) return 2;
    char c = 'L';
    if (::write(p->up[1], &c, 1) != 1) return 3;
    if (get_byte(p->down[0]) == 'u') {
        rs.t.unlock(d);
        c = 'U';
        if (::write(p->up[1], &c, 1) != 1) return 4;
        get_byte(p->down[0]);
    }
    rs.t.close(d);
    return 0;
}

class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        make_config_root();
        inst = kdsim::SerialInstrument::on_pty();
        ASSERT_TRUE(inst);
        map_port(COM, inst->slave_path());
        ASSERT_EQ(::pipe(p.up), 0);
        ASSERT_EQ(::pipe(p.down), 0);
    }
    std::unique_ptr<kdsim::SerialInstrument> inst;
    Pipes p;
};

}  // namespace

TEST_F(TwoProcesses, ALockInOneMakesTheOthersWriteFailOrWait) {
    port_settings(COM, "4800,o,8,1");
    int pid = kdio::test::spawn(locking_child, &p);
    ASSERT_EQ(get_byte(p.up[0]), 'L');
    port_settings(COM, "19200,n,7,1");  // a second opener does not read it
    Rs rs;
    void *d = rs.open_ok(COM, 488);
    EXPECT_EQ(Rs::rec(d).open_count, 2);
    EXPECT_EQ(rs.stat(rs.open_ok(COM, -1), I_SERIAL_BAUD), 4800);
    EXPECT_EQ(rs.write(d, "*CLS\n"), I_ERR_LOCKED);
    EXPECT_EQ(rs.write(d, "*CLS\n", VORBA_FLAG_LOCKWAIT, 30), I_ERR_TIMEOUT);
    std::thread release([&] {
        // Meant to come while the write waits; no event marks that it has
        // begun, and released before it the write goes through the same.
        Sleep(50);
        send_byte(p.down[1], 'u');
    });
    EXPECT_EQ(rs.write(d, "*CLS\n", VORBA_FLAG_LOCKWAIT, 5000), 0);
    release.join();
    EXPECT_EQ(get_byte(p.up[0]), 'U');
    send_byte(p.down[1], 'x');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(Rs::rec(d).open_count, 1);
}

TEST_F(TwoProcesses, WhatAKilledProcessLeftDoesNotBlockThePort) {
    port_settings(COM, "4800,o,8,1");
    int pid = kdio::test::spawn(locking_child, &p);
    ASSERT_EQ(get_byte(p.up[0]), 'L');
    ::kill(pid, SIGKILL);
    kdio::test::wait_child(pid);
    port_settings(COM, "19200,n,7,1");
    Rs rs;
    void *d = rs.open_ok(COM, 488);
    // The dead holder was dropped: this process is the first opener again.
    EXPECT_EQ(Rs::rec(d).open_count, 1);
    void *i = rs.open_ok(COM, -1);
    EXPECT_EQ(rs.stat(i, I_SERIAL_BAUD), 19200);
    // Its lock went with it.
    EXPECT_EQ(rs.write(d, "*CLS\n"), 0);
    EXPECT_EQ(Rs::rec(d).device_lock.depth, 0);
    rs.t.close(i);
    rs.t.close(d);
}
