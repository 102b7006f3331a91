// What drivers learn about their cards.
#include <cstring>

#include "vxi_fixture.h"

using namespace qartotest;

namespace {

// Copies the two bytes out, so the offset need not be aligned, and reads them in the host's byte
// order.
uint16_t word(const void *table, int offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const char *>(table) + offset, 2);
    return v;
}

void *opened_instrument(const char *address) {
    int id = os_open(address, test_header_fn);
    EXPECT_GT(id, 0);
    // Slot 0 of the driver's record holds the instrument that the card queries take.
    return QARTO_DRIVER_SLOT(driver().startup_record, 0);
}

}  // namespace

TEST_F(Vxi, CardListHoldsTheResourceManagersNumbers) {
    opened_instrument("vxi,(24,25)");
    void *table = nullptr;
    EXPECT_EQ(get_card_list(driver().startup_record, &table), 2);
    ASSERT_NE(table, nullptr);
    struct Row {
        uint16_t manufacturer, model, la, offset, slot;
    } rows[] = {{0xFFB, 0x0201, 24, 0xC600, 3}, {0xFFB, 0x0202, 25, 0xC640, 4}};
    EXPECT_EQ(word(table, 0), 2);
    for (int k = 0; k < 2; ++k) {
        // The card count is at byte 0 and rows of five words start at byte 12, so the second card
        // is at 22.
        int at = 12 + 10 * k;
        EXPECT_EQ(word(table, at), rows[k].manufacturer) << k;
        EXPECT_EQ(word(table, at + 2), rows[k].model) << k;
        EXPECT_EQ(word(table, at + 4), rows[k].la) << k;
        EXPECT_EQ(word(table, at + 6), rows[k].offset) << k;
        EXPECT_EQ(word(table, at + 8), rows[k].slot) << k;
    }
}

TEST_F(Vxi, CardQueries) {
    void *in = opened_instrument("vxi,(24,25)");
    int la, manufacturer, model, slot;
    // The position counts from 1: 2 is the card at 25, and 3 lies past the end, which returns 4
    // and zeroes the address.
    EXPECT_EQ(pos_cardlist(2, &la, &manufacturer, &model, &slot, in), 0);
    EXPECT_EQ(la, 25);
    EXPECT_EQ(manufacturer, 0xFFB);
    EXPECT_EQ(model, 0x0202);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(pos_cardlist(3, &la, &manufacturer, &model, &slot, in), 4);
    EXPECT_EQ(la, 0);

    int16_t la16, m16, model16, value;
    uint8_t slot8;
    EXPECT_EQ(pos_rmgr_cardlist(24, 2, &la16, &m16, &model16, &slot8, &value, in), 1);
    EXPECT_EQ(la16, 25);
    EXPECT_EQ(model16, 0x0202);
    EXPECT_EQ(slot8, 4);
    EXPECT_EQ(value, 0x0101);  // the bus word at byte 58 of the record
    EXPECT_EQ(pos_rmgr_cardlist(25, 1, &la16, &m16, &model16, &slot8, &value, in), 0);  // not the first card

    EXPECT_EQ(pos_rmgr_dev_mfrid(24, in), 0xFFB);  // the identification register's low 12 bits
    // No card of this instrument has address 30, so the answer is 0xFFFF, not an error in the high
    // half.
    EXPECT_EQ(pos_rmgr_dev_mfrid(30, in), 0xFFFF);
    EXPECT_EQ(pos_rmgr_dev_modelnum(25, in), 0x0202);
    EXPECT_EQ(pos_rmgr_dev_modelnum(30, in), 0xFFFF);
    EXPECT_NE(pos_card_address(25, in), nullptr);
    EXPECT_EQ(pos_card_address(30, in), nullptr);

    // A failed query: TOVL's error in the high half, 0 in the low half.
    tdrv<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(VORBA_CMD_VXI_RMDATA, I_ERR_NODEV);
    EXPECT_EQ(pos_rmgr_dev_modelnum(25, in), I_ERR_NODEV << 16);
    EXPECT_EQ(pos_rmgr_cardlist(24, 1, &la16, &m16, &model16, &slot8, &value, in), I_ERR_NODEV << 16);
    EXPECT_EQ(la16, 0);
    EXPECT_EQ(pos_cardlist(1, &la, &manufacturer, &model, &slot, in), 3);
    void *table = nullptr;
    EXPECT_EQ(get_card_list(driver().startup_record, &table), 2);  // unreadable cards get zeros
    EXPECT_EQ(word(table, 12), 0);
    // Byte 16 is the first row's address word, 12 + 4. It survives the failed query while the
    // manufacturer reads 0.
    EXPECT_EQ(word(table, 16), 24);
}
