// The ISA GPIB card on the default installation, end to end: TOVL and VISA
// programs reach the bench's simulated instruments at 5 and 22 through the
// kernel host, isagpib32.sys and the simulated ISA card.  Each case lays
// out its root with kdinstall (the default store, the card's service key
// and the bench) and runs the kernel host's clock ten times faster.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "kdsim/gpib_isa_card.h"
#include "kernel_log.h"
#include "kernel_support.h"
#include "tovl.h"
#include "visa.h"
#include "winhost/process.h"
#include "winhost/synch.h"

namespace {

constexpr const char *kIdn5 = "KDIO,SIM-GPIB0,5,1.0\n";
// The bound of an I/O or a wait that ends by itself when all is well, on
// the test's clock: a real minute at ten times real time, which only a
// fault reaches, also under the sanitizers on a loaded machine.
constexpr uint32_t kBoundMs = 600000;

class IsaGpib : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KDIO_TIME_SCALE", "10", 1);
        ASSERT_EQ(kdio::test::run_kdinstall(KDIO_BIN_DIR), 0);
    }
    void TearDown() override { _tovlcleanup(); }

    // *IDN? of the device at address through formatted I/O.
    static std::string identity(const char *address) {
        INST id = iopen(address);
        if (!id) return "iopen: " + std::to_string(igeterrno());
        itimeout(id, kBoundMs);
        char reply[128] = {};
        int err = iprintf(id, "*IDN?\n");
        if (!err) err = iscanf(id, "%t", reply);
        iclose(id);
        return err ? "error " + std::to_string(err) : std::string(reply);
    }
};

TEST_F(IsaGpib, TheCardIsSetUpAndItsInstrumentAnswers) {
    EXPECT_EQ(identity("kdib7,5"), kIdn5);
    // The kernel host's start set the card up.
    const std::vector<std::string> lines = kerneltest::kernel_lines("isagpib32");
    for (const char *want : {": sys-ctrlr, type = 4", "isagpib: Initialized, slot = 0, symbolic name = kdib7"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(IsaGpib, ThePlugAndPlayCardIsFoundConfiguredAndItsInstrumentAnswers) {
    EXPECT_EQ(identity("kdib8,5"), "KDIO,SIM-GPIB1,5,1.0\n");
    const std::vector<std::string> lines = kerneltest::kernel_lines("isagpib32");
    for (const char *want : {": sys-ctrlr, type = 5", "isagpib: Initialized, slot = 1, symbolic name = kdib8"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    // The type-4 card of kdib7 beside it still answers.
    EXPECT_EQ(identity("kdib7,5"), kIdn5);
}

TEST_F(IsaGpib, ReadsOfEverySizeLoseNoByteAndEndOnlyWithTheLast) {
    INST id = iopen("kdib7,5");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, kBoundMs);
    const std::string want = kIdn5;
    for (uint32_t size = 1; size <= 40; ++size) {
        SCOPED_TRACE(size);
        uint32_t sent = 0;
        ASSERT_EQ(isend(id, "*IDN?\n", 6, 1, &sent), 0);
        std::string got;
        int reason = 0;
        while (!(reason & I_TERM_END) && got.size() <= want.size()) {
            char buf[64];
            uint32_t n = 0;
            ASSERT_EQ(irecv(id, buf, size, &reason, &n), 0);
            got.append(buf, n);
            EXPECT_EQ((reason & I_TERM_END) != 0, got.size() == want.size()) << got;
        }
        EXPECT_EQ(got, want);
    }
    iclose(id);
}

// The 1 MB block of TRAC:DATA? on id: "#71048576", the points (byte i =
// i mod 256) and the line end, read to END.
void expect_megabyte_block(INST id) {
    constexpr uint32_t kPoints = 1u << 20;
    uint32_t sent = 0;
    ASSERT_EQ(isend(id, "TRAC:DATA?\n", 11, 1, &sent), 0);
    std::vector<char> got(kPoints + 64);
    uint32_t total = 0;
    int reason = 0;
    while (!(reason & I_TERM_END) && total < got.size()) {
        uint32_t n = 0;
        ASSERT_EQ(irecv(id, got.data() + total, uint32_t(got.size()) - total, &reason, &n), 0);
        total += n;
    }
    ASSERT_EQ(total, kPoints + 10);
    EXPECT_EQ(std::string(got.data(), 9), "#71048576");
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kPoints; ++i)
        if (static_cast<uint8_t>(got[9 + i]) != (i & 0xFF)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(got[9 + kPoints], '\n');
}

TEST_F(IsaGpib, AMegabyteBlockReadsAlikeThroughTheBufferAndPolled) {
    INST id = iopen("kdib7,5");
    ASSERT_NE(id, 0) << igeterrno();
    // The block is one request; its timer runs ten times faster than the
    // machine moves the block under a sanitizer.
    itimeout(id, 1200000);
    ASSERT_EQ(iprintf(id, "TRAC:POIN 1048576\n"), 0);
    {
        SCOPED_TRACE("default method");
        expect_megabyte_block(id);
    }
    ASSERT_EQ(ihint(id, 2), 0);  // polled
    {
        SCOPED_TRACE("polled");
        expect_megabyte_block(id);
    }
    iclose(id);
}

TEST_F(IsaGpib, AnAddressWithoutInstrumentTimesOutAndTheBusStillServes) {
    INST nobody = iopen("kdib7,9");
    ASSERT_NE(nobody, 0) << igeterrno();
    itimeout(nobody, 1000);
    uint32_t sent = 99;
    EXPECT_EQ(isend(nobody, "*IDN?\n", 6, 1, &sent), I_ERR_TIMEOUT);
    iclose(nobody);
    EXPECT_EQ(identity("kdib7,5"), kIdn5);
}

std::atomic<int> srqs{0};
HANDLE srq_seen = nullptr;
void on_srq(INST) {
    ++srqs;
    SetEvent(srq_seen);
}

TEST_F(IsaGpib, AServiceRequestReachesTheHandlerAndTheStatusByte) {
    INST id = iopen("kdib7,5");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, kBoundMs);
    srqs = 0;
    srq_seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    // The reply pending sets MAV, which *SRE 16 makes a service request.
    ASSERT_EQ(iprintf(id, "*SRE 16\n"), 0);
    ASSERT_EQ(iprintf(id, "*IDN?\n"), 0);
    EXPECT_EQ(WaitForSingleObject(srq_seen, kBoundMs), WAIT_OBJECT_0);
    EXPECT_GT(srqs, 0);
    unsigned char stb = 0;
    ASSERT_EQ(irecvstb(id, &stb), 0);
    EXPECT_EQ(stb & 0x40, 0x40);
    ionsrq(id, nullptr);
    iclose(id);
    CloseHandle(srq_seen);
}

TEST_F(IsaGpib, TheInProcessKernelHostAnswersAlike) {
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    EXPECT_EQ(identity("kdib7,5"), kIdn5);
    EXPECT_EQ(kdio::test::kernel_host_pid(), 0u);  // no daemon was started
    ::unsetenv("KDIO_KERNEL_HOST");
}

TEST_F(IsaGpib, AKilledHostEndsABlockedReadWithNoConnection) {
    INST id = iopen("kdib7,9");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, kBoundMs);
    int result = -1;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char buf[16];
        uint32_t n = 0;
        reading = true;
        result = irecv(id, buf, sizeof buf, nullptr, &n);
    });
    // The read cannot end by itself before its bound; whether the host has
    // taken it yet or takes it after the kill, it ends with 6.
    kdio::test::eventually([&] { return reading.load(); });
    const DWORD pid = kdio::test::kernel_host_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    reader.join();
    EXPECT_EQ(result, I_ERR_NOCONN);
    iclose(id);
}

TEST_F(IsaGpib, VisaQueriesTheSecondInstrument) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>("GPIB0::22::INSTR"), VI_NULL, 5000, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kBoundMs), VI_SUCCESS);
    char reply[128] = {};
    EXPECT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%t"), reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "KDIO,SIM-GPIB0,22,1.0\n");
    viClose(vi);
    viClose(rm);
}

}  // namespace

namespace {

// The bench's card in this process (the in-process kernel host builds the
// machine from the bench file), so the test can look at its instrument.
class IsaGpibInProcess : public IsaGpib {
  protected:
    void SetUp() override {
        IsaGpib::SetUp();
        ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>("GPIB0::22::INSTR"), VI_NULL, 5000, &vi), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kBoundMs), VI_SUCCESS);
        kdsim::GpibIsaCard *card = kdsim::GpibIsaCard::find("GPIB0");
        ASSERT_NE(card, nullptr);
        instrument = card->instrument(22, -1);
        ASSERT_NE(instrument, nullptr);
    }
    void TearDown() override {
        if (rm) viClose(rm);
        ::unsetenv("KDIO_KERNEL_HOST");
        IsaGpib::TearDown();
    }
    ViStatus say(const char *text) { return viPrintf(vi, const_cast<ViString>("%s"), text); }

    ViSession rm = VI_NULL, vi = VI_NULL;
    kdsim::GpibInstrument *instrument = nullptr;
};

TEST_F(IsaGpibInProcess, StatusByteClearAndTriggerReachTheInstrument) {
    ViUInt16 primary = 0, secondary = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_SECONDARY_ADDR, &secondary), VI_SUCCESS);
    EXPECT_EQ(primary, 22);
    EXPECT_EQ(secondary, VI_NO_SEC_ADDR);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, 5), VI_ERROR_ATTR_READONLY);
    char reply[64] = {};
    ASSERT_EQ(viQueryf(vi, const_cast<ViString>("*IDN?\n"), const_cast<ViString>("%t"), reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "KDIO,SIM-GPIB0,22,1.0\n");
    // A reply pending (MAV) that *SRE 16 turns into a request for service.
    ASSERT_EQ(say("*SRE 16\n*IDN?\n"), VI_SUCCESS);
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x50);
    // The device clear drops the pending reply.
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(instrument->pending_output(), 0u);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x10, 0);
    const uint32_t before = instrument->engine().triggers();
    ASSERT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(instrument->engine().triggers(), before + 1);
}

TEST_F(IsaGpibInProcess, TheServiceRequestReachesTheWaitingSession) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(say("*SRE 16\n*IDN?\n"), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, kBoundMs, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    viClose(event);
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x40, 0x40);
}

}  // namespace
