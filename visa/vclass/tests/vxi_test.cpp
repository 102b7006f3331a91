// VXI3::la::INSTR over TOVL's test driver: the device records, the offset
// checks, register access through the MEMACC session, devices that are no
// servants, triggers and signals, the controllers' trigger latch, and the
// Fast Data Channel wrapper with and without its library.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "memacc_fixture.h"
#include "vclass_fixture.h"
#include "vxi_fixture.h"
#include "winhost/loader.h"

using namespace vxitest;

namespace {

// Reads one attribute by value. T isn't deduced, so the caller must name the type the attribute is
// stored as: viGetAttribute takes a bare void pointer and can't check the width. A failed read is
// reported with the attribute in hex, and the test goes on with the zero that v started as.
template <class T>
T attr(ViSession vi, ViAttr a) {
    T v{};
    EXPECT_EQ(viGetAttribute(vi, a, &v), VI_SUCCESS) << std::hex << a;
    return v;
}

// Copies the recorded commands with this code, in the order they were sent. A test can then count
// one kind of command without minding the others sent around it.
std::vector<tdrv_cmd> commandsOf(int32_t code) {
    std::vector<tdrv_cmd> out;
    for (const tdrv_cmd &c : memacctest::commands())
        if (c.code == code) out.push_back(c);
    return out;
}

// Takes the i-th 32-bit word of a command's payload, so i = 1 reads bytes 4 to 7. The copy avoids
// any assumption about the alignment of data. The index isn't compared with c.length, so callers
// must stay inside the payload.
uint32_t word(const tdrv_cmd &c, int i) {
    uint32_t w = 0;
    std::memcpy(&w, c.data + 4 * i, 4);
    return w;
}

// Counts matches that don't overlap: after a hit the search resumes past the whole match, so "aa"
// is found twice in "aaaa". part must not be empty, because the search advances by its length.
size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

}  // namespace

// The expected values follow from the logical address. An A16 device has 64 bytes of registers at
// 0xC000 + 64 * la, which for 24 is 0xC000 + 0x600 = 0xC600. The slot comes out as la / 8, so 24,
// 32 and 40 give 3, 4 and 5.
TEST_F(VxiInstr, TheRecordGivesTheDevicesWindowAndAttributes) {
    struct Case {
        const char *name;
        ViInt16 la;
        ViUInt16 model, space;
        ViBusAddress base;
        ViBusSize size;
        ViBoolean servant;
    } cases[] = {
        {"VXI3::24::INSTR", 24, 0x101, VI_A16_SPACE, 0xC600, 64, VI_TRUE},
        {"VXI3::32::INSTR", 32, 0x102, VI_A24_SPACE, 0x2000, 0x1000, VI_FALSE},
        {"VXI3::40::INSTR", 40, 0x103, VI_A32_SPACE, 0x01000000, 0x00100000, VI_FALSE},
    };
    for (const Case &c : cases) {
        // Names the device in every failure below, since the same checks run for all three
        // records.
        SCOPED_TRACE(c.name);
        ViSession vi = open(c.name);
        EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_VXI_LA), c.la);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_MANF_ID), 0xFD7);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_MODEL_CODE), c.model);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_MEM_SPACE), c.space);
        EXPECT_EQ(attr<ViBusAddress>(vi, VI_ATTR_MEM_BASE), c.base);
        EXPECT_EQ(attr<ViBusSize>(vi, VI_ATTR_MEM_SIZE), c.size);
        EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_SLOT), c.la / 8);
        EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_MAINFRAME_LA), -1);
        EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_CMDR_LA), 0);
        EXPECT_EQ(attr<ViBoolean>(vi, VI_ATTR_IMMEDIATE_SERV), c.servant);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_INTF_TYPE), VI_INTF_VXI);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_INTF_NUM), 3);
        for (ViAttr ro : {VI_ATTR_MEM_BASE, VI_ATTR_VXI_LA, VI_ATTR_INTF_TYPE, VI_ATTR_IMMEDIATE_SERV})
            EXPECT_EQ(viSetAttribute(vi, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;
        // The device's memory is refused in the other memory space.
        ViUInt32 v = 0;
        // Picks a space the device has no memory in: A24 for the A32 device, A32 for the other
        // two. Offset 0 is aligned and in range, so the space is the only ground for the refusal.
        const ViUInt16 other = c.space == VI_A32_SPACE ? VI_A24_SPACE : VI_A32_SPACE;
        EXPECT_EQ(viIn32(vi, other, 0, &v), VI_ERROR_INV_SPACE);
        viClose(vi);
    }
}

TEST_F(VxiInstr, OffsetsOutsideTheDeviceAreRefusedBeforeAnyBusAccess) {
    ViSession la24 = open("VXI3::24::INSTR");
    ViSession la32 = open("VXI3::32::INSTR");
    // Taken after both opens, so a mapping made while opening a session can't be mistaken for one
    // made by a refused access.
    const int mapsBefore = tovltest::count(TDRV_MAP);
    ViUInt16 v = 0;
    ViUInt16 words[4] = {};
    // 0x3F still lies inside the 64-byte window but is odd, so a 16-bit access fails on alignment.
    // 0x40 is even and is the first offset past the window, so it fails on range.
    EXPECT_EQ(viIn16(la24, VI_A16_SPACE, 0x3F, &v), VI_ERROR_NSUP_ALIGN_OFFSET);
    EXPECT_EQ(viIn16(la24, VI_A16_SPACE, 0x40, &v), VI_ERROR_INV_OFFSET);
    // The start is valid but the block isn't: four 16-bit registers from 0x3C end at 0x3C + 8 =
    // 0x44, past 0x40. The error therefore names the length and not the offset.
    EXPECT_EQ(viMoveIn16(la24, VI_A16_SPACE, 0x3C, 4, words), VI_ERROR_INV_LENGTH);
    EXPECT_EQ(viIn16(la24, VI_A24_SPACE, 0, &v), VI_ERROR_INV_SPACE);
    EXPECT_EQ(viIn16(la24, 7, 0, &v), VI_ERROR_INV_SPACE);
    EXPECT_EQ(viIn16(la32, VI_A24_SPACE, 0x1000, &v), VI_ERROR_INV_OFFSET);
    // The same edge in a 0x1000-byte window: 0xFFC + 8 = 0x1004.
    EXPECT_EQ(viMoveIn16(la32, VI_A24_SPACE, 0xFFC, 4, words), VI_ERROR_INV_LENGTH);
    ViAddr a = nullptr;
    // 0xF00 + 0x200 = 0x1100 runs past the 0x1000-byte window, and a mapping reports that as a bad
    // size.
    EXPECT_EQ(viMapAddress(la32, VI_A24_SPACE, 0xF00, 0x200, VI_FALSE, VI_NULL, &a), VI_ERROR_INV_SIZE);
    // Must stay ahead of the successful move at the end, which is allowed to reach the bus.
    EXPECT_EQ(tovltest::count(TDRV_MAP), mapsBefore);
    // Without increment the block is one register.
    ASSERT_EQ(viSetAttribute(la24, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
    EXPECT_EQ(attr<ViInt32>(la24, VI_ATTR_SRC_INCREMENT), 0);
    // The block refused above now passes: all four reads go to 0x3C, so only bytes 0x3C and 0x3D
    // have to lie inside the window.
    EXPECT_EQ(viMoveIn16(la24, VI_A16_SPACE, 0x3C, 4, words), VI_SUCCESS);
}

// Each write goes through a device session with a device-relative offset and is read back through
// MEMACC at the absolute bus address. A wrong base can't cancel itself out, as it could if one
// session did both.
TEST_F(VxiInstr, RegistersAndMemoryAreReachedAtTheirBusAddresses) {
    ViSession la24 = open("VXI3::24::INSTR");
    ViSession la32 = open("VXI3::32::INSTR");
    ViSession mem = open("VXI3::MEMACC");
    ASSERT_EQ(viOut16(la24, VI_A16_SPACE, 0x2, 0xBEEF), VI_SUCCESS);
    ViUInt16 v = 0;
    // 0xC600 + 0x2, the device's base plus the offset just written.
    ASSERT_EQ(viIn16(mem, VI_A16_SPACE, 0xC602, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xBEEF);
    ASSERT_EQ(viOut32(la32, VI_A24_SPACE, 0x10, 0x12345678), VI_SUCCESS);
    ViUInt32 w = 0;
    ASSERT_EQ(viIn32(mem, VI_A24_SPACE, 0x2010, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0x12345678u);
    const ViUInt32 block[4] = {1, 2, 3, 4};
    ViUInt32 back[4] = {};
    // viMoveOut32 takes a non-const pointer although it reads from it, hence the cast.
    ASSERT_EQ(viMoveOut32(la32, VI_A24_SPACE, 0x20, 4, const_cast<ViUInt32 *>(block)), VI_SUCCESS);
    ASSERT_EQ(viMoveIn32(mem, VI_A24_SPACE, 0x2020, 4, back), VI_SUCCESS);
    EXPECT_EQ(std::vector<ViUInt32>(back, back + 4), std::vector<ViUInt32>(block, block + 4));

    // The window's base reads device-relative.
    ViAddr a = nullptr;
    // 0x30 + 16 = 0x40, so the window ends exactly at the end of the device's registers, the
    // largest end that is accepted.
    ASSERT_EQ(viMapAddress(la24, VI_A16_SPACE, 0x30, 16, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    EXPECT_EQ(attr<ViBusAddress>(la24, VI_ATTR_WIN_BASE_ADDR), 0x30u);
    EXPECT_EQ(attr<ViBusSize>(la24, VI_ATTR_WIN_SIZE), 16u);
    EXPECT_EQ(viSetAttribute(la24, VI_ATTR_WIN_BASE_ADDR, 0), VI_ERROR_ATTR_READONLY);
    // Two bytes into the window is 0xC600 + 0x30 + 2 = 0xC632, the address MEMACC reads next.
    ASSERT_EQ(viPoke16(la24, static_cast<char *>(a) + 2, 0x5A5A), VI_SUCCESS);
    ASSERT_EQ(viIn16(mem, VI_A16_SPACE, 0xC632, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x5A5A);
    // A session holds one window at a time. The range itself is valid, so the refusal can only
    // come from the window still mapped.
    EXPECT_EQ(viMapAddress(la24, VI_A16_SPACE, 0, 16, VI_FALSE, VI_NULL, &a), VI_ERROR_WINDOW_MAPPED);
    EXPECT_EQ(viUnmapAddress(la24), VI_SUCCESS);
    EXPECT_EQ(viUnmapAddress(la24), VI_ERROR_WINDOW_NMAPPED);
    EXPECT_EQ(attr<ViBusAddress>(la24, VI_ATTR_WIN_BASE_ADDR), 0u);

    // The asynchronous move is done at once.
    ASSERT_EQ(viEnableEvent(la32, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViJobId job = 0;
    // Reads the four words written at 0x20 into local memory. The destination offset is then a
    // process address, passed as a bus address.
    EXPECT_EQ(viMoveAsync(la32, VI_A24_SPACE, 0x20, 4, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(back), 4, 4,
                          &job),
              VI_SUCCESS_SYNC);
    EXPECT_EQ(job, 3u);
    ViEventType type = 0;
    ViEvent ev = 0;
    // A timeout of 0 doesn't wait, so this passes only if the completion event was queued before
    // viMoveAsync returned.
    ASSERT_EQ(viWaitOnEvent(la32, VI_EVENT_IO_COMPLETION, 0, &type, &ev), VI_SUCCESS);
    EXPECT_EQ(attr<ViStatus>(ev, VI_ATTR_STATUS), VI_SUCCESS);
    viClose(ev);
}

TEST_F(VxiInstr, ADeviceThatIsNoServantHasRegistersOnly) {
    const int opensBefore = tovltest::count(TDRV_OPEN);
    ViSession vi = open("VXI3::32::INSTR");
    // The MEMACC session's map session is the only TOVL session opened.
    EXPECT_EQ(attr<ViUInt16>(vi, VI_KDATTR_TOVL_ID), 0);
    const int writes = tovltest::count(TDRV_WRITE);
    // Starts at 1 so that the 0 expected below proves viWrite stored a count although the
    // operation was refused.
    ViUInt32 n = 1;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(viPrintf(vi, "*IDN?\n"), VI_ERROR_NSUP_OPER);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
    // The refusals must come before the driver: none of the message calls above may have produced
    // a write.
    EXPECT_EQ(tovltest::count(TDRV_WRITE), writes);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    ViUInt16 v = 0;
    // The device's memory is in A24, yet its A16 registers stay reachable.
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0, &v), VI_SUCCESS);
    EXPECT_GE(tovltest::count(TDRV_OPEN) - opensBefore, 1);
    // Its timeout is the session's own.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    EXPECT_EQ(attr<ViUInt32>(vi, VI_ATTR_TMO_VALUE), 1234u);

    // The servant's messages go to its own TOVL session.
    ViSession servant = open("VXI3::24::INSTR");
    // The reply has to be in place before the query runs, because viQueryf writes and reads in one
    // call.
    vclasstest::reply(24, "KDIO,MSG24\n", true);
    char idn[64] = {};
    // The width of 63 leaves room for the terminator in the 64-byte buffer.
    ASSERT_EQ(viQueryf(servant, "*IDN?\n", "%63t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KDIO,MSG24\n");
    EXPECT_EQ(vclasstest::written(24), "*IDN?\n");
}

TEST_F(VxiInstr, TheTriggerIdSelectsTheLineAndIsFixedWhileArmed) {
    ViSession vi = open("VXI3::24::INSTR");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, 10), VI_ERROR_NSUP_ATTR_STATE);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_ECL1), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(tovltest::last().code, I_INTR_TRIG);
    // The armed line travels as a mask with one bit per line, here bit 21 for ECL1. TTL lines
    // start at bit 12: TTL0 is 0x1000, TTL2 is 0x4000 and TTL3 is 0x8000.
    EXPECT_EQ(tovltest::last().data, 0x200000u);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_TTL3), VI_ERROR_ATTR_READONLY);
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_TRIG, VI_QUEUE), VI_SUCCESS);
    // Disarming sends an empty mask, and from then on the trigger id can be changed again.
    EXPECT_EQ(tovltest::last().data, 0u);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_TTL2), VI_SUCCESS);
    EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_TRIG_ID), VI_TRIG_TTL2);

    // Asserting a line goes to the interface by protocol.
    memacctest::clearCommands();
    struct {
        ViUInt16 protocol;
        int32_t code;
    } protocols[] = {{VI_TRIG_PROT_DEFAULT, VORBA_CMD_XTRIG},
                     {VI_TRIG_PROT_SYNC, VORBA_CMD_XTRIG},
                     {VI_TRIG_PROT_ON, VORBA_CMD_VXI_TRIGON},
                     {VI_TRIG_PROT_OFF, VORBA_CMD_VXI_TRIGOFF}};
    for (const auto &p : protocols) {
        // Cleared on each pass because default and sync share a command code; without it the
        // second pass would find two.
        memacctest::clearCommands();
        ASSERT_EQ(viAssertTrigger(vi, p.protocol), VI_SUCCESS) << p.protocol;
        std::vector<tdrv_cmd> sent = commandsOf(p.code);
        ASSERT_EQ(sent.size(), 1u) << p.protocol;
        // 0x1000 << 2, the bit of TTL2 that was selected above.
        EXPECT_EQ(word(sent[0], 0), 0x4000u);
    }
    EXPECT_EQ(viAssertTrigger(vi, 3), VI_ERROR_INV_PROT);
}

TEST_F(VxiInstr, TriggersAndSignalsBecomeEvents) {
    ViSession vi = open("VXI3::24::INSTR");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_TTL0), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(tovltest::last().code, I_INTR_VXI_SIGNAL);
    // Both interrupts are raised before the first wait. The trigger arrives on the interface, the
    // signal on the device itself.
    raiseOnInterface(I_INTR_TRIG, 0x1000);
    raiseOnDevice(24, I_INTR_VXI_SIGNAL, 0x1234);
    ViEventType type = 0;
    ViEvent ev = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_TRIG, 5000, &type, &ev), VI_SUCCESS);
    EXPECT_EQ(attr<ViInt16>(ev, VI_ATTR_RECV_TRIG_ID), VI_TRIG_TTL0);
    viClose(ev);
    // Only the signal can be left, since the wait before it took the trigger out of the queue by
    // type.
    ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 5000, &type, &ev), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
    EXPECT_EQ(attr<ViUInt16>(ev, VI_ATTR_SIGP_STATUS_ID), 0x1234);
    viClose(ev);
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
    // Checks for no error instead of plain success, as VISA also has positive completion codes.
    ASSERT_GE(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    // The last request to the driver is the trigger's empty mask, so the trigger is disarmed after
    // the signal.
    EXPECT_EQ(tovltest::last().code, I_INTR_TRIG);
    EXPECT_EQ(tovltest::last().data, 0u);
}

// The embedded controllers (bus library answers 8 and 34) latch triggers.
class VxiLatch : public VxiInstr, public ::testing::WithParamInterface<int> {
  protected:
    // Replaces the base set-up, so the controller under test is the one the parameter names.
    void SetUp() override { start(GetParam(), FdcStub::NONE); }
};

TEST_P(VxiLatch, TheLatchIsClearedBeforeArmingAndOnTheQbx7AfterEachTrigger) {
    ViSession vi = open("VXI3::24::INSTR");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, VI_TRIG_TTL3), VI_SUCCESS);
    // Drops what opening and setting the id sent, so the single command found below belongs to
    // viEnableEvent.
    memacctest::clearCommands();
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    std::vector<tdrv_cmd> all = memacctest::commands();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].code, VORBA_CMD_CLEAR_TRIG_LATCH);
    EXPECT_EQ(all[0].length, 8);
    EXPECT_EQ(all[0].width, 4);
    // 0x8000 is the bit of TTL3. With the second word the payload makes up the 8 bytes checked
    // above.
    EXPECT_EQ(word(all[0], 0), 0x8000u);
    EXPECT_EQ(word(all[0], 1), 1000u);

    memacctest::clearCommands();
    raiseOnInterface(I_INTR_TRIG, 0x8000);
    ViEventType type = 0;
    ViEvent ev = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_TRIG, 5000, &type, &ev), VI_SUCCESS);
    viClose(ev);
    all = memacctest::commands();
    // Controller 8 clears the latch and then enables the interrupt again for the same line, in
    // that order. Controller 34 sends nothing after a trigger.
    if (GetParam() == 8) {
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].code, VORBA_CMD_CLEAR_TRIG_LATCH);
        EXPECT_EQ(all[1].code, VORBA_CMD_ENABLE_TRIG_INTR);
        EXPECT_EQ(all[1].length, 4);
        EXPECT_EQ(word(all[1], 0), 0x8000u);
    } else {
        EXPECT_TRUE(all.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Controllers, VxiLatch, ::testing::Values(8, 34));

TEST_F(VxiInstr, WithoutAnFdcLibraryTheProtocolIsRefused) {
    ViSession vi = open("VXI3::24::INSTR");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_FDC), VI_ERROR_NSUP_ATTR_STATE);
    // A refused protocol must leave the old one in force.
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_IO_PROT), VI_PROT_NORMAL);
    ViUInt16 channel = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_FDC_CHNL, &channel), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, 3), VI_ERROR_NSUP_ATTR_STATE);
    // One attempt per process.
    EXPECT_EQ(occurrences(debugOutput(), "'_FDC32.dll' failed to load."), 1u);
}

class VxiFdc : public VxiInstr, public ::testing::WithParamInterface<FdcStub> {
  protected:
    // Starts without a latching controller, with the stub library placed where the parameter says.
    void SetUp() override { start(0, GetParam()); }
};

TEST_P(VxiFdc, EachSessionGetsItsOwnChannel) {
    ViSession a = open("VXI3::24::INSTR");
    ViSession b = open("VXI3::24::INSTR");
    ASSERT_EQ(viSetAttribute(a, VI_ATTR_IO_PROT, VI_PROT_FDC), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(b, VI_ATTR_IO_PROT, VI_PROT_FDC), VI_SUCCESS);
    EXPECT_EQ(occurrences(debugOutput(), "'_FDC32.dll' loaded successfully."), 1u);
    const ViUInt16 ca = attr<ViUInt16>(a, VI_ATTR_FDC_CHNL), cb = attr<ViUInt16>(b, VI_ATTR_FDC_CHNL);
    EXPECT_NE(ca, cb);
    // The library is already loaded by the sessions, so this yields the same module and its live
    // state. It also adds a reference, which keeps the code mapped for the isOpen calls after both
    // sessions are closed; FreeLibrary at the end gives it back.
    HMODULE stub = LoadLibraryA("_FDC32.dll");
    ASSERT_NE(stub, nullptr);
    auto isOpen = reinterpret_cast<int (*)(ViUInt32)>(GetProcAddress(stub, "fdcstub_is_open"));
    auto owner = reinterpret_cast<ViSession (*)(ViUInt32)>(GetProcAddress(stub, "fdcstub_owner"));
    auto lastAttr = reinterpret_cast<ViAttr (*)()>(GetProcAddress(stub, "fdcstub_last_attr"));
    ASSERT_TRUE(isOpen && owner && lastAttr);
    // The channel belongs to the VISA handle itself, which ties it to the session that asked for
    // it.
    EXPECT_EQ(owner(ca), a);

    // Data goes through the channel, not TOVL.
    const int writes = tovltest::count(TDRV_WRITE);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("fast"), 4, &n), VI_SUCCESS);
    char back[8] = {};
    ASSERT_EQ(viRead(a, reinterpret_cast<ViBuf>(back), sizeof back, &n), VI_SUCCESS);
    // Built from the returned count, as a read adds no terminator.
    EXPECT_EQ(std::string(back, n), "fast");
    EXPECT_EQ(tovltest::count(TDRV_WRITE), writes);
    ASSERT_EQ(viSetAttribute(a, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    // The new timeout must reach the library too, since reads and writes no longer pass through
    // TOVL.
    EXPECT_EQ(lastAttr(), VI_ATTR_TMO_VALUE);

    viClose(a);
    // Closing one session gives up its own channel and leaves the other's open.
    EXPECT_FALSE(isOpen(ca));
    EXPECT_TRUE(isOpen(cb));
    viClose(b);
    EXPECT_FALSE(isOpen(cb));
    FreeLibrary(stub);
}

INSTANTIATE_TEST_SUITE_P(Placements, VxiFdc, ::testing::Values(FdcStub::BIN_FOLDER, FdcStub::SEARCH_PATH));
