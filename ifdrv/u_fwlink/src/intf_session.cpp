// The interface session: its docmd table, the triggers and their routing,
// the bus status, and the resource manager's word-serial commands to the
// unit.
#include <bit>
#include <cstring>

#include "fwlink/docmd_block.h"
#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "fwlink/map.h"
#include "fwlink/packet.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// Bits 12 to 21 and bit 24. Bit 0, the standard trigger, is not among them: it stands for whatever
// lines xtrigStd holds, and sendTrigLines swaps it for those before a packet goes out.
constexpr uint32_t kAllLines = 0x013FF000;     // the unit's trigger lines
// The exact complement of kAllLines plus bit 0, so a mask expanded from all-ones to kAllLines
// passes this test. Change the two constants together.
constexpr uint32_t kBadLines = 0xFEC00FFE;     // any of these: not a line of the unit
constexpr uint32_t kBadOutputs = 0xFEC00FFF;   // the standard trigger is no output either
constexpr uint32_t kManufacturerId = 0x5D7;    // the system's VXI manufacturer code (VI_KD_MANF_ID)
constexpr int32_t kCmdRsrcMgr = 0x10007;
constexpr int32_t kCmdDisableAutoBto = 0x10015;
constexpr int32_t kCmdExtTrigLevel = 0x10016;
constexpr int32_t kCmdExtClock = 0x10017;
constexpr int32_t kCmdBnoStatus = 0x10018;
constexpr int32_t kCmdQuadletWrite = VORBA_CMD_LINK_BASE + 4;
constexpr int32_t kCmdQuadletRead = VORBA_CMD_LINK_BASE + 5;
constexpr int32_t kCmdBusReset = VORBA_CMD_LINK_BASE + 7;
// These limits replace the request's own deadline for the two quadlet commands: docmd builds a
// fresh Deadline from them when the command runs.
constexpr uint32_t kQuadletWriteMs = 20000, kQuadletReadMs = 99999;

// The width of a mask of one line or more.
bool oneLine(uint32_t lines) { return std::popcount(lines) == 1; }

}  // namespace

// The cast is unchecked, so every method here relies on the session having been opened on an
// IntfResource.
IntfResource *IntfSession::intf() const { return static_cast<IntfResource *>(resource()); }

// Shared by the three trigger commands, which differ only in the packet type they pass in.
// All-ones is expanded before the line check because it would otherwise hit kBadLines. A mask of 0
// passes the check and is sent as it is.
int IntfSession::sendTrigLines(PacketTrigLines &packet, uint32_t mask, uint32_t deadline, const char *who) {
    if (mask == 0xFFFFFFFFu) mask = kAllLines;
    if (mask & kBadLines) {
        errorPrint("ERROR, IntfSession::%s, inputLines contain unsupported lines (0x%x)!", who, mask);
        return I_ERR_PARAM;
    }
    // Bit 0 gives way to the lines routed by doVxiTrigRoute and joins any others in the mask:
    // 0x1001 with xtrigStd 0x2000 is sent as 0x3000.
    if (mask & 1) mask = (mask & ~1u) | xtrigStd;
    packet.lines = mask;
    return intf()->sendPacket(packet, deadline, kNoHandle);
}

int IntfSession::doXtrig(uint32_t mask, uint32_t deadline) {
    PacketXtrig p;
    return sendTrigLines(p, mask, deadline, "doXtrig");
}

int IntfSession::doTrigon(uint32_t mask, uint32_t deadline) {
    PacketTrigon p;
    return sendTrigLines(p, mask, deadline, "doTrigon");
}

int IntfSession::doTrigoff(uint32_t mask, uint32_t deadline) {
    PacketTrigoff p;
    return sendTrigLines(p, mask, deadline, "doTrigoff");
}

// Routes one input line to a set of output lines; an output of 0 is the only case that accepts
// several inputs at once. Routing the standard trigger changes only xtrigStd in this session,
// while other lines go to the unit in a packet. Refusals come before either step, so a rejected
// request leaves the routing as it was.
int IntfSession::doVxiTrigRoute(uint32_t input, uint32_t output, uint32_t deadline) {
    if (input == 0xFFFFFFFFu) {
        if (output != 0) {
            errorPrint("ERROR, IntfSession::doVxiTrigRoute, inputLines=I_TRIG_ALL, outputLines != 0 !");
            return I_ERR_NOTSUPP;
        }
        input = kAllLines;
    }
    if (input & kBadLines) {
        errorPrint("ERROR, IntfSession::doVxiTrigRoute, inputLines contain unsupported lines (0x%x)!", input);
        return I_ERR_NOTSUPP;
    }
    // An empty input is refused here too, since oneLine wants exactly one bit. With output 0 the
    // test is skipped, which is what lets the expanded kAllLines through.
    if (output != 0 && !oneLine(input)) {
        errorPrint("ERROR, IntfSession::doVxiTrigRoute, inputLines contain multiple lines (0x%x)!", input);
        return I_ERR_NOTSUPP;
    }
    // Has to come before the kBadOutputs test, which all-ones would fail.
    if (output == 0xFFFFFFFFu) output = kAllLines;
    if (output & kBadOutputs) {
        errorPrint("ERROR, IntfSession::doVxiTrigRoute, outputLines contain unsupported lines! (0x%x)", output);
        return I_ERR_NOTSUPP;
    }
    // No packet is sent. The outputs have passed kBadOutputs by now, so xtrigStd never takes in
    // bit 0 here and sendTrigLines needs only one substitution.
    if (input == 1) {
        xtrigStd = output;
        return I_ERR_NOERROR;
    }
    PacketSetTrigRoute p;
    p.lines = input;
    p.outputLines = output;
    return intf()->sendPacket(p, deadline, kNoHandle);
}

// The reverse of doVxiTrigRoute for a single line: bit 0 is answered from xtrigStd, any other line
// by the unit. Both 0 and the all-lines value end in the multiple-lines refusal, as neither has
// exactly one bit set.
int IntfSession::doGetVxiTrigRoute(uint32_t input, uint32_t deadline, uint32_t *output) {
    *output = 0;
    if (input == 0xFFFFFFFFu) input = kAllLines;
    if (input & kBadLines) {
        errorPrint("ERROR, IntfSession::doGetVxiTrigRoute, inputLines contain unsupported lines (0x%x)!", input);
        return I_ERR_NOTSUPP;
    }
    if (!oneLine(input)) {
        errorPrint("ERROR, IntfSession::doGetVxiTrigRoute, inputLines contain multiple lines (0x%x)!", input);
        return I_ERR_NOTSUPP;
    }
    if (input == 1) {
        *output = xtrigStd;
        return I_ERR_NOERROR;
    }
    // The reply counts lines from bit 0 while the masks here start at bit 12, hence the factor
    // 4096: a retLines of 0x0003 becomes 0x3000.
    PacketGetTrigRoute p;
    p.lines = input;
    int r = intf()->sendPacket(p, deadline, kNoHandle);
    *output = static_cast<uint32_t>(p.retLines) * 4096;
    return r;
}

// Answers one numbered query. Some values are fixed, others come from the unit's configuration
// registers or from a packet. The value is zeroed first, so a register read that fails returns its
// error with 0.
int IntfSession::doBusStatus(uint32_t request, uint32_t deadline, uint32_t *value) {
    *value = 0;
    IntfResource *unit = intf();
    auto reg = [&](uint32_t offset, uint16_t *v) { return unit->readConfigRegister(unit->myLaddr, offset, v, deadline); };
    uint16_t v = 0;
    switch (request) {
    case 0: {
        PacketBusStatus p;
        p.status = 0;
        int r = unit->sendPacket(p, deadline, kNoHandle);
        *value = static_cast<uint32_t>(p.retResult) * 4096;
        return r;
    }
    case 1: *value = unit->myLaddr; return I_ERR_NOERROR;
    case 2: *value = 0xFF; return I_ERR_NOERROR;
    case 3: {
        int32_t flag = 0;
        int r = unit->getBnoStatus(deadline, &flag);
        *value = static_cast<uint32_t>(flag);
        return r;
    }
    case 4: *value = 0xFFFFFFFFu; return I_ERR_NOERROR;
    case 5: *value = kManufacturerId; return I_ERR_NOERROR;
    case 6: {
        // The low 12 bits only; the top 4 bits of this register are the memory code that request
        // 11 uses.
        int r = reg(2, &v);
        if (!r) *value = v & 0xFFFu;
        return r;
    }
    case 7: {
        int r = reg(8, &v);
        if (!r) *value = v;
        return r;
    }
    case 8: *value = 0x875F; return I_ERR_NOERROR;
    case 9: *value = 0x200; return I_ERR_NOERROR;
    case 10: *value = 0x18; return I_ERR_NOERROR;
    case 11: {
        uint16_t offset = 0, type = 0;
        int r = reg(6, &offset);
        if (r) return r;
        r = reg(2, &type);
        if (r) return r;
        // The memory code m, 0 to 15, says how many high bits of the offset register count. With
        // type 0x7123, m is 7, the mask is 0xFFFF << 8 cut to 0xFF00, and an offset of 0x2034
        // yields 0x2000. As m is at most 15, the shift count stays between 0 and 15.
        const unsigned m = type >> 12;
        *value = offset & ((0xFFFFu << (15 - m)) & 0xFFFFu);
        return I_ERR_NOERROR;
    }
    case 12: *value = 0; return I_ERR_NOERROR;
    case 13: *value = kAllLines; return I_ERR_NOERROR;
    default: errorPrint("ERROR, IntfSession::doBusStatus(0x%x) unknown!", request); return I_ERR_NOTSUPP;
    }
}

// Dispatches on the high byte of the command word; the low byte carries the operand or must be
// 0xFF. A break from the switch leads to the unknown-command error. On that path, and when the
// handler packet or the grant's register read fails, *response is not written, so a caller must
// give it a value beforehand.
int IntfSession::doRsrcMgrIn(uint32_t command, uint32_t deadline, uint16_t *response) {
    IntfResource *unit = intf();
    uint32_t r32 = 0;
    int r = I_ERR_NOERROR;
    switch (command >> 8) {
    case 0xC8:
    case 0xFC:
    case 0xFD:
    case 0xC9:
        // These four commands carry no operand, so any other low byte is rejected as unknown.
        // 0xFCFF and 0xFDFF both reach BNO below.
        if ((command & 0xFF) != 0xFF) break;
        if (command == 0xC8FF) {
            r = unit->ANO(deadline, &r32);
        } else if (command == 0xC9FF) {
            r = unit->ENO(deadline, &r32);
        } else {
            bool already = false;
            // BNO leaves r32 alone when the unit is already in normal operation, so without the
            // flag the answer would be the initial 0.
            r = unit->BNO(deadline, &r32, &already);
            // The system is in normal operation already, which is what the
            // command asks for: the word-serial success response, which the
            // resource manager expects of a top-level commander.
            if (already) r32 = 0xFFFE;
        }
        *response = static_cast<uint16_t>(r32);
        return r;
    case 0xA9: {
        // The Part gives no response; a commander answers 0xFFFE, which the
        // resource manager expects of a controller.
        PacketAssignHdlr p;
        p.handleId = static_cast<uint16_t>((command & 0xFF) / 16 & 7);
        p.vmeLine = static_cast<uint16_t>(command & 7);
        r = unit->sendPacket(p, deadline, kNoHandle);
        if (r == I_ERR_NOERROR) *response = 0xFFFE;
        return r;
    }
    case 0xBF: {
        // Grant device: the ID register through an A16 window; a failed
        // read grants nothing.
        const int32_t la = static_cast<int32_t>(command & 0xFF);
        Map *window = nullptr;
        if ((r = mapWindow(deadline, &window, 0, 0, 1))) return r;
        uint16_t id = 0;
        // Each logical address has 64 bytes of registers from 0xC000 up, with the ID register
        // first: address 5 is read at 0xC140. The window is released before the result is
        // examined, so a failed peek does not leave it mapped.
        r = doPeek(window, 0xC000u + 64u * static_cast<uint32_t>(la), 16, deadline, &id);
        unmapWindow(window, 0, 0, 1);
        if (r) return r;
        // The grant's own result travels in r; the response word is 0 whether or not the servant
        // table accepted the device.
        r = unit->doGrantDevice(la, id);
        *response = 0;
        return r;
    }
    case 0xCA:
        if (command != 0xCAFF) break;
        *response = 0xFFF8;
        return I_ERR_NOERROR;
    case 0xC7:
        if (command != 0xC7FF) break;
        *response = 0xFFFF;
        return I_ERR_NOERROR;
    case 0xAD:
    case 0xAE: {
        PacketSetModid p;
        // The whole command word is forwarded, not just its operand, so the packet also carries
        // which of 0xAD and 0xAE was given.
        p.modidWsCmd = static_cast<uint16_t>(command);
        // Success takes both a delivered packet and a zero error code in the reply; otherwise the
        // response is 0x7FFE. When the packet arrives but reports an error code, only the response
        // shows it, since r is still success.
        r = unit->sendPacket(p, deadline, kNoHandle);
        *response = p.retErrCode == 0 && r == I_ERR_NOERROR ? 0xFFFE : 0x7FFE;
        return r;
    }
    default: break;
    }
    errorPrint("ERROR, IntfSession::doRsrcMgrIn(0x%x) unknown!", command);
    return I_ERR_NOTIMPL;
}

// Runs in two passes: the first switch checks block and lock for the commands that act on the bus,
// the second executes. The other commands check their block in their own case, and codes unknown
// here go on to Session::docmd. Blocks are read and written in place, so results overwrite
// arguments.
int IntfSession::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) {
    IntfResource *unit = intf();
    // The codes that pass the resource lock check first.
    switch (code) {
    case VORBA_CMD_CLEAR:
    case VORBA_CMD_TRIGGER:
    case VORBA_CMD_XTRIG:
    case VORBA_CMD_VXI_TRIGON:
    case VORBA_CMD_VXI_TRIGOFF:
    case VORBA_CMD_VXI_TRIGROUTE: {
        // Clear and trigger take no block, a route takes two 32-bit words and the rest one. The
        // comparison relies on the numeric order of the codes: a new code in this group that is
        // not above VORBA_CMD_TRIGGER would skip its block check.
        const int32_t need = code == VORBA_CMD_VXI_TRIGROUTE ? 8 : code <= VORBA_CMD_TRIGGER ? 0 : 4;
        if (need)
            if (int r = checkBlock(length, data, need)) return r;
        // The block is tested first, so a malformed request fails before the lock is consulted.
        if (int r = resource()->checkLock(this, flags, deadline)) return r;
        break;
    }
    default: break;
    }
    switch (code) {
    case VORBA_CMD_CLEAR: return unit->doClear(deadline);
    case VORBA_CMD_TRIGGER: return doXtrig(xtrigStd, deadline);
    case VORBA_CMD_XTRIG: return doXtrig(get32(data, 0), deadline);
    case VORBA_CMD_VXI_TRIGON: return doTrigon(get32(data, 0), deadline);
    case VORBA_CMD_VXI_TRIGOFF: return doTrigoff(get32(data, 0), deadline);
    case VORBA_CMD_VXI_TRIGROUTE: return doVxiTrigRoute(get32(data, 0), get32(data, 1), deadline);
    case VORBA_CMD_SESSTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 0, 1);
        return I_ERR_NOERROR;
    case VORBA_CMD_VXI_BUSSTATUS: {
        if (int r = checkBlock(length, data, 4)) return r;
        uint32_t value = 0;
        int r = doBusStatus(get32(data, 0), deadline, &value);
        // Written on failure as well, so the request number in the block is replaced by the value,
        // 0 if the query was unknown.
        put32(data, 0, value);
        return r;
    }
    case VORBA_CMD_VXI_SERVANTS:
        // 32 bytes hold one bit for each of 256 logical addresses, and getServants writes all of
        // them.
        if (int r = checkBlock(length, data, 32)) return r;
        unit->getServants(static_cast<uint8_t *>(data));
        return I_ERR_NOERROR;
    case kCmdRsrcMgr: {
        if (int r = checkBlock(length, data, 2)) return r;
        uint16_t word = get16(data, 0);
        // The command goes in by value, so the same variable can take the response. When no
        // response is set, the caller gets its command word back.
        int r = doRsrcMgrIn(word, deadline, &word);
        put16(data, 0, word);
        return r;
    }
    case VORBA_CMD_VXI_GETTRIGROUTE: {
        if (int r = checkBlock(length, data, 8)) return r;
        uint32_t output = 0;
        int r = doGetVxiTrigRoute(get32(data, 0), deadline, &output);
        put32(data, 1, output);
        return r;
    }
    case kCmdDisableAutoBto: return unit->disableAutoBto(deadline);
    case kCmdExtTrigLevel:
        if (int r = checkBlock(length, data, 4)) return r;
        return unit->doSetExtTrigLevel(static_cast<int32_t>(get32(data, 0)), deadline);
    case kCmdExtClock:
        if (int r = checkBlock(length, data, 4)) return r;
        return unit->doSetExtClock(get32(data, 0) != 0, deadline);
    case kCmdBnoStatus: {
        if (int r = checkBlock(length, data, 4)) return r;
        int32_t flag = 0;
        int r = unit->getBnoStatus(deadline, &flag);
        put32(data, 0, static_cast<uint32_t>(flag));
        return r;
    }
    case kCmdQuadletWrite: {
        if (int r = checkBlock(length, data, 12)) return r;
        // Only the address travels: the request goes with the unit's handle,
        // so it reaches the unit's own node and no other.
        BufferQuadletWrite q;
        q.dest1394AddrHi = get32(data, 0);
        q.dest1394AddrLo = get32(data, 1);
        const uint32_t value = get32(data, 2);
        q.setValue(value);
        return unit->writePacket(kNoHandle, q, Deadline(kQuadletWriteMs).deadline);
    }
    case kCmdQuadletRead: {
        if (int r = checkBlock(length, data, 12)) return r;
        // Zeroed because the word is assembled and stored even when the read fails.
        uint8_t quadlet[4] = {};
        BufferQuadletRead q;
        q.dataPtr = quadlet;
        q.dest1394AddrHi = get32(data, 0);
        q.dest1394AddrLo = get32(data, 1);
        int r = unit->readPacket(kNoHandle, q, Deadline(kQuadletReadMs).deadline);
        // The first byte received is the most significant: 12 34 56 78 in hex becomes 0x12345678
        // whatever the host's byte order.
        put32(data, 2, static_cast<uint32_t>(quadlet[0]) << 24 | quadlet[1] << 16 | quadlet[2] << 8 | quadlet[3]);
        return r;
    }
    case kCmdBusReset: return unit->transport()->doBusReset();
    case VORBA_CMD_LINK_BASE + 0:
    case VORBA_CMD_LINK_BASE + 1:
    case VORBA_CMD_LINK_BASE + 2:
    case VORBA_CMD_LINK_BASE + 3: {
        // One image from the caller's file: a zero-terminated name inside
        // the block.
        static const struct {
            const char *line;
            uint32_t target;
        } kTargets[] = {{"downloading to serial eeprom\n", 0xE2000000},
                        {"downloading to external rom boot section\n", 0xE1000000},
                        {"downloading to external rom main section\n", 0xE1020000},
                        {"downloading to internal rom\n", 0xE0000000}};
        if (int r = checkBlock(length, data, 1)) return r;
        const auto *name = static_cast<const char *>(data);
        // The name is used as a C string, so its terminator must lie within the block or the
        // reader would run past the end.
        if (!std::memchr(name, '\0', static_cast<size_t>(length))) return I_ERR_PARAM;
        // The case labels limit the index to 0 to 3, so the table's order must follow the command
        // codes.
        const auto &t = kTargets[code - VORBA_CMD_LINK_BASE];
        errorPrint("%s", t.line);
        return unit->doDownload(name, t.target);
    }
    default: return Session::docmd(flags, deadline, code, length, width, data);
    }
}

}  // namespace fwlink
