// Link packets: the in-memory form of the commands the driver writes to a
// link unit's command area, and of the packets a unit sends on its own.
// All wire fields are big-endian.  A packet lives for one exchange on
// the stack of its sender; encoding takes the next tCode and so runs
// under the link mutex (sendPacket does it).
#pragma once

#include <cstdint>

#include "fwlink/buffer.h"
#include "fwlink/fw_object.h"

namespace fwlink {

enum PacketCode : uint16_t {
    PACKET_CONFIGURE = 0x1002,
    PACKET_SET_STATE = 0x1003,
    PACKET_WRITE_SMALL_BLOCK = 0x2000,
    PACKET_WRITE_LARGE_BLOCK = 0x2001,
    PACKET_WRITE_BYTE_SERIAL = 0x2002,
    PACKET_WRITE_WORD_SERIAL = 0x2003,
    PACKET_READ_SMALL_BLOCK = 0x3000,
    PACKET_READ_LARGE_BLOCK = 0x3001,
    PACKET_READ_BYTE_SERIAL = 0x3002,
    PACKET_READ_WRITE_VXI = 0x4000,
    PACKET_SET_LOG_LEVEL = 0x5000,
    PACKET_ASSIGN_VME_IRQ_HDLR = 0x5001,
    PACKET_ENABLE_TRIG_INTERRUPT = 0x5002,
    PACKET_ENABLE_OTHER_INTERRUPT = 0x5003,
    PACKET_SET_MODID_LINES = 0x5004,
    PACKET_SYSRESET = 0x6000,
    PACKET_XTRIG = 0x6001,
    PACKET_TRIG_ON = 0x6002,
    PACKET_TRIG_OFF = 0x6003,
    PACKET_BUS_STATUS = 0x6004,
    PACKET_TRIG_ROUTE = 0x6005,
    PACKET_GET_TRIG_ROUTE = 0x6006,
    PACKET_LOG_MESSAGE = 0x7000,
    PACKET_VME_INTERRUPT = 0x7001,
    PACKET_TRIGGER_INTERRUPT = 0x7002,
    PACKET_VME_EVENT = 0x7003,
};

// The command name of a code, "UNKNOWN PACKET!!!" for any other.
const char *packet_command_name(uint32_t code);

// The process-wide transaction counter: next_tcode() gives counter + 1
// (1 when that is 0 in 16 bits) and moves the counter past it, so the
// packets carry 1, 3, ... 65535, 1.  Under the link mutex.
uint16_t next_tcode();
uint16_t tcode_counter();
void set_tcode_counter(uint16_t value);  // tests

class Packet : public Object {
public:
    explicit Packet(uint16_t code) : command(code) {}
    uint16_t command;
    uint16_t tCode = 0;  // the code the last encode gave
    uint32_t addrHi = 0, addrLo = 0;
    uint16_t retErrCode = 0, retTcode = 0;

    virtual void hook() {}
    // Clears buffer's length and curPosition, appends header and body.
    virtual void encode(BufferCommand &buffer);
    // curPosition = 0, then the reply header and the body's reply.
    virtual void decode(BufferCommand &buffer);
    void dump(int indent) override;

protected:
    virtual void encodeBody(BufferCommand &) {}
    virtual void decodeBody(BufferCommand &) {}
};

class PacketConfigure : public Packet {
public:
    PacketConfigure() : Packet(PACKET_CONFIGURE) {}
    uint16_t vmeTimer = 0, vmeBusRequestLevel = 0, enableExtClock = 0, extTriggerOutPolarity = 0,
             extTriggerInLevel = 0, extTriggerInPolarity = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketSetState : public Packet {
public:
    PacketSetState() : Packet(PACKET_SET_STATE) {}
    uint16_t state = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

// The 12-byte block body of the block classes.
struct BlockSide {
    uint32_t address = 0;
    uint8_t addrMod = 0;
    uint8_t increment = 0, vmeBlockMove = 0, byteSwap = 0, d08OddEven = 1;
    uint8_t dataWidth = 1;
    uint8_t flags() const;
};

class PacketBlockIO : public Packet {
public:
    using Packet::Packet;
    uint32_t count = 0;
    BlockSide src;
    uint32_t retCount = 0;
protected:
    void encodeBody(BufferCommand &b) override;
    void decodeBody(BufferCommand &b) override;  // retCount
};

class PacketSmallBlockWrite : public PacketBlockIO {
public:
    PacketSmallBlockWrite() : PacketBlockIO(PACKET_WRITE_SMALL_BLOCK) {}
    const uint8_t *data = nullptr;  // count bytes
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketLargeBlockWrite : public PacketBlockIO {
public:
    PacketLargeBlockWrite() : PacketBlockIO(PACKET_WRITE_LARGE_BLOCK) {}
    const uint8_t *data = nullptr;  // count bytes, sent to the bulk area
    uint32_t size = 488;            // bytes per bulk write
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketSmallBlockRead : public PacketBlockIO {
public:
    PacketSmallBlockRead() : PacketBlockIO(PACKET_READ_SMALL_BLOCK) {}
    uint8_t *userMemory = nullptr;  // receives at most count bytes
protected:
    void decodeBody(BufferCommand &b) override;
};

class PacketLargeBlockRead : public PacketBlockIO {
public:
    PacketLargeBlockRead() : PacketBlockIO(PACKET_READ_LARGE_BLOCK) {}
    uint8_t *userMemory = nullptr;  // count bytes, mapped for the exchange
    uint32_t size = 0, dataAddrHi = 0, dataAddrLo = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketBlockRW : public PacketBlockIO {
public:
    PacketBlockRW() : PacketBlockIO(PACKET_READ_WRITE_VXI) {}
    BlockSide dest;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketDevIO : public Packet {
public:
    using Packet::Packet;
    uint16_t vxiLa = 0;
    uint8_t transferData = 1;
    uint32_t Count = 0;
    uint8_t retDataTransferred = 1;
    uint16_t retResponseRegister = 0;
    uint32_t retCount = 0;
protected:
    void decodeBody(BufferCommand &b) override;  // the common reply part
};

class PacketWriteByteSerial : public PacketDevIO {
public:
    PacketWriteByteSerial() : PacketDevIO(PACKET_WRITE_BYTE_SERIAL) {}
    uint8_t sendEnd = 0;
    const uint8_t *data = nullptr;  // Count bytes
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketWordSerialCmd : public PacketDevIO {
public:
    PacketWordSerialCmd() : PacketDevIO(PACKET_WRITE_WORD_SERIAL) {}
    uint8_t subprotocol = 0, responseType = 0;
    uint16_t upperWord = 0;
    uint32_t wsCommand = 0;
    uint32_t retResponse = 0;
protected:
    void encodeBody(BufferCommand &b) override;
    void decodeBody(BufferCommand &b) override;
};

class PacketReadByteSerial : public PacketDevIO {
public:
    PacketReadByteSerial() : PacketDevIO(PACKET_READ_BYTE_SERIAL) {}
    uint8_t matchEnable = 0, matchChar = 0;
    uint8_t *userMemory = nullptr;  // receives at most Count bytes
    uint8_t retEndSeen = 0, retMatchSeen = 0, retCountSeen = 0;
protected:
    void encodeBody(BufferCommand &b) override;
    void decodeBody(BufferCommand &b) override;
};

class PacketLogLevel : public Packet {
public:
    PacketLogLevel() : Packet(PACKET_SET_LOG_LEVEL) {}
    uint16_t level = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketAssignHdlr : public Packet {
public:
    PacketAssignHdlr() : Packet(PACKET_ASSIGN_VME_IRQ_HDLR) {}
    uint16_t handleId = 0, vmeLine = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketEnableInterrupt : public Packet {
public:
    using Packet::Packet;
    uint32_t responseAddrHi = 0, responseAddrLo = 0;
    uint16_t vector = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};
class PacketEnableTrigInterrupt : public PacketEnableInterrupt {
public:
    PacketEnableTrigInterrupt() : PacketEnableInterrupt(PACKET_ENABLE_TRIG_INTERRUPT) {}
};
class PacketEnableOtherInterrupt : public PacketEnableInterrupt {
public:
    PacketEnableOtherInterrupt() : PacketEnableInterrupt(PACKET_ENABLE_OTHER_INTERRUPT) {}
};

class PacketSetModid : public Packet {
public:
    PacketSetModid() : Packet(PACKET_SET_MODID_LINES) {}
    uint16_t modidWsCmd = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

class PacketSysreset : public Packet {
public:
    PacketSysreset() : Packet(PACKET_SYSRESET) {}
};

// XTRIG, TRIG_ON, TRIG_OFF, GET_TRIG_ROUTE: 0 u16, lines >> 12 as u16.
class PacketTrigLines : public Packet {
public:
    using Packet::Packet;
    uint32_t lines = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};
class PacketXtrig : public PacketTrigLines {
public:
    PacketXtrig() : PacketTrigLines(PACKET_XTRIG) {}
};
class PacketTrigon : public PacketTrigLines {
public:
    PacketTrigon() : PacketTrigLines(PACKET_TRIG_ON) {}
};
class PacketTrigoff : public PacketTrigLines {
public:
    PacketTrigoff() : PacketTrigLines(PACKET_TRIG_OFF) {}
};
class PacketGetTrigRoute : public PacketTrigLines {
public:
    PacketGetTrigRoute() : PacketTrigLines(PACKET_GET_TRIG_ROUTE) {}
    uint16_t retLines = 0;
protected:
    void decodeBody(BufferCommand &b) override;
};

class PacketBusStatus : public Packet {
public:
    PacketBusStatus() : Packet(PACKET_BUS_STATUS) {}
    uint32_t status = 0;
    uint16_t retResult = 0;
protected:
    void encodeBody(BufferCommand &b) override;
    void decodeBody(BufferCommand &b) override;
};

class PacketSetTrigRoute : public Packet {
public:
    PacketSetTrigRoute() : Packet(PACKET_TRIG_ROUTE) {}
    uint32_t lines = 0, outputLines = 0;
protected:
    void encodeBody(BufferCommand &b) override;
};

// Packets a unit sends on its own: they start with their code.
class ReturnPacket : public Object {
public:
    uint16_t retCommand = 0;
    // curPosition = 0; the code and the two bytes after it, then the body.
    virtual void decode(BufferCommand &buffer);
protected:
    virtual void decodeBody(BufferCommand &) {}
};

class ReturnPacketLogMsg : public ReturnPacket {
public:
    char retBytes[BufferCommand::kSize] = {};  // always zero-terminated
protected:
    void decodeBody(BufferCommand &b) override;
};

class ReturnPacketVmeInterrupt : public ReturnPacket {
public:
    struct Entry {
        uint8_t error, intLine;
        uint16_t statusId;
    };
    static constexpr uint32_t kMaxEntries = (BufferCommand::kSize - 8) / 4;
    uint32_t retCount = 0;  // entries held (at most kMaxEntries)
    Entry entries[kMaxEntries] = {};
protected:
    void decodeBody(BufferCommand &b) override;
};

class ReturnPacketTrigInterrupt : public ReturnPacket {
public:
    uint16_t retTrigLines = 0;
protected:
    void decodeBody(BufferCommand &b) override;
};

class ReturnPacketVmeEvent : public ReturnPacket {
public:
    uint32_t retVmeEvent = 0;
protected:
    void decodeBody(BufferCommand &b) override;
};

}  // namespace fwlink
