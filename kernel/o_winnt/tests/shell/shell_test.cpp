// The card shell: its devices, the card table from the service key, the
// version request, and requests serialised under the driver mutex.
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "ierrno.h"
#include "shell_fixture.h"
#include "nthost/store_registry.h"

using namespace shelltest;

namespace {
constexpr NTSTATUS kNoSuchDevice = static_cast<NTSTATUS>(0xC000000Eu);
constexpr NTSTATUS kInternal = static_cast<NTSTATUS>(0xC0000023u);  // ierrno 128

// 53 characters, so the 39 that the table keeps are a real cut.
const char kLongName[] = "an-interface-name-that-is-longer-than-the-table-keeps";
}  // namespace

TEST_F(Shell, MakesTheNumberedAndLogDevicesAndAnswersTheVersionOnAFreshHandle) {
    ASSERT_EQ(load({card("kdib7", 7, 0), card("kdib8", 8, 1), card("kdib9", 9, 2)}), STATUS_SUCCESS);
    kh_file *f = nullptr;
    struct Case {
        const char *name;
        NTSTATUS status;
    } cases[] = {{"isagpib000", STATUS_SUCCESS},
                 {"isagpib199", STATUS_SUCCESS},
                 {"isagpib200", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"isagpibLOG", kNoSuchDevice}};  // not for clients
    // The two successes are the first and last numbers, 000 and 199; 200 is one past the end. Each
    // handle is closed at once, so the exclusive open below starts with no handle held.
    for (const Case &c : cases) {
        EXPECT_EQ(kh_create(c.name, &f), c.status) << c.name;
        if (c.status == STATUS_SUCCESS) kh_close(f);
    }
    // Exclusive: one handle per number.
    kh_file *a = open("isagpib004");
    EXPECT_EQ(kh_create("isagpib004", &f), STATUS_ACCESS_DENIED);
    pil_version_record v{};
    ULONG_PTR n = 0;
    ASSERT_EQ(kh_ioctl(a, PIL_IOCTL_VERSION, nullptr, 0, &v, sizeof v, &n, nullptr), STATUS_SUCCESS);
    // n is the size of the answer, the whole 40-byte record.
    EXPECT_EQ(n, 40u);
    EXPECT_STREQ(v.version, "G_02_01_00");
    EXPECT_EQ(v.word1, 4u);
    EXPECT_EQ(v.word2, 4u);
    // A record too short for it is refused, not overrun.
    char small[8];
    // 8 bytes cannot hold the 40-byte record.
    EXPECT_EQ(kh_ioctl(a, PIL_IOCTL_VERSION, nullptr, 0, small, sizeof small, &n, nullptr), STATUS_INVALID_PARAMETER);
    // Codes the session does not know answer ierrno 128.
    uint32_t word = 0;
    EXPECT_EQ(kh_ioctl(a, PIL_IOCTL(13), nullptr, 0, &word, sizeof word, &n, nullptr), kInternal);
    kh_close(a);
    ASSERT_EQ(kh_create("isagpib004", &f), STATUS_SUCCESS);  // free again
    kh_close(f);
}

TEST_F(Shell, ReadsTheCardTableFromTheServiceKeyAndSetsTheCardsUp) {
    Subkey no_location = card("kdib5", 5, 5);
    no_location.values.erase(no_location.values.begin() + 2);  // Location missing: LU stays -1
    Subkey text_busaddr{"kdib6", {}};                         // BusAddr not a DWORD: missing
    // The subkeys are passed out of name order, so the indices checked below prove that the table
    // follows the sorted names and not the order of writing.
    ASSERT_EQ(load({card("kdib7", 7, 3), card(kLongName, 8, 4), text_busaddr, no_location, card("kdib9", 9, 6)}),
              STATUS_SUCCESS);
    // Subkeys by name without case: the long name, kdib5, kdib6, kdib7, kdib9.
    const pil_card_entry &longest = pil_cards[0];
    EXPECT_EQ(std::strlen(longest.symname), 39u);
    EXPECT_EQ(std::string(longest.symname), std::string(kLongName).substr(0, 39));
    EXPECT_EQ(longest.LogicalUnit, 8);
    // LogicalUnit -1 marks the end of the table. Reading kdib5 stops at the missing Location, so
    // the 5 given as its unit is not taken over, and Location stays 0 while the two values before
    // it are kept.
    EXPECT_EQ(pil_cards[1].LogicalUnit, -1);  // kdib5: BusAddr and IntfType kept, the table ends here
    EXPECT_EQ(pil_cards[1].BusAddr, 0x2E0);
    EXPECT_EQ(pil_cards[1].IntfType, 1);
    EXPECT_EQ(pil_cards[1].Location, 0);
    // Index 3 is kdib7, after the long name (0), kdib5 (1) and kdib6 (2). Entries behind the end
    // are still filled in, but their cards are not created, as card_of(7) shows below.
    EXPECT_EQ(pil_cards[3].LogicalUnit, 7);  // read, but behind the end
    EXPECT_STREQ(pil_cards[3].driver_name, "isagpib");
    EXPECT_EQ(pil_cards[3].bus_type, 2);
    EXPECT_EQ(pil_cards[3].HwArg[5], 15);
    // Five subkeys fill entries 0 to 4, so entry 5 is the first untouched one.
    EXPECT_EQ(pil_cards[5].LogicalUnit, -1);
    // Only the card before the end was set up, with its set-up arguments.
    ASSERT_EQ(set_ups.size(), 1u);
    const CardSetUp &s = set_ups[0];
    EXPECT_EQ(s.lu, 8);
    EXPECT_EQ(s.location, 4);
    EXPECT_EQ(s.location2, 0);
    EXPECT_EQ(s.busaddr, 0x2E0);
    // card() gives every subkey the arguments 10 to 15, so the first and last show that all six
    // arrive in order.
    EXPECT_EQ(s.hwarg[0], 10);
    EXPECT_EQ(s.hwarg[5], 15);
    EXPECT_NE(card_of(8), nullptr);
    EXPECT_EQ(card_of(7), nullptr);
}

// 32 subkeys fill the table with no line; a 33rd is ignored with one.
class ShellTable : public Shell, public ::testing::WithParamInterface<int> {};

// Runs with exactly 32 subkeys and with one too many, so both sides of the limit are checked.
TEST_P(ShellTable, FillsThirtyTwoEntriesAndIgnoresMoreWithALine) {
    const int total = GetParam();
    std::vector<Subkey> keys;
    for (int i = 0; i < total; ++i) {
        char name[16];
        // Two digits keep the sorted order equal to the order of i: intf32 comes last and is the
        // one left out. Unit 100 + i then ties an entry to its subkey, so entry 31 must hold 131
        // in both runs.
        std::snprintf(name, sizeof name, "intf%02d", i);
        keys.push_back(card(name, 100 + i, i % 16));
    }
    ASSERT_EQ(load(keys), STATUS_SUCCESS);
    EXPECT_EQ(pil_cards[31].LogicalUnit, 131);
    // TearDown calls kh_shutdown again after this, so it must bear a second call.
    kh_shutdown();  // the log is written
    auto lines = kernel_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Too many entries in the registry for isagpib."),
              total > 32 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Subkeys, ShellTable, ::testing::Values(32, 33));

// Requests run under the driver mutex, so the "go" write can get in only if pil_long_delay gives
// the mutex up while "wait" is inside it. If it did not, "wait" would run out of turns and answer
// an error instead of success.
TEST_F(Shell, ARequestWaitingInALongDelayLetsAnotherHandleRun) {
    ASSERT_EQ(load({card("kdib7", 7, 0)}), STATUS_SUCCESS);
    StubCard *c = card_of(7);
    ASSERT_NE(c, nullptr);
    kh_file *a = open("isagpib000");
    kh_file *b = open("isagpib001");
    // The handles need a card before they can write; slots 0 and 1 belong to isagpib000 and
    // isagpib001.
    attach(0, c);
    attach(1, c);
    // The waiting write blocks its caller, so it gets a thread of its own.
    auto waiter = std::async(std::launch::async, [&] {
        ULONG_PTR n = 0;
        return kh_write(a, "wait", 4, &n, nullptr);
    });
    while (!waiting) std::this_thread::yield();
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_write(b, "go", 2, &n, nullptr), STATUS_SUCCESS);  // runs while the other waits
    // A late waiter fails the test here, but the future comes from std::async, so its destructor
    // still waits for the thread before the test returns.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), STATUS_SUCCESS);
    kh_close(a);
    kh_close(b);
}

// Four handles on one card send 50 "busy" writes each, 200 in all. Each write yields while it is
// counted as inside, so a maximum of 1 means that no two overlapped, and also that the writes did
// reach the card.
TEST_F(Shell, RequestsWithoutAWaitNeverInterleave) {
    ASSERT_EQ(load({card("kdib7", 7, 0)}), STATUS_SUCCESS);
    StubCard *c = card_of(7);
    ASSERT_NE(c, nullptr);
    std::vector<std::thread> threads;
    kh_file *files[4];
    for (int i = 0; i < 4; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "isagpib%03d", i);
        files[i] = open(name);
        attach(i, c);
    }
    for (kh_file *f : files)
        threads.emplace_back([f] {
            for (int i = 0; i < 50; ++i) {
                ULONG_PTR n = 0;
                EXPECT_EQ(kh_write(f, "busy", 4, &n, nullptr), STATUS_SUCCESS);
            }
        });
    // All writers must be done before the maximum is read and the handles they use are closed.
    for (auto &t : threads) t.join();
    EXPECT_EQ(most_inside.load(), 1);
    for (kh_file *f : files) kh_close(f);
}

// One close has to undo three nested locks by the same session, not just one level. As this is the
// card's sole session, the card's session list must be empty afterwards.
TEST_F(Shell, CloseGivesUpEveryLockLevelAndLeavesTheDriversList) {
    ASSERT_EQ(load({card("kdib7", 7, 0)}), STATUS_SUCCESS);
    StubCard *c = card_of(7);
    ASSERT_NE(c, nullptr);
    kh_file *a = open("isagpib000");
    attach(0, c);
    // Fetched before the close, because the slot is null after it.
    pk_k *s = pil_handles[0];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c->lock(*s), 0);
    EXPECT_EQ(c->lock_count, 3);
    kh_close(a);
    EXPECT_EQ(c->lock_count, 0);
    EXPECT_EQ(c->lock_owner, nullptr);
    EXPECT_EQ(c->sessions, nullptr);
    EXPECT_EQ(pil_handles[0], nullptr);
}

// No attach here: the session is open but has no driver, which answers ierrno 4 in its NTSTATUS
// form.
TEST_F(Shell, ReadAndWriteWithoutASelectedDriverAnswerBadId) {
    ASSERT_EQ(load({}), STATUS_SUCCESS);
    kh_file *a = open("isagpib000");
    char buf[4];
    // Starts at 9 so that the 0 expected below must have been written by the read.
    ULONG_PTR n = 9;
    const NTSTATUS bad_id = static_cast<NTSTATUS>(pil2nterr(4));
    EXPECT_EQ(kh_read(a, buf, sizeof buf, &n, nullptr), bad_id);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kh_write(a, "x", 1, &n, nullptr), bad_id);
    kh_close(a);
}

// Does the steps of load() by hand, because the failure must be armed between kh_init and the
// driver's load; armed earlier, it could hit kh_init instead.
TEST_F(Shell, AnAllocationFailureAtTheStartAnswersInsufficientResources) {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    kh_fail_pool(1);
    EXPECT_EQ(kh_load_driver_entry("isagpib32", DriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    kh_fail_pool(0);
}
