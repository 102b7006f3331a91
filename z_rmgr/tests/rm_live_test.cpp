// Runs on a VXI interface of TOVL's test driver: the session, the
// controller's bus status requests and the failures of each.
#include <cstring>

#include "fixture.h"
#include "ierrno.h"
#include "rm_fixture.h"

namespace {

using namespace rmgr;
using rmtest::all_messages;
using rmtest::data_file;
using rmtest::messages;
using rmtest::read_file;

// Sends the runs to the test driver "tdrv" instead of a stored configuration, so the controller
// record has to be built from the driver's answers. Tests steer the driver through its control
// functions and read back the commands it received.
class LiveRun : public rmtest::RmTest {
protected:
    // The base set-up goes first because it makes the data directory that lay_out writes into and
    // registers the message capture.
    void SetUp() override {
        RmTest::SetUp();
        setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
        tovltest::params("tdrv");
        tovltest::interface(0, 16, "vxi", "tdrv");
        tovltest::ctl<tdrv_set_vxi_fn>("tdrv_set_vxi")(1);
        // Every bus status request answers 0: logical address 0, no
        // shared memory, plain VXI.
        const int32_t zero = 0;
        tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(0x10003, 0, &zero, 4);
        // The seven input files are written empty, and false leaves out the "config" file, so the
        // layout supplies no stored controller.
        lay_out({}, false);
    }
    // The library is cleaned up while the message capture is still registered; the base class
    // removes it last.
    void TearDown() override {
        _tovlcleanup();
        RmTest::TearDown();
    }
    // The requests of the bus status command (0x10003) so far.
    std::vector<int32_t> status_requests() {
        tdrv_cmd cmds[256];
        const int n = tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(cmds, 256);
        std::vector<int32_t> out;
        for (int i = 0; i < n; ++i) {
            // The driver's log holds commands of other codes too; these are skipped, so the result
            // keeps just the status requests, in the order sent.
            if (cmds[i].code != 0x10003) continue;
            int32_t request;
            // The request number is the first four bytes of the command's data; memcpy reads them
            // without assuming alignment.
            std::memcpy(&request, cmds[i].data, 4);
            out.push_back(request);
        }
        return out;
    }
};

TEST_F(LiveRun, ControllerComesFromTheBusStatusRequests) {
    ASSERT_EQ(run_rm({"-d", rmtest::kDataDir, "-W", "2500"}), 0) << all_messages();
    // The whole sequence is compared, so an added, dropped or reordered request fails here.
    // Request 1 comes first: it gives the logical address, which must be 0.
    EXPECT_EQ(status_requests(), (std::vector<int32_t>{1, 5, 6, 10, 9, 7, 8, 2, 12}));
    // The value given to -W reaches the driver unchanged as the timeout.
    EXPECT_EQ(tovltest::last().timeout, 2500u);
    const dev c = record(read_file(data_file("rsrcmgr.out")), 0);
    EXPECT_EQ(c.status, kStatusPassed);
    EXPECT_EQ(c.bus_kind, kKindExtenderVxi);
    EXPECT_EQ(c.memtype, kMemNone);
    EXPECT_EQ(c.slot, 0);  // the device type register reads 0: a model below 256
    EXPECT_EQ(tovltest::count(TDRV_CLOSE), 1);
    tovl_errhandler left = nullptr;
    igeterrhandler(&left);
    EXPECT_EQ(left, nullptr);  // the run's handler is gone with it
}

// Each case spoils one step of the session, then expects exit code 1, its message lines somewhere
// in the output and no database.
TEST_F(LiveRun, FailuresOfTheSessionEndTheRun) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {"no interface", [] {}, {"-I", "nosuch"}, {"ERROR: id == 0: ", "rsrcm: Exiting: iopen() failed.\n"}},
        {"status 1 fails",
         [] { tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 1, I_ERR_TIMEOUT); },
         {},
         {"ERROR: vxi: ", "rsrcm: Exiting: ivxibusstatus() failed.\n"}},
        {"not at 0",
         [] {
             // The reply serves every status request, so request 1 gets logical address 3 and the
             // run stops there.
             const int32_t three = 3;
             tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(0x10003, 0, &three, 4);
         },
         {},
         {"rsrcm: Exiting: not logical address 0\n"}},
        {"manufacturer fails",
         [] { tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 5, I_ERR_TIMEOUT); },
         {},
         {"rsrcm: Error on MAN_ID status call, laddr: 0\n", "tovl error = " + std::to_string(I_ERR_TIMEOUT) + "\n"}},
        {"VXI-MXI flag fails",
         [] { tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 12, I_ERR_TIMEOUT); },
         {},
         {"rsrcm: Error on VXI_BUS_VXIMXI status call, laddr: 0\n"}},
    };
    for (const Case &c : cases) {
        messages().clear();
        c.arrange();
        std::vector<std::string> args{"-d", rmtest::kDataDir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_rm(args), 1) << c.what;
        const std::string all = all_messages();
        for (const std::string &line : c.lines) EXPECT_NE(all.find(line), std::string::npos) << c.what << ": " << all;
        // read_file returns an empty string for a missing file as well as for an empty one, so
        // either passes.
        EXPECT_EQ(read_file(data_file("rsrcmgr.out")), "") << c.what;
        // Nothing of the case is left for the next.
        tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 1, 0);
        tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 5, 0);
        tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(0x10003, 12, 0);
        const int32_t zero = 0;
        // A leftover reply of 3 would stop the later cases at the logical address check, before
        // the failure they arrange.
        tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(0x10003, 0, &zero, 4);
    }
}

}  // namespace
