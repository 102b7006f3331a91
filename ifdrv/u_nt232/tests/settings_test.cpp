/*
 * The tests call the port's helpers directly with fixed inputs. They cover the reading of the port
 * settings text with the defaults behind it, the length of a break, the state machine that decides
 * when waiting data is announced, and the removal of error marks from received bytes. The last two
 * carry state from one call to the next, so their tests feed whole sequences and check what comes
 * out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dav_machine.h"
#include "marked_bytes.h"
#include "port.h"
#include "serial_settings.h"

using namespace rsport;

// Accepted texts show that letters may be in either case, blanks may surround a field and the
// fifth field is optional. Each refused text breaks one rule, such as a missing field, nine data
// bits or a sixth field.
TEST(PortSettingsText, ParsesTheModeForm) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t baud;
        uint8_t parity, data, stop;
    } cases[] = {
        {"9600,N,8,1", true, 9600, SP_NONE, 8, SB_ONE},
        {"19200,e,7,2", true, 19200, SP_EVEN, 7, SB_TWO},
        {" 300 , o , 5 , 1.5 ", true, 300, SP_ODD, 5, SB_ONE_HALF},
        {"1200,m,8,1,x", true, 1200, SP_MARK, 8, SB_ONE},
        {"1200,S,8,1,P", true, 1200, SP_SPACE, 8, SB_ONE},
        {"", false, 0, 0, 0, 0},
        {"9600,N,8", false, 0, 0, 0, 0},
        {"9600,Q,8,1", false, 0, 0, 0, 0},
        {"9600,N,9,1", false, 0, 0, 0, 0},
        {"9600,N,8,3", false, 0, 0, 0, 0},
        {"0,N,8,1", false, 0, 0, 0, 0},
        {"96x0,N,8,1", false, 0, 0, 0, 0},
        {"9600,N,8,1,z", false, 0, 0, 0, 0},
        {"9600,N,8,1,x,extra", false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        serial_settings s{};
        // No row uses 77, so finding it after a refusal proves that the parser wrote no baud rate.
        s.baud = 77;
        ASSERT_EQ(parse_port_settings(c.text, s), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(s.baud, 77u) << c.text;  // untouched
            continue;
        }
        EXPECT_EQ(s.baud, c.baud) << c.text;
        EXPECT_EQ(s.parity, c.parity) << c.text;
        EXPECT_EQ(s.data_bits, c.data) << c.text;
        EXPECT_EQ(s.stop_bits, c.stop) << c.text;
    }
}

TEST(PortSettingsText, FirstOpenFixesTheRestAndFallsBackToTheDefault) {
    // The text does not parse, so the values checked below come from the default and the fixed
    // part.
    serial_settings s = first_open_settings("garbage");
    EXPECT_EQ(s.length, 28u);
    EXPECT_EQ(s.baud, 9600u);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.flags & (SS_OUT_XONXOFF | SS_IN_XONXOFF | SS_CTS_OUTFLOW | SS_DSR_OUTFLOW | SS_NULL_STRIP |
                         SS_DSR_SENSITIVE | SS_TX_CONTINUE_XOFF),
              0u);
    EXPECT_EQ(s.flags & (SS_BINARY | SS_ABORT_ON_ERROR | SS_ERROR_CHAR), SS_BINARY | SS_ABORT_ON_ERROR | SS_ERROR_CHAR);
    // DTR and RTS control are fields inside flags, so each is cut out with its mask and compared
    // as a whole.
    EXPECT_EQ(s.flags & SS_DTR_MASK, SS_DTR_ENABLE);
    EXPECT_EQ(s.flags & SS_RTS_MASK, SS_RTS_ENABLE);
    EXPECT_EQ(s.xon_limit, 256);
    EXPECT_EQ(s.xoff_limit, 256);
    EXPECT_EQ(s.xon_char, 17);
    EXPECT_EQ(s.xoff_char, 19);
    // The cast keeps 0xFF from comparing as -1 where the character type is signed.
    EXPECT_EQ(static_cast<uint8_t>(s.error_char), 0xFF);

    // A fifth field of p, in either case, selects the hardware mode given as the second argument.
    // An x overrides that mode, and no fifth field means no flow control.
    EXPECT_EQ(flow_mode_of_text("9600,N,8,1,p", FLOW_RTSCTS), FLOW_RTSCTS);
    EXPECT_EQ(flow_mode_of_text("9600,N,8,1,P", FLOW_DTRDSR), FLOW_DTRDSR);
    EXPECT_EQ(flow_mode_of_text("9600,N,8,1,x", FLOW_RTSCTS), FLOW_XONXOFF);
    EXPECT_EQ(flow_mode_of_text("9600,N,8,1", FLOW_RTSCTS), FLOW_NONE);
}

TEST(PortSettingsText, BreakLastsWithinItsBounds) {
    // The values fit 100000 / baud, rounded down and capped at 500: 1200 gives 83, while 110 would
    // give 909 and is cut to 500. A rate of 0 gives the cap as well.
    EXPECT_EQ(break_duration_ms(9600), 10u);
    EXPECT_EQ(break_duration_ms(110), 500u);
    EXPECT_EQ(break_duration_ms(1200), 83u);
    EXPECT_EQ(break_duration_ms(0), 500u);
}

// Runs inputs from state 0 and counts the announcements.
static int announcements(std::initializer_list<DavInput> inputs, int32_t *end_state = nullptr) {
    int32_t state = 0, n = 0;
    for (DavInput in : inputs) {
        DavStep s = dav_step(state, in);
        if (s.action == DAV_ANNOUNCE) ++n;
        state = s.next;
    }
    if (end_state) *end_state = state;
    return n;
}

TEST(DataAvailable, AnnouncesOnlyOnTheAdmittedEdges) {
    // Data while idle: one announcement, however many characters follow.
    EXPECT_EQ(announcements({DAV_RXCHAR, DAV_RXCHAR, DAV_RXCHAR}), 1);
    // Characters during a read that then drains everything: nothing.
    int32_t st;
    EXPECT_EQ(announcements({DAV_READ_BEGIN, DAV_RXCHAR, DAV_RXCHAR, DAV_READ_END, DAV_NONE_WAITING}, &st), 0);
    EXPECT_EQ(st, 0);
    // A read that leaves bytes waiting: one announcement after it.
    EXPECT_EQ(announcements({DAV_READ_BEGIN, DAV_RXCHAR, DAV_READ_END, DAV_BYTES_WAITING}), 1);
    // Announced, then read empty: back to idle, and the next data is new.
    EXPECT_EQ(announcements({DAV_RXCHAR, DAV_READ_BEGIN, DAV_READ_END, DAV_NONE_WAITING, DAV_RXCHAR}), 2);
    EXPECT_EQ(dav_step(9, DAV_RXCHAR).next, 4);  // a damaged state reads as idle
}

TEST(MarkedBytes, ErroredBytesBecomeTheErrorCharacterAndDataStays) {
    using Bytes = std::vector<uint8_t>;
    // The input follows the tty's parity marking: 0xFF 0x00 X stands for an errored byte X, and
    // 0xFF 0xFF for one data byte 0xFF. In the six-byte row the marks are FF 00 00 and FF 00 FF,
    // so two error characters come out.
    struct Case {
        std::vector<Bytes> reads;  // as the tty hands them out
        Bytes out;
    } cases[] = {
        {{{'a', 'b'}}, {'a', 'b'}},
        {{{'a', 0xFF, 0x00, 'x', 'b'}}, {'a', 0xFF, 'b'}},      // errored 'x'
        {{{0xFF, 0xFF, 'c'}}, {0xFF, 'c'}},                      // a data byte 0xFF
        {{{'a', 0xFF}, {0x00}, {'x', 'b'}}, {'a', 0xFF, 'b'}},  // a mark split over reads
        {{{0xFF}, {0xFF}}, {0xFF}},
        {{{0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF}}, {0xFF, 0xFF}},
        {{{0xFF, 'q'}}, {0xFF, 'q'}},                            // no mark: both are data
    };
    for (const auto &c : cases) {
        // One Unmarker serves all reads of a case, since a mark may start in one and end in
        // another. The split row yields 1, 0 and 2 bytes.
        Unmarker u;
        Bytes got;
        // Taken by value because translate() rewrites the buffer in place; only its first n bytes
        // are the result.
        for (Bytes r : c.reads) {
            size_t n = u.translate(r.data(), r.size());
            ASSERT_LE(n, r.size());
            got.insert(got.end(), r.begin(), r.begin() + static_cast<long>(n));
        }
        EXPECT_EQ(got, c.out);
    }
    Unmarker u;  // clearing forgets a mark begun before a purge
    Bytes r{0xFF};
    // A lone 0xFF may begin a mark, so it is held back. Without the clear() below, the following
    // 0x00 would count as the mark's second byte instead of coming out as data.
    EXPECT_EQ(u.translate(r.data(), 1), 0u);
    u.clear();
    r = {0x00};
    EXPECT_EQ(u.translate(r.data(), 1), 1u);
    EXPECT_EQ(r[0], 0x00);
}
