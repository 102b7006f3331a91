// Interface-specific calls: each is one docmd of its block, laid out as
// the drivers read it.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

using namespace tovltest;

namespace {

// Fetches the docmd calls the test driver has recorded. The vector starts with room for 64 entries
// and is then cut to the number the driver returns.
std::vector<tdrv_cmd> commands() {
    std::vector<tdrv_cmd> out(64);
    out.resize(ctl<tdrv_commands_fn>("tdrv_commands")(out.data(), static_cast<int>(out.size())));
    return out;
}
void clear_commands() { ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")(); }
// Has the driver answer docmd calls of this code by placing the bytes at the given offset of the
// block, where the call under test picks up its result.
void reply(int32_t code, uint32_t offset, const std::vector<unsigned char> &bytes) {
    ctl<tdrv_set_reply_fn>("tdrv_set_reply")(code, offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
// Makes the driver fail one docmd code with the given error.
void refuse(int32_t code, int error) { ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(code, error); }

// Spells each word as four bytes, least significant first, whatever the host's own order: 19200 is
// 0x4B00 and becomes 00 4B 00 00.
std::vector<unsigned char> le32(std::initializer_list<uint32_t> words) {
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(w >> (8 * i)));
    return out;
}

// One call: what it sends, what the driver answers, what the caller gets.
struct Case {
    const char *name;
    std::function<int(INST, int32_t *)> call;
    // Length is the size of the whole block in bytes and width the size of one unit in it. Two
    // 32-bit words give 8 and 4, three command bytes give 3 and 1, and a call without a block
    // gives 0 and 0.
    int32_t code, length, width;
    std::vector<unsigned char> sent;  // the block's first bytes
    // Calls that send a request word and read an answer behind it need 4 here; where the answer
    // overwrites the request it stays 0.
    uint32_t reply_offset = 0;
    std::vector<unsigned char> reply{};
    int32_t result = 0;  // what the call writes through its result pointer
};

// Adds a table runner to the two-interface fixture, so that a test for a family of calls is mostly
// a list of expected blocks.
class IntfCalls : public Tovl {
protected:
    // For each case it empties the driver's record, prepares the reply if there is one, makes the
    // call, and compares the one recorded command with the table.
    void run(INST id, const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            clear_commands();
            if (!c.reply.empty()) reply(c.code, c.reply_offset, c.reply);
            // An unlikely start value, so that a call which never writes its result cannot pass by
            // chance.
            int32_t result = -12345;
            ASSERT_EQ(c.call(id, &result), 0);
            auto sent = commands();
            // Exactly one command must have been sent, which also makes the access to sent[0]
            // below valid.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, c.code);
            EXPECT_EQ(sent[0].length, c.length);
            EXPECT_EQ(sent[0].width, c.width);
            // Only as many bytes as the case lists are compared. iserialstat, for example, has a
            // block of 8 bytes but lists the first 4, as the rest is room for the answer.
            EXPECT_EQ(std::vector<unsigned char>(sent[0].data, sent[0].data + c.sent.size()), c.sent);
            // Cases without a reply leave result at its start value, so there is nothing to
            // compare.
            if (!c.reply.empty()) {
                EXPECT_EQ(result, c.result);
            }
        }
    }
};

}  // namespace

TEST_F(IntfCalls, SerialCallsUseTheRs232Block) {
    // The interface is a GPIB one, yet the serial codes go out all the same: the function called
    // decides the code, not the interface type.
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    run(id, {
                {"iserialctrl", [](INST i, int32_t *) { return iserialctrl(i, 1, 19200); }, 0x40000, 8, 4,
                 le32({1, 19200})},
                {"iserialstat", [](INST i, int32_t *r) { return iserialstat(i, 7, r); }, 0x40001, 8, 4, le32({7}), 4,
                 le32({0x20}), 0x20},
                {"iserialmclctrl", [](INST i, int32_t *) { return iserialmclctrl(i, 0x1000, 1); }, 0x40002, 8, 4,
                 le32({0x1000, 1})},
                {"iserialmclstat", [](INST i, int32_t *r) { return iserialmclstat(i, 0x2000, r); }, 0x40004, 8, 4,
                 le32({0x2000}), 4, le32({1}), 1},
                {"iserialbreak", [](INST i, int32_t *) { return iserialbreak(i); }, 0x40008, 0, 0, {}},
            });
}

// Unit widths vary here between 1, 2 and 4 bytes, and the expected bytes follow them. A delay of
// 350 is 0x015E and goes out as 5E 01; the reply F4 01 is 0x01F4 and comes back as 500.
TEST_F(IntfCalls, GpibCallsUseTheGpibBlock) {
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    // Plain bytes without a terminating null; the count of 3 passed with them sets the block's
    // length.
    const char cmd[] = {0x3F, 0x55, 0x36};
    run(id, {
                {"igpibsendcmd", [&](INST i, int32_t *) { return igpibsendcmd(i, cmd, 3); }, 0x20000, 3, 1,
                 {0x3F, 0x55, 0x36}},
                {"igpibbusstatus", [](INST i, int32_t *r) { return igpibbusstatus(i, 9, r); }, 0x20001, 2, 2,
                 {9, 0}, 0, {0x02, 0x00}, 0x0002},
                {"igpibatnctl", [](INST i, int32_t *) { return igpibatnctl(i, 1); }, 0x20002, 2, 2, {1, 0}},
                {"igpibrenctl", [](INST i, int32_t *) { return igpibrenctl(i, 1); }, 0x20003, 2, 2, {1, 0}},
                {"igpibpassctl", [](INST i, int32_t *) { return igpibpassctl(i, 5); }, 0x20004, 4, 4, le32({5})},
                {"igpibppoll",
                 [](INST i, int32_t *r) { return igpibppoll(i, reinterpret_cast<unsigned int *>(r)); }, 0x20005, 4,
                 4, {}, 0, le32({0x81}), 0x81},
                {"igpibppollconfig", [](INST i, int32_t *) { return igpibppollconfig(i, 0x6A); }, 0x20006, 1, 1,
                 {0x6A}},
                {"igpibllo", [](INST i, int32_t *) { return igpibllo(i); }, 0x20008, 0, 0, {}},
                {"igpibbusaddr", [](INST i, int32_t *) { return igpibbusaddr(i, 21); }, 0x2000A, 4, 4, le32({21})},
                {"igpibppollresp", [](INST i, int32_t *) { return igpibppollresp(i, 1); }, 0x2000B, 4, 4, le32({1})},
                {"igpibgett1delay", [](INST i, int32_t *r) { return igpibgett1delay(i, r); }, 0x2000C, 2, 2, {}, 0,
                 {0xF4, 0x01}, 500},
                {"igpibsett1delay", [](INST i, int32_t *) { return igpibsett1delay(i, 350); }, 0x2000D, 2, 2,
                 {0x5E, 0x01}},
                {"igpibpulseifc", [](INST i, int32_t *) { return igpibpulseifc(i); }, 0x2000F, 0, 0, {}},
            });
}

// Most cases send one or two 32-bit words. In ivxiws the word 0xCFFF travels as 0x1CFFF, with bit
// 16 set, in a call that asks for a response, and the answer then replaces the word at offset 0.
TEST_F(IntfCalls, VxiCallsUseTheVxiBlock) {
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    run(id, {
                {"ivxiwaitnormop", [](INST i, int32_t *) { return ivxiwaitnormop(i); }, 0x10000, 0, 0, {}},
                {"ivxitrigon", [](INST i, int32_t *) { return ivxitrigon(i, 0x1000); }, 0x10001, 4, 4,
                 le32({0x1000})},
                {"ivxitrigoff", [](INST i, int32_t *) { return ivxitrigoff(i, 0x3); }, 0x10002, 4, 4, le32({3})},
                {"ivxibusstatus", [](INST i, int32_t *r) { return ivxibusstatus(i, 4, r); }, 0x10003, 4, 4,
                 le32({4}), 0, le32({77}), 77},
                {"ivxiws",
                 [](INST i, int32_t *r) {
                     // The response is 16 bits wide while the table's result is 32, so it is
                     // received here and widened afterwards.
                     uint16_t resp = 0;
                     int err = ivxiws(i, 0xCFFF, &resp, nullptr);
                     *r = resp;
                     return err;
                 },
                 0x10005, 4, 4, le32({0x1CFFF}), 0, le32({0x0ABC}), 0x0ABC},
                {"ivxitrigroute", [](INST i, int32_t *) { return ivxitrigroute(i, 1, 0x1000000); }, 0x1000A, 8, 4,
                 le32({1, 0x1000000})},
                {"ivxigettrigroute",
                 [](INST i, int32_t *r) { return ivxigettrigroute(i, 1, reinterpret_cast<uint32_t *>(r)); },
                 0x1000B, 8, 4, le32({1}), 4, le32({0x24}), 0x24},
            });
}

// Checks how the driver's bit map of servants becomes a list of logical addresses.
TEST_F(IntfCalls, ServantsComeInRisingOrderWithUnusedEntriesMinusOne) {
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    clear_commands();
    // 32 bytes hold 256 bits, one for each logical address, lowest bit first. Address 25 is
    // therefore byte 3, bit 1, since 3 * 8 + 1 = 25.
    std::vector<unsigned char> map(32, 0);
    map[0] = 0x01;          // la 0
    map[3] = 0x01 | 0x02;   // la 24, 25
    reply(0x10004, 0, map);
    int32_t list[256];
    ASSERT_EQ(ivxiservants(id, 256, list), 0);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 24);
    EXPECT_EQ(list[2], 25);
    for (int i = 3; i < 256; ++i) ASSERT_EQ(list[i], -1) << i;
    EXPECT_EQ(last().code, 0x10004);
    EXPECT_EQ(last().length, 32);

    // A list shorter than the number of servants is filled and the rest dropped without an error:
    // of 0, 24 and 25 only the first two arrive.
    int32_t two[2];
    ASSERT_EQ(ivxiservants(id, 2, two), 0);
    EXPECT_EQ(two[1], 24);
}

// ibusrminfo makes two docmd calls, one for numbers and one for names, and merges both answers
// into a single record. The test gives every number a distinct value, so a field copied from the
// wrong place shows.
TEST_F(IntfCalls, RmInfoLandsAtTheRecordOffsets) {
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    clear_commands();
    std::vector<unsigned char> data(96, 0);
    // Only the low byte of each 16-bit word is set. The 32 words fill the first 64 of the 96
    // bytes, and the others stay zero.
    for (int w = 0; w < 32; ++w) data[2 * w] = static_cast<unsigned char>(w + 1);  // word w holds w + 1
    // Word 0 is replaced by the logical address asked for, which the record must begin with.
    data[0] = 24;
    reply(0x1000F, 0, data);
    std::vector<unsigned char> names(48, 0);
    // The block holds three fields of 16 bytes each. The copied counts include the terminating
    // null, as in 11 + 1 = 12 for the last one.
    std::memcpy(names.data(), "DMM", 4);
    std::memcpy(names.data() + 16, "KDIO", 5);
    std::memcpy(names.data() + 32, "SIM-VXI-DMM", 12);
    reply(0x10010, 0, names);

    // Four bytes more than the record, filled with 0xEE below, to catch a write past its end and
    // to tell written zeros from untouched bytes.
    unsigned char record[TOVL_RMINFO_SIZE + 4];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(ibusrminfo(id, 24, record), 0);
    // Reads a 16-bit value from two bytes, low byte first, so odd alignment and host order do not
    // matter.
    auto word = [&](int off) { return record[off] | (record[off + 1] << 8); };
    EXPECT_EQ(word(0), 24);
    // The names follow the address without padding, 16 bytes apart: 2, 18 and 34.
    EXPECT_STREQ(reinterpret_cast<char *>(record + 2), "DMM");
    EXPECT_STREQ(reinterpret_cast<char *>(record + 18), "KDIO");
    EXPECT_STREQ(reinterpret_cast<char *>(record + 34), "SIM-VXI-DMM");
    // The checked words up to 14 lie at 48 + 2 * w, so word 6 is at 60. From word 16 on they lie
    // at 46 + 2 * w, so word 16 is at 78 and word 31 at 108.
    EXPECT_EQ(word(50), 2);   // manufacturer, DATA word 1
    EXPECT_EQ(word(60), 7);   // slot, DATA word 6
    EXPECT_EQ(word(68), 11);  // memory width, DATA word 10
    EXPECT_EQ(word(72), 13);  // base, DATA word 12
    EXPECT_EQ(word(76), 15);  // commander, DATA word 14
    EXPECT_EQ(word(78), 17);  // first interrupt handler line, DATA word 16
    EXPECT_EQ(word(108), 32); // last interrupter line, DATA word 31
    // Zero rather than 0xEE shows that the end of the record is written too.
    EXPECT_EQ(word(110), 0);
    EXPECT_EQ(record[TOVL_RMINFO_SIZE], 0xEE);  // nothing beyond the record

    auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 0x1000F);
    EXPECT_EQ(sent[0].length, 96);
    // The address goes out low byte first in this block, but high byte first in the names block
    // below. Keep the two orders apart when changing either.
    EXPECT_EQ(sent[0].data[0], 24);
    EXPECT_EQ(sent[0].data[1], 0);
    EXPECT_EQ(sent[1].code, 0x10010);
    EXPECT_EQ(sent[1].length, 48);
    EXPECT_EQ(sent[1].data[0], 0);  // most significant byte first
    EXPECT_EQ(sent[1].data[1], 24);

    clear_commands();
    // -1 is accepted as an address and sent as 0xFFFF, which looks the same in both byte orders.
    ASSERT_EQ(ibusrminfo(id, -1, record), 0);
    sent = commands();
    EXPECT_EQ(sent[0].data[0], 0xFF);
    EXPECT_EQ(sent[0].data[1], 0xFF);
    EXPECT_EQ(sent[1].data[0], 0xFF);

    // An error from the first of the two commands must reach the caller unchanged, both as the
    // return value and as the last error.
    for (int error : {I_ERR_BADADDR, I_ERR_NODEV}) {
        clear_commands();
        refuse(0x1000F, error);
        EXPECT_EQ(ibusrminfo(id, 3, record), error);
        EXPECT_EQ(igeterrno(), error);
    }
}

// Each bad call must return its error and set the last error without a docmd reaching the driver.
TEST_F(IntfCalls, BadInputIsRefusedBeforeTheDriver) {
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    int32_t list[4];
    unsigned char record[TOVL_RMINFO_SIZE];
    struct Bad {
        const char *name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"unknown id", [] { return iserialctrl(999, 1, 9600); }, I_ERR_BADID},
        {"unknown id", [] { return ivxitrigon(999, 1); }, I_ERR_BADID},
        {"null result", [&] { return iserialstat(id, 1, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return iserialmclstat(id, 0x1000, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return igpibbusstatus(id, 9, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return igpibppoll(id, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return igpibgett1delay(id, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return ivxibusstatus(id, 1, nullptr); }, I_ERR_PARAM},
        {"null result", [&] { return ivxigettrigroute(id, 1, nullptr); }, I_ERR_PARAM},
        {"null bytes", [&] { return igpibsendcmd(id, nullptr, 2); }, I_ERR_PARAM},
        {"negative count", [&] { return igpibsendcmd(id, "a", -1); }, I_ERR_PARAM},
        {"max above 256", [&] { return ivxiservants(id, 257, list); }, I_ERR_PARAM},
        {"negative max", [&] { return ivxiservants(id, -1, list); }, I_ERR_PARAM},
        {"null list", [&] { return ivxiservants(id, 4, nullptr); }, I_ERR_PARAM},
        {"la out of range", [&] { return ibusrminfo(id, 256, record); }, I_ERR_PARAM},
        {"la out of range", [&] { return ibusrminfo(id, -2, record); }, I_ERR_PARAM},
        {"null record", [&] { return ibusrminfo(id, 0, nullptr); }, I_ERR_PARAM},
    };
    // Emptied once before the loop, not per case, so the check after it covers the whole table.
    clear_commands();
    for (const Bad &b : cases) {
        EXPECT_EQ(b.call(), b.error) << b.name;
        EXPECT_EQ(igeterrno(), b.error) << b.name;
    }
    EXPECT_TRUE(commands().empty());

    // A driver without a docmd, or one that does not serve the code, gives 8.
    answer(TDRV_DOCMD, I_ERR_NOTSUPP);
    EXPECT_EQ(igpibsendcmd(id, "?", 1), I_ERR_NOTSUPP);
    answer(TDRV_DOCMD, 0);
}

// With units of 2, the bytes 1 2 3 4 become 2 1 4 3.
TEST(TovlSwap, SwapReversesEachUnit) {
    unsigned char b[4] = {1, 2, 3, 4};
    ASSERT_EQ(iswap(b, 4, 2), 0);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[3], 3);
    // In both refused calls the length is no multiple of the unit size.
    EXPECT_EQ(iswap(b, 3, 2), I_ERR_PARAM);
    EXPECT_EQ(iswap(b, 4, 3), I_ERR_PARAM);
}
