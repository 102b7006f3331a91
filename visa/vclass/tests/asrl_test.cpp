// Serial sessions over the test driver: what the line attributes, END
// modes, buffers and flushes send to the port as TOVL serial calls.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "vclass_fixture.h"

using namespace vclasstest;

namespace {

// One serial call as the driver received it: its docmd code and the two
// words of its block as they came in (0 where it has none).
struct Call {
    int32_t code, first, second;
    bool operator==(const Call &o) const { return code == o.code && first == o.first && second == o.second; }
};

std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << std::hex << "{0x" << c.code << ", 0x" << c.first << ", 0x" << c.second << "}";
}

constexpr int32_t CTRL = VORBA_CMD_SERIALCTRL, STAT = VORBA_CMD_SERIALSTAT, MCLCTRL = VORBA_CMD_SERIALMCLCTRL,
                  MCLSTAT = VORBA_CMD_SERIALMCLSTAT, BREAK = VORBA_CMD_SERIALBREAK;

class Asrl : public Vclass {
  protected:
    void SetUp() override {
        Vclass::SetUp();
        vi = open("ASRL5::INSTR");
        answerStatus(0x20);
    }
    // Forgets the calls so far (the driver forgets its answers with them;
    // the status answer is given again).
    void clearCalls() {
        tovltest::ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")();
        answerStatus(status);
    }
    // The serial calls since the last clear.
    static std::vector<Call> calls() {
        static tdrv_cmd cmds[256];
        int n = tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(cmds, 256);
        std::vector<Call> out;
        for (int i = 0; i < n; ++i) {
            if ((cmds[i].code & 0xFFFF0000) != 0x40000) continue;
            int32_t w[2] = {};
            std::memcpy(w, cmds[i].data, std::min<size_t>(sizeof w, cmds[i].length > 0 ? cmds[i].length : 0));
            out.push_back({cmds[i].code, w[0], w[1]});
        }
        return out;
    }
    // What every iserialstat (and iserialmclstat) answers.
    void answerStatus(int32_t value) {
        status = value;
        for (int32_t code : {STAT, MCLSTAT})
            tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(code, 4, &value, sizeof value);
    }
    int32_t status = 0;
    ViSession vi = 0;
};

// Each setting with its TOVL request; values outside the states reach
// nothing.
TEST_F(Asrl, LineSettingsBecomeSerialControls) {
    const struct {
        ViAttr attr;
        ViAttrState value;
        ViStatus status;
        std::vector<Call> sent;
    } cases[] = {
        {VI_ATTR_ASRL_BAUD, 19200, VI_SUCCESS, {{CTRL, 1, 19200}}},
        {VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_DATA_BITS, 7, VI_SUCCESS, {{CTRL, 4, 7}}},
        {VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_DATA_BITS, 0x10008, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD, VI_SUCCESS, {{CTRL, 2, 2}}},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, VI_SUCCESS, {{CTRL, 2, 1}}},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_SPACE, VI_SUCCESS, {{CTRL, 2, 4}}},
        {VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, VI_SUCCESS, {{CTRL, 3, 2}}},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS, VI_SUCCESS, {{CTRL, 5, 2}}},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_DTR_STATE, VI_STATE_ASSERTED, VI_SUCCESS, {{MCLCTRL, 0x2000, 1}}},
        {VI_ATTR_ASRL_RTS_STATE, VI_STATE_UNASSERTED, VI_SUCCESS, {{MCLCTRL, 0x1000, 0}}},
        {VI_ATTR_ASRL_RTS_STATE, 2, VI_ERROR_NSUP_ATTR_STATE, {}},
        {VI_ATTR_ASRL_AVAIL_NUM, 1, VI_ERROR_ATTR_READONLY, {}},
        {VI_ATTR_ASRL_CTS_STATE, 1, VI_ERROR_ATTR_READONLY, {}},
        {VI_ATTR_ASRL_RI_STATE, 1, VI_ERROR_ATTR_READONLY, {}},
    };
    for (const auto &c : cases) {
        clearCalls();
        EXPECT_EQ(viSetAttribute(vi, c.attr, c.value), c.status) << std::hex << c.attr << " " << c.value;
        EXPECT_EQ(calls(), c.sent) << std::hex << c.attr << " " << c.value;
    }
    EXPECT_TRUE(loggedLine("InstrAsrl::setAttribute: Invalid STOP Bits = 15"));
    EXPECT_TRUE(loggedLine("InstrAsrl::setAttribute: Invalid DATA_BITS = 4"));
    // A driver's refusal comes back with the request's name.
    tovltest::ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(CTRL, I_ERR_PARAM);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 300), VI_ERROR_SYSTEM_ERROR);
    EXPECT_TRUE(loggedLine("InstrAsrl::iserialctrl I_SERIAL_BAUD"));
}

// The TOVL values each setting and line reads as.
TEST_F(Asrl, LineStatesReadBack) {
    const struct {
        ViAttr attr;
        int32_t tovl;  // what the driver answers
        ViStatus status;
        ViUInt32 value;
        int32_t request;
    } cases[] = {
        {VI_ATTR_ASRL_BAUD, 19200, VI_SUCCESS, 19200, 1},
        {VI_ATTR_ASRL_PARITY, 1, VI_SUCCESS, VI_ASRL_PAR_EVEN, 2},
        {VI_ATTR_ASRL_PARITY, 2, VI_SUCCESS, VI_ASRL_PAR_ODD, 2},
        {VI_ATTR_ASRL_PARITY, -1, VI_ERROR_NSUP_ATTR_STATE, 0, 2},
        {VI_ATTR_ASRL_STOP_BITS, 2, VI_SUCCESS, VI_ASRL_STOP_TWO, 3},
        {VI_ATTR_ASRL_STOP_BITS, -1, VI_ERROR_NSUP_ATTR_STATE, 0, 3},
        {VI_ATTR_ASRL_DATA_BITS, 7, VI_SUCCESS, 7, 4},
        {VI_ATTR_ASRL_FLOW_CNTRL, 3, VI_SUCCESS, 3, 5},
        {VI_ATTR_ASRL_AVAIL_NUM, 22, VI_SUCCESS, 22, 14},
        {VI_ATTR_ASRL_CTS_STATE, 0x44, VI_SUCCESS, VI_STATE_ASSERTED, 6},
        {VI_ATTR_ASRL_DCD_STATE, 0x44, VI_SUCCESS, VI_STATE_UNASSERTED, 6},
        {VI_ATTR_ASRL_DSR_STATE, 0x2, VI_SUCCESS, VI_STATE_ASSERTED, 6},
        {VI_ATTR_ASRL_RI_STATE, 0x8, VI_SUCCESS, VI_STATE_ASSERTED, 6},
        {VI_ATTR_ASRL_DTR_STATE, 1, VI_SUCCESS, VI_STATE_ASSERTED, 0x2000},
        {VI_ATTR_ASRL_RTS_STATE, 0, VI_SUCCESS, VI_STATE_UNASSERTED, 0x1000},
    };
    for (const auto &c : cases) {
        answerStatus(c.tovl);
        clearCalls();
        ViUInt32 v = 0;  // 16-bit attributes fill its low half
        EXPECT_EQ(viGetAttribute(vi, c.attr, &v), c.status) << std::hex << c.attr << " " << c.tovl;
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(v, c.value) << std::hex << c.attr << " " << c.tovl;
        }
        const int32_t code = c.request >= 0x1000 ? MCLSTAT : STAT;
        EXPECT_EQ(calls(), (std::vector<Call>{{code, c.request, 0}})) << std::hex << c.attr;
    }
    EXPECT_TRUE(loggedLine("InstrAsrl::setAttribute: Invalid parity = -1"));
    EXPECT_TRUE(loggedLine("InstrAsrl::setAttribute: Invalid stop = -1"));
}

// The port's own TOVL session goes with TOVL's clean-up after the last
// session; a later session's attributes open another.
TEST_F(Asrl, PortSessionIsRenewedAfterTovlCleanUp) {
    ViUInt32 baud = 0;
    answerStatus(9600);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    vi = open("ASRL5::INSTR");
    answerStatus(4800);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    EXPECT_EQ(baud, 4800u);
}

// The END modes reach the port before each read and write.
TEST_F(Asrl, EndModesGoBeforeEachTransfer) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x0D), VI_SUCCESS);
    const struct {
        ViUInt16 in;
        int32_t mode;
    } reads[] = {{VI_ASRL_END_TERMCHAR, 0x10D}, {VI_ASRL_END_NONE, 0x200}, {VI_ASRL_END_LAST_BIT, 0x400}};
    for (const auto &r : reads) {
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, r.in), VI_SUCCESS);
        reply(-1, "x", true);
        clearCalls();
        char buf[8];
        ViUInt32 n = 0;
        EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &n), VI_SUCCESS);
        EXPECT_EQ(calls(), (std::vector<Call>{{CTRL, 10, r.mode}})) << r.in;
    }
    const struct {
        ViUInt16 out;
        std::vector<Call> sent;
    } writes[] = {
        {VI_ASRL_END_NONE, {{CTRL, 11, 0x200}}},
        {VI_ASRL_END_LAST_BIT, {{CTRL, 11, 0x400}}},
        {VI_ASRL_END_BREAK, {{CTRL, 11, 0x200}, {BREAK, 0, 0}}},
    };
    for (const auto &w : writes) {
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, w.out), VI_SUCCESS);
        clearCalls();
        ViUInt32 n = 0;
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("AB"), 2, &n), VI_SUCCESS);
        EXPECT_EQ(calls(), w.sent) << w.out;
        ViUInt16 got = 99;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_END_OUT, &got), VI_SUCCESS);
        EXPECT_EQ(got, w.out);
    }
    // A break that fails replaces the write's status.
    tovltest::ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(BREAK, I_ERR_IO);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("AB"), 2, &n), VI_ERROR_IO);
    EXPECT_TRUE(loggedLine("InstrAsrlSession::write, iserialbreak"));
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_TRUE(loggedLine("InstrAsrlSession::setAttribute (0x3fff00b4), state = 2"));
}

// Buffer and flush masks: each is checked whole before anything reaches
// the port, and serial bits alone need no message-based bit.
TEST_F(Asrl, BufferAndFlushMasks) {
    struct Case {
        bool flush;
        ViUInt16 mask;
        ViUInt32 size;
        ViStatus status;
        std::vector<Call> sent;
    } cases[] = {
        {false, VI_IO_IN_BUF, 1000, VI_SUCCESS, {{CTRL, 13, 1000}}},
        {false, VI_IO_IN_BUF, 40000, VI_ERROR_ALLOC, {}},
        {false, VI_READ_BUF | VI_IO_IN_BUF, 0x8000, VI_ERROR_ALLOC, {}},
        {false, VI_IO_IN_BUF_DISCARD, 100, VI_ERROR_INV_MASK, {}},
        {false, VI_IO_IN_BUF | 4, 100, VI_ERROR_INV_MASK, {}},
        {false, 0, 100, VI_ERROR_INV_MASK, {}},
        {true, VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD, 0, VI_SUCCESS, {{CTRL, 9, 0}}},
        {true, VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD, 0, VI_SUCCESS, {{CTRL, 9, 0}}},
        {true, VI_WRITE_BUF, 0, VI_SUCCESS, {{STAT, 7, 0}}},
        {true, VI_IO_OUT_BUF, 0, VI_SUCCESS, {{STAT, 7, 0}}},
        {true, VI_READ_BUF, 0, VI_ERROR_INV_MASK, {}},
        {true, VI_READ_BUF_DISCARD, 0, VI_ERROR_INV_MASK, {}},
        {true, VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD, 0, VI_ERROR_INV_MASK, {}},
        // The message-based check comes before the port's reset.
        {true, VI_READ_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD, 0, VI_ERROR_INV_MASK, {}},
        {true, 0, 0, VI_ERROR_INV_MASK, {}},
    };
    for (const Case &c : cases) {
        clearCalls();
        ViStatus s = c.flush ? viFlush(vi, c.mask) : viSetBuf(vi, c.mask, c.size);
        EXPECT_EQ(s, c.status) << (c.flush ? "flush " : "setbuf ") << std::hex << c.mask;
        EXPECT_EQ(calls(), c.sent) << (c.flush ? "flush " : "setbuf ") << std::hex << c.mask;
    }
    EXPECT_TRUE(loggedLine("InstrAsrlSession::flush: IN_BUF and OUT_BUF cannot be individually discarded"));
    EXPECT_TRUE(loggedLine("InstrAsrlSession::flush:  both BUF and BUF_DISCARD set"));
    // The serial write buffer has no size of its own; the read buffer's is set.
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF | VI_IO_OUT_BUF, 1000), VI_WARN_NSUP_BUF);
    ViUInt32 rd = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &rd), VI_SUCCESS);
    EXPECT_EQ(rd, 1000u);
}

// A transmit queue that does not empty ends the write flush at the
// session's timeout.
TEST_F(Asrl, WriteFlushEndsAtTheTimeout) {
    answerStatus(0);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, const_cast<ViString>("AB")), VI_SUCCESS);
    EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_ERROR_TMO);
    EXPECT_EQ(written(-1), "AB");
    EXPECT_TRUE(loggedLine("InstrAsrlSession::flush: transmit queue not empty after 50 ms"));
}

// Status byte, clear and trigger need VI_ASRL488; clear resets the port.
TEST_F(Asrl, InstrumentOperationsNeedAsrl488) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_NORMAL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_INV_SETUP);
    EXPECT_EQ(viClear(vi), VI_ERROR_INV_SETUP);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_INV_SETUP);
    for (const char *op : {"readSTB", "clear", "assertTrigger"})
        EXPECT_TRUE(loggedLine(std::string("InstrAsrlSession::") + op +
                               ": VI_ASRL488 I/O protcol required for this operation"))
            << op;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_ASRL488), VI_SUCCESS);
    tovltest::ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    tdrv_cmd cmds[4];
    ASSERT_EQ(tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(cmds, 4), 1);
    EXPECT_EQ(cmds[0].code, VORBA_CMD_CLEAR);
}

}  // namespace
