// libwnpapi32 against kdvxisim: the kit's statuses, the link unit's
// packets and windows, module-to-host packets paced by "OK to send",
// large block writes, SYSRESET and bus resets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../tools/vxisim/vxisim_root.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "wnpapi.h"
#include "winhost/winhost.h"

namespace {

constexpr uint32_t kUnitHi = 0x0000A0B1, kUnitLo = 0x00000501;
// The reply area takes 2048 bytes from offset 0, so it ends at 0x7FF and the return area at 0x800
// follows it without overlap. Enlarging reply means moving kReturnLo.
constexpr uint32_t kReplyHi = 0x1000, kReplyLo = 0, kReturnLo = 0x800;
constexpr DWORD kWaitMs = 5000;

// Appends the low bytes of v, highest first, as the packets carry them: put(p, 0x1003, 2) adds 10
// 03. bytes must be 1 to 4, since v has 32 bits.
void put(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The inverse of put: the bytes 10 03 read as 0x1003. More than four bytes would push the first
// ones out of v.
uint32_t get(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// What the link driver does with the kit, reduced to what the cases need.
class Host : public ::testing::Test {
protected:
    // The root must be laid out before the first kit call. The reply area is mapped once here and
    // serves every packet() of the case.
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        // Both events are manual-reset: they stay signaled through any number of waits, so each
        // new use has to start with ResetEvent.
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        reply_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(map(reply, kReplyLo, sizeof reply), PS_SUCCESS);
        handle = get_handle();
        ASSERT_NE(handle, 0u);
    }
    // Stopping the service ends the simulated mainframe with the case, so injected faults and
    // written memory do not carry over into the next one.
    void TearDown() override {
        CloseHandle(event);
        CloseHandle(reply_event);
        kdh_service_stop("kdvxisim", 10000);
    }

    // Returns the record's status instead of asserting it, so that a case can also expect a
    // refusal. The 1 from BusConfig is checked apart from that status.
    uint8_t map(uint8_t *memory, uint32_t lo, uint32_t length) {
        PAPI_MAP_CFG m{};
        m.operation = P_MAP_1394_ADDRESS;
        m.access = 3;
        m.address_high = kReplyHi;
        m.address_low = lo;
        m.memory = memory;
        m.length = length;
        EXPECT_EQ(BusConfig(&m), 1);
        return m.status;
    }

    // Gives 0 when the kit finds no such node. Handles go stale at a bus reset, so cases call this
    // again and store the result in handle.
    uintptr_t get_handle() {
        PAPI_HANDLE_CFG h{};
        h.operation = P_GET_HANDLE;
        h.node_id_high = kUnitHi;
        h.node_id_low = kUnitLo;
        EXPECT_EQ(BusConfig(&h), 1);
        return h.status == PS_SUCCESS ? h.handle : 0;
    }

    // One asynchronous request to its end: the final record.
    PAPI_ASYNC_CMD async(uint8_t transaction, uint32_t lo, void *data, uint32_t length) {
        PAPI_ASYNC_CMD c{};
        c.operation = P_EXEC_ASYNC_CMD;
        c.handle = handle;
        c.event = event;
        c.transaction = transaction;
        c.speed = 255;
        c.address_high = 0xFFFF;
        c.address_low = lo;
        c.data = data;
        c.length = length;
        // The reset comes before the send: a signal left from the previous request would otherwise
        // end the wait at once, with this record still pending.
        ResetEvent(event);
        EXPECT_EQ(SendPAPICommand(&c), 1);
        EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);
        return c;
    }

    // q starts as zeros, so a read that delivers nothing gives 0. Cases that expect a failure must
    // look at status or rcode, not at the value.
    uint32_t quadlet(uint32_t lo, uint8_t *status = nullptr, uint8_t *rcode = nullptr) {
        uint8_t q[4] = {};
        PAPI_ASYNC_CMD c = async(P_ASYNC_READ, lo, q, 4);
        if (status) *status = c.status;
        if (rcode) *rcode = c.response_code;
        return get(q, 4);
    }

    // The kit writes the outcome into n when the access comes, so n has to live until then.
    void arm(PAPI_NOTIFY &n, HANDLE e, uint32_t lo, uint32_t length) {
        n = PAPI_NOTIFY{};
        n.operation = P_NOTIFY_ON_ACCESS;
        n.event = e;
        // lo serves both as bus offset and as index into reply, which holds only because the area
        // is mapped at offset 0.
        n.memory = reply + lo;
        n.length = length;
        n.address_high = kReplyHi;
        n.address_low = lo;
        ResetEvent(e);
        ASSERT_EQ(SendPAPICommand(&n), 1);
    }

    // One command packet and its reply (the reply header's error, the
    // bytes after it in body).
    uint16_t packet(uint16_t code, const std::vector<uint8_t> &fields, std::vector<uint8_t> *body = nullptr) {
        // The header is 12 bytes: a running number (3 for the first packet of a case, then 5, 7),
        // the code, and the address the reply goes to.
        std::vector<uint8_t> p;
        put(p, tcode += 2, 2);
        put(p, code, 2);
        put(p, kReplyHi, 4);
        put(p, kReplyLo, 4);
        p.insert(p.end(), fields.begin(), fields.end());
        // A large block write is answered after its bulk data: its caller
        // arms the notification (the record must outlive the request).
        PAPI_NOTIFY n;
        // Armed before the request goes out, because the reply can arrive before the write that
        // asked for it completes.
        if (code != 0x2001) arm(n, reply_event, kReplyLo, 2000);
        // Bytes 2 and 3 of a reply hold its error. Presetting them to 0x81 keeps a reply that
        // never came from reading as 0, success. This too must precede the request.
        std::memset(reply, 0, 16);
        reply[3] = 0x81;
        PAPI_ASYNC_CMD c = async(P_ASYNC_WRITE, 0xE8000000, p.data(), static_cast<uint32_t>(p.size()));
        EXPECT_EQ(c.status, PS_SUCCESS);
        EXPECT_EQ(c.response_code, 0);
        if (code == 0x2001) return 0;
        EXPECT_EQ(WaitForSingleObject(reply_event, kWaitMs), WAIT_OBJECT_0);
        // body gets 1996 bytes whatever the reply's length, and body[0] is reply byte 4. Only the
        // first 16 bytes of reply were cleared, so what lies beyond the actual reply may come from
        // an earlier one.
        if (body) body->assign(reply + 4, reply + 2000);
        return static_cast<uint16_t>(get(reply + 2, 2));
    }

    HANDLE event = nullptr, reply_event = nullptr;
    uintptr_t handle = 0;
    uint16_t tcode = 1;
    // The kit writes here whenever the unit sends to the mapped address, so the array must stay in
    // place while the mapping is used.
    uint8_t reply[2048] = {};
};

TEST_F(Host, KitCases) {
    struct Case {
        const char *name;
        uint8_t fault_status, fault_rcode;  // injected first (255: none)
        uint32_t lo;
        uint8_t status, rcode;
    } cases[] = {
        {"pending, then completed", 255, 0, 0xE9000000, PS_SUCCESS, 0},
        {"bus reset", PS_BUS_RESET, 0, 0xE9000000, PS_BUS_RESET, 0},
        {"no acknowledge", PS_NO_ACK, 0, 0xE9000000, PS_NO_ACK, 0},
        {"error with a conflict", PS_ERROR, 4, 0xE9000000, PS_ERROR, 4},
        {"data error", PS_SUCCESS, 5, 0xE9000000, PS_SUCCESS, 5},
        {"bus error behind the unit", 255, 0, 0xE6010000 + 0xD900, PS_SUCCESS, 5},  // LA 100
        {"no such address", 255, 0, 0xE0000000, PS_SUCCESS, 7},
    };
    // Rows with fault_status 255 run without an injected fault, and their outcome comes from the
    // address alone. Logical address 100 has its registers at 0xC000 + 100 * 64 = 0xD900 in A16
    // space.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault_status != 255) {
            // The fault strikes one request and is then used up, so the next row starts without
            // it.
            ASSERT_EQ(kdsim_papi_fault(c.fault_status, c.fault_rcode, 1), 1);
        }
        uint8_t status = 0, rcode = 0;
        uint32_t v = quadlet(c.lo, &status, &rcode);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rcode, c.rcode);
        // Only a clean read of the revision register has a known value: 'A', 2, 5 gives
        // 0x00410205.
        if (c.lo == 0xE9000000 && status == PS_SUCCESS && rcode == 0) {
            EXPECT_EQ(v, ('A' * 256u + 2) * 256u + 5);
        }
    }
    // Status 0 stays through the event and the next look.
    ASSERT_EQ(kdsim_papi_fault(PS_PENDING, 0, 1), 1);
    uint8_t status = 9;
    quadlet(0xE9000000, &status);
    EXPECT_EQ(status, PS_PENDING);
    // An unknown status is turned down and nothing is injected; otherwise the reads below would
    // run into it.
    EXPECT_EQ(kdsim_papi_fault(77, 0, 1), 0);

    // A handle from before a bus reset is stale.
    PAPI_BUS_RESET r{};
    r.operation = P_1394_BUS_RESET;
    ASSERT_EQ(BusConfig(&r), 1);
    EXPECT_EQ(r.status, PS_SUCCESS);
    quadlet(0xE9000000, &status);
    EXPECT_EQ(status, PS_INVALID_HANDLE);
    // async() takes the handle from the fixture, so storing the new one is enough for all later
    // requests.
    handle = get_handle();
    quadlet(0xE9000000, &status);
    EXPECT_EQ(status, PS_SUCCESS);

    // A mapping address that is taken.
    uint8_t other[16];
    // Offset 0x100 lies inside the 2048 bytes already mapped for reply, while 0x4000 is clear of
    // them.
    EXPECT_EQ(map(other, kReplyLo + 0x100, sizeof other), PS_ALREADY_MAPPED);
    EXPECT_EQ(map(other, 0x4000, sizeof other), PS_SUCCESS);

    // One notification per arming: the second reply finds none.  (A
    // reply's write reaches this process before the write that asked for
    // it completes, so each check below comes after what it looks for.)
    HANDLE once = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PAPI_NOTIFY n;
    // This record and the one packet() arms watch the same range; a single reply completes both.
    arm(n, once, kReplyLo, 2000);
    EXPECT_EQ(n.status, PS_PENDING);
    quadlet(0xE9000000);  // no write into the area
    EXPECT_EQ(WaitForSingleObject(once, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(packet(0x1003, {0, 0, 0, 0}), 0);  // PACKET_SET_STATE 0: one reply
    EXPECT_EQ(n.status, PS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(once, 0), WAIT_OBJECT_0);
    // Without this reset the signal of the first reply would still stand and the check after the
    // second packet would fail.
    ResetEvent(once);
    EXPECT_EQ(packet(0x1003, {0, 0, 0, 0}), 0);
    EXPECT_EQ(WaitForSingleObject(once, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(once);
    // A notification on an area nobody mapped.
    PAPI_NOTIFY bad{};
    // The send is still accepted with 1; the refusal shows only in the record's status.
    bad.operation = P_NOTIFY_ON_ACCESS;
    bad.event = reply_event;
    bad.address_high = 0x2000;
    bad.length = 4;
    ASSERT_EQ(SendPAPICommand(&bad), 1);
    EXPECT_EQ(bad.status, PS_NOT_MAPPED);
}

TEST_F(Host, TheUnitIsFoundByItsConfigurationRom) {
    uint32_t info = 0;
    ASSERT_EQ(GetPAPISupportInfo(&info), 1);
    EXPECT_EQ(info & 0xFF, 1u);
    PAPI_HA_INFO ha{};
    ha.operation = P_GET_HA_INFO;
    ASSERT_EQ(SendPAPICommand(&ha), 1);
    ASSERT_EQ(ha.node_count, 2);
    PAPI_DEV_INFO dev{};
    dev.operation = P_GET_DEV_INFO;
    dev.node_index = 1;
    ASSERT_EQ(SendPAPICommand(&dev), 1);
    ASSERT_EQ(dev.status, PS_SUCCESS);
    // Bus information, root directory -> 0xD1 -> 0xD4 -> 0x82 -> leaf.
    const uint8_t *rom = dev.config_rom;
    // The first ROM byte counts the quadlets that follow the first one: with 4 there, the root
    // directory starts at byte 4 * (1 + 4) = 20.
    uint32_t at = 4 * (1 + rom[0]);
    for (uint8_t key : {0xD1, 0xD4, 0x82}) {
        const uint32_t entries = get(rom + at, 2);
        bool found = false;
        for (uint32_t i = 1; i <= entries && !found; ++i)
            if (rom[at + 4 * i] == key) {
                // An entry is a key byte and a three-byte distance in quadlets, counted from the
                // entry itself: an entry at byte 24 with distance 3 leads to byte 36. found ends
                // the loop here, since i belongs to the directory just left.
                at = at + 4 * i + 4 * get(rom + at + 4 * i + 1, 3);
                found = true;
            }
        // A missing key must stop the test, or the next round would search the wrong directory.
        ASSERT_TRUE(found) << std::hex << int(key);
    }
    // The text begins 12 bytes into the leaf. Comparing 8 bytes includes the terminating zero, so
    // a longer name fails.
    EXPECT_EQ(std::memcmp(rom + at + 12, "KD5291A", 8), 0);
    EXPECT_EQ(get(dev.unique_id, 4), kUnitHi);
    EXPECT_EQ(get(dev.unique_id + 4, 4), kUnitLo);
}

TEST_F(Host, PacketsReachTheBackplane) {
    // The unit's ready bit follows PACKET_SET_STATE.
    EXPECT_EQ(quadlet(0xE6010000 + 0xC004) & 0x8, 0u);
    EXPECT_EQ(packet(0x1003, {0, 1, 0, 0}), 0);
    // The mask keeps the upper 16 bits, which must be 0, and the ready bit; the other bits of the
    // register are ignored.
    EXPECT_EQ(quadlet(0xE6010000 + 0xC004) & 0xFFFF0008u, 0x8u);  // status word 0, ready
    // Word serial: *IDN? in byte-serial packets.
    const std::string idn = "*IDN?\n";
    std::vector<uint8_t> f, body;
    // The count covers the newline, 6 bytes here, and the reply gives the same number back.
    put(f, static_cast<uint32_t>(idn.size()), 4);
    put(f, 24, 2);
    put(f, 1, 2);
    put(f, 0, 2);
    put(f, 0, 1);
    put(f, 1, 1);  // END
    f.insert(f.end(), idn.begin(), idn.end());
    ASSERT_EQ(packet(0x2002, f, &body), 0);
    EXPECT_EQ(get(body.data(), 4), idn.size());
    f.clear();
    put(f, 128, 4);
    put(f, 24, 2);
    put(f, 1, 2);
    put(f, 0, 4);
    ASSERT_EQ(packet(0x3002, f, &body), 0);
    // The read asked for up to 128 bytes but the answer has 23. The count in the reply sets the
    // end, as body goes on with unrelated bytes.
    const uint32_t n = get(body.data(), 4);
    EXPECT_EQ(std::string(body.begin() + 8, body.begin() + 8 + n), "KDIO,SIM-VXI-MSG,0,1.0\n");
    EXPECT_EQ(body[7] & 8, 8);  // END seen
    // A word-serial command with its response.
    f.clear();
    put(f, 1, 4);
    put(f, 24, 2);
    put(f, 1, 2);
    put(f, 1, 1);
    put(f, 1, 1);
    put(f, 0, 2);
    put(f, 0xCAFF, 4);
    ASSERT_EQ(packet(0x2003, f, &body), 0);
    EXPECT_EQ(get(body.data() + 8, 4), 0xFFF9u);
    // A module error: the reply still carries the response register, whose
    // ERR* (bit 11) is clear, and tells that the command went over.
    kdsim::VxiClient bus;
    // The fault is set at logical address 24 through a separate client. f is left unchanged, so
    // the same command that just succeeded now fails.
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::WsError, 0xFFFC), 0);
    EXPECT_EQ(packet(0x2003, f, &body), I_ERR_IO);
    EXPECT_EQ(get(body.data() + 4, 2) & 0x800, 0u);
    EXPECT_EQ(body[6] & 1, 1);
    // A small block read of a bus error, and a packet nobody knows.
    f.clear();
    put(f, 4, 4);
    put(f, 0x300000, 4);
    put(f, 0, 1);
    put(f, 0x39, 1);
    put(f, 8, 1);
    put(f, 4, 1);
    EXPECT_EQ(packet(0x3000, f), I_ERR_BERR);
    // Even a refused packet is answered; without a reply packet() would report a timeout.
    EXPECT_EQ(packet(0x7777, {}), I_ERR_NOTSUPP);
    EXPECT_EQ(packet(0x3000, {0, 0}), I_ERR_PARAM);  // a body cut short
}

// Each block goes over as one 0x2001 packet followed by bulk writes of at most 488 bytes, the last
// one padded to a multiple of 8: 490 bytes become 488 and 8, while the 24 left of 1000 need no
// padding.
TEST_F(Host, LargeBlockWritesLandInTheDriversChunks) {
    struct Case {
        uint32_t count;
        std::vector<uint32_t> chunks;
    } cases[] = {{1000, {488, 488, 24}}, {490, {488, 8}}, {488, {488}}};
    kdsim::VxiClient bus;
    uint32_t address = 0x200000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // Each case gets memory not written before, which the check for a zero behind the block
        // relies on.
        address += 0x1000;
        std::vector<uint8_t> data(c.count);
        for (uint32_t i = 0; i < c.count; ++i) data[i] = static_cast<uint8_t>(i * 3 + c.count);
        std::vector<uint8_t> f;
        put(f, c.count, 4);
        put(f, address, 4);
        put(f, 0, 1);
        put(f, 0x39, 1);
        put(f, 8, 1);
        put(f, 1, 1);
        put(f, 488, 4);
        PAPI_NOTIFY n;
        // packet() does not arm for this code, and its return value is no reply. The notification
        // is armed here and waited for after the last chunk.
        arm(n, reply_event, kReplyLo, 2000);
        packet(0x2001, f);
        for (uint32_t done = 0, i = 0; i < c.chunks.size(); ++i) {
            std::vector<uint8_t> chunk(c.chunks[i], 0xEE);  // the tail's padding
            // For 490 bytes the second chunk takes min(8, 490 - 488) = 2 data bytes and keeps six
            // of 0xEE.
            std::memcpy(chunk.data(), data.data() + done, std::min(c.chunks[i], c.count - done));
            PAPI_ASYNC_CMD w = async(P_ASYNC_WRITE, 0xE8800000, chunk.data(), c.chunks[i]);
            EXPECT_EQ(w.response_code, 0);
            done += c.chunks[i];
        }
        ASSERT_EQ(WaitForSingleObject(reply_event, kWaitMs), WAIT_OBJECT_0);
        EXPECT_EQ(get(reply + 2, 2), 0u);
        // The reply counts the data without padding: 490, not 496.
        EXPECT_EQ(get(reply + 4, 4), c.count);
        // Four bytes more than written are read back, to see what lies just behind the block.
        std::vector<uint8_t> back(c.count + 4);
        uint32_t moved = 0;
        ASSERT_EQ(bus.block_read(0x39, address, 1, true, back.data(), c.count + 4, &moved), 0);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        EXPECT_EQ(back[c.count], 0);  // the padding stays off the bus
    }
    std::vector<std::string> log;
    ASSERT_EQ(bus.unit_log(log), 0);
    std::vector<std::string> bulk;
    for (const std::string &line : log)
        if (line.rfind("bulk ", 0) == 0) bulk.push_back(line);
    // The log runs across all three cases, in their order, and shows the padded sizes.
    EXPECT_EQ(bulk, (std::vector<std::string>{"bulk 488", "bulk 488", "bulk 24", "bulk 488", "bulk 8", "bulk 488"}));
}

TEST_F(Host, AServiceRequestIsOnePacketAndTheNextWaitsForOkToSend) {
    uint8_t area[2048] = {};
    ASSERT_EQ(map(area, kReturnLo, sizeof area), PS_SUCCESS);
    std::vector<uint8_t> f;
    put(f, kReplyHi, 4);
    put(f, kReturnLo, 4);
    put(f, 0, 2);
    put(f, 0x037F, 2);  // lines 1-7, the signal register
    ASSERT_EQ(packet(0x5003, f), 0);
    HANDLE got = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Filled in by hand because arm() always points into reply, and this notification watches
    // area.
    PAPI_NOTIFY n{};
    n.operation = P_NOTIFY_ON_ACCESS;
    n.event = got;
    n.memory = area;
    n.length = sizeof area;
    n.address_high = kReplyHi;
    n.address_low = kReturnLo;
    ASSERT_EQ(SendPAPICommand(&n), 1);
    kdsim::VxiClient bus;
    std::string reply_text;
    // 16 enables the message-available bit of the status byte, so the answer to the following
    // *IDN? raises the service request.
    ASSERT_EQ(bus.query(24, "*SRE 16", reply_text), 0);
    ASSERT_EQ(bus.query(24, "*IDN?", reply_text), 0);
    ASSERT_EQ(WaitForSingleObject(got, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(get(area, 2), 0x7001u);
    EXPECT_EQ(get(area + 4, 4), 1u);
    // The low byte 0x18 is 24, the logical address of the module that asks.
    EXPECT_EQ(get(area + 8, 4), 0x0000FD18u);  // a signal-register write from LA 24
    // A second request waits on the bus until the host says "OK to send".
    uint16_t stb = 0;
    ASSERT_EQ(bus.ws_command(24, 0xCFFF, true, &stb), 0);  // the poll clears RQS
    // A marker over the packet's code: if the unit sent the second request too early, 0x7001 would
    // replace 0xFEDC.
    area[0] = 0xFE;
    area[1] = 0xDC;
    ASSERT_EQ(bus.query(24, "*IDN?", reply_text), 0);
    EXPECT_EQ(get(area, 2), 0xFEDCu);
    ResetEvent(got);
    n.status = 0;
    // The same record is armed again before "OK to send" goes out, since the waiting packet may
    // arrive before that write completes.
    ASSERT_EQ(SendPAPICommand(&n), 1);
    uint8_t zero[4] = {};
    PAPI_ASYNC_CMD ok = async(P_ASYNC_WRITE, 0xE9100000, zero, 4);
    EXPECT_EQ(ok.response_code, 0);
    ASSERT_EQ(WaitForSingleObject(got, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(get(area, 2), 0x7001u);
    EXPECT_EQ(get(area + 8, 4), 0x0000FD18u);
    CloseHandle(got);
}

TEST_F(Host, SysresetRestoresTheBenchThenResetsTheBus) {
    kdsim::VxiClient bus;
    // A nonzero value in memory and the ready bit set below make it visible afterwards that
    // SYSRESET cleared both.
    ASSERT_EQ(bus.write(kdsim::VxiSpace::A24, 0x200000, 2, 0x1234), 0);
    ASSERT_EQ(packet(0x1003, {0, 1, 0, 0}), 0);
    HANDLE reset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PAPI_BUS_EVENT be{};
    be.operation = P_GET_BUS_EVENT;
    be.event = reset;
    be.one = 1;
    // The bus event is requested before the reset is caused, so that it cannot be missed.
    ASSERT_EQ(SendPAPICommand(&be), 1);
    EXPECT_EQ(be.status, PS_PENDING);
    // Built by hand because packet() would wait for a reply, while this case waits for the bus
    // reset.
    std::vector<uint8_t> p;
    put(p, 3, 2);
    put(p, 0x6000, 2);
    put(p, kReplyHi, 4);
    put(p, kReplyLo, 4);
    PAPI_ASYNC_CMD c = async(P_ASYNC_WRITE, 0xE8000000, p.data(), static_cast<uint32_t>(p.size()));
    EXPECT_EQ(c.status, PS_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(reset, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(be.status, PS_SUCCESS);
    // Starts at 1 so that a read which leaves v alone does not pass as the expected 0.
    uint32_t v = 1;
    ASSERT_EQ(bus.read(kdsim::VxiSpace::A24, 0x200000, 2, v), 0);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(bus.read(kdsim::VxiSpace::A16, 0xC004, 2, v), 0);
    EXPECT_EQ(v & 0x8, 0u);  // the unit configures again
    uint8_t status = 0;
    quadlet(0xE9000000, &status);
    EXPECT_EQ(status, PS_INVALID_HANDLE);
    CloseHandle(reset);
}

TEST_F(Host, TheUnitOffTheBusIsNoNode) {
    kdsim::VxiClient bus;
    ASSERT_EQ(bus.fault(0, kdsim::VxiFault::OffBus), 0);
    uint8_t status = 0;
    // The handle taken in SetUp fails as soon as the unit is gone, and a new one cannot be had
    // until the fault is lifted.
    quadlet(0xE9000000, &status);
    EXPECT_EQ(status, PS_INVALID_HANDLE);
    EXPECT_EQ(get_handle(), 0u);
    ASSERT_EQ(bus.fault(0, kdsim::VxiFault::None), 0);
    handle = get_handle();
    EXPECT_NE(handle, 0u);
}

}  // namespace
