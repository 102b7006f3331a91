/*
 * Checks how a ViTable chooses its size, hands out handles, and refuses those that are free, out
 * of range or used from another process. Some tests use a local table, and one uses the global
 * table that getViTable creates and deleteViTable drops.
 */
#include <gtest/gtest.h>

#include "kdvisa/vitable.h"
#include "test_root.h"
#include "visa_fixture.h"
#include "winhost/threads.h"

using namespace visatest;

TEST(ViTable, SizesFromMaxSessNbr) {
    // The expected sizes fit 256 plus the requested number, counted as at least 10, up to 32767:
    // 256 + 10 = 266 and 256 + 256 = 512.
    EXPECT_EQ(ViTable(3).getSize(), 266u);
    EXPECT_EQ(ViTable(100000).getSize(), 32767u);
    EXPECT_EQ(ViTable(256).getSize(), 512u);
}

TEST(ViTable, ConfiguredSizeAndFreshNumberingAfterDelete) {
    // Must be stored before getViTable creates the table.
    setDword(cfg("VISAInfo"), "MaxSessNbr", 3);
    ViTable *t = getViTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getSize(), 266u);
    TestSession a;
    ViSession h = 0;
    ASSERT_EQ(a.addToViTable(&h, 0), VI_SUCCESS);
    EXPECT_EQ(h, 256u);
    EXPECT_EQ(a.getHandle(), 256u);
    a.~TestSession();  // leaves the table
    // Rebuilds the object in place, so that it can be added again and its destructor at scope end
    // has a live object.
    new (&a) TestSession;
    Object *o = nullptr;
    EXPECT_EQ(t->lookup(256, &o), VI_ERROR_INV_OBJECT);
    deleteViTable();
    ASSERT_EQ(a.addToViTable(&h, 0), VI_ERROR_ALLOC);  // no table
    ASSERT_NE(getViTable(), nullptr);
    ASSERT_EQ(a.addToViTable(&h, 0), VI_SUCCESS);
    // 256 again, not 257: the new table starts its own numbering.
    EXPECT_EQ(h, 256u);
    deleteViTable();
}

TEST(ViTable, HintsCursorAndWrap) {
    ViTable t(3);  // 266 entries
    TestSession s[12];
    ViSession h = 0;
    ASSERT_EQ(t.add(&s[0], &h, 5), VI_SUCCESS);
    EXPECT_EQ(h, 5u);
    // Hint 5 is taken now, so the cursor supplies 256.
    ASSERT_EQ(t.add(&s[1], &h, 5), VI_SUCCESS);
    EXPECT_EQ(h, 256u);
    // Nine sessions take 257 to 265, which leaves the cursor at 266, one past the last entry.
    for (int i = 2; i < 11; ++i) ASSERT_EQ(t.add(&s[i], &h, 0), VI_SUCCESS);
    EXPECT_EQ(h, 265u);
    EXPECT_EQ(t.getNextIndex(), 266u);
    ASSERT_EQ(t.remove(258), VI_SUCCESS);
    ASSERT_EQ(t.add(&s[11], &h, 0), VI_SUCCESS);  // wraps to 256 and scans forward
    EXPECT_EQ(h, 258u);
    EXPECT_EQ(t.add(&s[0], &h, 0), VI_ERROR_ALLOC);  // 1..255 free, but never by the cursor
    EXPECT_EQ(t.remove(266), VI_ERROR_INV_OBJECT);
    Object *o = nullptr;
    EXPECT_EQ(t.lookup(0, &o), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(t.lookup(266, &o), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(t.lookup(4, &o), VI_ERROR_INV_OBJECT);
    ASSERT_EQ(t.lookup(5, &o), VI_SUCCESS);
    EXPECT_EQ(o, &s[0]);
    EXPECT_TRUE(t.check(258, &o));
    EXPECT_FALSE(t.check(4, &o));
}

TEST(ViTable, AnotherProcessesHandleIsRefused) {
    ASSERT_NE(GetCurrentProcessId(), 0u);
    useLogging("TOVL");
    ViTable t(3);
    TestSession s;
    ViSession h = 0;
    ASSERT_EQ(t.add(&s, &h, 0), VI_SUCCESS);
    struct Arg {
        ViTable *t;
        ViSession h;
    } arg{&t, h};
    // The child uses the parent's table and handle through arg, so only the process differs. It
    // exits with 0 when lookup and check both refuse.
    int pid = kdio::test::spawn(
        [](void *p) {
            auto *a = static_cast<Arg *>(p);
            Object *o = nullptr;
            return a->t->lookup(a->h, &o) == VI_ERROR_INV_OBJECT && !a->t->check(a->h, &o) ? 0 : 1;
        },
        &arg);
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    bool found = false;
    // Only the start is compared, since the process IDs that follow vary.
    for (const auto &m : messages()) found |= m.find("ViTable::lookup: handle=256 - procID: expected 0x") == 0;
    EXPECT_TRUE(found);
}
