// The input ring as a client fills it: 8,191 codes at most, a writer that
// waits for event 2 when it is full, and the END codes of a message.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client_io.h"
#include "ierrno.h"
#include "ring.h"

using namespace orbel;

namespace {

struct Block : testing::Test {
    BlockAttach block;
    void SetUp() override {
        ASSERT_EQ(block_attach(block, "ORBELD_40_32", true), 0u);
        stream_init(block.b->stream);
        block.b->server_pid = GetCurrentProcessId();  // this process stands in for the server
        block.b->running = 1;
    }
    void TearDown() override { block_detach(block); }
    std::vector<uint16_t> input() {
        std::vector<uint16_t> codes;
        StreamRecord &s = block.b->stream;
        while (!input_empty(s)) codes.push_back(input_take(s));
        return codes;
    }
};

}  // namespace

TEST_F(Block, AMessageEndsWithEndOrEndAfterItsLineFeed) {
    uint32_t actual = 0;
    ASSERT_EQ(client_write(block, "*IDN?\n", 6, true, 100, &actual), 0);
    EXPECT_EQ(actual, 6u);
    EXPECT_EQ(input(), (std::vector<uint16_t>{'*', 'I', 'D', 'N', '?', CODE_END_LF}));
    ASSERT_EQ(client_write(block, "*IDN?", 5, true, 100, &actual), 0);
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(input(), (std::vector<uint16_t>{'*', 'I', 'D', 'N', '?', CODE_END}));
    ASSERT_EQ(client_write(block, "AB\n", 3, false, 100, &actual), 0);  // without END the line feed stays
    EXPECT_EQ(input(), (std::vector<uint16_t>{'A', 'B', '\n'}));
    EXPECT_EQ(block.b->stream.state, 1);
}

TEST_F(Block, AFullRingMakesTheWriterWaitForEventTwo) {
    std::string message(8191, 'a');
    uint32_t actual = 0;
    ASSERT_EQ(client_write(block, message.data(), 8191, false, 100, &actual), 0);
    EXPECT_EQ(actual, 8191u);
    EXPECT_TRUE(input_full(block.b->stream));
    EXPECT_EQ(input_count(block.b->stream), 8191);
    // Nobody reads: the next byte waits out its timeout.
    EXPECT_EQ(client_write(block, "b", 1, false, 20, &actual), I_ERR_TIMEOUT);
    EXPECT_EQ(actual, 0u);
    // A reader takes one code and sets event 2: the byte goes in.
    std::thread reader([&] {
        WaitForSingleObject(block.event(EVENT_TO_SERVER), 5000);  // the writer asked for room
        block_lock(block);
        input_take(block.b->stream);
        block_unlock(block);
        SetEvent(block.event(EVENT_TO_CLIENT));
    });
    EXPECT_EQ(client_write(block, "b", 1, false, 5000, &actual), 0);
    reader.join();
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(input_count(block.b->stream), 8191);
}

TEST_F(Block, AServerThatIsNotRunningGivesNoConnection) {
    block.b->running = 0;
    uint32_t actual = 9;
    EXPECT_EQ(client_write(block, "x", 1, true, 100, &actual), I_ERR_NOCONN);
    EXPECT_EQ(actual, 0u);
    char buf[4];
    int reason = 0;
    EXPECT_EQ(client_read(block, buf, sizeof buf, -1, 100, &actual, &reason), I_ERR_NOCONN);
}
