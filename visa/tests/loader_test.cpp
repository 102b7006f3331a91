/*
 * Exercises the operating-system layer through its own calls and judges it by what comes back. The
 * loader tests ask osLoadEntryPoint for entries and compare the returned address, the load and
 * unload records or the last message. The later tests cover memory probes, a semaphore whose
 * creation lock is orphaned by a child, hardware type lookup and the reuse of unnamed events. Log
 * recording has to be switched on before the calls whose messages are read.
 */
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

#include "kdvisa/oslayer.h"
#include "kdvisa/visaconfig.h"
#include "visa.h"
#include "test_root.h"
#include "visa_fixture.h"
#include "winhost/synch.h"

using namespace visatest;

TEST(OsLoadEntryPoint, OneLoadForSeveralEntries) {
    useLogging("TOVL");
    installVclass();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(osLoadEntryPoint("vclass", "fake_entry_a", &a, 1), VI_SUCCESS);
    ASSERT_EQ(osLoadEntryPoint("vclass", "fake_entry_b", &b, 1), VI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(a)(), 1);
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(b)(), 2);
    // a and b point into vclass32, so they have to be called before this line. The unload also
    // writes the record that r[1] checks.
    osUnloadLibraries();
    auto r = records();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0], "load:vclass32");
    EXPECT_EQ(r[1], "unload:vclass32");  // one load, gone with one unload
}

TEST(OsLoadEntryPoint, MissingEntrySoughtInVisa32OrFails) {
    useLogging("TOVL");
    installVclass();
    void *p = nullptr;
    ASSERT_EQ(osLoadEntryPoint("vclass", "viClose", &p, 1), VI_SUCCESS);
    EXPECT_EQ(p, reinterpret_cast<void *>(&viClose));
    ASSERT_EQ(osLoadEntryPoint("novclass", "viOpen", &p, 1), VI_SUCCESS);  // no such library
    EXPECT_EQ(p, reinterpret_cast<void *>(&viOpen));
    // p still holds viOpen from the call above, so the null check that follows shows that a failed
    // call clears it.
    EXPECT_EQ(osLoadEntryPoint("vclass", "no_such_entry", &p, 1), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(p, nullptr);
    auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "osLoadEntryPoint: Can't find 'no_such_entry'");
}

// An empty driver names no library: the entry is sought in visa32 alone.
TEST(OsLoadEntryPoint, EmptyDriverNameIsALibraryThatDoesNotExist) {
    useLogging("TOVL");
    void *p = nullptr;
    ASSERT_EQ(osLoadEntryPoint("", "viOpen", &p, 1), VI_SUCCESS);
    EXPECT_EQ(p, reinterpret_cast<void *>(&viOpen));
    EXPECT_EQ(osLoadEntryPoint("", "_autoConfigReset", &p, 1), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(p, nullptr);
    auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "osLoadEntryPoint: Can't find '_autoConfigReset'");

    // An interface with automatic configuration on and no driver named.
    addIntf(7, "GPIB0", "GPIB", "");
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    viClose(rm);
    m = messages();
    // Guards the index below: with fewer than two messages, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "osLoadEntryPoint: Can't find '_autoConfigReset'");
    EXPECT_EQ(m.back(), "doRsrcAutoConfig: GPIB0: Auto Configuration Initialization Failed, skipping rest of interface");
}

TEST(OsLoadEntryPoint, DriverMustBePlainName) {
    // Starts non-null, so that the null check proves the refusal wrote to p.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(osLoadEntryPoint("../vclass", "fake_entry_a", &p, 1), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(osLoadEntryPoint("a\\b", "fake_entry_a", &p, 1), VI_ERROR_SYSTEM_ERROR);
}

TEST(OsLayer, PointerProbes) {
    int local = 0;
    static const int ro = 1;
    EXPECT_FALSE(osIsBadWritePtr(&local, sizeof local));
    EXPECT_FALSE(osIsBadReadPtr(&ro, sizeof ro));
    // ro is static and const, so it lies in read-only memory: the read probe passes and the write
    // probe reports it bad.
    EXPECT_TRUE(osIsBadWritePtr(const_cast<int *>(&ro), sizeof ro));
    EXPECT_TRUE(osIsBadReadPtr(nullptr, 1));
    // A length of zero covers no byte, so even a null address is not bad.
    EXPECT_FALSE(osIsBadReadPtr(nullptr, 0));
    EXPECT_TRUE(osIsBadReadPtr(reinterpret_cast<void *>(16), 4));
    EXPECT_FALSE(osIsBadCodePtr(reinterpret_cast<const void *>(&osIsBadCodePtr)));
    EXPECT_TRUE(osIsBadCodePtr(&local));
}

namespace {
// Takes the semaphores' creation lock and dies holding it.
int die_holding_create_lock(void *) {
    HANDLE m = CreateMutexA(nullptr, FALSE, kSemCreateLockName);
    // Returning 1 or 2 keeps a failed attempt apart from the intended death, which the parent sees
    // as 128 + 9 = 137.
    if (!m || WaitForSingleObject(m, 3000) != WAIT_OBJECT_0) return 1;
    ::raise(SIGKILL);
    return 2;
}
}  // namespace

TEST(OsLayer, NamedSemaphoreCreationSurvivesADeadHolderOfItsLock) {
    // This process keeps the lock object alive, as the installation's other
    // processes would, while the holder dies.
    HANDLE keep = CreateMutexA(nullptr, FALSE, kSemCreateLockName);
    ASSERT_NE(keep, nullptr);
    // The child has to be dead before osSemCreate runs, or the test would meet a live holder
    // instead of an orphaned lock.
    ASSERT_EQ(kdio::test::wait_child(kdio::test::spawn(die_holding_create_lock, nullptr)), 128 + SIGKILL);
    SemStructure *sem = nullptr;
    ASSERT_EQ(osSemCreate(0, "KDVISA_test_sem", &sem), VI_SUCCESS);
    EXPECT_EQ(osSemP(sem), VI_SUCCESS);
    EXPECT_EQ(osSemV(sem), VI_SUCCESS);
    EXPECT_EQ(osSemDestroy(sem, 0), VI_SUCCESS);
    CloseHandle(keep);
}

TEST(OsLayer, OsTypeAndHardwareNames) {
    OsType t = OS_UNKNOWN;
    GetHardwareType::getOsType(&t);
    EXPECT_EQ(t, OS_WINNT);
    EXPECT_STREQ(GetHardwareType::hwTypeToString(HW_UNINITIALIZED), "uninitialized");
    EXPECT_STREQ(GetHardwareType::hwTypeToString(HW_T963X), "kdt963x");
    EXPECT_STREQ(GetHardwareType::hwTypeToString(HW_1394_LINK), "kdt5291");
    EXPECT_STREQ(GetHardwareType::hwTypeToString(static_cast<HardwareType>(7)), "invalid");
}

TEST(OsLayer, HardwareTypeFromBusLibrary) {
    void *probe = nullptr;
    ViUInt16 created = 0;
    ASSERT_EQ(osShmCreate("KDVISA_probe", 4, &probe, &created), VI_SUCCESS);
    osShmDestroy(probe);
    useLogging("TOVL");
    ::setenv("FAKE_QBX_TYPE", "14", 1);
    // Differs from the expected type, so HW_QBX8 can only come from the query. FAKE_QBX_TYPE has
    // to be set before that query.
    HardwareType t = HW_UNINITIALIZED;
    ASSERT_EQ(GetHardwareType::getHardwareType(&t), VI_SUCCESS);
    EXPECT_EQ(t, HW_QBX8);
    GetHardwareType::release();
}

TEST(OsLayer, UnnamedEventsComeBackAsAskedForAfterReuse) {
    auto make = [](ViBoolean manual, ViBoolean set) {
        void *e = nullptr;
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and would
        // not compile in a lambda that returns e.
        EXPECT_EQ(osEventCreate(manual, set, nullptr, &e), VI_SUCCESS);
        return e;
    };
    // A zero timeout polls without waiting. On an auto-reset event a successful poll also takes
    // the signal, so asking twice gives true and then false.
    auto isSet = [](void *e) { return osEventWaitForSingle(e, 0) == VI_SUCCESS; };
    void *a = make(VI_FALSE, VI_FALSE);
    ASSERT_EQ(osEventSet(a), VI_SUCCESS);
    ASSERT_EQ(osEventDestroy(a), VI_SUCCESS);
    // Given back while set: comes back reset.
    void *b = make(VI_FALSE, VI_FALSE);
    EXPECT_FALSE(isSet(b));
    // Two at once are two events.
    void *c = make(VI_FALSE, VI_TRUE);
    EXPECT_NE(b, c);
    EXPECT_TRUE(isSet(c));
    EXPECT_FALSE(isSet(c));  // auto reset
    EXPECT_FALSE(isSet(b));
    ASSERT_EQ(osEventDestroy(b), VI_SUCCESS);
    ASSERT_EQ(osEventDestroy(c), VI_SUCCESS);
    // A manual-reset one is never an auto-reset spare, and keeps its state.
    void *m = make(VI_TRUE, VI_TRUE);
    EXPECT_TRUE(isSet(m));
    EXPECT_TRUE(isSet(m));
    ASSERT_EQ(osEventDestroy(m), VI_SUCCESS);
    // Destroying one twice fails, and the spare stays whole.
    EXPECT_EQ(osEventDestroy(m), VI_ERROR_SYSTEM_ERROR);
    // m was given back set, so n, asked for reset, would show a stale signal if the state were not
    // brought in line.
    void *n = make(VI_TRUE, VI_FALSE);
    EXPECT_FALSE(isSet(n));
    EXPECT_EQ(osEventSet(n), VI_SUCCESS);
    EXPECT_TRUE(isSet(n));
    EXPECT_EQ(osEventDestroy(n), VI_SUCCESS);
}
