// The shared blocks and the stream record at the byte offsets that every
// process of the interface reads them at.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tavro/orbel_blocks.h"

using namespace orbel;

namespace {

// Copying the bytes out, rather than dereferencing a cast pointer, works at any alignment and
// ignores the field's declared type. The caller must keep offset + 4 within the block.
template <class Block>
int32_t at32(const Block &b, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&b) + offset, sizeof v);
    return v;
}
template <class Block>
uint8_t at8(const Block &b, size_t offset) {
    return reinterpret_cast<const uint8_t *>(&b)[offset];
}

}  // namespace

TEST(OrbelLayout, GlobalBlockRecordsAtTheirOffsets) {
    auto g = std::make_unique<GlobalBlock>();
    // Zero bytes everywhere else mean that a field which moved leaves 0, not its nonzero test
    // value, at the offset checked below.
    std::memset(g.get(), 0, sizeof *g);
    EXPECT_EQ(sizeof *g, 50004u);
    g->lus[2].lock_owner = 7;
    g->lus[2].index = 2;
    g->lus[2].lu = 40;
    std::strcpy(g->lus[2].names[3], "ORBELD_40_32");
    g->clients[5].id = 5;
    g->clients[5].kind = KIND_DEVICE;
    g->clients[5].pid = 4242;
    g->clients[5].srq_index = 9;
    g->srqs[9].pid = 4242;
    g->srqs[9].queued = 1;
    g->srqs[9].queue[0] = 5;
    g->own_instrument_srq = 1;
    EXPECT_EQ(at32(*g, 2 * 8468 + 4), 7);
    EXPECT_EQ(at32(*g, 2 * 8468 + 268), 2);
    EXPECT_EQ(at32(*g, 2 * 8468 + 272), 40);
    // Names are 32 bytes apart, so names[3] starts 276 + 96 = 372 bytes into its LU record.
    EXPECT_STREQ(reinterpret_cast<const char *>(g.get()) + 2 * 8468 + 276 + 3 * 32, "ORBELD_40_32");
    // The LU records fill 4 * 8468 = 33872 bytes before the first client; client 5 is at 34392.
    const size_t client = 33872 + 5 * 104;
    EXPECT_EQ(at32(*g, client), 5);
    // The numeric value of KIND_DEVICE is part of the layout too, so it is compared as a plain 2.
    EXPECT_EQ(at32(*g, client + 48), 2);
    EXPECT_EQ(at32(*g, client + 52), 4242);
    EXPECT_EQ(at32(*g, client + 64), 9);
    // Clients take 64 * 104 = 6656 bytes, which puts the first SRQ record at 40528 and record 9 at
    // 41860.
    const size_t srq = 40528 + 9 * 148;
    EXPECT_EQ(at32(*g, srq), 4242);
    EXPECT_EQ(at32(*g, srq + 16), 1);
    EXPECT_EQ(at32(*g, srq + 20), 5);
    // 64 SRQ records of 148 bytes end at 50000; this last flag brings the size to 50004.
    EXPECT_EQ(at32(*g, 50000), 1);
}

TEST(OrbelLayout, InstrumentBlockAndStreamRecordAtTheirOffsets) {
    auto b = std::make_unique<InstrumentBlock>();
    std::memset(b.get(), 0, sizeof *b);
    EXPECT_EQ(sizeof *b, 33420u);
    b->sessions = 3;
    std::strcpy(b->name, "ORBELD_40_32");
    b->first_la = 32;
    b->cards = 2;
    b->card_las[1] = 33;
    b->stream.input[1] = 257;
    b->stream.input_write = 2;
    b->stream.last_code = 0x2A;
    b->stream.parser_waiting = 1;
    b->stream.output[0] = 0x14B;
    b->stream.output_read = 6;
    b->stream.stb = 0x50;
    b->stream.sre = 0x10;
    b->stream.rqs_latch = 64;
    b->stream.state = 4;
    b->stream.output_state = OUTPUT_CANCELLED;
    b->server_pid = 99;
    b->running = 1;
    b->lu_index = 3;
    b->dcl_pending = 1;
    EXPECT_EQ(at32(*b, 8), 3);
    EXPECT_STREQ(reinterpret_cast<const char *>(b.get()) + 268, "ORBELD_40_32");
    EXPECT_EQ(at32(*b, 300), 32);
    EXPECT_EQ(at32(*b, 304), 2);
    // Card addresses are single bytes from 308 on, so entry 1 is at 309.
    EXPECT_EQ(at8(*b, 309), 33);
    const size_t s = 564;
    EXPECT_EQ(at8(*b, s + 8 + 2), 1);  // input code 1 = 257, little-endian
    EXPECT_EQ(at8(*b, s + 8 + 3), 1);
    // The input ring is 8192 codes of 2 bytes, 16384 in all, after the 8 bytes that precede it.
    EXPECT_EQ(at32(*b, s + 16392), 2);
    EXPECT_EQ(at8(*b, s + 16400), 0x2A);
    EXPECT_EQ(at8(*b, s + 16403), 1);
    // Only the low byte of 0x14B is read here.
    EXPECT_EQ(at8(*b, s + 16404), 0x4B);
    EXPECT_EQ(at32(*b, s + 32792), 6);
    EXPECT_EQ(at8(*b, s + 32800), 0x50);
    EXPECT_EQ(at8(*b, s + 32801), 0x10);
    EXPECT_EQ(at8(*b, s + 32802), 64);
    EXPECT_EQ(at8(*b, s + 32803), 4);
    EXPECT_EQ(at8(*b, s + 32804), 3);
    // Four 32-bit fields close the block: 33404 + 16 = 33420, its size.
    EXPECT_EQ(at32(*b, 33404), 99);
    EXPECT_EQ(at32(*b, 33408), 1);
    EXPECT_EQ(at32(*b, 33412), 3);
    EXPECT_EQ(at32(*b, 33416), 1);
}
