// Opening and closing instruments over the test interface driver.
#include <algorithm>
#include <vector>

#include "vxi_fixture.h"

using namespace qartotest;

namespace {

int open_error() { return *qarto_get_open_error(); }

}  // namespace

TEST_F(Vxi, OpenAsksTheDriverInOrderAndStartsItOnce) {
    int id = os_open("vxi,(24,25)", test_header_fn);
    ASSERT_GT(id, 0);
    EXPECT_EQ(open_error(), 0);
    const TestDriver &d = driver();
    // The driver is asked in a fixed order, ending with request 1, and once for the whole set
    // although it has two cards. Index 4 below is request 6.
    EXPECT_EQ(d.codes(), (std::vector<int>{23, 24, 25, 26, 6, 28, 29, 27, 30, 1}));
    const Request &size = d.requests[4];
    EXPECT_EQ(size.args[0], 0);
    EXPECT_EQ(size.args[1], 0);
    EXPECT_EQ(size.args[2], 1);
    const Request &check = d.requests.back();
    EXPECT_EQ(check.args[0], 24);  // first logical address
    EXPECT_EQ(check.args[1], 2);   // cards
    EXPECT_EQ(check.args[2], 0);
    ASSERT_NE(check.driver_record, nullptr);
    EXPECT_EQ(d.startups, 1);
    EXPECT_EQ(d.startup_record, check.driver_record);

    // Slot 0 of the driver record is the instrument record, which the
    // session table reaches through the first card.
    void *instrument = QARTO_DRIVER_SLOT(check.driver_record, 0);
    void *card = nullptr;
    ASSERT_EQ(pos_igetqartodata(id, &card), 0);
    // The card stored for the session id must be the one found by logical address 24, the first of
    // the list.
    EXPECT_EQ(pos_find_card(24, instrument), card);
    int cards = 0;
    EXPECT_EQ(pos_number_cards(&cards, instrument), 0);
    EXPECT_EQ(cards, 2);
    // The execution context as the message loop and handlers find it.
    auto *context = *static_cast<qarto_exec_context **>(instrument);
    EXPECT_EQ(context->macro_depth, 1);
    EXPECT_EQ(context->form, 0);
    EXPECT_EQ(context->input, context->output);
    EXPECT_EQ(context->input->ops->read_stb(context->input), 0);
    ASSERT_NE(context->hooks, nullptr);
    EXPECT_EQ(context->hooks->driver_record, check.driver_record);
    EXPECT_EQ(context->hooks->driver_data, QARTO_DRIVER_DATA(check.driver_record));
    EXPECT_EQ(os_close(id), 0);
}

TEST_F(Vxi, CardSetsThatAreNotConsecutiveAskRequest22) {
    int id = os_open("vxi,(24,26)", test_header_fn);
    ASSERT_GT(id, 0);
    std::vector<int> codes = driver().codes();
    // 24 and 26 leave a gap, so the sequence ends in 21 and 22 where a consecutive set ends in 1.
    EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), (std::vector<int>{21, 22}));
    EXPECT_EQ(os_close(id), 0);

    // A driver without request 22 refuses such a set.
    driver().refused.insert(21);
    driver().requests.clear();
    EXPECT_EQ(os_open("vxi,(24,26)", test_header_fn), 0);
    EXPECT_EQ(open_error(), QARTO_OPEN_REFUSED_SET);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);
    // With 21 refused the open stops there; 22 is not asked.
    EXPECT_EQ(driver().codes().back(), 21);
    EXPECT_EQ(tdrv_count(TDRV_CLOSE), tdrv_count(TDRV_OPEN) - 1);  // only the interface stays open
}

// Two answers must agree: the accept flag has to be set and the request's result must not be 1.
// Result 2 with the flag set opens, so among the results tried just 1 counts as a refusal.
TEST_F(Vxi, CardSetChecks) {
    struct Case {
        const char *name;
        int16_t accept;
        int result;
        bool opens;
    } cases[] = {
        {"accepted", 1, 0, true},
        {"flag clear", 0, 0, false},
        {"request answered 1 even with the flag set", 1, 1, false},
        {"request answered 2 with the flag set", 1, 2, true},
    };
    for (const Case &c : cases) {
        driver().accept = c.accept;
        driver().results[QARTO_REQ_CARDSET] = c.result;
        int id = os_open("vxi,24", test_header_fn);
        EXPECT_EQ(id > 0, c.opens) << c.name;
        if (id > 0) {
            EXPECT_EQ(os_close(id), 0);
        } else {
            EXPECT_EQ(open_error(), QARTO_OPEN_REFUSED_SET) << c.name;
        }
    }
}

TEST_F(Vxi, RefusedRequestsAndBadAddresses) {
    driver().refused.insert(24);
    EXPECT_EQ(os_open("vxi,24", test_header_fn), 0);
    EXPECT_EQ(open_error(), QARTO_OPEN_REFUSED_REQUEST);
    EXPECT_EQ(igeterrno(), I_ERR_NOTSUPP);
    EXPECT_EQ(driver().codes(), (std::vector<int>{23, 24}));
    // Request 24 is the second one put, before a session is opened, so there is nothing to close.
    EXPECT_EQ(tdrv_count(TDRV_OPEN), 0);

    // The optional requests may be refused.
    driver().refused = {28, 29, 27, 30};
    // The assignment replaced the whole set, so 24 is answered again here.
    int id = os_open("vxi,24", test_header_fn);
    ASSERT_GT(id, 0);
    EXPECT_EQ(os_close(id), 0);

    driver().refused.clear();
    struct Bad {
        const char *address;
        int open_error, tovl_error;
    } cases[] = {
        {"vxi,()", QARTO_OPEN_BAD_LIST, I_ERR_SYNTAX},
        {"vxi,(24", QARTO_OPEN_BAD_LIST, I_ERR_SYNTAX},
        {"vxi,(24,,25)", QARTO_OPEN_CARD, I_ERR_BADADDR},
        {"nosuch,24", QARTO_OPEN_CARD, I_ERR_BADADDR},
        {"vxi", QARTO_OPEN_DEVADDR, I_ERR_NODEV},  // an interface is no card
    };
    // An empty list or one without its closing parenthesis is a syntax error, while an empty entry
    // between two commas fails like an unknown interface, as a card that cannot be opened.
    for (const Bad &b : cases) {
        EXPECT_EQ(os_open(b.address, test_header_fn), 0) << b.address;
        EXPECT_EQ(open_error(), b.open_error) << b.address;
        EXPECT_EQ(igeterrno(), b.tovl_error) << b.address;
    }
    // Every card session of the failures was closed again.
    EXPECT_EQ(tdrv_count(TDRV_OPEN) - tdrv_count(TDRV_CLOSE), 1);  // the interface
}

TEST_F(Vxi, FailedMapClosesTheCard) {
    tdrv<tdrv_set_answer_fn>("tdrv_set_answer")(TDRV_MAP, I_ERR_NORSRC);
    EXPECT_EQ(os_open("vxi,(24,25)", test_header_fn), 0);
    EXPECT_EQ(open_error(), QARTO_OPEN_MAP);
    EXPECT_EQ(igeterrno(), I_ERR_NORSRC);
    // The failure on the first card ends the open: the second card and the interface were not
    // opened, and the one session there was is closed.
    EXPECT_EQ(tdrv_count(TDRV_OPEN), 1);
    EXPECT_EQ(tdrv_count(TDRV_CLOSE), 1);
}

// Plain TEST instead of the fixture, as the open must come before start-up. The refusal goes to
// stderr as well as to the open error, and no request reaches the driver.
TEST(KdqartOpen, RefusedBeforeInit) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_open("vxi,24", qartotest::test_header_fn), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: INST_OPEN before INST_STARTUP\n");
    EXPECT_EQ(*qarto_get_open_error(), QARTO_OPEN_NOT_STARTED);
    EXPECT_TRUE(qartotest::driver().requests.empty());
}

TEST_F(Vxi, InstrumentsOnOneUnitShareTheInterface) {
    int a = os_open("vxi,24", test_header_fn);
    int b = os_open("vxi,25", test_header_fn);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(tdrv_count(TDRV_OPEN), 3);  // two cards and one interface
    ASSERT_NE(qarto_gdata, nullptr);
    // The record's first word is the link to the next, so null here means both instruments share
    // one record.
    EXPECT_EQ(*static_cast<void **>(qarto_gdata), nullptr);  // one record in the chain
    EXPECT_EQ(os_close(a), 0);
    EXPECT_EQ(os_close(a), 4);
    EXPECT_EQ(os_close(b), 0);
    EXPECT_EQ(os_close(0), 4);
    EXPECT_EQ(tdrv_count(TDRV_CLOSE), 2);  // the interface stays open
    // The interface session is no instrument.
    int intf = iopen("vxi");
    ASSERT_GT(intf, 0);
    EXPECT_EQ(os_close(intf - 1), 4);
}

// 1100 rounds are more than the 1024 ids below the limit, so this passes only if closing an
// instrument frees its id for reuse.
TEST_F(Vxi, IdsStayInsideTheSessionTable) {
    for (int i = 0; i < 1100; ++i) {
        int id = os_open("vxi,24", test_header_fn);
        ASSERT_GT(id, 0) << i;
        ASSERT_LT(id, 1024);
        ASSERT_EQ(os_close(id), 0);
    }
}

// With every id below 1024 taken, an open is refused (open error 5, the
// run time's table could not hold the card) and leaves nothing open.
TEST_F(Vxi, NoInstrumentIdOutsideTheSessionTable) {
    std::vector<int> held;
    // Takes sessions until iopen returns 0; the bound of 2000 stops the loop if that does not
    // happen.
    for (int id; held.size() < 2000 && (id = iopen("vxi,24")) != 0;) held.push_back(id);
    ASSERT_FALSE(held.empty());
    EXPECT_LT(held.size(), 1024u);
    EXPECT_LT(*std::max_element(held.begin(), held.end()), 1024);
    // Clears the error the last iopen left, so the I_ERR_NORSRC read below comes from os_open.
    icauseerr(0, 0, 0);
    EXPECT_EQ(os_open("vxi,24", test_header_fn), 0);
    EXPECT_EQ(open_error(), QARTO_OPEN_CARD);
    EXPECT_EQ(igeterrno(), I_ERR_NORSRC);
    for (int id : held) ASSERT_EQ(iclose(id), 0);
    const int id = os_open("vxi,24", test_header_fn);
    EXPECT_GT(id, 0);
    EXPECT_EQ(os_close(id), 0);
}

TEST_F(Vxi, QartoExeChecksTheId) {
    // Starts as x so that the empty text expected after *CLS must have been written by a call.
    char reply[64] = "x";
    testing::internal::CaptureStderr();
    // 5000 and -1 lie outside the table, 900 inside it but with no instrument, which has its own
    // message. The return value is 0 in these cases, as it is for a good *CLS, so stderr is what
    // tells them apart.
    EXPECT_EQ(qarto_exe(5000, "*IDN?", 5, reply, sizeof reply), 0);
    EXPECT_EQ(qarto_exe(-1, "*IDN?", 5, reply, sizeof reply), 0);
    EXPECT_EQ(qarto_exe(900, "*IDN?", 5, reply, sizeof reply), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: invalid instrument id\nerror: invalid instrument id\n"
              "qarto_exe: error: not REGISTER instrument\n");

    int id = os_open("vxi,24", test_header_fn);
    ASSERT_GT(id, 0);
    void *record = driver().startup_record;
    auto *context = *static_cast<qarto_exec_context **>(QARTO_DRIVER_SLOT(record, 0));
    // Parse memory a handler took is free again at the next message.
    void *mark = mem_mark(context->parse_memory);
    // Moves the mark, and form is then set to 1, so that the checks after *CLS show qarto_exe
    // putting both back; otherwise memory taken by handlers would pile up from message to message.
    ASSERT_NE(mem_alloc(400, context->parse_memory), nullptr);
    context->form = 1;
    EXPECT_EQ(qarto_exe(id, "*CLS", 4, reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(mem_mark(context->parse_memory), mark);
    EXPECT_EQ(context->form, 0);
    EXPECT_EQ(qarto_exe(id, nullptr, 5, reply, sizeof reply), 4);
    EXPECT_EQ(qarto_exe(id, "*CLS", 4, nullptr, 0), 4);
    EXPECT_EQ(os_close(id), 0);
}

TEST_F(Vxi, ProcessFlags) {
    EXPECT_EQ(qarto_overlap(5), 0);
    // A flag, not a number: 5 is stored as 1.
    EXPECT_EQ(qarto_get_overlap(), 1);
    EXPECT_EQ(pos_setserver(1), 0);
    EXPECT_EQ(pos_getserver(), 1);
    auto routine = [](int, int) {};
    EXPECT_EQ(qarto_onerror(routine), routine);
    EXPECT_EQ(os_init(), 0);  // clears the flags
    EXPECT_EQ(qarto_get_overlap(), 0);
    EXPECT_EQ(pos_getserver(), 0);
    EXPECT_EQ(qarto_get_int_level(), 0);

    // A value other than null, so that the null seen at the end proves the failed read cleared it;
    // it is not dereferenced here. 1024 is the first index past the table.
    void *record = reinterpret_cast<void *>(1);
    EXPECT_EQ(pos_isetqartodata(1024, record), 4);
    EXPECT_EQ(pos_igetqartodata(1024, &record), 4);
    EXPECT_EQ(record, nullptr);
}

TEST_F(Vxi, InterfaceWithOneMapWindowTurnsOnSingleMapMode) {
    uint16_t windows = 2;
    // The reply has to be in place before the open, because the open itself sends command
    // 0x40000006 and sets the mode from the answer.
    tdrv<tdrv_set_reply_fn>("tdrv_set_reply")(0x40000006, 0, &windows, 2);
    int a = os_open("vxi,24", test_header_fn);
    ASSERT_GT(a, 0);
    EXPECT_EQ(pos_one_vxi_map(), 1);
    tdrv_cmd commands[64];
    int n = tdrv<tdrv_commands_fn>("tdrv_commands")(commands, 64);
    bool asked = false;
    // A later match overwrites an earlier one, so asked holds the verdict on the last such
    // command: its length must be 4 and its width 1.
    for (int i = 0; i < n; ++i)
        if (commands[i].code == 0x40000006) asked = commands[i].length == 4 && commands[i].width == 1;
    EXPECT_TRUE(asked);
    EXPECT_EQ(os_close(a), 0);
}

// Three registers leave OPER out; other counts would have status codes
// write past the set, so the open fails.
TEST_F(Vxi, StatusRegisterCounts) {
    struct Case {
        int32_t registers;
        bool opens;
    } cases[] = {{3, true}, {4, true}, {2, false}, {5, false}};
    for (const Case &c : cases) {
        driver().registers = c.registers;
        int id = os_open("vxi,24", test_header_fn);
        EXPECT_EQ(id > 0, c.opens) << c.registers;
        if (id > 0) {
            EXPECT_EQ(os_close(id), 0);
        } else {
            EXPECT_EQ(*qarto_get_open_error(), QARTO_OPEN_STATUS_SET) << c.registers;
            EXPECT_EQ(igeterrno(), I_ERR_NORSRC) << c.registers;
        }
    }
    // After two good opens and two refused ones just the interface remains, so a refused status
    // set closes its card.
    EXPECT_EQ(tdrv_count(TDRV_OPEN) - tdrv_count(TDRV_CLOSE), 1);  // the interface
}
