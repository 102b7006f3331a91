// The kernel card interfaces without a kernel host: their binding, the
// records TOVL sends their devices, and what a device call's outcome
// becomes.
#include <cstring>
#include <string>

#include "fixture.h"
#include "kdev.h"

using namespace tovltest;
using namespace tovl::core;

namespace {

// Checks the pure functions between TOVL and a kernel card device: building the open and mode
// records, deciding whether a mode request is needed, turning a call's outcome into an error
// number, and binding a driver name to the built-in table. The record cases feed plain values in
// and compare fields, so they need no session or device. The last case goes through the public
// calls instead, with interfaces configured in the store, and shows that binding works while
// opening fails for lack of a kernel host.
vorba_info unit_info(int lu, const char *name) {
    vorba_info info{};
    info.logical_unit = lu;
    std::strncpy(info.synname, name, sizeof info.synname - 1);
    return info;
}

}  // namespace

TEST(KdevRecords, OpenNamesTheUnitOrItsSymbolicNameAndTheAddress) {
    const std::string longest(31, 'n');
    // A nonzero unit is named in decimal and its symbolic name is ignored; unit 0 falls back to
    // the symbolic name. Addresses pass through unchanged except for primary -2, where the
    // secondary is forced to -1: (-2, 7) becomes (-2, -1).
    struct Case {
        int lu;
        std::string synname;
        int32_t primary, secondary;
        const char *name;
        int32_t want_primary, want_secondary;
    } cases[] = {
        {7, "kdib7", -1, -1, "7", -1, -1},          // interface session: the unit in decimal
        {12, "kdib12", 5, -1, "12", 5, -1},         // device
        {12, "kdib12", 5, 3, "12", 5, 3},           // device with a secondary address
        {0, "gpib0", -1, -1, "gpib0", -1, -1},      // unit 0: the symbolic name
        {0, longest, 9, 2, longest.c_str(), 9, 2},  // the longest name fits
        {3, "cmd", -2, 7, "3", -2, -1},             // commander: no secondary address
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.synname);
        vorba_info info = unit_info(c.lu, c.synname.c_str());
        pil_open_record r = kdev_open_record(info, c.primary, c.secondary, 4321);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.primary, c.want_primary);
        EXPECT_EQ(r.secondary, c.want_secondary);
        // No case supplies a third address, and the record must hold 0 there and not -1.
        EXPECT_EQ(r.third, 0);
        EXPECT_EQ(r.process_tag, 4321u);
    }
}

TEST(KdevRecords, SetModeCarriesTheTransfersSettings) {
    // The starting point that the cases below change one bit at a time: 0x80 gives 0x86 and 0x08
    // gives 0x0E.
    const pil_setmode_record start = kdev_initial_mode();
    EXPECT_EQ(start.mode, 0x06u);
    EXPECT_EQ(start.lockwait, 1);
    pil_setmode_record with_term = start;
    with_term.mode |= 0x80;
    with_term.termchar = '\n';
    pil_setmode_record with_end = start;
    with_end.mode |= 0x08;

    // Each transfer replaces the bit it owns and keeps the other's. A write sets or clears 0x08
    // from the END flag and leaves 0x80 and its character alone, so 0x86 with END gives 0x8E. A
    // read does the reverse, so 0x86 without TERMCHR gives 0x06 and character 0, even though '\n'
    // was passed. Only the low byte of the character is kept: 0x10D becomes 0x0D. Lock wait comes
    // from the flags each time and is not carried over from the last record.
    struct Case {
        const char *name;
        pil_setmode_record last;
        KdevTransfer transfer;
        int32_t flags;
        uint32_t timeout;
        int32_t termchar;
        uint32_t mode;
        uint8_t want_termchar;
        int16_t lockwait;
    } cases[] = {
        {"plain write", start, KdevTransfer::Write, 0, 0, 0, 0x06, 0, 0},
        {"write with END", start, KdevTransfer::Write, VORBA_FLAG_END, 0, 0, 0x0E, 0, 0},
        {"write keeps the termination character", with_term, KdevTransfer::Write, VORBA_FLAG_END, 0, 0, 0x8E, '\n', 0},
        {"read with a termination character", start, KdevTransfer::Read, VORBA_FLAG_TERMCHR, 0, 0x10D, 0x86, 0x0D, 0},
        {"read without one drops it", with_term, KdevTransfer::Read, 0, 0, '\n', 0x06, 0, 0},
        {"read keeps END", with_end, KdevTransfer::Read, 0, 0, 0, 0x0E, 0, 0},
        {"timeout and lock wait", start, KdevTransfer::Read, VORBA_FLAG_LOCKWAIT, 2500, 0, 0x06, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pil_setmode_record r = kdev_setmode_record(c.last, c.transfer, c.flags, c.timeout, c.termchar);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.more, 0u);
        EXPECT_EQ(r.timeout, c.timeout);
        EXPECT_EQ(r.termchar, c.want_termchar);
        EXPECT_EQ(r.lockwait, c.lockwait);
    }

    // A request goes only when a setting changed.
    pil_setmode_record a = kdev_setmode_record(start, KdevTransfer::Write, VORBA_FLAG_LOCKWAIT, 100, 0);
    pil_setmode_record b = a;
    // A difference in the unused field must not cause a request.
    b.unused = 0x55;
    EXPECT_TRUE(kdev_same_mode(a, b));
    // The unary plus turns each lambda into a plain function pointer; without it the four have
    // different types and the list would not compile.
    for (auto change : {+[](pil_setmode_record &r) { r.mode ^= 0x08; }, +[](pil_setmode_record &r) { r.timeout++; },
                        +[](pil_setmode_record &r) { r.termchar++; }, +[](pil_setmode_record &r) { r.lockwait ^= 1; }}) {
        // Starts again from the equal record, so exactly one field differs in each round.
        b = a;
        change(b);
        EXPECT_FALSE(kdev_same_mode(a, b));
    }
}

TEST(KdevRecords, OutcomesBecomeTheCallersNumbers) {
    // The first field is the driver's error number. In none it is 0 while the others are not,
    // which shows that the other fields alone never make a call fail.
    const pil_geterr_record own{20, 0, 0}, none{0, 7, 4}, alerted{129, 0, 0};
    // A nonzero driver number wins over the system error, so 20 stays 20, but 129 becomes
    // I_ERR_INTERRUPT. Without a number the system error decides: aborted means interrupted, not
    // connected means no connection, and the rest is I_ERR_OS. A lost host counts even when the
    // request itself succeeded, because the last error could not be fetched. A null last means
    // that there is no such record.
    struct Case {
        const char *name;
        bool ok;
        DWORD error;
        const pil_geterr_record *last;
        DWORD fetch_error;
        int result;
    } cases[] = {
        {"success", true, 0, &none, 0, 0},
        {"the driver's own number", false, ERROR_GEN_FAILURE, &own, 0, 20},
        {"alerted in the driver", false, ERROR_OPERATION_ABORTED, &alerted, 0, I_ERR_INTERRUPT},
        {"cancelled before the driver saw it", false, ERROR_OPERATION_ABORTED, &none, 0, I_ERR_INTERRUPT},
        {"other failure without a number", false, ERROR_GEN_FAILURE, &none, 0, I_ERR_OS},
        {"failure, last error not fetched", false, ERROR_GEN_FAILURE, nullptr, ERROR_GEN_FAILURE, I_ERR_OS},
        {"host gone during the request", false, ERROR_DEVICE_NOT_CONNECTED, nullptr, ERROR_DEVICE_NOT_CONNECTED,
         I_ERR_NOCONN},
        {"host gone before the last error", true, 0, nullptr, ERROR_DEVICE_NOT_CONNECTED, I_ERR_NOCONN},
        {"request without a last error", false, ERROR_OPERATION_ABORTED, nullptr, 0, I_ERR_INTERRUPT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KdevOutcome o;
        o.ok = c.ok;
        o.error = c.error;
        o.last = c.last;
        o.fetch_error = c.fetch_error;
        EXPECT_EQ(kdev_result(o), c.result);
    }
}

TEST(KdevRecords, OnlyTheCardDriversBindTheBuiltInTable) {
    struct Case {
        const char *driver;
        const char *cardname;
        int32_t intftype;
    } cases[] = {{"isagpib", "isagpib32", VORBA_INTF_GPIB},
                 {"pcigpib", "pcigpib32", VORBA_INTF_GPIB},
                 {"giocard", "giocard32", VORBA_INTF_GPIO}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.driver);
        vorba_table t{};
        vorba_info info{};
        ASSERT_TRUE(kdev_bind(c.driver, &t, &info));
        EXPECT_STREQ(info.cardname, c.cardname);
        EXPECT_EQ(info.intftype, c.intftype);
        EXPECT_NE(t.open, nullptr);
        EXPECT_NE(t.abort, nullptr);
        EXPECT_NE(t.set_intr, nullptr);
        // This entry stays null in the built-in table, so a caller has to test it before use.
        EXPECT_EQ(t.tovlinfo, nullptr);
    }
    vorba_table t{};
    vorba_info info{};
    // A card name such as "isagpib32" is not a driver name and does not bind.
    for (const char *other : {"oldgpib", "tdrv", "isagpib32", ""}) EXPECT_FALSE(kdev_bind(other, &t, &info)) << other;
    // Both were zeroed above, so this shows that a refused name leaves the caller's table and info
    // untouched.
    EXPECT_EQ(t.open, nullptr);
    EXPECT_STREQ(info.cardname, "");
}

// The store's driver names bind without case; without a kernel host the
// card driver's devices do not exist.
TEST_F(Tovl, CardInterfacesAreServedByTheKernelHost) {
    params("isagpib");
    params("giocard");
    // Mixed case on purpose; the lookup by unit 4 below must still find the isagpib card.
    interface(2, 4, "kdib4", "ISAGpib");
    interface(3, 5, "gio5", "giocard");
    tovl_luinfo info{};
    ASSERT_EQ(igetluinfo(4, &info), 0);
    EXPECT_STREQ(info.cardname, "isagpib32");
    EXPECT_EQ(info.intftype, VORBA_INTF_GPIB);
    ASSERT_EQ(igetluinfo(5, &info), 0);
    EXPECT_EQ(info.intftype, VORBA_INTF_GPIO);

    for (const char *address : {"kdib4", "gio5,3"}) {
        // Puts the error back to 0, so that the number read below comes from this open and not
        // from the address before it.
        icauseerr(0, 0, 0);
        EXPECT_EQ(iopen(address), 0) << address;
        EXPECT_EQ(igeterrno(), I_ERR_NOINTF) << address;
    }
}
