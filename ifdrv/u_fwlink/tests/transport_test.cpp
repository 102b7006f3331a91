// The transport against the simulated link unit (kdvxisim through
// libwnpapi32): statuses and response codes, retries, bus resets, the
// link mutex, reply-area mappings and the packet exchange.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tools/vxisim/vxisim_root.h"
#include "fwlink/firewire.h"
#include "fwlink/fw_messages.h"
#include "fwlink/packet.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "kit_spy.h"
#include "vorba.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

using namespace fwlink;

namespace {

// The simulated unit's two identity words. The findUnit test spells them as text: "0xA0B1" is
// kUnitHi, and octal "02401" is 2*512 + 4*64 + 1 = 1281 = 0x501, kUnitLo.
constexpr uint32_t kUnitHi = 0x0000A0B1, kUnitLo = 0x00000501;
constexpr uint32_t kFirmwareQuadlet = 0xE9000000u;

// Guards g_lines, which sink appends to and said searches.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void sink(const char *line) {
    std::lock_guard<std::mutex> l(g_lines_lock);
    g_lines.emplace_back(line);
}
// Matches a whole line, trailing newline included. The list is emptied in SetUp and not between
// the steps of a test, so a line from an earlier step still counts.
bool said(const std::string &line) {
    std::lock_guard<std::mutex> l(g_lines_lock);
    return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
}

// Gives each test a freshly laid out root, an initialised Papi and a valid handle. The order in
// SetUp matters: the spy log and the lines are cleared last, so the counts below leave out the
// traffic and messages of the setup itself.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        set_message_sink(sink);
        kdio::test::lay_out_vxi_root();
        ASSERT_EQ(papi.initObject(nullptr), 0);
        renew();
        spy::reset();
        {
            std::lock_guard<std::mutex> l(g_lines_lock);
            g_lines.clear();
        }
    }
    void TearDown() override {
        // Drops what is left of an injected fault, such as the rest of the 1000 conflicts that a
        // deadline cut short, before the shutdown talks to the simulator.
        kdsim_papi_fault(0, 0, 0);
        papi.shutdown();
        kdh_service_stop("kdvxisim", 10000);
        set_message_sink(nullptr);
    }
    // Fetches a handle for the same unit again. Needed after a bus reset, which leaves the old
    // handle stale.
    void renew() {
        ASSERT_EQ(papi.get1394Handle(kUnitHi, kUnitLo, &handle), 0);
    }
    // The smallest request there is here: one asynchronous read of four bytes into value, with no
    // reply area involved, so an untroubled call adds exactly one entry to the spy's log. A
    // deadline of 0 sets no time limit.
    int quadlet_read(uint32_t deadline = 0) {
        BufferQuadletRead q;
        q.dataPtr = value;
        q.dest1394AddrHi = kUnitAddrHi;
        q.dest1394AddrLo = kFirmwareQuadlet;
        return papi.readPacket(handle, q, deadline);
    }
    // Requests sent since the last spy::reset; a repeat counts as a send of its own.
    size_t sends() { return spy::log().async.size(); }

    Papi papi{0};
    FwHandle handle = kNoHandle;
    uint8_t value[4] = {};
};

TEST_F(Transport, AdaptersAndUnitsAreFound) {
    uint32_t cards = 0;
    EXPECT_EQ(getNumCards(&cards), 0);
    EXPECT_GE(cards, 1u);
    EXPECT_TRUE(papi.isUnitPresent(kUnitHi, kUnitLo));
    uint32_t hi = 0, lo = 0;
    EXPECT_EQ(papi.findUnit("0xA0B1", "02401", false, &hi, &lo), 0);  // hex and octal
    EXPECT_EQ(hi, kUnitHi);
    EXPECT_EQ(lo, kUnitLo);
    // The flag decides what an unknown unit means: false gives I_ERR_NOINTF, true accepts the two
    // numbers although no such unit answers.
    EXPECT_EQ(papi.findUnit("0x1234", "5678", false, &hi, &lo), I_ERR_NOINTF);
    EXPECT_EQ(papi.findUnit("0x1234", "5678", true, &hi, &lo), 0);
    EXPECT_TRUE(said("ERROR, Papi::get1394Handle, could not get handle for this device, err = 1 (No Error).  "
                     "Status = 6 (No Device)\n"));
}

TEST_F(Transport, SpeedComesFromTheStore) {
    // Taken before the store holds a value: the speed is then 255.
    ASSERT_EQ(quadlet_read(), 0);
    EXPECT_EQ(spy::log().async.at(0).speed, 255);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Korvane-Dulcett\\TOVL\\CurrentVersion", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD two = 2;
    ASSERT_EQ(RegSetValueExA(key, "Max1394Speed", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&two), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A new Papi is needed to see the stored speed, since the fixture's one was initialised before
    // the value was written. It can use the fixture's handle.
    Papi second(0);
    ASSERT_EQ(second.initObject(nullptr), 0);
    spy::reset();
    BufferQuadletRead q;
    q.dataPtr = value;
    q.dest1394AddrHi = kUnitAddrHi;
    q.dest1394AddrLo = kFirmwareQuadlet;
    ASSERT_EQ(second.readPacket(handle, q, 0), 0);
    EXPECT_EQ(spy::log().async.at(0).speed, 2);
    second.shutdown();
}

// One faked outcome: status and code are returned for the first fakes sends, after which the
// simulator answers. The call must then return result after exactly sends requests; line is the
// message expected, or null where none is checked.
struct KitCase {
    uint8_t status, code;
    int fakes;
    int result;
    size_t sends;
    const char *line;
};

TEST_F(Transport, EveryStatusAndResponseCode) {
    // PS_SUCCESS and PS_ERROR both leave the decision to the response code, so code 5 gives
    // I_ERR_BERR with either; the other statuses decide by themselves. In the no-acknowledge rows
    // two sends are faked and the third is genuine, hence result 0 with 3 sends.
    const KitCase cases[] = {
        {PS_SUCCESS, 5, 1, I_ERR_BERR, 1, nullptr},
        {PS_ERROR, 5, 1, I_ERR_BERR, 1, nullptr},
        {PS_INVALID_HANDLE, 0, 1, LINK_HANDLE_LOST, 1, nullptr},
        {PS_SUCCESS, 128, 2, 0, 3, nullptr},  // no acknowledge: again at once
        {PS_NO_ACK, 0, 2, 0, 3, nullptr},
        {PS_ABORTED, 0, 1, I_ERR_IO, 1, "ERROR, Papi::rwPacket, bad async read/write return status 0x2 'Aborted'\n"},
        {7, 0, 1, I_ERR_IO, 1, "ERROR, Papi::rwPacket, bad async read/write return status 0x7 'Channel already free'\n"},
        {129, 0, 1, I_ERR_IO, 1,
         "ERROR, Papi::rwPacket, bad async read/write return status 0x81 'Isoc transfer complete but cannot sustain'\n"},
        {PS_SUCCESS, 2, 1, I_ERR_IO, 1, "ERROR, Papi::rwPacket, bad async read/write response code 0x2 'Unknown response'\n"},
        {PS_ERROR, 7, 1, I_ERR_IO, 1, "ERROR, Papi::rwPacket, bad async read/write response code 0x7 'Address ERROR!'\n"},
        {PS_SUCCESS, 132, 1, I_ERR_IO, 1,
         "ERROR, Papi::rwPacket, bad async read/write response code 0x84 'Ack busy X ERROR!'\n"},
    };
    for (const KitCase &c : cases) {
        spy::reset();
        spy::fake_async(c.status, c.code, c.fakes);
        EXPECT_EQ(quadlet_read(), c.result) << int(c.status) << "/" << int(c.code);
        EXPECT_EQ(sends(), c.sends) << int(c.status) << "/" << int(c.code);
        if (c.line) {
            EXPECT_TRUE(said(c.line)) << c.line;
        }
    }
}

TEST_F(Transport, NoAcknowledgeWithNoTimeLeftTimesOut) {
    // The count -1 must outlast the 30 ms deadline, because a single genuine answer would end the
    // repeats with 0.
    spy::fake_async(PS_NO_ACK, 0, -1);
    EXPECT_EQ(quadlet_read(vorba_deadline(GetTickCount(), 30)), I_ERR_TIMEOUT);
}

TEST_F(Transport, ConflictIsSentAgainEvery50ms) {
    // Three conflicts cost three pauses of 50 ms, so at least 150 ms pass and the fourth send
    // succeeds.
    ASSERT_EQ(kdsim_papi_fault(PS_SUCCESS, 4, 3), 1);
    DWORD start = GetTickCount();
    EXPECT_EQ(quadlet_read(), 0);
    EXPECT_GE(GetTickCount() - start, 150u);
    EXPECT_EQ(sends(), 4u);
    // With a deadline: a time-out once no time remains.
    ASSERT_EQ(kdsim_papi_fault(PS_SUCCESS, 4, 1000), 1);
    // 1000 conflicts at 50 ms apiece would last 50 s, so it is the 200 ms deadline that ends this
    // call.
    EXPECT_EQ(quadlet_read(vorba_deadline(GetTickCount(), 200)), I_ERR_TIMEOUT);
}

TEST_F(Transport, PendingTwiceIsAnInternalError) {
    ASSERT_EQ(kdsim_papi_fault(PS_PENDING, 0, 1), 1);
    EXPECT_EQ(quadlet_read(), I_ERR_INTERNAL);
    EXPECT_TRUE(said("ERROR, Papi::rwPacket, persistent status = PS_PENDING\n"));
}

TEST_F(Transport, BusResetResetsTheBusAndSendsAgain) {
    ASSERT_EQ(kdsim_papi_fault(PS_BUS_RESET, 0, 1), 1);
    // The reset makes the old handle stale: the request again gets
    // "Invalid Handle", which the interface resource answers with a new one.
    EXPECT_EQ(quadlet_read(), LINK_HANDLE_LOST);
    spy::Log log = spy::log();
    EXPECT_EQ(std::count(log.configs.begin(), log.configs.end(), P_1394_BUS_RESET), 1);
    ASSERT_EQ(log.async.size(), 2u);
    // The second send is the same request repeated, not a new one: it goes to the same address.
    EXPECT_EQ(log.async[1].address_low, log.async[0].address_low);
    // The transport does not replace a stale handle itself. It reports LINK_HANDLE_LOST, and the
    // caller fetches a new handle before asking again.
    renew();
    EXPECT_EQ(quadlet_read(), 0);
}

TEST_F(Transport, EndlessBusResetsEndTheRequest) {
    // Far more faked resets than the transport accepts, so its own limit ends the loop. Each of
    // the kMaxBusResetRepeats resets is followed by one more send, which with the first send makes
    // the limit plus one; the last answer causes no further reset.
    spy::fake_async(PS_BUS_RESET, 0, 1000);
    EXPECT_EQ(quadlet_read(), I_ERR_IO);
    spy::Log log = spy::log();
    EXPECT_EQ(std::count(log.configs.begin(), log.configs.end(), P_1394_BUS_RESET), Papi::kMaxBusResetRepeats);
    EXPECT_EQ(log.async.size(), size_t(Papi::kMaxBusResetRepeats + 1));
}

TEST_F(Transport, NoHandleSendsNothing) {
    PacketSetState p;
    // The missing handle is noticed before anything is prepared: neither the packet nor an access
    // notification for its reply reaches the PAPI.
    EXPECT_EQ(papi.sendPacket(p, 0, kNoHandle), LINK_HANDLE_LOST);
    EXPECT_EQ(sends(), 0u);
    EXPECT_TRUE(spy::log().commands.empty());
}

TEST_F(Transport, LargeBlockWritesGoInChunks) {
    // A chunk carries at most 488 bytes: 1000 = 488 + 488 + 24. For 490 the 2 bytes left over
    // travel as a chunk of 8.
    struct {
        uint32_t count;
        std::vector<uint32_t> bulk;
    } const cases[] = {{1000, {488, 488, 24}}, {490, {488, 8}}, {488, {488}}};
    for (const auto &c : cases) {
        std::vector<uint8_t> data(c.count);
        // Since 7 is odd, the pattern repeats only after 256 bytes. Bytes 488 apart therefore
        // differ, and a chunk sent from the wrong offset shows up.
        for (uint32_t i = 0; i < c.count; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        PacketLargeBlockWrite p;
        p.count = c.count;
        p.data = data.data();
        p.src.address = 0x200000;
        p.src.addrMod = 0x39;
        p.src.increment = 1;
        spy::reset();
        EXPECT_EQ(papi.sendPacket(p, 0, handle), 0) << c.count;
        spy::Log log = spy::log();
        // One send more than there are chunks: the command packet goes first, to kCommandArea, and
        // the data follows to kBulkArea.
        ASSERT_EQ(log.async.size(), c.bulk.size() + 1) << c.count;
        EXPECT_EQ(log.async[0].address_low, kCommandArea);
        std::vector<uint32_t> bulk;
        for (size_t i = 1; i < log.async.size(); ++i) {
            EXPECT_EQ(log.async[i].address_low, kBulkArea);
            bulk.push_back(log.async[i].length);
        }
        EXPECT_EQ(bulk, c.bulk) << c.count;
        // In the padded last chunk just the first two bytes belong to the caller; the other six
        // are not checked.
        if (c.count == 490) {
            EXPECT_EQ(log.async.back().data[0], data[488]);
            EXPECT_EQ(log.async.back().data[1], data[489]);
        }
        uint32_t last = 0;
        kdsim::VxiClient bus;
        // Reads the last byte back from the simulated memory, past the transport. For 1000 bytes
        // it is 999 * 7 + 1 = 6994, which is 82 modulo 256.
        ASSERT_EQ(bus.read_am(0x39, 0x200000 + c.count - 1, 1, last), 0);
        EXPECT_EQ(last, data[c.count - 1]) << c.count;
    }
}

TEST_F(Transport, LargeBlockReadLandsInTheCallersMemory) {
    kdsim::VxiClient bus;
    for (uint32_t i = 0; i < 64; i += 4) ASSERT_EQ(bus.write_am(0x39, 0x200100 + i, 4, 0x01020304u * (i + 1)), 0);
    std::vector<uint8_t> out(64, 0);
    PacketLargeBlockRead p;
    p.count = 64;
    p.size = 64;
    p.userMemory = out.data();
    p.src.address = 0x200100;
    p.src.addrMod = 0x39;
    p.src.increment = 1;
    ASSERT_EQ(papi.sendPacket(p, 0, handle), 0);
    // The first word written was 0x01020304, and it arrives with its most significant byte first.
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[3], 0x04);
    spy::Log log = spy::log();
    // The caller's memory is mapped for the unit to write into, and must be unmapped exactly once
    // before the call returns; otherwise the mapping would outlive the vector.
    EXPECT_EQ(std::count(log.configs.begin(), log.configs.end(), P_UNMAP_1394_ADDRESS), 1);
}

TEST_F(Transport, SysresetWaitsAndArmsNothing) {
    // Runs this clock 20 times faster, so the 5000 ms measured below take about 250 ms of real
    // time.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 20), 0);
    PacketSysreset p;
    DWORD start = GetTickCount();
    EXPECT_EQ(papi.sendPacket(p, 0, handle), 0);
    EXPECT_GE(GetTickCount() - start, 5000u);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    spy::Log log = spy::log();
    // No reply is awaited after a system reset: no notification is armed, and the command is the
    // single send.
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), P_NOTIFY_ON_ACCESS), 0);
    EXPECT_EQ(log.async.size(), 1u);
}

TEST_F(Transport, RepliesAndTheirAbsence) {
    // The unit answers: its retErrCode.
    PacketSetState ok;
    ok.state = 1;
    EXPECT_EQ(papi.sendPacket(ok, 0, handle), 0);
    // The notification fires but the area was never written: the prefill.
    spy::fake_notify_done(1);
    // Fault 255 is also what keeps the reply away in the last case of this test. Here the faked
    // notification ends the wait all the same, so the caller gets the code the area was filled
    // with beforehand.
    ASSERT_EQ(kdsim_papi_fault(255, 0, 1), 1);
    PacketSetState untouched;
    EXPECT_EQ(papi.sendPacket(untouched, 0, handle), I_ERR_INTERRUPT);
    // The module's own word-serial time-out.
    kdsim::VxiClient bus;
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::WsTimeout), 0);
    PacketWordSerialCmd ws;
    ws.Count = 1;
    ws.vxiLa = 24;
    ws.responseType = 1;
    ws.wsCommand = 0xCFFF;
    // No deadline is given, so this time-out can only come from the unit's reply, unlike the one
    // at the end of the test.
    EXPECT_EQ(papi.sendPacket(ws, 0, handle), I_ERR_TIMEOUT);
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::None), 0);
    // No reply at all within the deadline: a time-out, the notification
    // aborted and freed.
    ASSERT_EQ(kdsim_papi_fault(255, 0, 1), 1);
    PacketSetState lost;
    // Empties the log so that the abort counted below belongs to this request; the injected fault
    // stays in force.
    spy::reset();
    EXPECT_EQ(papi.sendPacket(lost, vorba_deadline(GetTickCount(), 100), handle), I_ERR_TIMEOUT);
    spy::Log log = spy::log();
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), P_ABORT_1394_CMD), 1);
}

TEST_F(Transport, AccessNotificationIsTriedTwentySixTimes) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 20), 0);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t area[16];
    uint32_t hi = 0, lo = 0;
    ASSERT_EQ(papi.mapAddress(area, sizeof area, &hi, &lo), 0);
    void *record = nullptr;
    // With one refusal fewer than the limit, the last permitted attempt still succeeds.
    spy::fake_notify_refused(Papi::kNotifyAttempts - 1);  // the last one is armed
    EXPECT_EQ(papi.notifyOnAccess(event, area, sizeof area, hi, lo, &record), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(papi.abortRequest(record), 0);
    // The record is given up in two steps, first aborting the armed notification, then cancel.
    // After the failed call further down nothing is armed, and cancel alone is used.
    papi.cancel(record);
    spy::reset();
    spy::fake_notify_refused(Papi::kNotifyAttempts);
    EXPECT_EQ(papi.notifyOnAccess(event, area, sizeof area, hi, lo, &record), I_ERR_INTERNAL);
    papi.cancel(record);
    spy::Log log = spy::log();
    // The limit counts attempts, not repeats: after the last refusal there is no further try.
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), P_NOTIFY_ON_ACCESS), Papi::kNotifyAttempts);
    EXPECT_TRUE(said("ERROR, Papi::notifyOnAccess, could not set up access notification of users buffer, err = 0 "
                     "(ERROR!).  Status = 0 (Pending)\n"));
    // The area is on this function's stack, so its mapping has to go before the function returns.
    EXPECT_EQ(papi.unmapAddress(area, sizeof area, hi, lo), 0);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    CloseHandle(event);
}

TEST_F(Transport, ReplyAreasGetTheirOwnAddresses) {
    // Both objects map a reply area in the same process. The second is refused at the first one's
    // address and moves up by 0x800, so replies to the two cannot land in the same place.
    Papi second(0);
    ASSERT_EQ(second.initObject(nullptr), 0);
    EXPECT_FALSE(second.replyAddrHi() == papi.replyAddrHi() && second.replyAddrLo() == papi.replyAddrLo());
    spy::Log log = spy::log();
    ASSERT_EQ(log.map_lows.size(), 2u);
    EXPECT_EQ(log.map_lows[0], papi.replyAddrLo());  // the same address first
    EXPECT_EQ(log.map_statuses[0], PS_ALREADY_MAPPED);
    EXPECT_EQ(log.map_lows[1], papi.replyAddrLo() + 0x800);
    EXPECT_EQ(log.map_statuses[1], PS_SUCCESS);
    second.shutdown();
}

TEST_F(Transport, AbortOfAFinishedRequestSucceeds) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PAPI_ASYNC_CMD c{};
    c.operation = P_EXEC_ASYNC_CMD;
    c.handle = handle;
    c.event = event;
    c.transaction = P_ASYNC_READ;
    c.speed = 255;
    c.address_high = kUnitAddrHi;
    c.address_low = kFirmwareQuadlet;
    c.data = value;
    c.length = 4;
    ASSERT_EQ(SendPAPICommand(&c), 1);
    // The command may finish at once or stay pending; waiting for the event makes sure that it is
    // over before the abort.
    if (c.status == PS_PENDING) {
        ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(papi.abortRequest(&c), 0);
    CloseHandle(event);
}

// A process that dies holding the link mutex: the next owner takes it
// over after 500 ms.
TEST(LinkMutex, AbandonedByADeadProcess) {
    kdio::test::lay_out_vxi_root();
    // Held here throughout: a named object lives while a process holds it.
    HANDLE held = CreateMutexA(nullptr, FALSE, kLinkMutexName);
    ASSERT_NE(held, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child opens the mutex by name itself and writes the byte only once it owns it. _exit
        // then ends it without a release, which is what abandons the mutex.
        HANDLE m = CreateMutexA(nullptr, FALSE, kLinkMutexName);
        if (m && WaitForSingleObject(m, 5000) == WAIT_OBJECT_0 && write(ready[1], "x", 1) == 1) _exit(0);
        _exit(1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    int status = 0;
    // The read shows that the child owned the mutex, and this wait that it is dead, so enterMutex
    // below meets an abandoned mutex and not a busy one.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Papi papi(0);
    ASSERT_EQ(papi.initObject(nullptr), 0);
    DWORD start = GetTickCount();
    EXPECT_EQ(papi.enterMutex(vorba_deadline(start, 5000)), 0);
    EXPECT_GE(GetTickCount() - start, 500u);
    // Two successful entries by this thread need two calls of leaveMutex to free the mutex.
    EXPECT_EQ(papi.enterMutex(0), 0);  // recursive for its thread
    papi.leaveMutex();
    papi.leaveMutex();
    papi.shutdown();
    kdh_service_stop("kdvxisim", 10000);
    close(ready[0]);
    close(ready[1]);
    CloseHandle(held);
}

}  // namespace
