// The checks of what a VXI-11 server answers: replies no server may send
// are I_ERR_IO, the others pass unchanged.
#include <gtest/gtest.h>

#include "ierrno.h"
#include "vxi11_replies.h"

namespace {

TEST(Vxi11Replies, MaxRecvSizeOutsideTheStandardsRangeIsRefused) {
    const struct {
        uint64_t size;
        int result;
    } cases[] = {{0, I_ERR_IO},       {1, I_ERR_IO},          {1023, I_ERR_IO},          {1024, 0},
                 {16u << 20, 0},      {0x7FFFFFFF, 0},        {0x80000000u, I_ERR_IO},   {0xFFFFFFFFu, I_ERR_IO}};
    for (const auto &c : cases) EXPECT_EQ(lan::check_max_recv_size(c.size), c.result) << c.size;
}

TEST(Vxi11Replies, AWriteReplyTakesNoMoreThanWasSentAndSomethingWithoutAnError) {
    const struct {
        uint32_t sent;
        uint64_t size;
        int32_t error;
        int result;
        uint32_t taken;
    } cases[] = {
        {10, 10, 0, 0, 10},        {10, 4, 0, 0, 4},        // all, part
        {10, 0, 0, I_ERR_IO, 0},   {10, 0, 15, 0, 0},       // nothing: only with an error
        {0, 0, 0, 0, 0},                                    // an empty write (END alone)
        {10, 11, 0, I_ERR_IO, 0},  {10, 11, 15, I_ERR_IO, 0}, {10, 0x100000000ull, 0, I_ERR_IO, 0},
    };
    for (const auto &c : cases) {
        uint32_t taken = 99;
        EXPECT_EQ(lan::check_write_size(c.sent, c.size, c.error, &taken), c.result) << c.sent << " " << c.size;
        EXPECT_EQ(taken, c.taken) << c.sent << " " << c.size;
    }
}

TEST(Vxi11Replies, AReadReasonHasOnlyTheStandardsBits) {
    for (int32_t reason : {0, 1, 2, 4, 7}) EXPECT_EQ(lan::check_read_reason(reason), 0) << reason;
    for (int32_t reason : {8, 9, 0x100, -1, INT32_MIN}) EXPECT_EQ(lan::check_read_reason(reason), I_ERR_IO) << reason;
}

}  // namespace
