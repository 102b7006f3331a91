// ASRL1::INSTR of the default installation on a simulated line behind
// COM1: what the port's settings, END modes and flow control do on the
// wire.
#include <memory>
#include <string>
#include <vector>

#include "config_store.h"
#include "kdsim/serial_line.h"
#include "layout.h"
#include "vclass_fixture.h"
#include "visa.h"

namespace {

// The fixture has the same name as the simulator's class, which is why that one is written with
// its namespace throughout.
class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        line = kdsim::SerialLine::create("vline");
        // The part after "sim:" must match the name given to create above. The port is pointed at
        // the line before VISA is opened.
        ASSERT_TRUE(update_tovl_config("SerialDevices", "COM1", "sim:vline"));
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NULL, VI_NULL, &vi), VI_SUCCESS);
    }
    void TearDown() override {
        // Closing the resource manager also closes the sessions opened from it, so vi needs no
        // close of its own. The line is removed only after that.
        if (rm) viClose(rm);
        kdsim::SerialLine::remove("vline");
    }
    ViStatus send(const std::string &text) {
        ViUInt32 n = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
    }

    std::shared_ptr<kdsim::SerialLine> line;
    ViSession rm = 0, vi = 0;
};

TEST_F(SerialLine, EndOnTheLastBit) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
    ASSERT_EQ(send("AB"), VI_SUCCESS);
    // Only the last byte carries the END mark in its top bit: 'A' stays 0x41, and 'B' becomes 0x42
    // + 0x80 = 0xC2.
    EXPECT_EQ(line->wire(), (std::vector<uint8_t>{0x41, 0xC2}));
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
    // 0xE3 is 'c' (0x63) with the top bit set, so the read ends there with three characters and
    // the bit taken off. The literal is split because "de" would otherwise be read as more hex
    // digits of the escape.
    line->inst_write("ab\xE3" "de");
    char buf[16] = {};
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "abc");
}

TEST_F(SerialLine, SettingsReachTheLine) {
    const struct {
        ViAttr attr;
        ViAttrState value;
    } sets[] = {
        {VI_ATTR_ASRL_BAUD, 19200},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO},
        {VI_ATTR_ASRL_DATA_BITS, 7},
        {VI_ATTR_ASRL_RTS_STATE, VI_STATE_ASSERTED},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS},
    };
    for (const auto &s : sets) ASSERT_EQ(viSetAttribute(vi, s.attr, s.value), VI_SUCCESS) << std::hex << s.attr;
    const kdsim::LineSettings got = line->settings();
    EXPECT_EQ(got.baud, 19200u);
    EXPECT_EQ(got.parity, 'O');
    // Stop bits are counted in tenths, so two are 20.
    EXPECT_EQ(got.stop_tenths, 20);
    EXPECT_EQ(got.data_bits, 7);
    EXPECT_TRUE(got.rtscts);
    EXPECT_TRUE(line->rts());
    // The modem lines the instrument drives.
    line->set_line(kdsim::LINE_CTS, true);
    line->set_line(kdsim::LINE_RI, true);
    const struct {
        ViAttr attr;
        ViInt16 state;
    } lines[] = {
        {VI_ATTR_ASRL_CTS_STATE, VI_STATE_ASSERTED},
        {VI_ATTR_ASRL_RI_STATE, VI_STATE_ASSERTED},
        {VI_ATTR_ASRL_DSR_STATE, VI_STATE_UNASSERTED},
        {VI_ATTR_ASRL_DCD_STATE, VI_STATE_UNASSERTED},
    };
    for (const auto &l : lines) {
        // The start value 7 is none of the states VISA defines, so a read that writes nothing
        // cannot pass. DSR and DCD were not touched and must read as unasserted.
        ViInt16 state = 7;
        EXPECT_EQ(viGetAttribute(vi, l.attr, &state), VI_SUCCESS);
        EXPECT_EQ(state, l.state) << std::hex << l.attr;
    }
}

// While the instrument holds CTS off, writes end at the session's
// timeout (the port's writes complete before they return, so a write
// flush finds the transmit queue empty); once CTS is on, writes go out.
TEST_F(SerialLine, WritesWithCtsHeldOffTimeOut) {
    // CTS has not been raised in this test, so with this flow control nothing may leave the port.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // The formatted and the plain write are both tried, since each has to report the timeout to
    // its caller.
    EXPECT_EQ(viPrintf(vi, const_cast<ViString>("AB")), VI_ERROR_TMO);
    EXPECT_EQ(send("AB"), VI_ERROR_TMO);
    EXPECT_TRUE(line->wire().empty());
    EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
    line->set_line(kdsim::LINE_CTS, true);
    ASSERT_EQ(send("C"), VI_SUCCESS);
    const std::vector<uint8_t> wire = line->wire();
    // The check guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(wire.empty());
    // Only the last byte is compared, so the test leaves open whether bytes of the timed-out
    // writes come out before it.
    EXPECT_EQ(wire.back(), 'C');
}

}  // namespace
