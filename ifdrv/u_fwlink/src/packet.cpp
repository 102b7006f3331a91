// Link packets: encoding, decoding, names and the transaction counter.
#include "fwlink/packet.h"

#include <cstring>
#include <initializer_list>

#include "fwlink/fw_messages.h"

namespace fwlink {

namespace {
uint16_t g_counter = 0;  // under the link mutex
}

// Returns the next code and moves the counter one further, so codes from 0 run 1, 3, 5. Zero is
// skipped: after 0xFFFF the counter wraps to 0 and the next code is 1. The caller must hold the
// link mutex.
uint16_t next_tcode() {
    uint16_t t = static_cast<uint16_t>(g_counter + 1);
    if (t == 0) t = 1;
    g_counter = static_cast<uint16_t>(t + 1);
    return t;
}
uint16_t tcode_counter() { return g_counter; }
void set_tcode_counter(uint16_t value) { g_counter = value; }

const char *packet_command_name(uint32_t code) {
    switch (code) {
    case PACKET_CONFIGURE: return "PACKET_CONFIGURE";
    case PACKET_SET_STATE: return "PACKET_SET_STATE";
    case PACKET_WRITE_SMALL_BLOCK: return "PACKET_WRITE_SMALL_BLOCK";
    case PACKET_WRITE_LARGE_BLOCK: return "PACKET_WRITE_LARGE_BLOCK";
    case PACKET_WRITE_BYTE_SERIAL: return "PACKET_WRITE_BYTE_SERIAL";
    case PACKET_WRITE_WORD_SERIAL: return "PACKET_WRITE_WORD_SERIAL";
    case PACKET_READ_SMALL_BLOCK: return "PACKET_READ_SMALL_BLOCK";
    case PACKET_READ_LARGE_BLOCK: return "PACKET_READ_LARGE_BLOCK";
    case PACKET_READ_BYTE_SERIAL: return "PACKET_READ_BYTE_SERIAL";
    case PACKET_READ_WRITE_VXI: return "PACKET_READ_WRITE_VXI";
    case PACKET_SET_LOG_LEVEL: return "PACKET_SET_LOG_LEVEL";
    case PACKET_ASSIGN_VME_IRQ_HDLR: return "PACKET_ASSIGN_VME_IRQ_HDLR";
    case PACKET_ENABLE_TRIG_INTERRUPT: return "PACKET_ENABLE_TRIG_INTERRUPT";
    case PACKET_ENABLE_OTHER_INTERRUPT: return "PACKET_ENABLE_OTHER_INTERRUPT";
    case PACKET_SET_MODID_LINES: return "PACKET_SET_MODID_LINES";
    case PACKET_SYSRESET: return "PACKET_SYSRESET";
    case PACKET_XTRIG: return "PACKET_XTRIG";
    case PACKET_TRIG_ON: return "PACKET_TRIG_ON";
    case PACKET_TRIG_OFF: return "PACKET_TRIG_OFF";
    case PACKET_BUS_STATUS: return "PACKET_BUS_STATUS";
    case PACKET_TRIG_ROUTE: return "PACKET_TRIG_ROUTE";
    case PACKET_GET_TRIG_ROUTE: return "PACKET_GET_TRIG_ROUTE";
    case PACKET_LOG_MESSAGE: return "PACKET_LOG_MESSAGE";
    case PACKET_VME_INTERRUPT: return "PACKET_VME_INTERRUPT";
    case PACKET_TRIGGER_INTERRUPT: return "PACKET_TRIGGER_INTERRUPT";
    case PACKET_VME_EVENT: return "PACKET_VME_EVENT";
    default: return "UNKNOWN PACKET!!!";
    }
}

// Writes the common header, then lets the packet type add its body. The order of the puts is the
// layout on the link. Encoding the same object again draws a new tCode.
void Packet::encode(BufferCommand &b) {
    b.clear();
    tCode = next_tcode();
    b.put16(tCode);
    b.put16(command);
    b.put32(addrHi);
    b.put32(addrLo);
    encodeBody(b);
}

void Packet::decode(BufferCommand &b) {
    // The buffer is read from its start, whatever position it was left at.
    b.curPosition = 0;
    retTcode = static_cast<uint16_t>(b.get16());
    retErrCode = static_cast<uint16_t>(b.get16());
    // The body is decoded whatever retErrCode holds, so callers can look at fields such as the
    // response register after a failure.
    decodeBody(b);
}

void Packet::dump(int indent) {
    fw_message("%*s * Packet is here\n", indent, "");
    fw_message("%*s - tCode = 0x%x\n", indent, "", tcode_counter());
    fw_message("%*s - command = 0x%x (%s)\n", indent, "", command, packet_command_name(command));
    fw_message("%*s - addrHi = 0x%x\n", indent, "", addrHi);
    fw_message("%*s - addrLo = 0x%x\n", indent, "", addrLo);
    fw_message("%*s - retErrCode = 0x%x\n", indent, "", retErrCode);
    fw_message("%*s - retTcode = 0x%x\n", indent, "", retTcode);
}

void PacketConfigure::encodeBody(BufferCommand &b) {
    // The order in this list is the order on the link; each value takes 16 bits.
    for (uint16_t v : {vmeTimer, vmeBusRequestLevel, enableExtClock, extTriggerOutPolarity, extTriggerInLevel,
                       extTriggerInPolarity})
        b.put16(v);
}

void PacketSetState::encodeBody(BufferCommand &b) {
    b.put16(state);
    // Fills the body up to 32 bits.
    b.put16(0);
}

uint8_t BlockSide::flags() const {
    // One bit per option: increment together with byteSwap gives 0x0A.
    return static_cast<uint8_t>((increment ? 8 : 0) | (vmeBlockMove ? 4 : 0) | (byteSwap ? 2 : 0) |
                                (d08OddEven ? 1 : 0));
}

namespace {
// Four bytes: an incrementing A16 side of 16-bit items is 00 2D 08 02.
void put_side(BufferCommand &b, const BlockSide &s) {
    b.put8(0);
    b.put8(s.addrMod);
    b.put8(s.flags());
    b.put8(s.dataWidth);
}
}  // namespace

// The common start of the block packets. Derived types call it first and append their own fields,
// so a change here moves those fields as well.
void PacketBlockIO::encodeBody(BufferCommand &b) {
    b.put32(count);
    b.put32(src.address);
    put_side(b, src);
}

void PacketBlockIO::decodeBody(BufferCommand &b) { retCount = b.get32(); }

void PacketSmallBlockWrite::encodeBody(BufferCommand &b) {
    PacketBlockIO::encodeBody(b);
    // The data follows the fields directly, so count has to stay small enough for the command;
    // doBlockWrite keeps it below 200. Without data only the fields are written.
    if (data) b.putBytes(data, count);
}

// Only the block size is added; the data does not travel in this command.
void PacketLargeBlockWrite::encodeBody(BufferCommand &b) {
    PacketBlockIO::encodeBody(b);
    b.put32(size);
}

void PacketSmallBlockRead::decodeBody(BufferCommand &b) {
    // Must run first: it sets retCount and leaves the position at the first data byte.
    PacketBlockIO::decodeBody(b);
    // Only as much as was asked for reaches the caller.
    b.getBytes(userMemory, retCount < count ? retCount : count);
}

void PacketLargeBlockRead::encodeBody(BufferCommand &b) {
    PacketBlockIO::encodeBody(b);
    b.put32(size);
    b.put32(dataAddrHi);
    b.put32(dataAddrLo);
}

void PacketBlockRW::encodeBody(BufferCommand &b) {
    PacketBlockIO::encodeBody(b);
    // The second side has no count of its own, since the one in front serves both.
    b.put32(dest.address);
    put_side(b, dest);
}

// Reads seven bytes. What the eighth holds depends on the packet type, so derived types deal with
// it after this call.
void PacketDevIO::decodeBody(BufferCommand &b) {
    retCount = b.get32();
    retResponseRegister = static_cast<uint16_t>(b.get16());
    retDataTransferred = static_cast<uint8_t>(b.get8() & 1);
}

// Twelve bytes of fields and then the data, with END in the last byte before it. The data is added
// whether transferData is 1 or 0.
void PacketWriteByteSerial::encodeBody(BufferCommand &b) {
    b.put32(Count);
    b.put16(vxiLa);
    b.put16(transferData);
    b.put16(0);
    b.put8(0);
    b.put8(sendEnd);
    if (data) b.putBytes(data, Count);
}

void PacketWordSerialCmd::encodeBody(BufferCommand &b) {
    b.put32(Count);
    b.put16(vxiLa);
    b.put16(transferData);
    b.put8(subprotocol);
    b.put8(responseType);
    b.put16(upperWord);
    b.put32(wsCommand);
}

void PacketWordSerialCmd::decodeBody(BufferCommand &b) {
    PacketDevIO::decodeBody(b);
    // Steps over the eighth byte, so that the 32-bit response is read from its own boundary.
    b.skip(1);
    retResponse = b.get32();
}

void PacketReadByteSerial::encodeBody(BufferCommand &b) {
    b.put32(Count);
    b.put16(vxiLa);
    b.put16(transferData);
    b.put16(0);
    b.put8(matchEnable ? 1 : 0);
    b.put8(matchChar);
}

void PacketReadByteSerial::decodeBody(BufferCommand &b) {
    PacketDevIO::decodeBody(b);
    // The eighth byte holds the reasons for stopping: 0x0C means END and match together.
    uint32_t end = b.get8();
    retEndSeen = (end >> 3) & 1;
    retMatchSeen = (end >> 2) & 1;
    retCountSeen = (end >> 1) & 1;
    // The smaller count guards userMemory, which has room for Count bytes, against a larger count
    // in the reply.
    b.getBytes(userMemory, retCount < Count ? retCount : Count);
}

void PacketLogLevel::encodeBody(BufferCommand &b) { b.put16(level); }

void PacketAssignHdlr::encodeBody(BufferCommand &b) {
    b.put16(handleId);
    b.put16(vmeLine);
}

void PacketEnableInterrupt::encodeBody(BufferCommand &b) {
    b.put32(responseAddrHi);
    b.put32(responseAddrLo);
    b.put16(0);
    b.put16(vector);
}

void PacketSetModid::encodeBody(BufferCommand &b) {
    b.put16(0);
    b.put16(modidWsCmd);
}

void PacketTrigLines::encodeBody(BufferCommand &b) {
    b.put16(0);
    // Bits 12 and up are sent, moved down to bit 0: 0x3000 goes out as 3, and the lower twelve
    // bits are dropped.
    b.put16(lines >> 12);
}

void PacketGetTrigRoute::decodeBody(BufferCommand &b) {
    b.skip(2);
    retLines = static_cast<uint16_t>(b.get16());
}

void PacketBusStatus::encodeBody(BufferCommand &b) {
    b.put16(0);
    b.put16(status & 0xFFFF);
}

void PacketBusStatus::decodeBody(BufferCommand &b) {
    b.skip(2);
    retResult = static_cast<uint16_t>(b.get16());
}

void PacketSetTrigRoute::encodeBody(BufferCommand &b) {
    b.put16(0);
    // Both masks are shifted as in PacketTrigLines, each after 16 zero bits.
    b.put16(lines >> 12);
    b.put16(0);
    b.put16(outputLines >> 12);
}

// Unlike a reply to a command, this kind starts with its command code and has no transaction code
// to match.
void ReturnPacket::decode(BufferCommand &b) {
    b.curPosition = 0;
    retCommand = static_cast<uint16_t>(b.get16());
    b.skip(2);
    decodeBody(b);
}

void ReturnPacketLogMsg::decodeBody(BufferCommand &b) {
    uint32_t n = 0;
    // Stops at a zero byte, at the end of the buffer or with one place left in retBytes. That
    // place takes the terminator, so a message that is too long is cut but still ends properly.
    while (n + 1 < sizeof retBytes && b.curPosition < BufferCommand::kSize) {
        char c = static_cast<char>(b.get8());
        if (!c) break;
        retBytes[n++] = c;
    }
    retBytes[n] = 0;
}

void ReturnPacketVmeInterrupt::decodeBody(BufferCommand &b) {
    // Each entry takes four bytes; entries beyond kMaxEntries are left unread, and retCount tells
    // how many were kept.
    uint32_t n = b.get32();
    retCount = n < kMaxEntries ? n : kMaxEntries;  // never past the area
    for (uint32_t i = 0; i < retCount; ++i) {
        entries[i].error = static_cast<uint8_t>(b.get8());
        entries[i].intLine = static_cast<uint8_t>(b.get8());
        entries[i].statusId = static_cast<uint16_t>(b.get16());
    }
}

void ReturnPacketTrigInterrupt::decodeBody(BufferCommand &b) {
    // The lines are in the lower half of the 32-bit word, so the upper half is skipped.
    b.skip(2);
    retTrigLines = static_cast<uint16_t>(b.get16());
}

void ReturnPacketVmeEvent::decodeBody(BufferCommand &b) { retVmeEvent = b.get32(); }

}  // namespace fwlink
