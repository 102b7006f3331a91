// ASRL1::INSTR of the default installation through TOVL and the RS-232
// driver, with the simulated instrument on a pseudo-terminal behind COM1.
#include <memory>
#include <string>

#include "child.h"
#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "layout.h"
#include "vclass_fixture.h"
#include "visa.h"

using kdhtest::Pipe;
using kdhtest::spawn;

namespace {

class SerialInstr : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        instrument = kdsim::SerialInstrument::on_pty();
        ASSERT_TRUE(instrument);
        ASSERT_TRUE(update_tovl_config("SerialDevices", "COM1", instrument->slave_path().c_str()));
    }
    void TearDown() override {
        if (vi) viClose(vi);
        if (rm) viClose(rm);
    }
    void openInstr() {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NULL, VI_NULL, &vi), VI_SUCCESS);
    }
    ViStatus send(const std::string &text) {
        ViUInt32 n = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
    }
    ViStatus recv(ViUInt32 count, std::string *got) {
        char buf[256] = {};
        ViUInt32 n = 0;
        ViStatus s = viRead(vi, reinterpret_cast<ViBuf>(buf), count, &n);
        *got = std::string(buf, n);
        return s;
    }

    std::unique_ptr<kdsim::SerialInstrument> instrument;
    ViSession rm = 0, vi = 0;
};

// The driver's END character (a line feed by default) ends the replies.
TEST_F(SerialInstr, RepliesEndAsTheyShould) {
    openInstr();
    std::string got;
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(recv(5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "KDIO,");
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);
    EXPECT_EQ(got, "SIM-SERIAL,0,1.0\n");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "KDIO,");
    ASSERT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_SUCCESS);  // the rest of that reply
    // Nothing asked, nothing comes.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    EXPECT_EQ(recv(200, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "");
    char idn[256] = {};
    EXPECT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%255t"), idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KDIO,SIM-SERIAL,0,1.0\n");
}

TEST_F(SerialInstr, AsyncReadCompletesWithAnEvent) {
    openInstr();
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(send("*IDN?\n"), VI_SUCCESS);
    char buf[64] = {};
    ViJobId job = 0;
    EXPECT_EQ(viReadAsync(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &job), VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 1u);
    ViEvent ctx = 0;
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 0, &type, &ctx), VI_SUCCESS);
    ViStatus status = -1;
    ViUInt32 count = 0;
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count), VI_SUCCESS);
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(std::string(buf, count), "KDIO,SIM-SERIAL,0,1.0\n");
    viClose(ctx);
}

TEST_F(SerialInstr, SessionAttributesAndChecks) {
    openInstr();
    ViUInt16 id = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_KDATTR_TOVL_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, vi);
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF, 0x8000), VI_ERROR_ALLOC);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
}

// Another process's exclusive lock keeps this one's writes out.
TEST_F(SerialInstr, AnotherProcessesLockRefusesWrites) {
    Pipe toChild, toParent;
    int pid = spawn([&] {
        ViSession r = 0, s = 0;
        if (viOpenDefaultRM(&r) != VI_SUCCESS) return 1;
        if (viOpen(r, "ASRL1::INSTR", VI_NULL, VI_NULL, &s) != VI_SUCCESS) return 2;
        if (viLock(s, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL) != VI_SUCCESS) return 3;
        toParent.note('L');
        toChild.wait(30000);
        return viClose(r) == VI_SUCCESS ? 0 : 4;
    });
    ASSERT_EQ(toParent.wait(30000), 'L');
    openInstr();
    ViUInt32 n = 7;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(n, 0u);
    toChild.note('x');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(send("*IDN?\n"), VI_SUCCESS);
}

}  // namespace
