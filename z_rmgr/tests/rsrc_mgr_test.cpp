// Whole runs of the library in test mode: the operating database, the
// order of steps, fatal ends, the log and the library's own rules.
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "rm_fixture.h"
#include "tovl_handlers.h"
#include "winhost/loader.h"
#include "winhost/wintime.h"

namespace {

using namespace rmgr;
using rmtest::all_messages;
using rmtest::data_file;
using rmtest::messages;
using rmtest::read_file;
using rmtest::write_file;

// Runs the library end to end in test mode and judges it by its return value, by the messages its
// output function kept and by the files left in the data folder. A case usually calls lay_out
// first, then overwrites, removes or blocks single files, and only then starts the run. The kept
// messages pile up over the runs of one case, so loops over several runs clear them at the top.
// Near the end a second thread plays the interrupt handler's side, and it is joined before the
// messages are read.
class RsrcMgr : public rmtest::RmTest {};

const char *const kSuccess = "Resource Manager completed successfully on interface 'vxi'!\n";
const char *const kFailure = "WARNING:  Resource Manager failed on interface 'vxi'!\n";

TEST_F(RsrcMgr, ControllerOnlyConfigurationGivesTheWholeDatabaseAndOnlyTheFinalLine) {
    lay_out({});
    ASSERT_EQ(run_test_mode(), 0) << all_messages();
    EXPECT_EQ(messages(), (std::vector<std::string>{kSuccess}));
    const std::string db = read_file(data_file("rsrcmgr.out"));
    // Stops here on a wrong size, because the checks below read records at fixed offsets into
    // these bytes.
    ASSERT_EQ(db.size(), kDatabaseSize);
    const dev c = record(db, 0);
    EXPECT_EQ(c.status, kStatusPassed);
    EXPECT_EQ(c.bus, 0);
    EXPECT_STREQ(c.name, "LA_0");
    EXPECT_EQ(c.bus_kind, kKindExtenderVxi);
    EXPECT_EQ(c.man_id, 0xFFB);
    EXPECT_EQ(c.devclass, kClassMessage);
    EXPECT_EQ(c.slot, -1);  // model 0x105: not the bus's slot 0 device
    // Test mode takes seven handlers of a message-based device: lines 1-7;
    // without a commander no interrupter line.
    for (int k = 0; k < kLines; ++k) {
        EXPECT_EQ(c.handlers[k], k < 7 ? k + 1 : -1);
        EXPECT_EQ(c.interrupters[k], -1);
    }
    uint8_t empty[kRecordSize];
    record_pack_empty(empty);
    // Starts at 1 because record 0 is the controller. Comparing packed bytes covers the whole
    // record, including bytes that no field check below reads.
    for (int i = 1; i < kAddresses + kVmeRecords; ++i)
        ASSERT_EQ(std::memcmp(db.data() + static_cast<size_t>(i) * kRecordSize, empty, kRecordSize), 0) << i;
    // Empty as the readers expect it: codes and sizes 0; bus, slot -1; 92-111 0xFF.
    const dev e = record(db, 7);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.man_id, 0);
    EXPECT_EQ(e.reqmem, 0u);
    EXPECT_EQ(e.bus, -1);
    EXPECT_EQ(e.slot, -1);
    // The cast matters: where char is signed, a 0xFF byte would compare as -1 and not as 255.
    for (size_t b = 92; b < 112; ++b) EXPECT_EQ(static_cast<uint8_t>(db[7 * kRecordSize + b]), 0xFF) << b;
    struct stat st;
    ASSERT_EQ(::stat(rmtest::host_of(data_file("rsrcmgr.out")).c_str(), &st), 0);
    // The mask drops the file type bits. 0660 lets owner and group read and write, and gives
    // others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(RsrcMgr, VerboseRunGivesTheStepsInOrderAndWaitsOnTheHostClock) {
    // The dynamic entries come back in the step list below: 300 for slot 3 is reported as address
    // 44, which is 300 - 256, and the range 50 to 52 for slot 4 is reported unchanged.
    lay_out({.vmedev = "VMEDISK 0 5 a24 0x400000 0x100000\n", .dynamic = "0 3 300\n* 0 4 50 52\n"});
    // The host clock runs 1000 times as fast from its present reading, so the 5 second wait costs
    // about 5 ms of real time.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1000), 0);
    const DWORD before = GetTickCount();
    ASSERT_EQ(run_test_mode({"-v", "-t", "2"}), 0) << all_messages();
    // Ticks are milliseconds. The unsigned difference stays right even if the counter wraps during
    // the run.
    EXPECT_GE(GetTickCount() - before, 5000u);  // 1-4 seconds become 5
    const std::string all = all_messages();
    size_t at = 0;
    for (const char *step :
         {"interface: vxi\n", "Data directory: C:\\RMDATA\n", "Purging old file C:\\RMDATA\\rsrcmgr.out\n",
          "        VME Device VMEDISK in bus# 0, slot# 5 was configured.\n",
          "DC Configuration: Using bus 0, slot 3, logical addr: 44\n",
          "DC Configuration: bus 0, slot 4, start laddr: 50, end laddr: 52\n", "Delaying 5 seconds...Done.\n",
          "Get Configuration information from C:\\RMDATA\\config\n", "    Get VXI data.\n", "    Get VME data.\n",
          "rsrcm: running on laddr: 0, bus: 0\n", "Setting up default cmdr/srvnt hierarchy.\n",
          "Updating cmdr/srvnt hierarchy.\n", "Creating address maps for A24 and A32 space.\n",
          "Performing interrupt line assignment.\n", "Performing trigger line routing and configuration.\n",
          "Getting symbolic names for devices.\n", "Providing default names for unnamed devices.\n",
          "    Assigned name LA_0 to device #0\n", "Configuring devices.\n",
          "Sending BNO to all top-level commanders.\n", "Writing operating database.\n", kSuccess}) {
        // Searching from the last hit is what checks the order: a step printed too early lies
        // before that point and is not found.
        const size_t found = all.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << all;
        at = found;
    }
    // In test mode the stored VME records replace vmedev.cf's.
    EXPECT_EQ(record(read_file(data_file("rsrcmgr.out")), kAddresses).status, kStatusNone);
}

TEST_F(RsrcMgr, NamesFileNamesTheControllerAndKeeps17Characters) {
    // Both lines name address 0, and the first one stands. Its 26 letters are cut after the 17th,
    // Q.
    lay_out({.names = "ABCDEFGHIJKLMNOPQRSTUVWXYZ logaddr 0\n12!!SECOND logaddr 0\n"});
    ASSERT_EQ(run_test_mode(), 0) << all_messages();
    EXPECT_STREQ(record(read_file(data_file("rsrcmgr.out")), 0).name, "ABCDEFGHIJKLMNOPQ");
}

TEST_F(RsrcMgr, FatalEndsLeaveAnEmptyDatabase) {
    // Each case breaks one input. The two short configurations fail at different size checks: 1000
    // bytes stop at the first, while 28772 bytes pass it and stop at the second.
    struct Case {
        const char *what;
        bool names_file;
        std::string config;  // "-" none
        std::vector<std::string> lines;
    } cases[] = {
        {"names.cf missing", false, rmtest::controller_config(),
         {"Can't open names database.\n", "Aborting resource manager.\n"}},
        {"short configuration", true, std::string(1000, '\0'),
         {"Can't read C:\\RMDATA\\config!\n", "Database is the wrong size.\n"}},
        {"short VME part", true, std::string(28772, '\0'), {"Database is the wrong size (2).\n"}},
        {"no configuration", true, "-", {"Can't open C:\\RMDATA\\config!\n", "Failed while in TEST mode.\n"}},
    };
    for (const Case &c : cases) {
        messages().clear();
        lay_out({}, false);
        // Removed first so that the "-" case really has no configuration; the other cases write
        // theirs next.
        std::remove(rmtest::host_of(data_file("config")).c_str());
        if (c.config != "-") write_file(data_file("config"), c.config);
        if (!c.names_file) std::remove(rmtest::host_of(data_file("names.cf")).c_str());
        // With old content in place, an empty file afterwards shows that the failed run itself
        // cleared it.
        write_file(data_file("rsrcmgr.out"), "an old database");
        EXPECT_EQ(run_test_mode(), 1) << c.what;
        const std::string all = all_messages();
        for (const std::string &line : c.lines) EXPECT_NE(all.find(line), std::string::npos) << c.what << ": " << line;
        EXPECT_EQ(messages().back(), kFailure) << c.what;
        // Existence is checked apart from the content, since an empty string alone need not prove
        // that the file is there.
        EXPECT_TRUE(kdh_path_exists(data_file("rsrcmgr.out").c_str())) << c.what;
        EXPECT_EQ(read_file(data_file("rsrcmgr.out")), "") << c.what;
    }
}

TEST_F(RsrcMgr, LogHoldsEveryMessageBetweenItsStartAndEndLines) {
    lay_out({});
    ASSERT_EQ(run_test_mode({"-L"}), 0);
    const std::string log = read_file(data_file("rsrcmgr.err"));
    // rfind with position 0 can match only at the very start, so this tests the log's opening
    // bytes.
    EXPECT_EQ(log.rfind("\n\nrsrcm: Logging Start: Date: ", 0), 0u) << log;
    const size_t writing = log.find("Writing operating database.\n"), end = log.find("rsrcm: Logging End: Date: ");
    EXPECT_NE(writing, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(writing, end);
    // The final message follows the end line, so it closes the log.
    EXPECT_EQ(log.substr(log.size() - std::strlen(kSuccess)), kSuccess);
    EXPECT_EQ(messages(), (std::vector<std::string>{kSuccess}));  // not verbose
    // Recreated by the next run.
    ASSERT_EQ(run_test_mode({"-L"}), 0);
    const std::string again = read_file(data_file("rsrcmgr.err"));
    // The first header has these words at offset 9, so a search from 40 skips it. A hit would mean
    // that the second run appended to the old log.
    EXPECT_EQ(again.find("Logging Start", 40), std::string::npos);
}

TEST_F(RsrcMgr, OutputFilesThatCannotBeMadeEndTheRun) {
    struct Case {
        const char *blocked;  // made a folder
        std::vector<std::string> args, lines;
    } cases[] = {
        {"rsrcmgr.out", {}, {"C:\\RMDATA\\rsrcmgr.out: ", "Can't store database.\n"}},
        {"rsrcmgr.err", {"-L"}, {"rsrcm: Can't open logfile. exiting.\n"}},
    };
    for (const Case &c : cases) {
        messages().clear();
        lay_out({});
        // A folder with the output's name makes opening it as a file fail, whatever rights the
        // test runs with.
        ASSERT_EQ(kdh_make_dirs(data_file(c.blocked).c_str()), 0);
        EXPECT_EQ(run_test_mode(c.args), 1) << c.blocked;
        const std::string all = all_messages();
        for (const std::string &line : c.lines) EXPECT_NE(all.find(line), std::string::npos) << c.blocked << ": " << all;
        EXPECT_EQ(messages().back(), kFailure);
        // Clears the way for the next case. rmdir takes only empty folders, so this also shows
        // that nothing was put inside.
        ASSERT_EQ(::rmdir(rmtest::host_of(data_file(c.blocked)).c_str()), 0);
    }
    // No temporary file is left behind.
    EXPECT_EQ(kdh_path_exists((std::string(rmtest::kDataDir) + "\\rsrcmgr.out.new" + std::to_string(getpid()) + ".0").c_str()), 0);
}

TEST_F(RsrcMgr, NothingIsWrittenThroughASymbolicLink) {
    lay_out({});
    const std::string target = rmtest::host_of("C:\\victim");
    write_file("C:\\victim", "keep");
    // symlink is a host call and needs host paths for both ends, not the C: form.
    ASSERT_EQ(::symlink(target.c_str(), rmtest::host_of(data_file("rsrcmgr.err")).c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), rmtest::host_of(data_file("rsrcmgr.out")).c_str()), 0);
    ASSERT_EQ(run_test_mode({"-L"}), 0) << all_messages();
    EXPECT_EQ(read_file("C:\\victim"), "keep");
    // Still following the link would give the 4 bytes of "keep"; the full size shows that the name
    // now leads to a database of its own.
    EXPECT_EQ(read_file(data_file("rsrcmgr.out")).size(), kDatabaseSize);
}

TEST_F(RsrcMgr, TwoRunsInOneProcessStartAfresh) {
    lay_out({.names = "FIRST logaddr 0\n"});
    ASSERT_EQ(run_test_mode(), 0);
    // With no names left, a FIRST kept from the earlier run would show up in place of the default
    // LA_0.
    write_file(data_file("names.cf"), "");
    ASSERT_EQ(run_test_mode(), 0) << all_messages();
    EXPECT_STREQ(record(read_file(data_file("rsrcmgr.out")), 0).name, "LA_0");
}

TEST_F(RsrcMgr, MessagesAreCutTo255Characters) {
    // The path has 3 + 150 + 1 + 150 = 304 characters, so a message quoting it must be cut. Two
    // folders are used because one name of 300 would pass the usual limit for a file name.
    const std::string dir = "C:\\" + std::string(150, 'd') + "\\" + std::string(150, 'e');
    ASSERT_EQ(kdh_make_dirs(dir.c_str()), 0);
    ASSERT_EQ(run_rm({"-T", "-v", "-d", dir}), 1);  // no files there
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(messages().empty());
    for (const std::string &m : messages()) EXPECT_LE(m.size(), 255u) << m;
}

TEST_F(RsrcMgr, VerboseWithoutAnOutputFunctionEndsTheRun) {
    lay_out({});
    rsrc_mgr_register(nullptr);
    // Capture must start before the run, because with no function registered the text goes to
    // standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_test_mode({"-v"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No output function registered\n");
    // Without -v a run gives no message before its final line.
    EXPECT_EQ(run_test_mode(), 0);
}

TEST_F(RsrcMgr, RegisterReturnsItsArgumentAndTheOrdinalsNameTheEntries) {
    EXPECT_EQ(rsrc_mgr_register(rmtest::keep_message), rmtest::keep_message);
    HMODULE m = LoadLibraryA(VXRM32_DLL);
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_EQ(GetProcAddress(m, KDH_ORDINAL(1)), GetProcAddress(m, "rsrc_mgr_main"));
    EXPECT_EQ(GetProcAddress(m, KDH_ORDINAL(2)), GetProcAddress(m, "rsrc_mgr_register"));
    // Two failed lookups would both be null and compare equal; this rules that out for the first
    // ordinal.
    EXPECT_NE(GetProcAddress(m, KDH_ORDINAL(1)), nullptr);
    FreeLibrary(m);
}

}  // namespace

namespace {

// The TOVL thread's side of the handlers, started when the run's
// "Delaying" message shows the wait has begun (it reports once the
// message's call has returned).
std::thread g_tovl_thread;
// Keeps the message first, so the test still sees it. The thread is not joined here, as that would
// hold up the call whose return it waits for. The text may match only once before the test joins,
// since assigning to a joinable std::thread ends the process.
void interrupt_during_delay(const char *text) {
    rmtest::keep_message(text);
    if (std::strncmp(text, "Delaying", 8) == 0) g_tovl_thread = std::thread([] { rmgr::rm_intrhandler(1, 17, 0); });
}

TEST_F(RsrcMgr, ASystemResetDuringTheWaitEndsTheRunFromTheMainFlow) {
    lay_out({});
    rsrc_mgr_register(interrupt_during_delay);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1000), 0);
    EXPECT_EQ(run_test_mode({"-v", "-t", "3000"}), 1);  // ends long before its 3 s
    // Shows that the wait was reached and the thread started; join would throw otherwise.
    ASSERT_TRUE(g_tovl_thread.joinable());
    g_tovl_thread.join();
    const std::string all = all_messages();
    EXPECT_NE(all.find("rsrcm: SYSRESET OCCURRED, EXITING.\n"), std::string::npos) << all;
    // The wait prints this when it runs its full time, so its absence shows that the wait was cut
    // short.
    EXPECT_EQ(all.find("Done.\n"), std::string::npos) << all;
    EXPECT_EQ(messages().back(), kFailure);
    EXPECT_EQ(read_file(data_file("rsrcmgr.out")), "");
}

// No whole run happens here, so the run state is reset and this thread is named as the run's
// before the handler is called. Reason 31 only sets a flag, and check_pending passes. Reason 5
// prints its message on the handler thread, but Fatal is thrown only once the run's thread calls
// check_pending.
TEST_F(RsrcMgr, InterruptReasonsOnTheHandlerThread) {
    reset_run();
    set_run_thread();
    std::thread([] { rmgr::rm_intrhandler(1, 31, 0); }).join();
    EXPECT_TRUE(run().rm_interrupt);
    EXPECT_NO_THROW(check_pending());
    std::thread([] { rmgr::rm_intrhandler(1, 5, 0); }).join();
    // Comparing the whole list also shows that reason 31 printed nothing.
    EXPECT_EQ(messages(), (std::vector<std::string>{"rsrcm: UNEXPECTED INTERRUPT (5), EXITING.\n"}));
    EXPECT_THROW(check_pending(), Fatal);
}

TEST_F(RsrcMgr, Model2301InTestModeIsAVxiMxiController) {
    lay_out({});
    // Written after lay_out so that this configuration is the one the run reads.
    write_file(data_file("config"), rmtest::controller_config(2301));
    ASSERT_EQ(run_test_mode(), 0) << all_messages();
    const dev c = record(read_file(data_file("rsrcmgr.out")), 0);
    EXPECT_EQ(c.bus_kind, kKindExtenderMxi);
    // Differs from the -1 that the default controller gets in the first case.
    EXPECT_EQ(c.slot, -2);
    EXPECT_EQ(c.model, 2301);
}

TEST_F(RsrcMgr, AnAtMxiControllerWhoseOwnAddressAnswersEndsTheRun) {
    lay_out({});
    write_file(data_file("config"), rmtest::controller_config(4086, 4086));
    EXPECT_EQ(run_test_mode(), 1);
    // One search spans both lines, so they must appear together and in this order.
    EXPECT_NE(all_messages().find("rsrcm: NI AT-MXI card buserrors aren't working.\n   Please try rebooting.\n"),
              std::string::npos)
        << all_messages();
}

}  // namespace
