// Loading interface drivers by the driver names of the store.
#include "fixture.h"

using namespace tovltest;

// gpib0 reaches the test driver through the alias TestBus and gpib1 names it directly, so both
// must end at one loaded library.
TEST_F(Tovl, DriverLoadedOnceForAllItsInterfaces) {
    INST a = iopen("gpib0");
    INST b = iopen("gpib1,3");
    INST c = iopen("gpib0,4");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(c, 0);
    EXPECT_EQ(count(0), 2);              // getentry once per interface
    EXPECT_EQ(count(TDRV_TOVLINFO), 1);  // callbacks handed over once
    // Each session is opened in the driver, although a and c share an interface.
    EXPECT_EQ(count(TDRV_OPEN), 3);
}

// Location, bus address and first argument are the values SetUp wrote to the store; the card name
// is the driver's own answer.
TEST_F(Tovl, LogicalUnitRecordFromStoreAndDriver) {
    tovl_luinfo info{};
    ASSERT_EQ(igetluinfo(7, &info), 0);
    EXPECT_EQ(info.logical_unit, 7);
    EXPECT_STREQ(info.synname, "gpib0");
    EXPECT_STREQ(info.cardname, "Test VORBA Driver");
    EXPECT_EQ(info.intftype, VORBA_INTF_GPIB);
    EXPECT_EQ(info.location, 3);
    EXPECT_EQ(info.busaddr, 21);
    ASSERT_NE(info.hwarg[0], nullptr);
    EXPECT_STREQ(info.hwarg[0], "fast");
    // An argument that is not configured reads as an empty text, not as null.
    EXPECT_STREQ(info.hwarg[15], "");
    // Pins the record's binary layout, so a changed or reordered field before cardname shows here.
    EXPECT_EQ(offsetof(tovl_luinfo, cardname), 36u);

    int *list = nullptr;
    ASSERT_EQ(igetlulist(&list), 0);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(list[1], 8);
    EXPECT_EQ(list[2], -1);

    EXPECT_EQ(igetluinfo(99, &info), I_ERR_BADADDR);

    // Every open receives the interface's record.
    INST id = iopen("gpib0,1");
    ASSERT_NE(id, 0);
    auto *seen = static_cast<const vorba_info *>(last().info);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->logical_unit, 7);
    EXPECT_STREQ(seen->cardname, "Test VORBA Driver");
}

TEST_F(Tovl, UnusableDriversFailOpenWithTheirErrors) {
    interface(2, 9, "nolib", "tmissing");
    interface(3, 10, "noentry", "tnoentry");
    interface(4, 11, "pathname", "..\\tdrv");
    params("tmissing");
    params("tnoentry");
    params("..\\tdrv");
    struct Case {
        const char *address;
        int error;
    } cases[] = {{"nolib", I_ERR_NOINTF}, {"noentry", I_ERR_BADCONFIG}, {"pathname", I_ERR_BADCONFIG}};
    for (const auto &c : cases) {
        // The second and third case expect the same error, so without this reset the third could
        // pass on the value the second left.
        icauseerr(0, 0, 0);
        EXPECT_EQ(iopen(c.address), 0) << c.address;
        EXPECT_EQ(igeterrno(), c.error) << c.address;
    }
    EXPECT_EQ(count(TDRV_OPEN), 0);
}

// Interfaces "only31" (LU 9, only tonly31 exists) and "both" (LU 10,
// tboth31 and tboth32 exist): each opens, and the card that answers is
// the one bound.
namespace {
void expect_bound_cards(const char *both_card) {
    interface(2, 9, "only31", "tonly");
    interface(3, 10, "both", "tboth");
    params("tonly");
    params("tboth");
    const struct {
        const char *address;
        int lu;
        const char *card;
    } cases[] = {{"only31", 9, "tonly31"}, {"both", 10, both_card}};
    for (const auto &c : cases) {
        INST id = iopen(c.address);
        ASSERT_NE(id, 0) << c.address << ": " << igeterrno();
        tovl_luinfo info{};
        ASSERT_EQ(igetluinfo(c.lu, &info), 0);
        EXPECT_STREQ(info.cardname, c.card);
        EXPECT_EQ(iclose(id), 0);
    }
}
}  // namespace

TEST_F(Tovl, DriverNameBindsItsLibraryEndingIn32Else31) { expect_bound_cards("tboth32"); }

TEST_F(Tovl, OnWindows95ADriverNameBindsItsLibraryEndingIn31First) {
    ::setenv("KDIO_OS_VERSION", "95", 1);
    // The variable has to be set before the helper's first iopen, because that is where a driver
    // name is turned into a library. Only the answer for "both" differs from the test above.
    expect_bound_cards("tboth31");
    ::unsetenv("KDIO_OS_VERSION");
}

TEST_F(Tovl, UnwrittenSlotsAreNeverCalled) {
    // The first 13 slots only, as the serial driver fills them.
    ctl<tdrv_set_slots_fn>("tdrv_set_slots")(0x1FFF);
    // The mask must be in place before this open, which binds the interface. 0x1FFF has its low 13
    // bits set.
    INST id = iopen("gpib0,2");
    ASSERT_NE(id, 0);
    ctl<tdrv_push_reply_fn>("tdrv_push_reply")(2, "x", 1, 1);
    char buf[4];
    uint32_t actual = 0;
    EXPECT_EQ(irecv(id, buf, sizeof buf, nullptr, &actual), 0);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(iclose(id), 0);
    EXPECT_EQ(count(TDRV_ABORT), 0);

    // Without lock and handler slots the calls are unsupported.
    _tovlcleanup();
    // The clean-up comes first so that the next iopen binds anew with this smaller mask; 0x007F
    // keeps seven slots.
    ctl<tdrv_set_slots_fn>("tdrv_set_slots")(0x007F);
    id = iopen("gpib1,2");
    ASSERT_NE(id, 0);
    EXPECT_EQ(ilock(id), I_ERR_NOTSUPP);
    EXPECT_EQ(iunlock(id), I_ERR_NOTSUPP);
    EXPECT_EQ(ionsrq(id, [](INST) {}), I_ERR_NOTSUPP);
    // Counts do not go below zero, so a zero sum means that none of the three slots was entered.
    EXPECT_EQ(count(TDRV_LOCK) + count(TDRV_UNLOCK) + count(TDRV_INSTALL_SRQ), 0);
}
