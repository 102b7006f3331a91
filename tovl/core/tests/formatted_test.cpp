// Formatted calls go through the session's driver entries.
#include <cstring>

#include "fixture.h"

using namespace tovltest;

// The primary address 9 ties the control calls to this session: written bytes are read back and
// replies queued under it.
TEST_F(Tovl, FormattedCallsUseTheSessionsDriver) {
    INST id = iopen("gpib0,9");
    ASSERT_NE(id, 0);
    ASSERT_EQ(itimeout(id, 777), 0);
    ASSERT_EQ(iprintf(id, "VOLT %d\n", 5), 0);
    char buf[32] = {};
    // "VOLT 5\n" has seven characters, so no terminating null is sent.
    EXPECT_EQ(ctl<tdrv_written_fn>("tdrv_written")(9, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "VOLT 5\n");
    EXPECT_EQ(last().flags & VORBA_FLAG_END, VORBA_FLAG_END);
    EXPECT_EQ(last().timeout, 777u);

    // Queued before the query, because iqueryf writes and then reads within the one call.
    ctl<tdrv_push_reply_fn>("tdrv_push_reply")(9, "+42\n", 4, 1);
    int value = 0;
    ASSERT_EQ(iqueryf(id, "MEAS?\n", "%d", &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(iflush(id, 15), 0);
    EXPECT_EQ(isetbuf(id, 3, 128), 0);

    // A driver failure is the call's error.
    answer(TDRV_READ, I_ERR_TIMEOUT);
    EXPECT_NE(iscanf(id, "%d", &value), 0);
    EXPECT_EQ(igeterrno(), I_ERR_TIMEOUT);
    EXPECT_EQ(iprintf(4242, "x\n"), I_ERR_BADID);
}
