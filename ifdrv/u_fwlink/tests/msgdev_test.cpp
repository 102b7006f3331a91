// Message-based devices over the link: byte-serial writes and reads in
// chunks, the word-serial commands with their retry and error query, the
// device's normal operation, and the word-serial lock across processes;
// against the stand-in link service and kdvxisim's message module at 24.
#include <memory>

#include "driver_fixture.h"
#include "fwlink/resource.h"
#include "fwlink/session_table.h"
#include "spy_packets.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

constexpr int kMsgLa = 24;

// The word-serial commands sent (and whether a response was asked for).
std::vector<std::pair<uint32_t, int>> wordSerial() {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto &p : commands(PACKET_WRITE_WORD_SERIAL)) out.emplace_back(be(p, 24, 4), p[21]);
    return out;
}

class MsgDev : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        service = std::make_unique<StandInService>();
        service->servants[kMsgLa] = {LINKSVC_STATE_CONFIGURED, 2, 1, {}};
        ASSERT_EQ(unit.set_state(true), 0);
        ASSERT_EQ(open(nullptr, kMsgLa, &dev), 0);
        Session *s = sessionTableFind(dev);
        ASSERT_NE(dynamic_cast<MsgDevSession *>(s), nullptr);
        res = static_cast<MsgDevResource *>(s->resource());
        s->release();
        spy::reset();
    }
    void TearDown() override {
        service.reset();
        Driver::TearDown();
    }
    int write(const std::string &text, int32_t flags, uint32_t *actual = nullptr) {
        uint32_t n = 0;
        int r = fwlinkWrite(dev, flags, 5000, text.data(), static_cast<uint32_t>(text.size()), &n);
        if (actual) *actual = n;
        return r;
    }
    int read(std::string &out, uint32_t size, int32_t flags, int32_t termchar, int32_t *reason) {
        std::vector<char> buf(size + 1);
        uint32_t n = 0;
        int r = fwlinkRead(dev, flags, 5000, termchar, buf.data(), size, &n, reason);
        out.assign(buf.data(), n);
        return r;
    }
    std::unique_ptr<StandInService> service;
    kdsim::VxiClient unit;
    void *dev = nullptr;
    MsgDevResource *res = nullptr;
};

// 128-byte chunks; END only on the last one and only when asked for.
TEST_F(MsgDev, WritesGoInChunksWithEndOnTheLast) {
    std::string message;
    for (int i = 0; i < 60; ++i) message += "*CLS;";
    for (int32_t flags : {VORBA_FLAG_END, 0}) {
        spy::reset();
        uint32_t actual = 0;
        ASSERT_EQ(write(message, flags, &actual), 0);
        EXPECT_EQ(actual, 300u);
        std::vector<std::pair<uint32_t, int>> got;
        for (const auto &p : commands(PACKET_WRITE_BYTE_SERIAL)) got.emplace_back(be(p, 12, 4), p[23]);
        const int end = flags ? 1 : 0;
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{128, 0}, {128, 0}, {44, end}})) << flags;
    }
}

// After the module's own time-out with the data gone over, the next packet
// only waits for the outcome; after a success data goes again.
TEST_F(MsgDev, ATimedOutChunkThatWentOverIsNotSentAgain) {
    ASSERT_EQ(unit.unit_fake_reply(PACKET_WRITE_BYTE_SERIAL, I_ERR_TIMEOUT, true), 0);
    uint32_t actual = 0;
    ASSERT_EQ(write("*IDN?", VORBA_FLAG_END, &actual), 0);
    EXPECT_EQ(actual, 5u);
    std::vector<uint32_t> transfer;
    for (const auto &p : commands(PACKET_WRITE_BYTE_SERIAL)) transfer.push_back(be(p, 18, 2));
    EXPECT_EQ(transfer, (std::vector<uint32_t>{1, 0, 1}));
}

// The reasons of a read: termination character, full buffer, END; size 0.
TEST_F(MsgDev, ReadsEndOnTheTerminationCharacterEndOrAFullBuffer) {
    ASSERT_EQ(write("*IDN?", VORBA_FLAG_END), 0);
    std::string text;
    int32_t reason = -1;
    ASSERT_EQ(read(text, 5, VORBA_FLAG_TERMCHR, ',', &reason), 0);
    EXPECT_EQ(text, "KDIO,");
    EXPECT_EQ(reason, 3);
    ASSERT_EQ(read(text, 100, VORBA_FLAG_TERMCHR, ',', &reason), 0);
    EXPECT_EQ(text, "SIM-VXI-MSG,");
    EXPECT_EQ(reason, 2);
    ASSERT_EQ(read(text, 100, 0, ',', &reason), 0);
    EXPECT_EQ(text, "0,1.0\n");
    EXPECT_EQ(reason, 4);
    ASSERT_EQ(read(text, 0, 0, 0, &reason), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(reason, 1);
    // A unit that is not ready refuses before any traffic.
    ASSERT_EQ(unit.set_state(false), 0);
    spy::reset();
    EXPECT_EQ(read(text, 10, 0, 0, &reason), I_ERR_NOINTF);
    EXPECT_EQ(write("*CLS", VORBA_FLAG_END), I_ERR_NOINTF);
    EXPECT_TRUE(commands(PACKET_READ_BYTE_SERIAL).empty());
}

// docmd 3 stores one byte; the pass-through hands back the response; a
// device error runs the error query and returns its value with bit 16.
TEST_F(MsgDev, StatusByteAndTheWordSerialPassThrough) {
    uint8_t block[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(fwlinkDocmd(dev, 0, 2000, VORBA_CMD_READSTB, 1, 1, block), 0);
    EXPECT_EQ(block[1], 0xAA);
    uint32_t word = 0x1CFFF;
    ASSERT_EQ(fwlinkDocmd(dev, 0, 2000, VORBA_CMD_VXI_WS, 4, 4, &word), 0);
    EXPECT_EQ(word & 0xFF, block[0]);
    EXPECT_EQ(wordSerial().back(), (std::pair<uint32_t, int>{0xCFFF, 1}));

    ASSERT_EQ(unit.fault(kMsgLa, kdsim::VxiFault::WsError, 0xFFFC), 0);
    clear_lines();
    word = 0x1CFFF;
    EXPECT_NE(fwlinkDocmd(dev, 0, 2000, VORBA_CMD_VXI_WS, 4, 4, &word), 0);
    EXPECT_EQ(word, 0x1FFFCu);
    EXPECT_TRUE(said("T5291: ERROR, MsgDevResource::doWSError, Device at LA 24 reported error 0xfffc (Unsupported "
                     "Command)\n"));
    EXPECT_EQ(MsgDevResource::rpeName(0x1234), std::string("<unknown>"));
}

// Begin, end and abort of normal operation: the commands by the protocol
// register and the Read Protocol response, the servant state, and the
// synthesised responses.
TEST_F(MsgDev, NormalOperationFollowsTheDevicesProtocol) {
    uint32_t response = 0;
    ASSERT_EQ(res->beginNormalOperation(2000, &response), 0);
    EXPECT_EQ(wordSerial(), (std::vector<std::pair<uint32_t, int>>{{0xDFFF, 1}, {0xBE00, 0}, {0xFCFF, 1}}));
    EXPECT_EQ(response & 0xF000, 0xF000u);
    EXPECT_EQ(service->servants[kMsgLa].state, uint32_t(LINKSVC_STATE_NORMAL));
    ASSERT_EQ(res->endNormalOperation(2000, &response), 0);
    EXPECT_EQ(service->servants[kMsgLa].state, uint32_t(LINKSVC_STATE_CONFIGURED));

    // Protocol bit 13 set: no Identify Commander.
    spy::reset();
    ASSERT_EQ(unit.unit_fake_read(0xE6010000u + 0xC000u + 64u * kMsgLa + 8u, 0xBFFF), 0);
    ASSERT_EQ(res->beginNormalOperation(2000, &response), 0);
    EXPECT_EQ(wordSerial(), (std::vector<std::pair<uint32_t, int>>{{0xDFFF, 1}, {0xFCFF, 1}}));

    // Read Protocol bit 15 clear: BNO without a response, 0xFFFE.
    spy::reset();
    ASSERT_EQ(unit.unit_fake_reply(PACKET_WRITE_WORD_SERIAL, 0, true, 0x7FFF), 0);
    ASSERT_EQ(res->beginNormalOperation(2000, &response), 0);
    EXPECT_EQ(wordSerial().back(), (std::pair<uint32_t, int>{0xFCFF, 0}));
    EXPECT_EQ(response, 0xFFFEu);
    EXPECT_EQ(service->servants[kMsgLa].state, uint32_t(LINKSVC_STATE_NORMAL));

    spy::reset();
    ASSERT_EQ(res->abortNormalOperation(2000, &response), 0);
    EXPECT_EQ(response, 0xFFFEu);
    EXPECT_TRUE(wordSerial().empty());
    EXPECT_EQ(service->servants[kMsgLa].state, uint32_t(LINKSVC_STATE_CONFIGURED));

    // A device that does not answer: the first failure's response.
    ASSERT_EQ(unit.fault(kMsgLa, kdsim::VxiFault::Missing), 0);
    EXPECT_NE(res->beginNormalOperation(2000, &response), 0);
    EXPECT_EQ(response, 0x4718u);
    EXPECT_EQ(service->servants[kMsgLa].state, uint32_t(LINKSVC_STATE_UNCONFIGURED));
    EXPECT_NE(res->endNormalOperation(2000, &response), 0);
    EXPECT_EQ(response, 0x7918u);
}

// Another process writing long messages to the device meanwhile: the
// device's lock keeps every message whole, so the module parses no broken
// command.
TEST_F(MsgDev, MessagesOfTwoProcessesNeverInterleave) {
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, "fwlink_peer_locked");
    const char *args[] = {FWLINK_LOCK_PEER, "write", nullptr};
    DWORD pid = 0, code = 99;
    ASSERT_EQ(kdh_start_process(FWLINK_LOCK_PEER, args, 0, &pid, nullptr), 0);
    ASSERT_EQ(WaitForSingleObject(started, 20000), WAIT_OBJECT_0);
    std::string message;
    for (int i = 0; i < 200; ++i) message += "*SRE 0;";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(write(message, VORBA_FLAG_END), 0);
    ASSERT_EQ(kdh_wait_process(pid, 30000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(write("*ESR?", VORBA_FLAG_END), 0);
    std::string esr;
    int32_t reason = 0;
    ASSERT_EQ(read(esr, 20, 0, 0, &reason), 0);
    EXPECT_EQ(std::stoi(esr) & 0x20, 0) << esr;  // no command error
    CloseHandle(started);
}

}  // namespace
