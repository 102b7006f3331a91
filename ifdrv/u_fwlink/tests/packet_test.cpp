// Link packets on the wire: the transaction counter, every command the
// driver sends (header and body) and every reply, against byte strings
// written from the protocol's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fwlink/packet.h"

using namespace fwlink;

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes through the Packet base with fixed addresses and a fixed counter, so the result can be
// compared byte for byte with header() plus a body. Exactly `length` bytes are returned, which
// makes a surplus byte at the end show up as a difference.
Bytes encoded(Packet &p) {
    BufferCommand b;
    p.addrHi = 0x1000;
    p.addrLo = 0x800;
    set_tcode_counter(4);  // the packet carries 5
    p.encode(b);
    EXPECT_FALSE(b.overflow);
    return Bytes(b.data, b.data + b.length);
}

// The twelve bytes that open a command, big-endian: transaction code 5, the command code, then
// addrHi and addrLo as 32-bit words. The values 0x1000 and 0x800 are those encoded() sets, so the
// two functions must change together.
Bytes header(uint16_t code) { return {0, 5, uint8_t(code >> 8), uint8_t(code), 0, 0, 0x10, 0, 0, 0, 8, 0}; }

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Static storage keeps these bytes in place until encode runs, which is after the make function
// has returned.
const uint8_t kData[] = {0xA1, 0xB2, 0xC3};

// The make function lets one table hold packets of different types, each converted to a Packet
// pointer. The body lists just what follows the twelve header bytes.
struct EncodeCase {
    const char *name;
    std::function<std::unique_ptr<Packet>()> make;
    Bytes body;
};

// Codes step by two through the odd numbers, so 0 is never given out. After 65535 the next one is
// 1, as 65537 does not fit in 16 bits.
TEST(Packet, TCodeIsOddAndWraps) {
    set_tcode_counter(0);
    EXPECT_EQ(next_tcode(), 1);
    EXPECT_EQ(next_tcode(), 3);
    set_tcode_counter(65534);
    EXPECT_EQ(next_tcode(), 65535);
    EXPECT_EQ(next_tcode(), 1);
    EXPECT_EQ(next_tcode(), 3);
}

TEST(Packet, EachCommandEncodes) {
    const EncodeCase cases[] = {
        {"configure",
         [] {
             // Six 16-bit fields in the order they are set here. The timer's 0x0102 shows that the
             // high byte goes first.
             auto p = std::make_unique<PacketConfigure>();
             p->vmeTimer = 0x0102;
             p->vmeBusRequestLevel = 3;
             p->enableExtClock = 1;
             p->extTriggerOutPolarity = 0;
             p->extTriggerInLevel = 2;
             p->extTriggerInPolarity = 1;
             return p;
         },
         {1, 2, 0, 3, 0, 1, 0, 0, 0, 2, 0, 1}},
        {"set state",
         [] {
             auto p = std::make_unique<PacketSetState>();
             p->state = 1;
             return p;
         },
         {0, 1, 0, 0}},
        {"small block write",
         [] {
             // The byte after the address modifier packs flags: 0x09 is 8 for the increment plus 1
             // for d08OddEven, which is on unless cleared. The width follows it and is 1 when not
             // set.
             auto p = std::make_unique<PacketSmallBlockWrite>();
             p->count = 3;
             p->src.address = 0x200010;
             p->src.addrMod = 0x39;
             p->src.increment = 1;
             p->data = kData;
             return p;
         },
         {0, 0, 0, 3, 0, 0x20, 0, 0x10, 0, 0x39, 0x09, 1, 0xA1, 0xB2, 0xC3}},
        {"large block write",
         [] {
             // Clearing d08OddEven while leaving the increment unset brings the flag byte down to
             // 0.
             auto p = std::make_unique<PacketLargeBlockWrite>();
             p->count = 1000;
             p->src.address = 0x200000;
             p->src.addrMod = 0x39;
             p->src.dataWidth = 4;
             p->src.d08OddEven = 0;
             return p;
         },
         {0, 0, 0x03, 0xE8, 0, 0x20, 0, 0, 0, 0x39, 0, 4, 0, 0, 0x01, 0xE8}},
        {"byte serial write",
         [] {
             // The END flag is the last byte before the data, byte 23 of the whole packet. That is
             // where the message device tests look for it.
             auto p = std::make_unique<PacketWriteByteSerial>();
             p->Count = 3;
             p->vxiLa = 24;
             p->sendEnd = 1;
             p->data = kData;
             return p;
         },
         {0, 0, 0, 3, 0, 24, 0, 1, 0, 0, 0, 1, 0xA1, 0xB2, 0xC3}},
        {"word serial",
         [] {
             // responseType lands at byte 21 of the packet and the command word at byte 24, the
             // two places wordSerial() in the message device tests reads.
             auto p = std::make_unique<PacketWordSerialCmd>();
             p->Count = 1;
             p->vxiLa = 24;
             p->subprotocol = 2;
             p->responseType = 1;
             p->upperWord = 0x1234;
             p->wsCommand = 0xCFFF;
             return p;
         },
         {0, 0, 0, 1, 0, 24, 0, 1, 2, 1, 0x12, 0x34, 0, 0, 0xCF, 0xFF}},
        {"small block read",
         [] {
             // Increment, block move, byte swap and the default d08OddEven together fill the low
             // four bits of the flag byte, giving 0x0F.
             auto p = std::make_unique<PacketSmallBlockRead>();
             p->count = 16;
             p->src.address = 0xC000;
             p->src.addrMod = 0x29;
             p->src.increment = 1;
             p->src.vmeBlockMove = 1;
             p->src.byteSwap = 1;
             p->src.dataWidth = 2;
             return p;
         },
         {0, 0, 0, 16, 0, 0, 0xC0, 0, 0, 0x29, 0x0F, 2}},
        {"large block read",
         [] {
             auto p = std::make_unique<PacketLargeBlockRead>();
             p->count = 4096;
             p->src.address = 0x200000;
             p->src.addrMod = 0x39;
             p->size = 4096;
             p->dataAddrHi = 0x1000;
             p->dataAddrLo = 0x1000;
             return p;
         },
         {0, 0, 0x10, 0, 0, 0x20, 0, 0, 0, 0x39, 1, 1, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0}},
        {"byte serial read",
         [] {
             auto p = std::make_unique<PacketReadByteSerial>();
             p->Count = 128;
             p->vxiLa = 24;
             p->matchEnable = 7;  // any non-zero is 1
             p->matchChar = '\n';
             return p;
         },
         {0, 0, 0, 128, 0, 24, 0, 1, 0, 0, 1, '\n'}},
        {"vxi to vxi",
         [] {
             // Source and destination are packed alike, eight bytes each. The untouched source
             // keeps flag byte 1 and width 1, while the destination's increment makes its flag
             // byte 0x09.
             auto p = std::make_unique<PacketBlockRW>();
             p->count = 8;
             p->src.address = 0x200000;
             p->src.addrMod = 0x39;
             p->dest.address = 0x300000;
             p->dest.addrMod = 0x09;
             p->dest.increment = 1;
             p->dest.dataWidth = 4;
             return p;
         },
         {0, 0, 0, 8, 0, 0x20, 0, 0, 0, 0x39, 1, 1, 0, 0x30, 0, 0, 0, 0x09, 0x09, 4}},
        {"log level",
         [] {
             auto p = std::make_unique<PacketLogLevel>();
             p->level = 3;
             return p;
         },
         {0, 3}},
        {"assign handler",
         [] {
             auto p = std::make_unique<PacketAssignHdlr>();
             p->handleId = 1;
             p->vmeLine = 5;
             return p;
         },
         {0, 1, 0, 5}},
        {"trigger interrupt",
         [] {
             // The 16-bit vector is widened with zeros: 0xFFFF must go out as 00 00 FF FF, with no
             // sign carried into the upper half.
             auto p = std::make_unique<PacketEnableTrigInterrupt>();
             p->responseAddrHi = 0x1000;
             p->responseAddrLo = 0x1800;
             p->vector = 0xFFFF;
             return p;
         },
         {0, 0, 0x10, 0, 0, 0, 0x18, 0, 0, 0, 0xFF, 0xFF}},
        {"other interrupt",
         [] {
             auto p = std::make_unique<PacketEnableOtherInterrupt>();
             p->responseAddrHi = 0x1000;
             p->responseAddrLo = 0x1800;
             p->vector = 0x00FE;
             return p;
         },
         {0, 0, 0x10, 0, 0, 0, 0x18, 0, 0, 0, 0, 0xFE}},
        {"modid", [] {
             auto p = std::make_unique<PacketSetModid>();
             p->modidWsCmd = 0x4003;
             return p;
         },
         {0, 0, 0x40, 0x03}},
        {"sysreset", [] { return std::make_unique<PacketSysreset>(); }, {}},
        {"xtrig",
         [] {
             // Trigger lines are held 12 bits higher in the driver than on the wire, so 0x00081000
             // is sent as 0x81.
             auto p = std::make_unique<PacketXtrig>();
             p->lines = 0x00081000;  // TTL0 and ... shifted right by 12
             return p;
         },
         {0, 0, 0, 0x81}},
        {"trig on",
         [] {
             auto p = std::make_unique<PacketTrigon>();
             p->lines = 0x2000;
             return p;
         },
         {0, 0, 0, 2}},
        {"trig off",
         [] {
             auto p = std::make_unique<PacketTrigoff>();
             p->lines = 0x3000;
             return p;
         },
         {0, 0, 0, 3}},
        {"bus status",
         [] {
             // Just the low half of the status is sent; the 0x1234 in the upper half must not
             // appear in the packet.
             auto p = std::make_unique<PacketBusStatus>();
             p->status = 0x12340007;
             return p;
         },
         {0, 0, 0, 7}},
        {"trig route",
         [] {
             // Both masks are shifted, the routed line to 1 and the output lines to 0xFF.
             auto p = std::make_unique<PacketSetTrigRoute>();
             p->lines = 0x1000;
             p->outputLines = 0x00FF000;
             return p;
         },
         {0, 0, 0, 1, 0, 0, 0, 0xFF}},
        {"get trig route",
         [] {
             auto p = std::make_unique<PacketGetTrigRoute>();
             p->lines = 0x4000;
             return p;
         },
         {0, 0, 0, 4}},
    };
    // The expected header takes its code from the packet itself, so a new row needs no code of its
    // own. Encoding must also leave the transaction code in the packet, where it can be read
    // afterwards.
    for (const EncodeCase &c : cases) {
        std::unique_ptr<Packet> p = c.make();
        EXPECT_EQ(encoded(*p), header(p->command) + c.body) << c.name;
        EXPECT_EQ(p->tCode, 5) << c.name;
    }
}

// Only the data and the position are set. The position is deliberately off the start, so a decode
// that failed to rewind would read every field from the wrong place. The bytes must fit the
// buffer's data area, as the copy does not check.
BufferCommand reply_of(const Bytes &bytes) {
    BufferCommand b;
    std::memcpy(b.data, bytes.data(), bytes.size());
    b.curPosition = 7;  // decoding starts from the beginning anyway
    return b;
}

TEST(Packet, RepliesDecode) {
    {
        // A reply starts with the transaction code, a 16-bit error code and a 32-bit count. The
        // count is decoded even when the error code is not zero.
        PacketSmallBlockWrite p;  // retCount; retErrCode becomes the result
        BufferCommand b = reply_of({0, 5, 0, 30, 0, 0, 0, 2});
        p.decode(b);
        EXPECT_EQ(p.retTcode, 5);
        EXPECT_EQ(p.retErrCode, 30);
        EXPECT_EQ(p.retCount, 2u);
    }
    {
        PacketWordSerialCmd p;
        // Set to 1 beforehand so that the 0 expected below can only come from the reply.
        p.retDataTransferred = 1;
        BufferCommand b = reply_of({0, 5, 0, 0, 0, 0, 0, 1, 0x8F, 0x12, 0xFE, 0x77, 0, 0, 0xFF, 0xF9});
        p.decode(b);
        EXPECT_EQ(p.retCount, 1u);
        EXPECT_EQ(p.retResponseRegister, 0x8F12);
        EXPECT_EQ(p.retDataTransferred, 0);  // bit 0 of 0xFE
        EXPECT_EQ(p.retResponse, 0xFFF9u);
    }
    {
        PacketWriteByteSerial p;
        BufferCommand b = reply_of({0, 1, 0, 17, 0, 0, 0, 6, 0x0C, 0x00, 0x01, 0x00});
        p.decode(b);
        EXPECT_EQ(p.retErrCode, 17);
        EXPECT_EQ(p.retCount, 6u);
        EXPECT_EQ(p.retResponseRegister, 0x0C00);
        EXPECT_EQ(p.retDataTransferred, 1);
    }
    {
        // The result is in the last two bytes. The 0xAA filler ahead of it would show if decode
        // took the whole word.
        PacketBusStatus p;
        BufferCommand b = reply_of({0, 1, 0, 0, 0xAA, 0xAA, 0x00, 0x42});
        p.decode(b);
        EXPECT_EQ(p.retResult, 0x42);
        PacketGetTrigRoute g;
        BufferCommand c = reply_of({0, 1, 0, 0, 0xAA, 0xAA, 0x01, 0x02});
        g.decode(c);
        EXPECT_EQ(g.retLines, 0x0102);
    }
}

// Replies carrying more than was asked for reach the caller only to the
// asked count; the rest of the caller's memory stays as it was.
TEST(Packet, DataRepliesAreCutToTheAskedCount) {
    // The fill value 0xEE marks what decode has not touched, so a byte written past the asked
    // count shows up.
    uint8_t memory[8];
    std::memset(memory, 0xEE, sizeof memory);
    PacketSmallBlockRead r;
    r.count = 2;
    r.userMemory = memory;
    BufferCommand b = reply_of({0, 1, 0, 0, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6});
    r.decode(b);
    // retCount reports what the reply claims, here 6, though 2 bytes were stored. It must not be
    // taken as the number of valid bytes in the caller's memory.
    EXPECT_EQ(r.retCount, 6u);
    EXPECT_EQ(Bytes(memory, memory + 4), (Bytes{1, 2, 0xEE, 0xEE}));

    std::memset(memory, 0xEE, sizeof memory);
    PacketReadByteSerial s;
    s.Count = 3;
    s.userMemory = memory;
    BufferCommand c = reply_of({0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x0E, 'a', 'b', 'c', 'd', 'e'});
    s.decode(c);
    EXPECT_EQ(Bytes(memory, memory + 4), (Bytes{'a', 'b', 'c', 0xEE}));
    // The flag byte 0x0E has three bits set, one for each of these results, and the data begins
    // right after it.
    EXPECT_EQ(s.retEndSeen, 1);
    EXPECT_EQ(s.retMatchSeen, 1);
    EXPECT_EQ(s.retCountSeen, 1);
}

TEST(Packet, UnitPacketsDecode) {
    ReturnPacketVmeInterrupt irq;
    BufferCommand a = reply_of({0x70, 0x01, 0, 0, 0, 0, 0, 2, 0, 3, 0xFD, 0x18, 1, 5, 0x00, 0x20});
    irq.decode(a);
    EXPECT_EQ(irq.retCommand, PACKET_VME_INTERRUPT);
    ASSERT_EQ(irq.retCount, 2u);
    EXPECT_EQ(irq.entries[0].intLine, 3);
    EXPECT_EQ(irq.entries[0].statusId, 0xFD18);
    EXPECT_EQ(irq.entries[1].error, 1);
    // A count past the area is held to what the area can carry.
    BufferCommand big = reply_of({0x70, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    irq.decode(big);
    // Code that loops up to retCount relies on this limit to stay inside the entries array.
    EXPECT_EQ(irq.retCount, ReturnPacketVmeInterrupt::kMaxEntries);

    ReturnPacketTrigInterrupt trig;
    BufferCommand t = reply_of({0x70, 0x02, 0, 0, 0, 0, 0x00, 0x81});
    trig.decode(t);
    EXPECT_EQ(trig.retTrigLines, 0x81);
    ReturnPacketVmeEvent ev;
    BufferCommand e = reply_of({0x70, 0x03, 0, 0, 0, 0, 0, 4});
    ev.decode(e);
    EXPECT_EQ(ev.retVmeEvent, 4u);
    // The text starts at byte 4 and ends at its first zero, so the 'x' behind it is not part of
    // the message.
    ReturnPacketLogMsg log;
    BufferCommand l = reply_of({0x70, 0x00, 0, 0, 'o', 'k', 0, 'x'});
    log.decode(l);
    EXPECT_STREQ(log.retBytes, "ok");
}

// A code that is not known gives a fixed text instead of null, so the result can go straight into
// a log line.
TEST(Packet, CommandNames) {
    EXPECT_STREQ(packet_command_name(0x2003), "PACKET_WRITE_WORD_SERIAL");
    EXPECT_STREQ(packet_command_name(0x6006), "PACKET_GET_TRIG_ROUTE");
    EXPECT_STREQ(packet_command_name(0x7003), "PACKET_VME_EVENT");
    EXPECT_STREQ(packet_command_name(0x2004), "UNKNOWN PACKET!!!");
}

}  // namespace
