// The interface session: triggers and their routing, bus status, the lock
// check, the interface clear, raw quadlets, and the resource manager's
// commands (grant, begin, end and abort of normal operation, handler
// lines, the servant map); against the stand-in link service and
// kdvxisim's unit.
#include <memory>

#include "driver_fixture.h"
#include "fwlink/resource.h"
#include "spy_packets.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

constexpr int32_t kRsrcMgr = 0x10007, kBnoFlag = 0x10018;

// The tests send commands through the fixture's session and then compare three things: the return
// code, the words written back, and the packets recorded by the spy. Recorded packets pile up
// until spy::reset, so an expected count also includes packets from earlier steps of the same
// test.
class IntfSess : public ServedDriver {
protected:
    // The vector is both input and output: the driver writes its answer over the request words.
    // Its size sets the byte length passed on, so three words go as 12 bytes in units of 4, and a
    // test can send too short a buffer just by leaving out a word.
    int cmd(int32_t code, std::vector<uint32_t> &words, int32_t flags = 0, uint32_t timeout = 2000) {
        return fwlinkDocmd(id, flags, timeout, code, static_cast<int32_t>(words.size() * 4), 4, words.data());
    }
    // One resource-manager command; *response the word written back.
    int rm(uint16_t command, uint16_t *response = nullptr) {
        // One 16-bit word carries the command in and the response out. It is copied to response
        // even when the call fails, so a command that writes no response hands back its own code.
        uint16_t word = command;
        int r = fwlinkDocmd(id, 0, 5000, kRsrcMgr, 2, 2, &word);
        if (response) *response = word;
        return r;
    }
    // The trigger lines of the packets of code, as they went on the wire.
    static std::vector<uint32_t> wireLines(int code) {
        std::vector<uint32_t> out;
        for (const auto &p : commands(code)) out.push_back(be(p, 14, 2));
        return out;
    }
    // Finds the interface's child resource for a logical address, or null if there is none. The
    // casts are unchecked, so they rely on each child of the interface being a DevResource.
    DevResource *device(int la) {
        for (Object *c = intf()->childHead; c; c = c->childNext)
            if (static_cast<DevResource *>(c)->primaryAddr == la) return static_cast<DevResource *>(c);
        return nullptr;
    }
};

TEST_F(IntfSess, TriggersFollowTheStandardLineAndRefuseOtherLines) {
    std::vector<uint32_t> w = {1, 0x3000};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_TRIGROUTE, w), 0);  // input 1: no packet
    EXPECT_TRUE(commandCodes().empty());
    w = {1};
    ASSERT_EQ(cmd(VORBA_CMD_XTRIG, w), 0);
    EXPECT_EQ(wireLines(PACKET_XTRIG), std::vector<uint32_t>{0x0003});

    clear_lines();
    // 0x1002 joins a supported line, 0x1000, with an unsupported bit, 0x2. The whole request is
    // refused; the good half is not sent alone.
    w = {0x1002};
    EXPECT_EQ(cmd(VORBA_CMD_XTRIG, w), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfSession::doXtrig, inputLines contain unsupported lines (0x1002)!"));
    w = {0x1002};
    EXPECT_EQ(cmd(VORBA_CMD_VXI_TRIGON, w), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfSession::doTrigon, inputLines contain unsupported lines (0x1002)!"));
    // The log was not reset after the first trigger, so a count of one means the two refused
    // requests sent no trigger packet.
    EXPECT_EQ(wireLines(PACKET_XTRIG).size(), 1u);

    spy::reset();
    w = {1, 0x2000};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_TRIGROUTE, w), 0);
    // A trigger command without data also uses the standard line, now 0x2000, hence 0x0002 on the
    // wire.
    ASSERT_EQ(fwlinkDocmd(id, 0, 2000, VORBA_CMD_TRIGGER, 0, 0, nullptr), 0);
    EXPECT_EQ(wireLines(PACKET_XTRIG), std::vector<uint32_t>{0x0002});
    // All ones stands for every supported line and is cut down to 0x013FF000 before it is sent,
    // which gives 0x13FF.
    w = {0xFFFFFFFFu};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_TRIGOFF, w), 0);
    EXPECT_EQ(wireLines(PACKET_TRIG_OFF), std::vector<uint32_t>{0x13FF});
}

TEST_F(IntfSess, RoutingChecksItsLines) {
    // input and output are sent as the two words of the request. In the first query case the
    // all-ones input is expanded before it is checked, so the message prints 0x13ff000 and not
    // 0xffffffff.
    struct Case {
        int32_t code;
        uint32_t input, output;
        int result;
        const char *line;
    } const cases[] = {
        {VORBA_CMD_VXI_TRIGROUTE, 0xFFFFFFFFu, 0x1000, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doVxiTrigRoute, inputLines=I_TRIG_ALL, outputLines != 0 !"},
        {VORBA_CMD_VXI_TRIGROUTE, 0x1000, 1, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doVxiTrigRoute, outputLines contain unsupported lines! (0x1)"},
        {VORBA_CMD_VXI_TRIGROUTE, 0x3000, 0x4000, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doVxiTrigRoute, inputLines contain multiple lines (0x3000)!"},
        {VORBA_CMD_VXI_TRIGROUTE, 0x0800, 0, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doVxiTrigRoute, inputLines contain unsupported lines (0x800)!"},
        {VORBA_CMD_VXI_GETTRIGROUTE, 0xFFFFFFFFu, 0, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doGetVxiTrigRoute, inputLines contain multiple lines (0x13ff000)!"},
        {VORBA_CMD_VXI_GETTRIGROUTE, 0x2, 0, I_ERR_NOTSUPP,
         "ERROR, IntfSession::doGetVxiTrigRoute, inputLines contain unsupported lines (0x2)!"},
    };
    for (const Case &c : cases) {
        clear_lines();
        std::vector<uint32_t> w = {c.input, c.output};
        EXPECT_EQ(cmd(c.code, w), c.result) << std::hex << c.input;
        EXPECT_TRUE(said(std::string("T5291: ") + c.line)) << c.line;
    }
    // The spy is not reset inside the loop, so this one check covers all the cases: a refusal must
    // come before any packet.
    EXPECT_TRUE(commandCodes().empty());

    // All lines are accepted as input only with output 0. The packet then carries the full mask at
    // offset 14 and zero at offset 18.
    std::vector<uint32_t> w = {0xFFFFFFFFu, 0};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_TRIGROUTE, w), 0);
    auto route = commands(PACKET_TRIG_ROUTE);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(be(route[0], 14, 2), 0x13FFu);
    EXPECT_EQ(be(route[0], 18, 2), 0u);
    w = {0x4000, 0x8000};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_TRIGROUTE, w), 0);
    // The 7 is a filler that the answer has to overwrite. Without it, a query that wrote nothing
    // could pass for one that returned a route.
    w = {0x4000, 7};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_GETTRIGROUTE, w), 0);
    EXPECT_EQ(w[1], 0x8000u);
    w = {1, 7};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_GETTRIGROUTE, w), 0);
    EXPECT_EQ(w[1], 0u);  // xtrigStd
}

TEST_F(IntfSess, BusStatusRequests) {
    // The value replaces the request number in the same word. A refused request still clears it:
    // request 14 fails and leaves 0.
    struct Case {
        uint32_t request;
        int result;
        uint32_t value;
    } const cases[] = {
        {1, 0, 0}, {2, 0, 0xFF}, {4, 0, 0xFFFFFFFFu}, {5, 0, 0x5D7}, {8, 0, 0x875F}, {9, 0, 0x200},
        {10, 0, 0x18}, {12, 0, 0}, {13, 0, 0x013FF000}, {14, I_ERR_NOTSUPP, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> w = {c.request};
        EXPECT_EQ(cmd(VORBA_CMD_VXI_BUSSTATUS, w), c.result) << c.request;
        EXPECT_EQ(w[0], c.value) << c.request;
    }
    EXPECT_TRUE(commandCodes().empty());
    EXPECT_TRUE(spy::log().async.empty());  // nor a register read
    EXPECT_TRUE(said("T5291: ERROR, IntfSession::doBusStatus(0xe) unknown!"));
    // The unit's registers: protocol (commander 0x1FFF) and the flag.
    std::vector<uint32_t> w = {7};
    ASSERT_EQ(cmd(VORBA_CMD_VXI_BUSSTATUS, w), 0);
    EXPECT_EQ(w[0], 0x1FFFu);
    std::vector<uint32_t> type = {7};
    // Drops what the previous request recorded, so the empty async log below speaks for the
    // session-type query alone.
    spy::reset();
    ASSERT_EQ(cmd(VORBA_CMD_SESSTYPE, type), 0);
    EXPECT_EQ(type[0], 1u);
    EXPECT_TRUE(spy::log().async.empty());
}

// Another session's lock refuses the locked codes before any effect.
TEST_F(IntfSess, TheLockCheckComesFirst) {
    void *other = nullptr;
    ASSERT_EQ(open(nullptr, -1, &other), 0);
    ASSERT_EQ(fwlinkLock(other, 0, 1000), 0);
    spy::reset();
    std::vector<uint32_t> w = {0x1000};
    EXPECT_EQ(cmd(VORBA_CMD_XTRIG, w), I_ERR_LOCKED);
    // The same refused trigger, now willing to wait: the lock is never released within the 200 ms,
    // so the result is a timeout and not the immediate locked error.
    EXPECT_EQ(cmd(VORBA_CMD_XTRIG, w, VORBA_FLAG_LOCKWAIT, 200), I_ERR_TIMEOUT);
    EXPECT_EQ(fwlinkDocmd(id, 0, 1000, VORBA_CMD_CLEAR, 0, 0, nullptr), I_ERR_LOCKED);
    EXPECT_TRUE(commandCodes().empty());
    w = {1};
    EXPECT_EQ(cmd(VORBA_CMD_VXI_BUSSTATUS, w), 0);  // not a locked code
    fwlinkUnlock(other);
}

// Grant marks the servant and makes its resource; BNO with no servants;
// the second BNO does nothing; ENO and ANO by the state.
TEST_F(IntfSess, GrantAndNormalOperation) {
    uint16_t response = 0;
    // The low byte of a grant is the logical address: 0xBF18 grants 0x18, which is 24.
    ASSERT_EQ(rm(0xBF18, &response), 0);
    EXPECT_EQ(service->servants[0x18].dev_class, 2u);
    EXPECT_EQ(service->servants[0x18].is_servant, 1);
    EXPECT_NE(dynamic_cast<MsgDevResource *>(device(0x18)), nullptr);
    clear_lines();
    EXPECT_EQ(rm(0xBF18), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::doGrantDevice, device at logical address 24 is already our "
                     "servant!\n"));
    // A grant whose ID read fails (nothing at 0x30) marks nothing.
    EXPECT_NE(rm(0xBF30), 0);
    EXPECT_EQ(service->servants[0x30].is_servant, 0);

    // Takes the servant mark away again so that the begin below finds no servants and has only the
    // interface itself to bring to normal operation.
    service->servants[0x18].is_servant = 0;
    spy::reset();
    ASSERT_EQ(rm(0xFCFF, &response), 0);
    EXPECT_EQ(response, 0xFFFE);
    // Entry 0 holds the interface's own state. The begin shows in four places: this entry, one
    // state packet, one reported event with reason 1, and the flag read below.
    EXPECT_EQ(service->servants[0].state, uint32_t(LINKSVC_STATE_NORMAL));
    auto state = commands(PACKET_SET_STATE);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(be(state[0], 12, 2), 1u);
    ASSERT_EQ(service->occurred().size(), 1u);
    EXPECT_EQ(service->occurred()[0].reason, 1);
    std::vector<uint32_t> flag = {7};
    ASSERT_EQ(cmd(kBnoFlag, flag), 0);
    EXPECT_EQ(flag[0], 1u);

    spy::reset();
    EXPECT_EQ(rm(0xFCFF, &response), 0);
    EXPECT_EQ(response, 0xFFFE);  // in normal operation already: the success response, nothing sent
    EXPECT_TRUE(commandCodes().empty());
    EXPECT_EQ(rm(0xBF18), I_ERR_IO);  // in normal operation

    // These servants are put straight into the table, since a grant is refused during normal
    // operation. The abort must release both and set them back to configured.
    service->servants[5] = {LINKSVC_STATE_NORMAL, 0, 1, {}};
    service->servants[9] = {LINKSVC_STATE_NORMAL, 0, 1, {}};
    ASSERT_EQ(rm(0xC8FF, &response), 0);
    EXPECT_EQ(response, 0xFFFE);
    for (int la : {5, 9}) {
        EXPECT_EQ(service->servants[la].is_servant, 0) << la;
        EXPECT_EQ(service->servants[la].state, uint32_t(LINKSVC_STATE_CONFIGURED)) << la;
    }
    EXPECT_EQ(service->occurred().back().reason, 2);
    spy::reset();
    // Marked again as a probe: an abort that ran a second time would clear it.
    service->servants[5].is_servant = 1;
    ASSERT_EQ(rm(0xC8FF, &response), 0);  // in state 2: nothing
    EXPECT_EQ(service->servants[5].is_servant, 1);
    EXPECT_TRUE(commandCodes().empty());
    clear_lines();
    EXPECT_EQ(rm(0xC9FF, &response), I_ERR_IO);
    // Here the call fails and a response is still written, unlike the unknown command 0xAA01,
    // which comes back unchanged.
    EXPECT_EQ(response, 0x7900);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::ENO, interface is not in Normal Operation, can't do ENO!\n"));
}

// The other commands of the resource manager, and the servant map.
TEST_F(IntfSess, HandlerLinesModidUnknownCommandsAndTheServantMap) {
    uint16_t response = 0;
    // The low byte carries two numbers, one in each hex digit: 0x21 puts 2 at offset 12 of the
    // packet and 1 at offset 14.
    ASSERT_EQ(rm(0xA921, &response), 0);
    EXPECT_EQ(response, 0xFFFE);
    auto assign = commands(PACKET_ASSIGN_VME_IRQ_HDLR);
    ASSERT_EQ(assign.size(), 1u);
    EXPECT_EQ(be(assign[0], 12, 2), 2u);
    EXPECT_EQ(be(assign[0], 14, 2), 1u);
    ASSERT_EQ(rm(0xAD05, &response), 0);
    EXPECT_EQ(response, 0xFFFE);
    EXPECT_EQ(rm(0xCAFF, &response), 0);
    EXPECT_EQ(response, 0xFFF8);
    EXPECT_EQ(rm(0xC7FF, &response), 0);
    EXPECT_EQ(response, 0xFFFF);
    clear_lines();
    EXPECT_EQ(rm(0xAA01, &response), I_ERR_NOTIMPL);
    EXPECT_EQ(response, 0xAA01);
    EXPECT_TRUE(said("T5291: ERROR, IntfSession::doRsrcMgrIn(0xaa01) unknown!"));

    for (int la : {0x00, 0x09, 0xFF}) service->servants[la].is_servant = 1;
    uint8_t map[32];
    // The filler shows that all 32 bytes are written, including those with no servant.
    std::memset(map, 0x55, sizeof map);
    ASSERT_EQ(fwlinkDocmd(id, 0, 1000, VORBA_CMD_VXI_SERVANTS, 32, 4, map), 0);
    uint8_t want[32] = {};
    // Address la is bit la % 8 of byte la / 8: 0x00 gives byte 0 bit 0, 0x09 gives byte 1 bit 1
    // (0x02), and 0xFF gives byte 31 bit 7 (0x80).
    want[0] = 0x01;
    want[1] = 0x02;
    want[31] = 0x80;
    EXPECT_EQ(std::memcmp(map, want, sizeof map), 0);
}

// A servant failing its begin: every servant visited, the first failure
// in the response, its line by the error code.
TEST(IntfSessBench, AFailingServantsResponseIsReported) {
    kdio::test::lay_out_vxi_root();
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0.LA32", "Kind", "message-488", kdinstall::kBenchFile));
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0.LA32", "Identity", "KDIO,SIM-VXI-MSG,0,1.0",
                                           kdinstall::kBenchFile));
    fwlinkTovlinfo(&kTovl);
    {
        // The inner block destroys the service, the entry and the unit client before kdvxisim is
        // stopped below.
        StandInService service;
        Entry entry;
        void *id = nullptr;
        ASSERT_EQ(fwlinkOpen(nullptr, -1, -1, 0, nullptr, nullptr, &entry.make(), &id), 0);
        kdsim::VxiClient unit;
        // Makes address 32 answer its begin with 0x5021. The low byte returns in the log line as
        // servant 33 (0x21), while the response 0x6B20 names the failing device itself in its low
        // byte, 0x20.
        ASSERT_EQ(unit.fault(32, kdsim::VxiFault::NormalOp, 0x5021), 0);
        for (uint16_t grant : {0xBF18, 0xBF20}) {
            uint16_t word = grant;
            ASSERT_EQ(fwlinkDocmd(id, 0, 5000, kRsrcMgr, 2, 2, &word), 0) << grant;
        }
        clear_lines();
        uint16_t word = 0xFCFF;
        // The call itself succeeds even though a servant failed; the failure is told only by the
        // response word and the log line.
        ASSERT_EQ(fwlinkDocmd(id, 0, 5000, kRsrcMgr, 2, 2, &word), 0);
        EXPECT_EQ(word, 0x6B20);
        EXPECT_TRUE(said("T5291: ERROR, IntfResource::BNO, device at Logical Address 32  timed out waiting for "
                         "servant: 33, State: 0x0\n"));
        // Each servant keeps its own outcome: 24 reaches normal operation although 32 ends up
        // unconfigured.
        EXPECT_EQ(service.servants[24].state, uint32_t(LINKSVC_STATE_NORMAL));
        EXPECT_EQ(service.servants[32].state, uint32_t(LINKSVC_STATE_UNCONFIGURED));
        fwlinkClose(id);
    }
    kdh_service_stop("kdvxisim", 10000);
}

// Clear: every entry unconfigured before the system reset, so device
// opens fail until the resource manager runs again.
TEST_F(IntfSess, ClearUnconfiguresEveryServantThenResetsTheSystem) {
    service->servants[24] = {LINKSVC_STATE_NORMAL, 2, 1, {}};
    service->servants[0] = {LINKSVC_STATE_NORMAL, 0, 0, {}};
    // At 50 times the speed, the 5 s take about 100 ms of real time. The result is kept in r so
    // that the clock is back at normal rate before it is checked.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 50), 0);  // the unit's 5 s of reset
    const int r = fwlinkDocmd(id, 0, 0, VORBA_CMD_CLEAR, 0, 0, nullptr);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(commandCodes(), std::vector<int>{PACKET_SYSRESET});
    for (int la : {0, 24}) {
        EXPECT_EQ(service->servants[la].state, uint32_t(LINKSVC_STATE_UNCONFIGURED));
        EXPECT_EQ(service->servants[la].dev_class, 0u);
        EXPECT_EQ(service->servants[la].is_servant, 0);
    }
    clear_lines();
    EXPECT_EQ(open(nullptr, 25), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::findRsrc, device at logical address 25 is not our servant!\n"));
}

// Raw quadlets reach the unit: a register written and read back.
TEST_F(IntfSess, QuadletWriteAndReadReachTheUnit) {
    // Each logical address has 64 bytes of registers from 0xC000 on, so for 32 this is 0xE601C000
    // + 0x800 + 6 = 0xE601C806.
    const uint32_t offsetReg = 0xE6010000u + 0xC000u + 64u * 32u + 6u;  // LA 32's offset register, D16
    std::vector<uint32_t> w = {0xFFFF, offsetReg, 0x0020};
    ASSERT_EQ(cmd(0x70004, w), 0);
    std::vector<uint32_t> r = {0xFFFF, offsetReg, 7};
    ASSERT_EQ(cmd(0x70005, r), 0);
    // The register is 16 bits wide, so only the low half of the quadlet is compared.
    EXPECT_EQ(r[2] & 0xFFFF, 0x0020u);
    // Two words leave no room for the quadlet read, so the request is refused for its length.
    std::vector<uint32_t> small = {0xFFFF, offsetReg};
    EXPECT_EQ(cmd(0x70005, small), I_ERR_PARAM);
}

}  // namespace
