// Link sessions in this process: the shared docmd table, the handler and
// reason table, the interrupt queue and its delivery thread, the resource
// lock and the resource-manager records, against the stand-in link service
// and kdvxisim's unit.
#include <condition_variable>
#include <cstdio>
#include <memory>

#include "eventually.h"
#include "config_store.h"
#include "driver_fixture.h"
#include "fwlink/resource.h"
#include "fwlink/rm_database.h"
#include "fwlink/session_table.h"
#include "winhost/clock_wait.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

class LinkSession : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        service = std::make_unique<StandInService>();
        service->servants[24] = {LINKSVC_STATE_CONFIGURED, 0, 1, {}};
        service->servants[25] = {LINKSVC_STATE_CONFIGURED, 0, 1, {}};
        ASSERT_EQ(open(nullptr, -1, &intfId), 0);
    }
    void TearDown() override {
        service.reset();
        Driver::TearDown();
    }
    void *openDevice(int32_t la) {
        void *id = nullptr;
        EXPECT_EQ(open(nullptr, la, &id), 0) << la;
        return id;
    }
    static Session *sessionOf(void *id) {
        Session *s = sessionTableFind(id);
        if (s) s->release();  // the table keeps its own count
        return s;
    }
    std::unique_ptr<StandInService> service;
    void *intfId = nullptr;
};

// The codes every session answers, by their blocks.
TEST_F(LinkSession, SharedDocmdCodes) {
    void *dev = openDevice(24);
    struct Case {
        int32_t code;
        std::vector<int32_t> in;  // 32-bit words of the block
        int result;
        std::vector<int32_t> out;
    } const cases[] = {
        {VORBA_CMD_PAGES, {1, 7, 7}, 0, {0, 0x0FFFFFFF, 256}},
        {VORBA_CMD_PAGES, {0, 7, 7}, 0, {0, 0x0FFFFFFF, 1}},
        {VORBA_CMD_PAGES, {2, 7, 7}, 0, {0, 0x0FFFFFFF, 65536}},
        {VORBA_CMD_PAGES, {6, 7, 7}, 0, {0, 0x0FFFFFFF, 0}},
        {VORBA_CMD_PAGES, {1, 7}, I_ERR_PARAM, {1, 7}},  // short block: untouched
        {VORBA_CMD_GATEWAYTYPE, {7}, 0, {0}},
        {VORBA_CMD_VERSION, {7}, 0, {13 | 1307 << 16}},
        {VORBA_CMD_GETHINTS, {-1}, 0, {static_cast<int32_t>(0xFFFF0000)}},
        {23, {-1}, 0, {static_cast<int32_t>(0xFFFF0000)}},
        {20, {0}, 0, {0xFFFF}},
        {VORBA_CMD_SIHINT, {7}, 0, {7}},
        {VORBA_CMD_VISASESS, {7}, 0, {7}},
    };
    for (void *id : {intfId, dev}) {
        for (const Case &c : cases) {
            std::vector<int32_t> block = c.in;
            EXPECT_EQ(fwlinkDocmd(id, 0, 1000, c.code, static_cast<int32_t>(block.size() * 4), 4, block.data()),
                      c.result)
                << c.code;
            EXPECT_EQ(block, c.out) << c.code;
        }
    }
    clear_lines();
    int32_t word = 7;
    EXPECT_EQ(fwlinkDocmd(dev, 0, 1000, VORBA_CMD_DEVSTATUS, 4, 4, &word), I_ERR_NOTSUPP);
    EXPECT_EQ(lines(), std::vector<std::string>{"T5291: ERROR, Session::docmd, unsupported DOCMD 0x5!"});
    EXPECT_EQ(word, 7);
    // A register-based servant's sessions are RegDevSessions.
    EXPECT_NE(dynamic_cast<RegDevSession *>(sessionOf(dev)), nullptr);
}

// The reason table: reason 0 clears all 33 masks, the all-masks command
// sets them, every change goes to the interface, bad reasons change
// nothing.
TEST_F(LinkSession, ReasonTableAndItsChanges) {
    Session *s = sessionOf(intfId);
    ASSERT_NE(s, nullptr);
    const int before = intf()->intrChanges();
    int32_t all[kIntrReasons];
    for (int i = 0; i < kIntrReasons; ++i) all[i] = i + 100;
    ASSERT_EQ(fwlinkDocmd(intfId, 0, 1000, 0x70006, sizeof all, 4, all), 0);
    EXPECT_EQ(std::memcmp(s->intrEvents, all, sizeof all), 0);
    EXPECT_EQ(fwlinkSetIntr(intfId, 5, 9), 0);
    EXPECT_EQ(s->intrEvents[5], 9);
    EXPECT_EQ(fwlinkSetIntr(intfId, 0, 1), 0);
    for (int i = 0; i < kIntrReasons; ++i) EXPECT_EQ(s->intrEvents[i], 0) << i;
    EXPECT_EQ(intf()->intrChanges(), before + 3);
    for (int32_t bad : {33, -1}) {
        clear_lines();
        EXPECT_EQ(fwlinkSetIntr(intfId, bad, 1), I_ERR_PARAM);
        EXPECT_EQ(lines(), std::vector<std::string>{"T5291: ERROR, Session::setIntr, reason parameter out of range (" +
                                                    std::to_string(bad) + ")!"});
    }
    EXPECT_EQ(intf()->intrChanges(), before + 3);
    EXPECT_EQ(fwlinkDocmd(intfId, 0, 1000, 0x70006, sizeof all - 4, 4, all), I_ERR_PARAM);

    // The interface's summary: the SRQ wish, the masks of sessions with an
    // interrupt handler.
    fwlinkSetIntr(intfId, 3, 0x30);
    int32_t srq = 0, masks[kIntrReasons] = {};
    intf()->collectIntrState(&srq, masks);
    EXPECT_EQ(srq, 0);
    EXPECT_EQ(masks[3], 0);  // no handler yet
    fwlinkInstallIntr(intfId, [](void *, int32_t, int32_t) {}, nullptr);
    fwlinkInstallSrq(intfId, [](void *) {}, nullptr);
    intf()->collectIntrState(&srq, masks);
    EXPECT_EQ(srq, 1);
    EXPECT_EQ(masks[3], 0x30);
}

// What the handlers of one session saw.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> reasons;
    HANDLE entered = nullptr;  // set when a handler starts, when set up
    HANDLE gate = nullptr;     // a handler waits here when set up
    bool disableAfterFirst = false;
    void add(int32_t reason) {
        std::lock_guard<std::mutex> l(m);
        reasons.push_back(reason);
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> l(m);
        for (int i = 0; i < 500 && reasons.size() < n; ++i) kdh::wait_ms(cv, l, 10);
        return reasons.size() >= n;
    }
};

void recordingHandler(void *user, int32_t reason, int32_t) {
    auto *seen = static_cast<Seen *>(user);
    if (seen->disableAfterFirst && seen->reasons.empty()) intrEnableFn(0);
    if (seen->entered) SetEvent(seen->entered);
    if (seen->gate) WaitForSingleObject(seen->gate, 10000);
    seen->add(reason);
}

// Two records queued before delivery may run arrive in order, each only
// while TOVL lets handlers run.
TEST_F(LinkSession, InterruptsAreDeliveredInOrderWhileEnabled) {
    Seen seen;
    seen.disableAfterFirst = true;
    ASSERT_EQ(fwlinkInstallIntr(intfId, recordingHandler, &seen), 0);
    Session *s = sessionOf(intfId);
    intrEnableFn(0);
    ASSERT_TRUE(s->postInterrupt(false, 5, 1));
    ASSERT_TRUE(s->postInterrupt(false, 6, 2));
    intrEnableFn(1);
    ASSERT_TRUE(seen.waitFor(1));
    // The first handler held delivery back: the second is still queued.
    bool empty = false;
    Interrupt *second = s->dequeueInterrupt(&empty);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->reason, 6);
    EXPECT_TRUE(empty);
    s->queueInterrupt(second);
    intrEnableFn(1);
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.reasons, (std::vector<int32_t>{5, 6}));
}

// close while a handler runs: the session goes only after the handler
// returned.
TEST_F(LinkSession, CloseDuringAHandlerDeletesTheSessionAfterIt) {
    Seen seen;
    seen.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    seen.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void *dev = openDevice(24);
    ASSERT_EQ(fwlinkInstallIntr(dev, recordingHandler, &seen), 0);
    const int alive = sessionsAlive();
    intrEnableFn(1);
    ASSERT_TRUE(sessionOf(dev)->postInterrupt(false, 16, 0));
    ASSERT_EQ(WaitForSingleObject(seen.entered, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(fwlinkClose(dev), 0);
    EXPECT_EQ(sessionsAlive(), alive);  // the handler's session is still there
    SetEvent(seen.gate);
    ASSERT_TRUE(seen.waitFor(1));
    kdio::test::eventually([&] { return sessionsAlive() == alive - 1; });
    EXPECT_EQ(sessionsAlive(), alive - 1);
    CloseHandle(seen.gate);
    CloseHandle(seen.entered);
}

// docmd 0x10000 reads the unit's status register until it says ready:
// without a timeout as long as that takes, with one at most that long.
TEST_F(LinkSession, WaitReadyWaitsForTheUnit) {
    kdsim::VxiClient unit;
    ASSERT_EQ(unit.set_state(false), 0);
    std::atomic<int> untimed{-1};
    std::thread waiter([&] { untimed = fwlinkDocmd(intfId, 0, 0, VORBA_CMD_VXI_WAITNORMOP, 0, 0, nullptr); });
    EXPECT_EQ(fwlinkDocmd(intfId, 0, 300, VORBA_CMD_VXI_WAITNORMOP, 0, 0, nullptr), I_ERR_TIMEOUT);
    EXPECT_EQ(untimed.load(), -1);
    ASSERT_EQ(unit.set_state(true), 0);
    waiter.join();
    EXPECT_EQ(untimed.load(), 0);
    EXPECT_EQ(fwlinkDocmd(intfId, 0, 300, VORBA_CMD_VXI_WAITNORMOP, 0, 0, nullptr), 0);
}

// The lock objects of a resource, by their names.
TEST_F(LinkSession, LockObjectsAreNamedByUnitAndAddress) {
    openDevice(24);
    char name[300];
    intf()->lockObjectName("_lockSem", name, sizeof name);
    EXPECT_STREQ(name, "16,-1,-1__KD__xyyzzzy_lockSem");
    static_cast<Resource *>(intf()->getChild(0))->lockObjectName("_lockShm", name, sizeof name);
    EXPECT_STREQ(name, "16,24,-1__KD__xyyzzzy_lockShm");
    HANDLE guard = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "16,-1,-1__KD__xyyzzzy_lockSem");
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, "16,24,-1__KD__xyyzzzy_lockEvent");
    HANDLE block = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "16,24,-1__KD__xyyzzzy_lockShm");
    EXPECT_NE(guard, nullptr);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(block, nullptr);
    for (HANDLE h : {guard, event, block})
        if (h) CloseHandle(h);
}

// The block as another process sees it.
LockBlock *mapBlock(const char *name, HANDLE *mapping) {
    *mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    return *mapping ? static_cast<LockBlock *>(MapViewOfFile(*mapping, FILE_MAP_WRITE, 0, 0, sizeof(LockBlock)))
                    : nullptr;
}

// Nesting, the owner's unlock, and the refusals of other sessions.
TEST_F(LinkSession, TheLockNestsAndRefusesOthers) {
    void *other = nullptr;
    ASSERT_EQ(open(nullptr, -1, &other), 0);
    EXPECT_EQ(fwlinkUnlock(other), I_ERR_NOLOCK);  // never locked
    ASSERT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    ASSERT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    HANDLE mapping = nullptr;
    LockBlock *block = mapBlock("16,-1,-1__KD__xyyzzzy_lockShm", &mapping);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->count, 2u);
    EXPECT_EQ(block->ownerPid, GetCurrentProcessId());
    EXPECT_EQ(block->ownerSession, sessionOf(intfId)->lockId);
    EXPECT_EQ(block->waiters, 0u);

    EXPECT_EQ(fwlinkLock(other, 0, 1000), I_ERR_LOCKED);
    EXPECT_EQ(fwlinkUnlock(other), I_ERR_NOLOCK);
    EXPECT_EQ(fwlinkUnlock(intfId), 0);
    EXPECT_EQ(fwlinkLock(other, 0, 1000), I_ERR_LOCKED);  // one level still held
    clear_lines();
    EXPECT_EQ(fwlinkLock(other, VORBA_FLAG_LOCKWAIT, 300), I_ERR_TIMEOUT);
    EXPECT_TRUE(said("T5291: ERROR, Resource::xlock, Timeout waiting for lock event!") ||
                said("T5291: ERROR, Resource::xlock, Timeout waiting for lock!"));
    EXPECT_EQ(block->waiters, 0u);
    EXPECT_EQ(fwlinkUnlock(intfId), 0);
    EXPECT_EQ(block->count, 0u);
    EXPECT_EQ(fwlinkUnlock(intfId), I_ERR_NOLOCK);
    EXPECT_EQ(fwlinkLock(other, 0, 1000), 0);
    // close gives back every level.
    EXPECT_EQ(fwlinkLock(other, 0, 1000), 0);
    EXPECT_EQ(fwlinkClose(other), 0);
    EXPECT_EQ(block->count, 0u);
    UnmapViewOfFile(block);
    CloseHandle(mapping);
}

// A waiting request gets the lock as soon as the holder gives it back.
TEST_F(LinkSession, AWaitingLockIsGrantedAtTheUnlock) {
    void *other = nullptr;
    ASSERT_EQ(open(nullptr, -1, &other), 0);
    ASSERT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = fwlinkLock(other, VORBA_FLAG_LOCKWAIT, 30000); });
    HANDLE mapping = nullptr;
    LockBlock *block = mapBlock("16,-1,-1__KD__xyyzzzy_lockShm", &mapping);
    ASSERT_NE(block, nullptr);
    kdio::test::eventually([&] { return block->waiters != 0; });
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(fwlinkUnlock(intfId), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(block->ownerSession, sessionOf(other)->lockId);
    UnmapViewOfFile(block);
    CloseHandle(mapping);
}

// Devices lock on their own; a lock on the interface blocks both of them
// (their check asks the interface).
TEST_F(LinkSession, DeviceLocksAreIndependentAndTheInterfaceLockBlocksThem) {
    void *d24 = openDevice(24), *d25 = openDevice(25);
    void *d24b = openDevice(24);
    ASSERT_EQ(fwlinkLock(d24, 0, 1000), 0);
    EXPECT_EQ(fwlinkLock(d25, 0, 1000), 0);
    EXPECT_EQ(fwlinkLock(d24b, 0, 1000), I_ERR_LOCKED);
    Session *s24 = sessionOf(d24), *s25 = sessionOf(d25);
    EXPECT_EQ(s24->resource()->checkLock(s24, 0, 0), 0);
    EXPECT_EQ(s25->resource()->checkLock(s25, 0, 0), 0);
    EXPECT_EQ(s24->resource()->checkLock(sessionOf(d24b), 0, 0), I_ERR_LOCKED);
    ASSERT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    EXPECT_EQ(s24->resource()->checkLock(s24, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(s25->resource()->checkLock(s25, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(s25->resource()->checkLock(s25, VORBA_FLAG_LOCKWAIT, GetTickCount() + 200), I_ERR_TIMEOUT);
    EXPECT_EQ(fwlinkUnlock(intfId), 0);
    EXPECT_EQ(s25->resource()->checkLock(s25, 0, 0), 0);
}

// The lock holds across processes: another process (the lock peer)
// locks the interface; this one is refused, times out, or gets the lock
// as soon as the peer gives it back; a peer that ends holding the lock
// blocks nobody.
TEST_F(LinkSession, TheLockHoldsAcrossProcesses) {
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, "fwlink_peer_locked");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "fwlink_peer_release");
    DWORD pid = 0, code = 99;
    const char *const hold[] = {"fwlink_lock_peer", "hold", nullptr};
    ASSERT_EQ(kdh_start_process(FWLINK_LOCK_PEER, hold, 0, &pid, nullptr), 0);
    ASSERT_EQ(WaitForSingleObject(locked, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(fwlinkLock(intfId, 0, 1000), I_ERR_LOCKED);
    EXPECT_EQ(fwlinkLock(intfId, VORBA_FLAG_LOCKWAIT, 300), I_ERR_TIMEOUT);
    EXPECT_EQ(fwlinkUnlock(intfId), I_ERR_NOLOCK);
    std::atomic<int> waited{-1};
    std::thread waiter([&] { waited = fwlinkLock(intfId, VORBA_FLAG_LOCKWAIT, 30000); });
    SetEvent(release);
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    ASSERT_EQ(kdh_wait_process(pid, 20000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(fwlinkUnlock(intfId), 0);

    ResetEvent(locked);
    const char *const die[] = {"fwlink_lock_peer", "die", nullptr};
    ASSERT_EQ(kdh_start_process(FWLINK_LOCK_PEER, die, 0, &pid, nullptr), 0);
    ASSERT_EQ(kdh_wait_process(pid, 20000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WaitForSingleObject(locked, 0), WAIT_OBJECT_0);
    EXPECT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    CloseHandle(locked);
    CloseHandle(release);
}

// A holder whose process has ended holds nothing: the next process takes
// the lock.
TEST_F(LinkSession, ALockOfAnEndedProcessIsFree) {
    HANDLE mapping = nullptr;
    LockBlock *block = mapBlock("16,-1,-1__KD__xyyzzzy_lockShm", &mapping);
    ASSERT_NE(block, nullptr);
    DWORD pid = 0, code = 0;
    const char *const argv[] = {"/bin/true", nullptr};
    ASSERT_EQ(kdh_start_process("/bin/true", argv, 0, &pid, nullptr), 0);
    ASSERT_EQ(kdh_wait_process(pid, 10000, &code), WAIT_OBJECT_0);
    *block = LockBlock{3, 77, pid, 0};
    EXPECT_EQ(fwlinkLock(intfId, 0, 1000), 0);
    EXPECT_EQ(block->ownerPid, GetCurrentProcessId());
    EXPECT_EQ(block->count, 1u);
    UnmapViewOfFile(block);
    CloseHandle(mapping);
}

// Resource-manager files under BaseDir, written by the tests.
std::string hostPathOf(const std::string &relative) {
    const std::string win = std::string(get_base_dir()) + "\\etc\\" + relative;
    const size_t slash = win.rfind('\\');
    kdh_make_dirs(win.substr(0, slash).c_str());
    char host[1024];
    EXPECT_EQ(kdh_host_path(win.c_str(), host, sizeof host), 0);
    return host;
}
void writeFile(const std::string &relative, const std::string &bytes) {
    FILE *f = std::fopen(hostPathOf(relative).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct DbRecord {
    std::string name = "DMM";
    uint16_t manuf = 0x42, model = 0x10, cls = 0x8000;
    int16_t status = 1;
    uint16_t space = 0;
    uint32_t size = 0x20000, base = 0x200000;
    std::string bytes() const {
        std::string r(kRmRecordSize, '\0');
        auto put16 = [&r](int off, uint16_t v) { r[off] = char(v & 0xFF), r[off + 1] = char(v >> 8); };
        auto put32 = [&](int off, uint32_t v) { put16(off, uint16_t(v)), put16(off + 2, uint16_t(v >> 16)); };
        std::memcpy(&r[0], name.data(), std::min<size_t>(name.size(), 17));
        put16(18, manuf), put16(20, model), put16(22, cls), put16(24, uint16_t(status));
        put16(26, 1), put16(28, 4), put16(30, 0x30), put16(32, 0x32), put16(34, 0x34), put16(36, space);
        put32(40, size), put16(44, 0x44), put32(52, base), put16(56, 0x56);
        for (int i = 0; i < 8; ++i) put16(58 + 2 * i, uint16_t(i + 1)), put16(74 + 2 * i, uint16_t(i + 9));
        return r;
    }
};

// The DATA and STRS records of la through an interface session.
struct RmAnswer {
    int data = -1, names = -1;
    uint16_t words[32] = {};
    char strs[48] = {};
};
RmAnswer askRm(void *id, uint16_t la) {
    RmAnswer a;
    a.words[0] = la;
    a.data = fwlinkDocmd(id, 0, 1000, VORBA_CMD_VXI_RMDATA, VORBA_VXI_RMDATA_SIZE, 2, a.words);
    uint8_t block[VORBA_VXI_RMNAMES_SIZE] = {uint8_t(la >> 8), uint8_t(la)};
    a.names = fwlinkDocmd(id, 0, 1000, VORBA_CMD_VXI_RMNAMES, sizeof block, 1, block);
    std::memcpy(a.strs, block, sizeof a.strs);
    return a;
}

TEST_F(LinkSession, ResourceManagerRecordsAndNames) {
    std::vector<DbRecord> db(12);
    db[3].name = "A_VERY_LONG_DEVICE_NAME";
    db[4].manuf = 0x5A5;
    db[5].status = 0;
    db[6].status = 7;
    db[7].cls = 0x1234;
    db[8].space = 0x2000;
    db[9].space = 0x1000, db[9].size = 0x30000, db[9].base = 0x50000000;
    db[10].space = 0x3000;
    db[11].status = 2, db[11].model = 0x11;
    std::string bytes;
    for (const DbRecord &r : db) bytes += r.bytes();
    writeFile("vxi16\\rsrcmgr.out", bytes.substr(0, bytes.size() - 1));  // the last record is short
    writeFile("vximanuf.cf", "# manufacturers\n1445\n0x42   Bench Devices Ltd  # comment\n");
    writeFile("vximodel.cf", "0x42 0x10 Scope\n0x42 0x11\n0x42 017 Meter\n0x42 0x11 X");

    RmAnswer a = askRm(intfId, 3);
    ASSERT_EQ(a.data, 0);
    ASSERT_EQ(a.names, 0);
    const std::vector<uint16_t> head(a.words, a.words + 15);
    EXPECT_EQ(head, (std::vector<uint16_t>{3, 0x42, 0x10, 0x8000, 1, 1, 4, 0x32, 0x34, 0x44, 24, 0x200, 0x2000, 0x30,
                                           0x56}));
    EXPECT_EQ(a.words[16], 1);
    EXPECT_EQ(a.words[31], 16);
    EXPECT_EQ(std::string(a.strs, 16), std::string("A_VERY_LONG_DEV\0", 16));
    EXPECT_EQ(std::string(a.strs + 16, 16), std::string("Bench Devices L\0", 16));
    EXPECT_EQ(std::string(a.strs + 32), "Scope");

    struct Case {
        uint16_t la;
        int result;
        const char *manuf, *model;
        std::vector<uint16_t> memory;  // width, size, base
    } const cases[] = {
        {4, 0, "0x5a5", "0x10", {24, 0x200, 0x2000}},
        {5, I_ERR_NODEV, nullptr, nullptr, {}},
        {6, I_ERR_INTERNAL, nullptr, nullptr, {}},
        {7, I_ERR_INTERNAL, nullptr, nullptr, {}},
        {8, I_ERR_INTERNAL, nullptr, nullptr, {}},
        {9, 0, "Bench Devices L", "Scope", {32, 3, 0x5000}},
        {10, 0, "Bench Devices L", "Scope", {0, 0, 0}},
        {11, I_ERR_OS, nullptr, nullptr, {}},  // shorter than (la + 1) * 112 bytes
        {40, I_ERR_OS, nullptr, nullptr, {}},
    };
    for (const Case &c : cases) {
        a = askRm(intfId, c.la);
        EXPECT_EQ(a.data, c.result) << c.la;
        EXPECT_EQ(a.names, c.result) << c.la;
        if (c.result) continue;
        EXPECT_EQ(std::string(a.strs + 16), c.manuf) << c.la;
        EXPECT_EQ(std::string(a.strs + 32), c.model) << c.la;
        EXPECT_EQ(std::vector<uint16_t>(a.words + 10, a.words + 13), c.memory) << c.la;
    }
    // The last line without a line end keeps its last character; a line
    // with no name names nothing.
    db[11].status = 1;
    bytes.clear();
    for (const DbRecord &r : db) bytes += r.bytes();
    writeFile("vxi16\\rsrcmgr.out", bytes);
    a = askRm(intfId, 11);
    ASSERT_EQ(a.names, 0);
    EXPECT_EQ(std::string(a.strs + 32), "X");
    EXPECT_EQ(a.words[4], 1);

    // The interface itself has no record; addresses out of range.
    clear_lines();
    a = askRm(intfId, 0xFFFF);
    EXPECT_EQ(a.data, I_ERR_NOTSUPP);
    EXPECT_TRUE(said("T5291: ERROR, Session::getRmInfo, can't get info about interface!"));
    clear_lines();
    EXPECT_EQ(sessionOf(intfId)->getRmInfo(256, VORBA_CMD_VXI_RMDATA, a.words), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, Session::getRmInfo, invalid logical address 256!"));
    EXPECT_EQ(sessionOf(intfId)->getRmInfo(-2, VORBA_CMD_VXI_RMDATA, a.words), I_ERR_PARAM);
    EXPECT_EQ(sessionOf(intfId)->getRmInfo(3, 5, a.words), I_ERR_INTERNAL);

    // A device session's own record; names without their tables.
    std::remove(hostPathOf("vximanuf.cf").c_str());
    std::remove(hostPathOf("vximodel.cf").c_str());
    db[0] = db[3];  // nothing at la 24 yet: the database is 12 records
    void *dev = openDevice(24);
    a = askRm(dev, 0xFFFF);
    EXPECT_EQ(a.data, I_ERR_OS);
    bytes.resize(25 * kRmRecordSize, '\0');
    bytes.replace(24 * kRmRecordSize, kRmRecordSize, db[3].bytes());
    writeFile("vxi16\\rsrcmgr.out", bytes);
    a = askRm(dev, 0xFFFF);
    ASSERT_EQ(a.data, 0);
    EXPECT_EQ(a.words[0], 24);
    EXPECT_EQ(std::string(a.strs + 16), "0x42");
    EXPECT_EQ(std::string(a.strs + 32), "0x10");
    std::remove(hostPathOf("vxi16\\rsrcmgr.out").c_str());
    EXPECT_EQ(askRm(dev, 0xFFFF).data, I_ERR_OS);
}

// The name tables' rules, each line alone.
TEST(RmNameTables, Lines) {
    kdio::test::lay_out_vxi_root();
    struct Case {
        const char *table;
        int result;
        const char *name;
    } const cases[] = {
        {"0x42   Bench Devices Ltd  # comment\n", 0, "Bench Devices Ltd  "},
        {"66\tTabs\r\n", 0, "Tabs"},
        {"0102 Octal\n", 0, "Octal"},
        {"0x42\n", I_ERR_PARAM, nullptr},
        {"0x42   # only a comment\n", I_ERR_PARAM, nullptr},
        {"0x42x Glued\n", I_ERR_PARAM, nullptr},
        {"# 0x42 Commented\n", I_ERR_PARAM, nullptr},
        {"", I_ERR_PARAM, nullptr},
        {"0x42 Last", 0, "Last"},
    };
    for (const Case &c : cases) {
        writeFile("vximanuf.cf", c.table);
        char name[64] = "unchanged";
        EXPECT_EQ(lookupManufacturerName(0x42, name, sizeof name), c.result) << c.table;
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.table;
        }
    }
    // An over-long line's rest is not a line of its own.
    writeFile("vximanuf.cf", std::string(250, ' ') + "0x41 Cut 0x42 Hidden\n");
    char name[64];
    EXPECT_EQ(lookupManufacturerName(0x42, name, sizeof name), I_ERR_PARAM);
    std::remove(hostPathOf("vximanuf.cf").c_str());
    EXPECT_EQ(lookupManufacturerName(0x42, name, sizeof name), I_ERR_NORSRC);
}

}  // namespace
