// The interface driver's entries on a test root: scpiserver and the
// SIMCARD driver installed, TOVL's test interface driver as the card
// access and a probe double in place of VISA's.
#include "eventually.h"
#include "server_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "driver.h"
#include "ierrno.h"
#include "open_address.h"
#include "srq_raise.h"
#include "test_root.h"

// Drives the driver's entry table inside the test process, while real server processes answer the
// queries. The fixture has orbel_getentry fill table and info, swaps in a probe double and hands
// over callbacks that collect the driver's lines. Tests then open sessions and check three things
// against each other: the returned code, the collected line and the shared blocks. Sessions opened
// through the fixture's helper are remembered, so that TearDown can close them before it ends the
// servers they used.
extern "C" void orbel_getentry(vorba_table *table, vorba_info *info);

namespace {

// Resources in the order the driver asked for them, so a test can check both how far a search went
// and that none took place.
std::vector<std::string> probed;
std::vector<std::string> lines_seen;
std::atomic<int> srqs{0};
int answering_below = 26;  // devices answer at 24 .. answering_below - 1

// The handle's value is arbitrary, as the other two doubles ignore it.
int probe_open_rm(uint32_t *rm) {
    *rm = 7;
    return 0;
}
// Reads the logical address after the first "::", which the resource must contain: "VXI::25" gives
// 25 and answers, "VXI::26" gives 26 and does not.
bool probe_answers(uint32_t, const char *resource) {
    probed.push_back(resource);
    int la = std::atoi(std::strstr(resource, "::") + 2);
    return la >= 24 && la < answering_below;
}
void probe_close_rm(uint32_t) {}
const orbel::Probe test_probe = {probe_open_rm, probe_answers, probe_close_rm};

std::atomic<int> enable_on{1};
vorba_intr_enable_fn enable_fn = nullptr;
// Calls fn at once with the current state, so the driver knows it from the moment it registers,
// and keeps the pointer so that a test can switch delivery later. Registering with on 0 forgets
// it.
void register_enable(vorba_intr_enable_fn fn, int on) {
    enable_fn = on ? fn : nullptr;
    if (fn && on) fn(enable_on.load());
}
// Reports the same enable_on that register_enable passes on; a test that changes it must also call
// enable_fn for the driver to be told.
void get_enable(int *state) {
    if (state) *state = enable_on.load();
}
// Keeps the text as given, with its line end, which is why the lines expected by the tests end in
// a newline.
void collect(const char *text) { lines_seen.push_back(text); }
const vorba_tovlinfo tovl = {register_enable, get_enable, collect};

// Adds the int behind user, so with a weight of 1 the sum equals the number of calls. That int has
// to live as long as the handler is installed.
void on_srq(void *user) { srqs += *static_cast<int *>(user); }

class TavroDriver : public orbeltest::ScpiServer {
protected:
    vorba_table table{};
    vorba_info info{};
    char empty[1] = "";
    char backplane[4] = "vxi";

    void SetUp() override {
        ScpiServer::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(orbeltest::host("C:\\VXIPNP\\winnt\\bin"));
        fs::create_symlink(SIMCARD_FILE, orbeltest::host("C:\\VXIPNP\\winnt\\bin") + "/libkdsimcard32.so");
        fs::create_symlink(TAGONLY_FILE, orbeltest::host("C:\\VXIPNP\\winnt\\bin") + "/libkdscpitag32.so");
        orbeltest::store_value("", "BaseDir", "C:\\KDIO");
        // The driver looks this up when it starts a server, not when the table is filled: a test
        // that changes it after SetUp makes the start fail.
        orbel::set_probe(&test_probe);
        orbel_getentry(&table, &info);
        table.tovlinfo(&tovl);
        // Set after orbel_getentry, which writes to info as well. The 40 shows up again in the
        // "scpi <40>" lines and in block names such as ORBELD_40_24.
        info.logical_unit = 40;
        std::strcpy(info.synname, "scpi");
        // No entry is left null: they share one empty string, and the next line then replaces
        // entry 1.
        for (char *&h : info.hwarg) h = empty;
        info.hwarg[1] = backplane;
        probed.clear();
        lines_seen.clear();
    }
    void TearDown() override {
        // Goes to table.close directly, because the close helper erases from sessions and would
        // invalidate this loop's iterator.
        for (void *s : sessions) table.close(s);
        // Every server this test started ends.
        orbel::GlobalBlock *g = orbel::process().global.g;
        // Walks the first LU record alone, since the tests that start servers do so on the first
        // logical unit they open. A null g, when the process is not attached, skips the loop.
        for (int i = 0; g && i < orbel::NAME_SLOTS; ++i) {
            const char *slot = g->lus[0].names[i];
            if (!slot[0]) continue;
            orbel::BlockAttach b;
            if (orbel::block_attach(b, slot, false) == 0) {
                SetEvent(b.event(orbel::EVENT_END));
                SetEvent(b.event(orbel::EVENT_WATCHER));
                // The flag is read through this mapping, so the wait has to come before the
                // detach. It also keeps the base TearDown from running under a live server.
                kdio::test::eventually([&] { return !b.b->running; });
                orbel::block_detach(b);
            }
        }
        ScpiServer::TearDown();
    }
    std::vector<void *> sessions;

    // The address comes either as primary or inside remote, as in "vxi,24"; with primary -1 and
    // both strings null the session is one of the interface itself. A failed open is not recorded,
    // so TearDown does not close it.
    int open(int32_t primary, const char *bracket, const char *remote, void **s) {
        int error = table.open(nullptr, primary, -1, 0, bracket, remote, &info, s);
        if (!error) sessions.push_back(*s);
        return error;
    }
    // Takes the session out of the list too, or TearDown would close it a second time.
    void close(void *s) {
        table.close(s);
        std::erase(sessions, s);
    }
    // Sends one message with END and does one read of at most 256 bytes; anything beyond that
    // would stay queued for the next read. Failures are recorded but do not stop the test, so the
    // returned text is then meaningless.
    std::string query(void *s, const char *text, int *reason = nullptr) {
        uint32_t actual = 0;
        EXPECT_EQ(table.write(s, VORBA_FLAG_END, 5000, text, static_cast<uint32_t>(std::strlen(text)), &actual), 0);
        char buf[256];
        int32_t r = 0;
        EXPECT_EQ(table.read(s, 0, 5000, 0, buf, sizeof buf, &actual, &r), 0);
        if (reason) *reason = r;
        return std::string(buf, actual);
    }
    // Compares whole lines, including the newline; a prefix does not count.
    bool saw(const std::string &line) const {
        for (const std::string &l : lines_seen)
            if (l == line) return true;
        return false;
    }
};

}  // namespace

TEST_F(TavroDriver, EntryTableCardNameAndType) {
    EXPECT_NE(table.open, nullptr);
    EXPECT_NE(table.abort, nullptr);
    EXPECT_STREQ(info.cardname, "Register Based SCPI Interface");
    EXPECT_EQ(info.intftype, 6);
    // The unsupported entries refuse before they look at the session, so null will do here.
    EXPECT_EQ(table.map(nullptr, 0, 0, nullptr, 3, 0, 1), I_ERR_NOTSUPP);
    EXPECT_EQ(table.unmap(nullptr, nullptr, 3, 0, 1), I_ERR_NOTSUPP);
    EXPECT_EQ(table.install_intr(nullptr, nullptr, nullptr), I_ERR_NOTSUPP);
    EXPECT_EQ(table.set_intr(nullptr, 1, 1), I_ERR_NOTSUPP);
    EXPECT_EQ(table.abort(nullptr), 0);
}

TEST_F(TavroDriver, APrimaryProbesOnAndDropsCardsUntilADriverAccepts) {
    void *s = nullptr;
    ASSERT_EQ(open(24, nullptr, nullptr, &s), 0) << lines();
    // A primary address probes upwards until the first card that does not answer: 24 and 25 are
    // below answering_below, 26 is not and ends the search.
    EXPECT_EQ(probed, (std::vector<std::string>{"VXI::24", "VXI::25", "VXI::26"}));
    // SIMCARD takes one card: VXI::(24,25) found none, VXI::24 it; the
    // tag-only library is never taken.
    orbel::Session *session = static_cast<orbel::Session *>(s);
    ASSERT_TRUE(session->mapped());
    EXPECT_STREQ(session->block.b->name, "ORBELD_40_24");
    EXPECT_EQ(session->block.b->cards, 1);
    EXPECT_EQ(query(s, "*IDN?\n"), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    // A second session of the same instrument joins the running server.
    void *t = nullptr;
    // Noted before the second open, so that a server started anew by that open would show as a
    // different pid.
    const DWORD server = session->block.b->server_pid;
    ASSERT_EQ(open(24, nullptr, nullptr, &t), 0);
    EXPECT_EQ(static_cast<orbel::Session *>(t)->block.b->server_pid, server);
    EXPECT_EQ(session->block.b->sessions, 2);
}

TEST_F(TavroDriver, ACardOfARunningInstrumentIsInUse) {
    // A running instrument of the cards 23 and 24 (this process serves it).
    void *i = nullptr;
    // Opened for its side effect: it attaches this process to the global block and claims the LU
    // record whose names are written below.
    ASSERT_EQ(open(-1, nullptr, nullptr, &i), 0);
    orbel::BlockAttach other;
    ASSERT_EQ(orbel::block_attach(other, "ORBELD_40_23", true), 0u);
    std::strcpy(other.b->name, "ORBELD_40_23");
    other.b->first_la = 23;
    other.b->cards = 2;
    other.b->card_las[0] = 23;
    other.b->card_las[1] = 24;
    // The pid of a live process, so the block does not look like the remains of an ended server.
    other.b->server_pid = GetCurrentProcessId();
    other.b->running = 1;
    // The driver learns of the instrument through this name. Slot 5 leaves free slots before it,
    // so the search must not stop at the first empty one.
    std::strcpy(orbel::process().global.g->lus[0].names[5], "ORBELD_40_23");
    void *s = nullptr;
    EXPECT_EQ(open(-1, nullptr, "vxi,24", &s), I_ERR_NODEV);
    EXPECT_TRUE(saw("scpi <40> CARD IN USE BY ANOTHER INSTRUMENT TASK\n"));
    // TearDown still finds the name in slot 5 and waits for running to become 0; no server is
    // there to clear it.
    other.b->running = 0;
    orbel::block_detach(other);
}

TEST_F(TavroDriver, AnExplicitListIsSearchedOnce) {
    void *s = nullptr;
    // Both cards would answer a probe, but a listed address is not probed, nor cut down to VXI::24
    // alone, the single card SIMCARD would take. The line names the first card of the list.
    EXPECT_EQ(open(-1, nullptr, "vxi,(24,25)", &s), I_ERR_NODEV);
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(saw("scpi <40> FAILED TO FIND A DRIVER FOR <24>\n"));
}

TEST_F(TavroDriver, BadAddressesGiveTheirLines) {
    // Each row expects one code and one full line. Address 24 is good by itself, so rows using it
    // fail on the other argument; 30 is within range but unanswered, hence I_ERR_BADADDR and not
    // the I_ERR_INVLADDR of 300.
    struct Case {
        int32_t primary;
        const char *bracket, *remote;
        int error;
        const char *line;
    } cases[] = {
        {300, nullptr, nullptr, I_ERR_INVLADDR, "scpi <40> DEVICE ADDRESS <300> OUT OF RANGE\n"},
        {-1, "kdsimcard", nullptr, I_ERR_SYNTAX, "scpi <40> DRIVER SPECIFIED WITHOUT DEVICE ADDRESS\n"},
        {24, nullptr, "vxi,24", I_ERR_SYNTAX, "scpi <40> COLON STRING WITH A PRIMARY ADDRESS IS NOT \nALLOWED\n"},
        {-1, nullptr, "v%i,24", I_ERR_SYNTAX, "scpi <40> INVALID LU SYMBOL v%i,24\n"},
        {-1, nullptr, "vxi,(24", I_ERR_SYNTAX, "scpi <40> INVALID LADD LIST vxi,(24\n"},
        {-1, nullptr, "vxi,(24,256)", I_ERR_INVLADDR, "scpi <40> DEVICE ADDRESS <256> OUT OF RANGE\n"},
        {30, nullptr, nullptr, I_ERR_BADADDR, "scpi <40> NO DEVICE AT <30>\n"},
        {24, "../evil", nullptr, I_ERR_SYNTAX, "scpi <40> INVALID DRIVER NAME ../evil\n"},
        {24, "kd*", nullptr, I_ERR_SYNTAX, "scpi <40> INVALID DRIVER NAME kd*\n"},
    };
    for (const Case &c : cases) {
        // Without this, a line left by an earlier row could satisfy a later one.
        lines_seen.clear();
        void *s = nullptr;
        EXPECT_EQ(open(c.primary, c.bracket, c.remote, &s), c.error) << c.line;
        EXPECT_TRUE(saw(c.line)) << c.line << (lines_seen.empty() ? "" : lines_seen.back());
    }
}

TEST_F(TavroDriver, ReadsWritesAndTheServerEnd) {
    void *s = nullptr;
    ASSERT_EQ(open(-1, nullptr, "vxi,24", &s), 0) << lines();
    // A read before any query waits its timeout and leaves 260 for the parser.
    char buf[64];
    uint32_t actual = 0;
    int32_t reason = 0;
    EXPECT_EQ(table.read(s, 0, 50, 0, buf, sizeof buf, &actual, &reason), I_ERR_TIMEOUT);
    int why = 0;
    EXPECT_EQ(query(s, "*IDN?\n", &why), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    EXPECT_EQ(why, I_TERM_END);
    // A termination character; an answer longer than the size.
    uint32_t w = 0;
    ASSERT_EQ(table.write(s, VORBA_FLAG_END, 5000, "*IDN?\n", 6, &w), 0);
    EXPECT_EQ(w, 6u);
    // The answer is taken in three reads to show that nothing is lost in between: up to and
    // including the first comma, then 4 bytes "SIMC", then the rest, "ARD,0,1.0" with its newline.
    ASSERT_EQ(table.read(s, VORBA_FLAG_TERMCHR, 5000, ',', buf, sizeof buf, &actual, &reason), 0);
    EXPECT_EQ(std::string(buf, actual), "KORVANE-DULCETT,");
    EXPECT_EQ(reason, I_TERM_CHR);
    ASSERT_EQ(table.read(s, 0, 5000, 0, buf, 4, &actual, &reason), 0);
    EXPECT_EQ(std::string(buf, actual), "SIMC");
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    ASSERT_EQ(table.read(s, 0, 5000, 0, buf, sizeof buf, &actual, &reason), 0);
    EXPECT_EQ(std::string(buf, actual), "ARD,0,1.0\n");
    // Queries of the session.
    int32_t v = 0;
    EXPECT_EQ(table.docmd(s, 0, 0, VORBA_CMD_INTFTYPE, 4, 4, &v), 0);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(table.docmd(s, 0, 0, VORBA_CMD_SESSTYPE, 4, 4, &v), 0);
    EXPECT_EQ(v, 2);
    int32_t addr[2] = {};
    // Two int32_t are returned, so the sizes are 8 bytes in all and 4 for one.
    EXPECT_EQ(table.docmd(s, 0, 0, VORBA_CMD_DEVADDR, 8, 4, addr), 0);
    EXPECT_EQ(addr[0], 24);
    EXPECT_EQ(addr[1], -1);
    // Refusals come in two kinds: 2 gives I_ERR_NOTIMPL, while 0x1234 gives I_ERR_NOTSUPP.
    EXPECT_EQ(table.docmd(s, 0, 0, 2, 4, 4, &v), I_ERR_NOTIMPL);
    EXPECT_EQ(table.docmd(s, 0, 0, 0x1234, 4, 4, &v), I_ERR_NOTSUPP);
    // A device clear drains within its bound and the next query works.
    EXPECT_EQ(table.docmd(s, 0, 200, VORBA_CMD_CLEAR, 0, 0, nullptr), 0);
    EXPECT_EQ(query(s, "CLE?\n"), "+1\n");
    // docmd 0x40000000 ends the server; the next read gives 6.
    EXPECT_EQ(table.docmd(s, 0, 0, 0x40000000, 0, 0, nullptr), 0);
    orbel::Session *session = static_cast<orbel::Session *>(s);
    // The server ends on its own time after docmd has returned. Reading earlier could run into the
    // 100 ms timeout and give a different error.
    kdio::test::eventually([&] { return !session->block.b->running; });
    EXPECT_EQ(table.read(s, 0, 100, 0, buf, sizeof buf, &actual, &reason), I_ERR_NOCONN);
}

TEST_F(TavroDriver, LocksAndTheLockCheck) {
    void *a = nullptr, *b = nullptr, *intf = nullptr;
    ASSERT_EQ(open(-1, nullptr, "vxi,24", &a), 0) << lines();
    ASSERT_EQ(open(-1, nullptr, "vxi,24", &b), 0);
    ASSERT_EQ(open(-1, nullptr, nullptr, &intf), 0);
    EXPECT_EQ(table.unlock(a), I_ERR_NOLOCK);
    ASSERT_EQ(table.lock(a, 0, 0), 0);
    // The depth is now 2, so two unlocks below succeed and the third gives I_ERR_NOLOCK.
    ASSERT_EQ(table.lock(a, 0, 0), 0);  // nested
    // Without the wait flag a held lock is refused at once; with it the call waits out its 30 ms
    // and reports a timeout instead.
    EXPECT_EQ(table.lock(b, 0, 0), I_ERR_LOCKED);
    EXPECT_EQ(table.lock(b, VORBA_FLAG_LOCKWAIT, 30), I_ERR_TIMEOUT);
    uint32_t actual = 0;
    EXPECT_EQ(table.write(b, VORBA_FLAG_END, 100, "*IDN?\n", 6, &actual), I_ERR_LOCKED);
    EXPECT_EQ(table.unlock(a), 0);
    EXPECT_EQ(table.unlock(a), 0);
    EXPECT_EQ(table.unlock(a), I_ERR_NOLOCK);
    // The interface lock blocks the device sessions of the interface.
    ASSERT_EQ(table.lock(intf, 0, 0), 0);
    EXPECT_EQ(table.write(a, VORBA_FLAG_END, 100, "*IDN?\n", 6, &actual), I_ERR_LOCKED);
    // The caller holds the lock itself, so the refusal is not about locking: an interface session
    // takes no data.
    EXPECT_EQ(table.write(intf, VORBA_FLAG_END, 100, "x", 1, &actual), I_ERR_NOTSUPP);
    close(intf);  // close gives its lock back
    EXPECT_EQ(query(a, "*IDN?\n"), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
}

TEST_F(TavroDriver, ServiceRequestsReachTheHandler) {
    void *s = nullptr;
    ASSERT_EQ(open(-1, nullptr, "vxi,24", &s), 0) << lines();
    int weight = 1;
    ASSERT_EQ(table.install_srq(s, on_srq, &weight), 0);
    uint32_t actual = 0;
    // By IEEE 488.2, *ESE 1 lets bit 0 of the event register set ESB, and *SRE 32 lets ESB, bit 5
    // of the status byte, request service.
    ASSERT_EQ(table.write(s, VORBA_FLAG_END, 5000, "*ESE 1;*SRE 32;SERV\n", 20, &actual), 0);
    kdio::test::eventually([] { return srqs.load() != 0; });
    EXPECT_EQ(srqs.load(), 1);
    uint8_t stb = 0;
    ASSERT_EQ(table.docmd(s, 0, 1000, VORBA_CMD_READSTB, 1, 1, &stb), 0);
    // 0x60 is 0x40 for RQS plus 0x20 for ESB. Reading the status byte clears RQS, so the second
    // read below checks that bit alone.
    EXPECT_EQ(stb & 0x60, 0x60);  // ESB and RQS
    ASSERT_EQ(table.docmd(s, 0, 1000, VORBA_CMD_READSTB, 1, 1, &stb), 0);
    EXPECT_EQ(stb & 0x40, 0);  // once
    ASSERT_EQ(table.install_srq(s, nullptr, nullptr), 0);
    EXPECT_EQ(orbel::process().global.g->srqs[0].pid, 0u);  // no handler left: the record is free
}

TEST_F(TavroDriver, ASevenCharacterNameIsSoughtAgainAsSixAndThirtyTwo) {
    // "kdsimcX" is not there; "kdsimc32" is (a link to the SIMCARD driver).
    std::filesystem::create_symlink(SIMCARD_FILE, orbeltest::host("C:\\VXIPNP\\winnt\\bin") + "/libkdsimc32.so");
    void *s = nullptr;
    // No library matches the seven characters, so the first six, "kdsimc", are tried with "32"
    // added, which gives libkdsimc32.so.
    ASSERT_EQ(open(24, "kdsimcX", nullptr, &s), 0) << lines();
    EXPECT_NE(std::string(static_cast<orbel::Session *>(s)->block.b->name), "");
    // The tag-only library by name: never taken.
    void *t = nullptr;
    // Uses card 25 because the session above already holds 24; otherwise the refusal could come
    // from the card being in use.
    EXPECT_EQ(open(25, "kdscpitag32", nullptr, &t), I_ERR_NODEV);
    EXPECT_TRUE(saw("scpi <40> FAILED TO FIND A DRIVER FOR <25>\n"));
}

TEST_F(TavroDriver, AFifthLogicalUnitAndASixtyFifthSessionGiveNine) {
    std::vector<void *> opened;
    for (int lu : {41, 42, 43}) {
        info.logical_unit = lu;
        void *s = nullptr;
        ASSERT_EQ(open(-1, nullptr, nullptr, &s), 0) << lu;
    }
    info.logical_unit = 44;
    void *s = nullptr;
    ASSERT_EQ(open(-1, nullptr, nullptr, &s), 0);  // the fourth LU record
    info.logical_unit = 45;
    // 41 to 44 hold the four LU records, so a fifth unit finds none.
    EXPECT_EQ(open(-1, nullptr, nullptr, &s), I_ERR_NORSRC);
    info.logical_unit = 0;  // the free mark: never served
    EXPECT_EQ(open(-1, nullptr, nullptr, &s), I_ERR_NORSRC);
    info.logical_unit = 41;
    // Back on unit 41, which already has a record. Four sessions are open, and i from 4 to 63 adds
    // 60, filling the 64 client records.
    for (int i = 4; i < 64; ++i) ASSERT_EQ(open(-1, nullptr, nullptr, &s), 0) << i;
    EXPECT_EQ(open(-1, nullptr, nullptr, &s), I_ERR_NORSRC);
    // The helper receives the pointer by value, so erasing the last element does not disturb it.
    close(sessions.back());
    EXPECT_EQ(open(-1, nullptr, nullptr, &s), 0);  // a record is free again
}

TEST_F(TavroDriver, SessionsRacingForOneLockNeverBothHoldIt) {
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(-1, nullptr, nullptr, &a), 0);
    ASSERT_EQ(open(-1, nullptr, nullptr, &b), 0);
    std::atomic<int> inside{0}, overlaps{0};
    auto run = [&](void *s) {
        for (int i = 0; i < 2000; ++i) {
            // A lock that timed out skips the round, as unlocking without holding it would be
            // wrong.
            if (table.lock(s, VORBA_FLAG_LOCKWAIT, 5000) != 0) continue;
            // fetch_add returns the count before the addition, so anything but 0 means the other
            // thread is between its lock and unlock.
            if (inside.fetch_add(1) != 0) ++overlaps;
            inside.fetch_sub(1);
            table.unlock(s);
        }
    };
    std::thread t1(run, a), t2(run, b);
    t1.join();
    t2.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Owner -1 and depth 0 show that every successful lock was given back exactly once.
    EXPECT_EQ(orbel::process().global.g->lus[0].lock_owner, -1);
    EXPECT_EQ(orbel::process().global.g->lus[0].lock_depth, 0);
}

namespace {
std::vector<int> delivered;
// Guards delivered, as the handler may run on another thread than the test body.
std::mutex delivered_m;
void record_srq(void *user) {
    std::lock_guard l(delivered_m);
    delivered.push_back(*static_cast<int *>(user));
}
}  // namespace

TEST_F(TavroDriver, QueuedRequestsAreDeliveredInOrderAndTheThirtyThirdIsLost) {
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(-1, nullptr, nullptr, &a), 0);
    ASSERT_EQ(open(-1, nullptr, nullptr, &b), 0);
    int ua = 1, ub = 2;
    ASSERT_EQ(table.install_srq(a, record_srq, &ua), 0);
    ASSERT_EQ(table.install_srq(b, record_srq, &ub), 0);
    // 33 requests of the interface's instrument, queued before any delivery.
    const int ia = static_cast<orbel::Session *>(a)->id, ib = static_cast<orbel::Session *>(b)->id;
    orbel::GlobalAttach &g = orbel::process().global;
    const int index = g.g->clients[ia].srq_index;
    ASSERT_GE(index, 0);
    std::vector<int> want;
    // Setting lu_index is enough: raise_srq compares names for device sessions only, and a and b
    // are sessions of the interface.
    orbel::InstrumentBlock inst{};
    inst.lu_index = 0;
    std::vector<std::string> lost;
    // raise_srq takes a plain function pointer, so the lambda cannot capture; the static pointer
    // gives it access to the local vector.
    static std::vector<std::string> *lost_lines = &lost;
    auto report = [](const char *line) { lost_lines->push_back(line); };
    enable_on = 0;  // TOVL holds delivery back while they are queued
    for (int i = 0; i < 17; ++i) orbel::raise_srq(g, inst, report);
    // Set before enable_fn is called, so that get_enable already agrees if the driver asks during
    // the call.
    enable_on = 1;
    ASSERT_NE(enable_fn, nullptr);
    enable_fn(1);  // TOVL lets delivery run again
    kdio::test::eventually([] {
        std::lock_guard l(delivered_m);
        return delivered.size() >= 32;
    });
    std::lock_guard l(delivered_m);
    // Each raise queues a and b; 16 raises fill the 32 entries, the 17th is lost twice.
    for (int i = 0; i < 16; ++i) {
        // raise_srq walks the client records from the start and an id is the index of its record,
        // so the lower id is queued first in each raise.
        want.push_back(ia < ib ? 1 : 2);
        want.push_back(ia < ib ? 2 : 1);
    }
    EXPECT_EQ(delivered, want);
    EXPECT_EQ(lost.size(), 2u);
}

TEST_F(TavroDriver, AServerThatCannotStartGivesSixAndItsLines) {
    // The driver libraries lie outside this folder and are still found, so a driver is chosen and
    // the open fails only at starting the server.
    orbeltest::store_value("", "BaseDir", "C:\\NOWHERE");
    void *s = nullptr;
    EXPECT_EQ(open(-1, nullptr, "vxi,24", &s), I_ERR_NOCONN);
    EXPECT_TRUE(saw("VXI::24 <0> SERVER TASK DID NOT START\n"));
    bool process_line = false;
    // Compares just the start of the line, as the text after "-> error " depends on the system.
    for (const std::string &l : lines_seen) process_line |= l.rfind("-> error ", 0) == 0;
    EXPECT_TRUE(process_line);
}

TEST_F(TavroDriver, ALibraryOthersCanWriteIsNotLoaded) {
    namespace fs = std::filesystem;
    const std::string bin = orbeltest::host("C:\\VXIPNP\\winnt\\bin");
    // SetUp put a symbolic link here. Changing permissions through it would alter the built
    // library itself, so a copy takes its place.
    fs::remove(bin + "/libkdsimcard32.so");
    fs::copy_file(SIMCARD_FILE, bin + "/libkdsimcard32.so");
    fs::permissions(bin + "/libkdsimcard32.so", fs::perms::others_write, fs::perm_options::add);
    void *s = nullptr;
    EXPECT_EQ(open(-1, nullptr, "vxi,24", &s), I_ERR_NODEV);
    fs::permissions(bin + "/libkdsimcard32.so", fs::perms::others_write, fs::perm_options::remove);
    // The same copy is accepted once the write bit is gone, so the refusal above was due to the
    // permission and not to the file.
    EXPECT_EQ(open(-1, nullptr, "vxi,24", &s), 0);
}

TEST_F(TavroDriver, ALockOfAnEndedOwnerIsFree) {
    void *a = nullptr;
    ASSERT_EQ(open(-1, nullptr, nullptr, &a), 0);
    orbel::LuRecord &lu = orbel::process().global.g->lus[0];
    // 63 is the last of the 64 client records, and the one session opened here does not occupy it.
    lu.lock_owner = 63;  // a free record
    lu.lock_depth = 3;
    EXPECT_EQ(table.lock(a, 0, 0), 0);
    EXPECT_EQ(lu.lock_owner, static_cast<orbel::Session *>(a)->id);
    // The lock starts afresh at 1 rather than adding to the dead owner's 3, so the single unlock
    // below releases it.
    EXPECT_EQ(lu.lock_depth, 1);
    EXPECT_EQ(table.unlock(a), 0);
}

namespace {
// A second process's open of the same instrument: 0 when it joined the
// running server (the pid passed in) with a session of its own.
struct JoinArgs {
    vorba_table *table;
    vorba_info *info;
    uint32_t server;
};
// Runs in the child, so the outcome travels as its exit code: 2 when the open failed, 3 when it
// reached another server or the block does not count two sessions. It calls table.open directly,
// and so must close the session itself.
int join_child(void *arg) {
    auto *a = static_cast<JoinArgs *>(arg);
    void *s = nullptr;
    if (a->table->open(nullptr, -1, -1, 0, nullptr, "vxi,24", a->info, &s) != 0) return 2;
    auto *session = static_cast<orbel::Session *>(s);
    int result = session->block.b->server_pid == a->server && session->block.b->sessions == 2 ? 0 : 3;
    a->table->close(s);
    return result;
}
}  // namespace

TEST_F(TavroDriver, ASecondProcessJoinsTheRunningServer) {
    void *s = nullptr;
    ASSERT_EQ(open(-1, nullptr, "vxi,24", &s), 0) << lines();
    // Refers to the shared block, so the child's open and close are visible here; it is valid
    // while s stays open.
    orbel::InstrumentBlock &b = *static_cast<orbel::Session *>(s)->block.b;
    JoinArgs args{&table, &info, b.server_pid};
    int pid = kdio::test::spawn(join_child, &args);
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(b.sessions, 1);  // the child's session went with its close
    EXPECT_EQ(query(s, "*IDN?\n"), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
}
