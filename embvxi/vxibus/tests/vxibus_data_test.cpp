// The commander's word serial, the controller's attributes, mappings and
// moves over busward.sys and the simulated backplane of a default
// installation (LA 24 message-based, LA 32 register-based with 64 KB of
// A24 memory at 0x200000).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "kdsim/vxi_client.h"
#include "winhost/access.h"

namespace {

using namespace vxibus;
using namespace kdio::test;

// This is the whole reply of LA 24 to *IDN?, 23 bytes with the line feed. That last byte is both
// the termination character the reads name (10) and the byte that carries END, so a complete read
// reports both reasons.
const std::string kIdentity = "KDIO,SIM-VXI-MSG,0,1.0\n";

TEST_F(BusData, TheIdentityQueryRoundTrips) {
    std::string reply;
    uint32_t reason = 0;
    ASSERT_EQ(query(&reply, &reason), QBX_SUCCESS);
    EXPECT_EQ(reply, kIdentity);
    EXPECT_TRUE(reason & 1) << reason;  // the termination character
    EXPECT_TRUE(reason & 2) << reason;  // END came with the line feed
    // A response word of a command: Read STB (0xCFFF).
    const uint16_t stb = 0xCFFF;
    // The first word starts as 0xFFFF so that a call that writes nothing fails the check below: a
    // clear high byte can only come from a stored response. Width 4 stands for a single 16-bit
    // word here.
    uint16_t response[3] = {0xFFFF, 0, 0};
    EXPECT_EQ(QbxCmdSendWSCommand(s, 24, &stb, response, 4, 2000), QBX_SUCCESS);
    EXPECT_EQ(response[0] & 0xFF00, 0);
}

// Nearly every call here must be settled from its arguments alone. The request count is taken once
// at the top and compared after the last refusal, so any request sent in between fails the test.
// The two calls after that comparison do reach the driver, and must stay below it.
TEST_F(BusData, WordSerialChecksComeBeforeAnythingIsSent) {
    char buf[8];
    uint32_t n = 99, reason = 99;
    const uint16_t clear = 0xFFFF;
    size_t mark = sent_count();
    // A length of 0 is a success that sends nothing. The count starts as 99 to show that the call
    // itself stored the 0.
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "x", 0, 1, 0, &n), QBX_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 256, "x", 1, 1, 0, &n), QBX_INV_ULA);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, nullptr, 1, 1, 0, &n), QBX_INV_PTR);
    for (int16_t t : {-2, 256}) EXPECT_EQ(QbxCmdReceiveWSBuffer(s, 24, buf, 8, t, 0, &reason, &n), QBX_INV_TERMCHR);
    // Two arguments are wrong at once, the null buffer and the termination character -2. The
    // pointer status comes back, which fixes the order of the checks: pointer first, then
    // termination character.
    EXPECT_EQ(QbxCmdReceiveWSBuffer(s, 24, nullptr, 8, -2, 0, &reason, &n), QBX_INV_PTR);
    EXPECT_EQ(QbxCmdReceiveWSBuffer(s, 24, buf, 0, 10, 0, &reason, &n), QBX_SUCCESS);
    EXPECT_EQ(reason, 0u);
    // A width must be exactly one supported bit. 2 and 32 are single bits outside the set, 0 has
    // none, and 12 is 4 and 8 together.
    for (uint16_t w : {2, 32, 0, 12}) EXPECT_EQ(QbxCmdSendWSCommand(s, 24, &clear, nullptr, w, 0), QBX_INV_SIZE) << w;
    // A null command is no error: the call succeeds and, as the count below shows, sends nothing.
    EXPECT_EQ(QbxCmdSendWSCommand(s, 24, nullptr, nullptr, 4, 0), QBX_SUCCESS);
    EXPECT_EQ(sent_count(), mark) << "a refused call sent a request";
    // ULA 255 passes the library's check; nothing answers there.
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 255, "x", 1, 1, 0, &n), QBX_NO_DEVICE);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 32, "x", 1, 1, 0, &n), QBX_NO_DEVICE);  // register-based
}

// A transfer that the device takes in pieces is continued by the library in rounds, each offering
// what is left. The driver's test control queues the short rounds in advance, and the time-out
// given to the call decides whether a further round is tried.
TEST_F(BusData, NotReadyRoundsGoOnWithTheRest) {
    // The next two sends each take 2 bytes and report a send time-out. After them the driver
    // behaves normally again.
    ASSERT_EQ(test_control(BUSWARD_TEST_PARTIAL, BUSWARD_WS_SEND, 2, QBX_SEND_TIMEOUT, 2), QBX_SUCCESS);
    size_t mark = sent_count();
    uint32_t n = 0;
    ASSERT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 5000, &n), QBX_SUCCESS);
    EXPECT_EQ(n, 6u);
    std::vector<uint32_t> counts;
    for (const auto &r : records_since<busward_ws_send_record>(mark, BUSWARD_WS_SEND))
        counts.push_back(copy_of(r.count));
    // Round 1 offers 6 bytes and 2 are taken, round 2 offers the remaining 4 and 2 are taken, and
    // round 3 offers the last 2 and completes. The caller sees one success with a count of 6.
    EXPECT_EQ(counts, (std::vector<uint32_t>{6, 4, 2}));
    std::string reply;
    char buf[64];
    uint32_t reason = 0;
    // The read's rounds: 45 sends again, 43 falls back to single words.
    ASSERT_EQ(test_control(BUSWARD_TEST_PARTIAL, BUSWARD_WS_RECEIVE, 1, QBX_SEND_TIMEOUT, 3), QBX_SUCCESS);
    ASSERT_EQ(test_control(BUSWARD_TEST_PARTIAL, BUSWARD_WS_RECEIVE, 1, QBX_RECV_TIMEOUT, 0), QBX_SUCCESS);
    ASSERT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 5000, &n), QBX_SUCCESS);
    ASSERT_EQ(QbxCmdReceiveWSBuffer(s, 24, buf, sizeof buf, 10, 5000, &reason, &n), QBX_SUCCESS);
    // However the rounds cut the reply, the caller's buffer must hold the 23 bytes once and in
    // order. A round that stored its bytes at the buffer's start again, or read some twice, would
    // break this comparison.
    EXPECT_EQ(std::string(buf, n), kIdentity);

    // A failed call in round 2: QBX_INV_SW, the outputs 0.
    ASSERT_EQ(test_control(BUSWARD_TEST_PARTIAL, BUSWARD_WS_SEND, 1, QBX_SEND_TIMEOUT, 2), QBX_SUCCESS);
    // The order of the two controls matters: the short round is queued first and the failure after
    // it, so the first round has already moved 2 bytes when the second fails.
    ASSERT_EQ(test_control(BUSWARD_TEST_THEN_FAIL, BUSWARD_WS_SEND, 1), QBX_SUCCESS);
    n = 99;
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 5000, &n), QBX_INV_SW);
    // The count drops to 0 although 2 bytes went out in the first round. After a failed call the
    // output does not tell how much the device received.
    EXPECT_EQ(n, 0u);
    // Time-out 0: one round, its status as it is.
    ASSERT_EQ(test_control(BUSWARD_TEST_PARTIAL, BUSWARD_WS_SEND, 1, QBX_SEND_TIMEOUT, 1), QBX_SUCCESS);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "*CLS\n", 5, 1, 0, &n), QBX_SEND_TIMEOUT);
    // Here the partial count is kept: 1 of the 5 bytes was taken. A time-out is an ordinary result
    // with a valid count, unlike the failed call above.
    EXPECT_EQ(n, 1u);
}

TEST_F(BusData, ServantFaultsGiveTheirStatuses) {
    // This client speaks to the simulated backplane directly, not through the driver. The faults
    // therefore arise in the device at LA 24, and the statuses below have passed through the
    // driver and the library.
    kdsim::VxiClient bus(true, 1);
    uint32_t n = 0;
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::WsError, 0xFFFC), 0);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 1000, &n), QBX_WS_PROTOCOL);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::WsTimeout), 0);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 0, &n), QBX_SEND_TIMEOUT);
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::Missing), 0);
    EXPECT_EQ(QbxCmdSendWSBuffer(s, 24, "*IDN?\n", 6, 1, 0, &n), QBX_NO_DEVICE);
    // The device is put back to normal at the end, since a fault stays with the address until
    // another value replaces it.
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::None), 0);
}

// A mapping is requested from the driver by page, while the caller gets a pointer to the exact
// address asked for. The test compares both views, then checks refusals, lookup and release.
TEST_F(BusData, PageMappingsCoverWholePages) {
    size_t mark = sent_count();
    uint8_t *p = map(kA16, 2, 0x1FFF, 1);
    ASSERT_NE(p, nullptr);
    // The pointer keeps the offset inside the page. Bus address 0x1FFF lies 0xFFF into the page at
    // 0x1000, so the low 12 bits of the pointer are 0xFFF.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 0xFFF, 0xFFFu);
    uint8_t *q = map(kA16, 2, 0x1001, 4096);
    ASSERT_NE(q, nullptr);
    auto maps = records_since<busward_map_record>(mark, BUSWARD_MAP_BUS);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(copy_of(maps[0].page_base), 0x1000u);
    EXPECT_EQ(copy_of(maps[0].length), 4096u);
    EXPECT_EQ(copy_of(maps[0].kind), BUS_KIND_PAGE);
    // The length sent is the offset in the first page plus the size asked for, not rounded up. For
    // 0x1FFF with 1 byte it is 0xFFF + 1 = 4096; for 0x1001 with 4096 bytes it is 1 + 4096 = 4097,
    // which reaches into a second page.
    EXPECT_EQ(copy_of(maps[1].length), 4097u);
    void *r = nullptr;
    // The start is the last valid A16 address, but 2 bytes from 0xFFFF would end beyond the 64 KB
    // space. The end of the range is checked as well as its start.
    EXPECT_EQ(QbxMapBusMemory(s, kA16, 2, 0xFFFF, 2, &r), QBX_INV_RANGE);
    EXPECT_EQ(QbxMapBusMemory(s, kA16, 2, 0x2000, 0, &r), QBX_INV_RANGE);
    EXPECT_EQ(QbxMapBusMemory(s, 3, 2, 0x2000, 1, &r), QBX_INV_ADDMOD);
    EXPECT_EQ(QbxMapBusMemory(s, kA16, 4, 0x2000, 1, &r), QBX_INV_BORDER);
    EXPECT_EQ(QbxMapBusMemory(s, kA16, 2, 0x2000, 1, nullptr), QBX_INV_PTR);
    // The whole A32 space from page base 0.
    uint8_t *all = map(kA32, 1, 0, 0xFFFFFFFFu);
    // The size 0xFFFFFFFF is the largest that 32 bits can hold, one byte short of the full 4 GB.
    // It must not overflow in the sum of offset and length.
    EXPECT_NE(all, nullptr);
    uint16_t space = 0, order = 0;
    uint32_t address = 0, size = 0;
    // Any address inside a mapping finds it, not just its first byte. The answer gives the
    // caller's own values, address 0x1001 and size 4096, and not the page base 0x1000 or the
    // length 4097 sent to the driver.
    ASSERT_EQ(QbxGetMappingAttributes(s, q + 10, &space, &order, &address, &size), QBX_SUCCESS);
    EXPECT_EQ(space, kA16);
    EXPECT_EQ(address, 0x1001u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(QbxUnmapSharedMemory(s, q), QBX_INV_MAP);  // a page mapping stays
    EXPECT_EQ(QbxUnmapQbxMemory(s, q), QBX_INV_MAP);
    // The two refused calls were of the wrong kind and must have left the mapping in place. It is
    // released once by the matching call, and a second release then finds nothing.
    EXPECT_EQ(QbxValidateBusMapping(s, q), QBX_SUCCESS);
    EXPECT_EQ(QbxUnmapBusMemory(s, q), QBX_SUCCESS);
    EXPECT_EQ(QbxUnmapBusMemory(s, q), QBX_INV_MAP);
    // A window of the environment's size.
    void *w = nullptr;
    ASSERT_EQ(QbxMapBusMemoryExt(s, kA24, 2, 0x212345, &w), QBX_SUCCESS);
    auto windows = records_since<busward_map_record>(mark, BUSWARD_MAP_BUS);
    // A window starts at a multiple of 64 KB here: 0x212345 loses its low 16 bits and gives
    // 0x210000. The records still reach back to the start of the test, so the newest one is taken
    // from the end.
    EXPECT_EQ(copy_of(windows.back().page_base), 0x210000u);
    EXPECT_EQ(copy_of(windows.back().kind), BUS_KIND_WINDOW);
    EXPECT_EQ(QbxValidateBusMapping(s, w), QBX_SUCCESS);
}

TEST_F(BusData, RegistersReadThroughAnA16Mapping) {
    // Each logical address has 64 bytes of registers from 0xC000 up, so 0x4000 bytes cover all 256
    // addresses. LA 24 is at 0xC000 + 0x600 = 0xC600 and LA 32 at 0xC800.
    uint8_t *a16 = map(kA16, 2, 0xC000, 0x4000);
    ASSERT_NE(a16, nullptr);
    uint16_t id = 0;
    uint32_t n = 0;
    ASSERT_EQ(QbxCopyData(s, a16 + 64 * 24, &id, 2, 4, &n), QBX_SUCCESS);
    EXPECT_EQ(n, 2u);
    // The top two bits of the ID register give the device class in VXI: 2 is message-based and 3
    // is register-based, which matches the two devices of the installation.
    EXPECT_EQ(id >> 14, 2) << std::hex << id;
    ASSERT_EQ(QbxCopyData(s, a16 + 64 * 32, &id, 2, 4, &n), QBX_SUCCESS);
    EXPECT_EQ(id >> 14, 3) << std::hex << id;
    // The accessor reaches the same register; byte order 1 gives it swapped.
    EXPECT_EQ(kdh_access_read(reinterpret_cast<uintptr_t>(a16 + 64 * 32), 16), id);
    uint8_t *swapped = map(kA16, 1, 0xC000 + 64 * 32, 2);
    ASSERT_NE(swapped, nullptr);
    const uint32_t raw = kdh_access_read(reinterpret_cast<uintptr_t>(swapped), 16);
    // The two mappings differ in byte order alone, so the same register must come back with its
    // bytes exchanged. An ID of 0xC123, for example, would read as 0x23C1.
    EXPECT_EQ(raw, static_cast<uint32_t>(((id & 0xFF) << 8) | (id >> 8)));
    // Nothing answers at LA 100: a bus error, and all ones through the accessor.
    EXPECT_EQ(QbxCopyData(s, a16 + 64 * 100, &id, 2, 4, &n), QBX_BERR);
    EXPECT_EQ(n, 0u);
    // A plain memory read has no status to return, so the missing device at 0xD900 shows up as
    // 0xFFFF. A caller who must tell this from real data needs the copy call and its bus error.
    EXPECT_EQ(kdh_access_read(reinterpret_cast<uintptr_t>(a16 + 64 * 100), 16), 0xFFFFu);
}

TEST_F(BusData, CopiesMoveUnalignedEndsAsWholeWords) {
    // Both pointers reach the same A24 memory. The first mapping gives the bytes in bus order, the
    // second exchanges them for the host.
    uint8_t *mem = map(kA24, 1, 0x200000, 0x100);
    uint8_t *host = map(kA24, 2, 0x200000, 0x100);
    ASSERT_TRUE(mem && host);
    uint8_t zero[8] = {}, back[8] = {};
    uint32_t n = 0;
    // The first 8 bytes are cleared because later checks expect zeros on both sides of the data.
    ASSERT_EQ(QbxCopyData(s, zero, mem, 8, 1, &n), QBX_SUCCESS);
    const uint8_t data[3] = {0xA1, 0xB2, 0xC3};
    // Three bytes from an odd address would need parts of words, and this mapping exchanges bytes
    // within words. The call is refused before anything moves, while the same copy through the
    // other mapping succeeds.
    EXPECT_EQ(QbxCopyData(s, data, host + 1, 3, 4, &n), QBX_INV_SWAP);
    EXPECT_EQ(n, 0u);
    size_t mark = sent_count();
    ASSERT_EQ(QbxCopyData(s, data, mem + 1, 3, 4, &n), QBX_SUCCESS);
    EXPECT_EQ(n, 3u);
    // The head: its word read and written back, then 2 bytes.
    const auto moves = records_since<busward_move_record>(mark, BUSWARD_COPY);
    // The byte at offset 1 shares a word with offset 0. That word is read (00 00), its second byte
    // replaced, and written back as 00 A1; the third move carries B2 C3 to offset 2. The neighbour
    // at offset 0 thus keeps its value.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(copy_of(moves[0].count), 2u);
    EXPECT_EQ(copy_of(moves[2].count), 2u);
    ASSERT_EQ(QbxCopyData(s, mem, back, 8, 1, &n), QBX_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), (std::vector<uint8_t>{0, 0xA1, 0xB2, 0xC3, 0}));
    // Byte order 2: the bus's big-endian word in host order.
    uint16_t word = 0;
    ASSERT_EQ(QbxCopyData(s, host + 2, &word, 2, 4, &n), QBX_SUCCESS);
    EXPECT_EQ(word, 0xB2C3);

    EXPECT_EQ(QbxCopyData(s, mem + 1, host + 2, 8, 8, &n), QBX_INV_ALIGN);
    EXPECT_EQ(QbxCopyData(s, mem + 0xFFF, back, 2, 1, &n), QBX_INV_RANGE);  // past its page
    EXPECT_EQ(QbxCopyData(s, mem, back, 2, 2 | 16, &n), QBX_INV_WIDTH);
    // A copy with width 4 accepted this odd start above by patching a word, but a pop has no such
    // head and refuses it.
    EXPECT_EQ(QbxPopData(s, mem + 1, back, 2, 4, &n), QBX_INV_ALIGN);
    EXPECT_EQ(QbxCopyData(s, mem, nullptr, 2, 1, &n), QBX_INV_PTR);
    EXPECT_EQ(QbxCopyData(s, mem, back, 2, 1, nullptr), QBX_INV_PTR);
    // Pops and pushes between process buffers go through the driver.
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
    ASSERT_EQ(QbxPushData(s, in, out, 4, 1, &n), QBX_SUCCESS);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    // A FIFO pop reads one address again and again.
    ASSERT_EQ(QbxPopData(s, mem + 2, back, 4, 1, &n), QBX_SUCCESS);
    // Offset 2 holds 0xB2, and the address does not advance, so four pops give B2 four times. A
    // copy from there would have returned B2 C3 00 00.
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>(4, 0xB2)));
}

TEST_F(BusData, CopyWithoutMappingsAndSharedMemory) {
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    uint32_t n = 7;
    // This must run before the first mapping. While the session has mapped nothing, a copy between
    // two process buffers is refused. Near the end, with memory mapped, a copy from the shared
    // block, which counts as process memory too, succeeds.
    EXPECT_EQ(QbxCopyData(s, a, b, 4, 1, &n), QBX_INV_SESSION);
    EXPECT_EQ(n, 0u);
    uint32_t bus = 0, size = 0;
    void *shared = nullptr;
    ASSERT_EQ(QbxMapSharedMemory(s, &bus, &size, &shared), QBX_SUCCESS);
    EXPECT_GE(size, 0x20000u);
    EXPECT_EQ(QbxUnmapBusMemory(s, shared), QBX_INV_MAP);
    // Shared memory is plain memory; the same bytes through controller memory.
    std::memcpy(shared, "shared", 6);
    void *own = nullptr;
    // The controller's memory is 2 MB from 0xE00000 and the shared block lies at its end. With a
    // size of 0x20000 the address would be 0xFE0003. The extra 3 skips the letters "sha", so the
    // mapping starts at "red".
    ASSERT_EQ(QbxMapQbxMemory(s, 0xE00000 + 0x200000 - size + 3, 6, &own), QBX_SUCCESS);
    EXPECT_EQ(std::memcmp(own, "red", 3), 0);
    EXPECT_EQ(QbxMapQbxMemory(s, 0xE00000, 16, &own), QBX_INV_RANGE);  // the driver's own areas
    EXPECT_EQ(QbxMapQbxMemory(s, 0x1000, 0, &own), QBX_INV_RANGE);
    ASSERT_EQ(QbxCopyData(s, shared, b, 4, 1, &n), QBX_SUCCESS);  // counts as process memory
    EXPECT_EQ(std::memcmp(b, "shar", 4), 0);
    EXPECT_EQ(QbxUnmapSharedMemory(s, shared), QBX_SUCCESS);
}

TEST_F(BusData, SwapsReverseEachUnit) {
    uint8_t b[12];
    for (int i = 0; i < 12; ++i) b[i] = static_cast<uint8_t>(i);
    // Width 16 stands for units of 6 bytes here, so the 12 bytes are two units. Each is reversed
    // on its own and the units keep their places.
    ASSERT_EQ(QbxSwapBuffer(b, 12, 16), QBX_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 12), (std::vector<uint8_t>{5, 4, 3, 2, 1, 0, 11, 10, 9, 8, 7, 6}));
    // 10 bytes are no whole number of 6-byte units, and a partial unit is refused.
    EXPECT_EQ(QbxSwapBuffer(b, 10, 16), QBX_INV_SIZE);
    for (uint16_t w : {0, 2, 132, 128}) EXPECT_EQ(QbxSwapBuffer(b, 12, w), QBX_INV_WIDTH) << w;
    EXPECT_EQ(QbxSwapBuffer(nullptr, 12, 4), QBX_INV_PTR);
    uint8_t v[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(QbxSwap80(v), QBX_SUCCESS);
    EXPECT_EQ(v[0], 9);
    ASSERT_EQ(QbxSwap16(v), QBX_SUCCESS);
    // The 80-bit swap turned 0 to 9 into 9 to 0, so the first two bytes were 9 and 8. The 16-bit
    // swap then exchanged just those two.
    EXPECT_EQ(v[0], 8);
    EXPECT_EQ(QbxSwap32(nullptr), QBX_INV_PTR);
}

TEST_F(BusData, AttributesAreCheckedAgainstTheEnvironment) {
    EXPECT_EQ(QbxSetBusAttributes(s, 0, 0, 0, 0), QBX_INV_ENABLE);
    EXPECT_EQ(QbxSetBusAttributes(s, 1, 4, 0, 0), QBX_INV_ARB_MODE);
    EXPECT_EQ(QbxSetBusAttributes(s, 1, 2, 16, 0), QBX_INV_ARB_PRIORITY);
    EXPECT_EQ(QbxSetBusAttributes(s, 1, 2, 8, 8), QBX_INV_RELEASE);
    ASSERT_EQ(QbxSetBusAttributes(s, 2, 2, 8, 4), QBX_SUCCESS);
    uint16_t e = 0, m = 0, p = 0, r = 0;
    ASSERT_EQ(QbxGetBusAttributes(s, &e, &m, &p, &r), QBX_SUCCESS);
    EXPECT_EQ((std::vector<uint16_t>{e, m, p, r}), (std::vector<uint16_t>{2, 2, 8, 4}));
    EXPECT_EQ(QbxGetBusAttributes(s, &e, &m, nullptr, &r), QBX_INV_PTR);

    uint32_t bits = 0;
    ASSERT_EQ(QbxGetMiscAttributes(s, &bits), QBX_SUCCESS);
    EXPECT_TRUE(bits & BUS_MISC_NORMAL_OPERATION);
    size_t mark = sent_count();
    ASSERT_EQ(QbxSetMiscAttributes(s, BUS_MISC_NORMAL_OPERATION | 0x10), QBX_SUCCESS);  // known, unsettable
    auto sets = records_since<busward_value_record>(mark, BUSWARD_SET_MISC);
    ASSERT_EQ(sets.size(), 1u);
    // A bit that is known but cannot be set is dropped silently, and the request still goes out,
    // here with nothing left in it. An unknown bit, as in the next call, refuses the whole value.
    EXPECT_EQ(copy_of(sets[0].value), 0u);
    EXPECT_EQ(QbxSetMiscAttributes(s, 0x10000), QBX_INV_MASK);  // unknown
    ASSERT_EQ(QbxSetMiscAttributes(s, 0x5), QBX_SUCCESS);
    ASSERT_EQ(QbxGetMiscAttributes(s, &bits), QBX_SUCCESS);
    // The readback is the 0x5 just set plus 0x100, a bit the caller did not pass. What is read is
    // therefore not always what was written.
    EXPECT_EQ(bits, 0x105u);

    // The slave rule: A24 from 0 to 0xFF0000 in granules of 0x10000.
    EXPECT_EQ(QbxSetSlaveMapping(s, 2, 0x10000), QBX_SUCCESS);
    EXPECT_EQ(QbxSetSlaveMapping(s, 2, 0x1), QBX_INV_BASE);
    // 0x1000000 is a multiple of 0x10000, so it can fail on the upper limit alone. The 0x1 before
    // it is within the limits and fails on the granule alone.
    EXPECT_EQ(QbxSetSlaveMapping(s, 2, 0x1000000), QBX_INV_BASE);
    EXPECT_EQ(QbxSetSlaveMapping(s, 1, 0), QBX_INV_SPACE);
    EXPECT_EQ(QbxSetSlaveMapping(s, 0, 0), QBX_INV_SPACE);
    uint16_t space = 0;
    uint32_t base = 0;
    ASSERT_EQ(QbxGetSlaveMapping(s, &space, &base), QBX_SUCCESS);
    EXPECT_EQ(space, 2);
    // The refused calls in between have changed nothing: the base is still that of the one
    // accepted call.
    EXPECT_EQ(base, 0x10000u);
    // Mend: a granularity of 0 means no multiple test.
    std::memset(library().environment + BUS_ENV_SLAVE_A24 + 8, 0, 4);
    // 0x10001 is no multiple of the former granule and would have been refused before the edit.
    // The library checks against its copy of the environment in memory, so changing that copy
    // changes the rule.
    EXPECT_EQ(QbxSetSlaveMapping(s, 2, 0x10001), QBX_SUCCESS);

    EXPECT_EQ(QbxSetULA(s, 256), QBX_INV_ULA);
    EXPECT_EQ(QbxSetULA(s, 1), QBX_INV_ULA);  // the controller's range is 0 only
    ASSERT_EQ(QbxSetULA(s, 0), QBX_SUCCESS);
    uint16_t ula = 9;
    ASSERT_EQ(QbxGetULA(s, &ula), QBX_SUCCESS);
    EXPECT_EQ(ula, 0);
}

TEST_F(BusData, PortsReachTheSimulatedMachinesPortSpace) {
    uint8_t b = 0;
    uint16_t w = 0;
    // No card answers at 0x300: the bus floats high; nothing goes to the host.
    ASSERT_EQ(QbxInputByte(s, 0x300, &b), QBX_SUCCESS);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(QbxOutputByte(s, 0x300, 0x12), QBX_SUCCESS);
    EXPECT_EQ(QbxOutputWord(s, 0x300, 0x1234), QBX_SUCCESS);
    ASSERT_EQ(QbxInputWord(s, 0x300, &w), QBX_SUCCESS);
    // Both variables start at 0, so the ones really were read. The word written just before does
    // not come back, because nothing at the port stores it.
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(QbxInputByte(s, 0x300, nullptr), QBX_INV_PTR);
    EXPECT_EQ(QbxInputWord(s, 0x300, nullptr), QBX_INV_PTR);
}

}  // namespace
