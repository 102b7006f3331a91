// scpiserver and orbel_server: the argument and library checks before any
// block is touched, a running server answering through the rings, and its
// ends (event 6, a device clear through the watcher, SIGTERM).
#include "server_fixture.h"

#include <csignal>

#include "ierrno.h"
#include "vorba.h"

using orbeltest::ScpiServer;

TEST_F(ScpiServer, AnyOtherArgumentCountEndsAtOnceWithOne) {
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24"}), 0);
    EXPECT_EQ(exit_code(), 1u);
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24", "extra"}), 0);
    EXPECT_EQ(exit_code(), 1u);
}

TEST_F(ScpiServer, LibraryChecksComeBeforeAnyBlock) {
    // No export 1: 3.
    ASSERT_EQ(start({UNTAGGED_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    EXPECT_EQ(exit_code(), 3u);
    // A library that does not load: 2 and its line.
    std::string missing = orbeltest::host("C:\\VXIPNP\\winnt\\bin\\libnothere32.so");
    ASSERT_EQ(start({missing.c_str(), "VXI::24", "ORBELD_16_24"}), 0);
    EXPECT_EQ(exit_code(), 2u);
    EXPECT_NE(lines().find("instsrvr: could not load driver " + missing + ", error "), std::string::npos) << lines();
    // The SIMCARD driver without a global block: 6.
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    EXPECT_EQ(exit_code(), 6u);
    EXPECT_NE(lines().find("instsrvr: could not map shared memory ORBELD_16_24, error "), std::string::npos);
    // With the global block but no instrument block: 7.
    ASSERT_EQ(orbel::global_attach(global, true), 0u);
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    EXPECT_EQ(exit_code(), 7u);
}

TEST_F(ScpiServer, AnswersIdnThroughTheRingsAndEndsOnEventSixLeavingTheBlock) {
    make_blocks(1);
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    ASSERT_TRUE(running()) << lines();
    EXPECT_EQ(block.b->server_pid, pid);
    EXPECT_EQ(block.b->server_pid_dup, pid);
    int reason = 0;
    EXPECT_EQ(query("*IDN?\n", &reason), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    EXPECT_EQ(reason, I_TERM_END);
    EXPECT_EQ(query("*IDN?"), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    // Event 6 while the parser waits: the server ends with 0; a device
    // session still uses the block, so it stays with the server gone.
    kdio::test::eventually([&] { return block.b->stream.parser_waiting != 0; });
    SetEvent(block.event(orbel::EVENT_END));
    SetEvent(block.event(orbel::EVENT_WATCHER));
    EXPECT_EQ(exit_code(), 0u);
    EXPECT_EQ(block.b->server_pid, 0u);
    EXPECT_EQ(block.b->server_pid_dup, 0u);
    EXPECT_EQ(block.b->running, 0);
    EXPECT_STREQ(global.g->lus[0].names[0], "ORBELD_16_24");
    uint32_t actual = 0;
    EXPECT_EQ(orbel::client_write(block, "*IDN?\n", 6, true, 100, &actual), I_ERR_NOCONN);
    // The server's titles show the steps it reached.
    for (const char *step : {"orbel Loading ", " os_init\n", " os_open\n", " create thread\n", " running\n"})
        EXPECT_NE(lines().find(step), std::string::npos) << step;
}

TEST_F(ScpiServer, DeviceClearGoesThroughTheWatcherOnce) {
    make_blocks(1);
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    ASSERT_TRUE(running()) << lines();
    EXPECT_EQ(query("CLE?\n"), "+0\n");
    block.b->dcl_pending = 1;
    SetEvent(block.event(orbel::EVENT_DCL));
    SetEvent(block.event(orbel::EVENT_WATCHER));
    kdio::test::eventually([&] { return block.b->dcl_pending == 0; });
    EXPECT_EQ(block.b->dcl_pending, 0);
    EXPECT_EQ(query("CLE?\n"), "+1\n");
}

TEST_F(ScpiServer, SigtermCleansUpAndEndsWithZero) {
    make_blocks(0);
    ASSERT_EQ(start({SIMCARD_FILE, "VXI::24", "ORBELD_16_24"}), 0);
    ASSERT_TRUE(running()) << lines();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_EQ(exit_code(), 0u);
    // No device session used the block: its name left the LU record.
    EXPECT_STREQ(global.g->lus[0].names[0], "");
}
