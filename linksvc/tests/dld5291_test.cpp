// dld5291 on the default installation, with fwservice and kdvxisim
// running as their services.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/vxisim/vxisim_root.h"
#include "config_store.h"
#include "fwutils.h"
#include "layout.h"
#include "mellowpath/link_service.h"
#include "winhost/winhost.h"

namespace {

// Checks dld5291 in two ways: most runs call dld5291_run inside the test process, and the last
// test starts the built program through a shell. Each test gets a freshly laid out root, writes
// its firmware images there, starts the two services and then compares the printed text exactly,
// using the driver's log or the unit's reply as proof of a download. Sessions that a run leaves
// open collect in one list, which the teardown closes before it stops the services.
class Dld5291 : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        ASSERT_EQ(kdinstall::write_services(), "");
        log_ = std::string(kdh_root()) + "/tovl.log";
        setenv("KDIO_TOVL_LOG", log_.c_str(), 1);
    }
    // Kept apart from SetUp so that a test can first change the interface entries or the firmware
    // that the services will find. The simulator starts first because the link service opens a
    // session on the link unit.
    void start() {
        ASSERT_EQ(kdh_service_start("kdvxisim", 10000), 0);
        ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
    }
    // Runs after a failed assertion too. It goes in the reverse order of the start: sessions, then
    // the link service, then the simulator.
    void TearDown() override {
        for (INST id : held_) iclose(id);
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);
        unsetenv("KDIO_TOVL_LOG");
    }

    // An image of size bytes whose little-endian words sum to sum.
    std::string image(const char *name, size_t size, uint16_t sum) {
        std::string data(size, '\0');
        // The first word carries the whole sum and the rest stays zero: 0x1234 is stored as the
        // bytes 34 12. An image of size 0 skips this and becomes an empty file.
        if (size >= 2) {
            data[0] = static_cast<char>(sum & 0xFF);
            data[1] = static_cast<char>(sum >> 8);
        }
        const std::string path = std::string(kdh_root()) + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    // The run's result and its lines.
    int run(std::vector<std::string> args, std::string *text) {
        args.insert(args.begin(), "dld5291");
        std::vector<char *> argv;
        // These pointers reach into the strings of args, so args must not change from here until
        // the run returns.
        for (std::string &a : args) argv.push_back(a.data());
        std::FILE *out = std::tmpfile();
        const int rc = dld5291_run(static_cast<int>(argv.size()), argv.data(), out, &held_);
        // The run has left the position at the end of its output; without the rewind nothing would
        // be read back.
        std::rewind(out);
        text->clear();
        for (int c; (c = std::fgetc(out)) != EOF;) *text += static_cast<char>(c);
        std::fclose(out);
        return rc;
    }

    // A log that does not exist reads as empty text, so a check that a line is absent passes then
    // as well.
    std::string tovl_log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string log_;
    // Filled by dld5291_run and added to by each run of the same test; its sessions belong to the
    // fixture, which closes them.
    std::vector<INST> held_;
};

constexpr const char *kUsage =
    "\n\nusage: dld5291 <options>\n"
    "   This executable is for downloading firmware to the kd5291.\n"
    "   Contact Korvane-Dulcett for <options> information.\n";

}  // namespace

// Every refusal sends nothing: the unit's area stays as it was and the
// driver logs no download.
TEST_F(Dld5291, BadOptionsAndImagesAreRefused) {
    start();
    const std::string main_short = image("main_short.bin", 131071, 0);
    // The same size as the good boot image below, so only its sum of 1 can have it refused.
    const std::string boot_sum1 = image("boot_sum1.bin", 40960, 1);
    const std::string empty = image("empty.bin", 0, 0);
    // A good image, so the cases that use it fail for their interface, target or options and not
    // for the file.
    const std::string boot = image("boot.bin", 40960, 0);
    const std::string folder = std::string(kdh_root()) + "/afolder";
    ASSERT_EQ(kdh_make_dirs(folder.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{"-s", "vxi", "-t", "extMain", "-f", main_short}, "dld291:size of " + main_short + ":131071 incorrect\n"},
        {{"-s", "vxi", "-t", "extBoot", "-f", boot_sum1}, "dld5291:read() " + boot_sum1 + " incorrect checksum\n"},
        {{"-s", "vxi", "-t", "serialEEProm", "-f", empty}, "dld291:size of " + empty + ":0 incorrect\n"},
        {{"-s", "vxi", "-t", "extBoot", "-f", folder}, "dld5291:_stat(" + folder + ") failed\n"},
        {{"-s", "vxi", "-t", "extBoot", "-f", "/nonexistent/x.bin"}, "dld5291:_stat(/nonexistent/x.bin) failed\n"},
        {{"-s", "COM1", "-t", "extBoot", "-f", boot}, "dld5291:igetintftype != I_INTF_VXI\n"},
        {{"-s", "nosuch", "-t", "extBoot", "-f", boot}, "dld5291:iopen(nosuch) failed\n"},
        {{"-s", "vxi", "-t", "bogus", "-f", boot}, kUsage},
        {{"-s", "vxi", "-t", "extBoot"}, kUsage},
        {{"-s", "vxi", "-t", "extBoot", "-f", boot, "-x"}, kUsage},
        {{"-?", "-t", "extBoot", "-f", boot}, kUsage},  // no -s ("-?" is no option here)
    };
    for (const auto &c : cases) {
        std::string text;
        // The expected text doubles as the failure message, since it tells which case went wrong.
        EXPECT_EQ(run(c.args, &text), -1) << c.expect;
        EXPECT_EQ(text, c.expect);
    }
    EXPECT_EQ(tovl_log().find("downloading"), std::string::npos) << tovl_log();
}

TEST_F(Dld5291, ImagesGoToTheirTargets) {
    start();
    const std::string eeprom = image("eeprom.bin", 128, 0x1234);  // not summed
    const std::string boot = image("boot.bin", 40960, 0);
    std::string text;
    EXPECT_EQ(run({"-s", "vxi", "-t", "serialEEProm", "-f", eeprom}, &text), 0) << text << tovl_log();
    EXPECT_EQ(text, "");
    EXPECT_NE(tovl_log().find("downloading to serial eeprom"), std::string::npos) << tovl_log();
    // Here each value is joined to its option letter, while the run above passes them as separate
    // arguments; both forms must parse.
    EXPECT_EQ(run({"-svxi", "-textBoot", "-f" + boot}, &text), 0) << text << tovl_log();
    EXPECT_NE(tovl_log().find("downloading to external rom boot section"), std::string::npos) << tovl_log();
}

// A newer revision beside the installed one: opening the unit loads it.
TEST_F(Dld5291, WithoutArgumentsEveryLinkUnitTakesTheNewestRevision) {
    ASSERT_EQ(kdinstall::write_link_firmware("A.02.06", 0x410206), "");
    // The embedded controller's unit needs its bus service, which these
    // tests do not run; its igetluinfo would end the run.
    ASSERT_EQ(generic_delete_interface_entry("INTF9"), 1);
    start();
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 50), 0);  // the 5 s after the update
    std::string text;
    const int rc = run({}, &text);
    // The normal clock rate comes back before the result is asserted, because a failed ASSERT
    // leaves the test at once and would keep the fast clock for later tests in this process.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    ASSERT_EQ(rc, 0) << text << tovl_log();
    EXPECT_EQ(text,
              "dld5291: defaulting to latest available download\n"
              "dld5291: igetlulist()\n"
              "dld5291: causing download to vxi\n");
    // Must hold before held_[0] is used below.
    ASSERT_EQ(held_.size(), 1u);
    itimeout(held_[0], 5000);
    uint32_t read[3] = {0xFFFF, 0xE9000000, 0};
    ASSERT_EQ(icmd(held_[0], 0x70005, sizeof read, 4, read), 0);
    // The third word went in as 0, so this value can only come from the unit's reply; it is the
    // number written with the new revision above.
    EXPECT_EQ(read[2], 0x410206u);
}

// The program itself: the driver's status window and progress lines of
// the update show on standard error, the program's own lines on standard
// output.
TEST_F(Dld5291, TheProgramShowsTheUpdatesProgressOnStandardError) {
    ASSERT_EQ(generic_delete_interface_entry("INTF9"), 1);
    start();
    // A revision that comes after the service's own open.
    ASSERT_EQ(kdinstall::write_link_firmware("A.02.06", 0x410206), "");
    // The program started below inherits this environment, so the variable has to go before popen.
    unsetenv("KDIO_TOVL_LOG");
    const std::string err = std::string(kdh_root()) + "/dld5291.err";
    // The shell sends standard error to a file, so the pipe carries standard output alone. The
    // time scale set in front applies to this one command and leaves the test's own clock as it
    // is.
    const std::string line = "KDIO_TIME_SCALE=50 " KDIO_BUILD_DIR "/bin/dld5291 2>" + err;
    std::string out;
    FILE *p = popen(line.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // Zero means that the program exited normally with code 0. The loop above has read to the end
    // of the output first, so the program cannot block on a full pipe.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "dld5291: defaulting to latest available download\n"
                   "dld5291: igetlulist()\n"
                   "dld5291: causing download to vxi\n");
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("The system is updating your T5291 firmware. This will\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("download to internal ROM finished"), std::string::npos) << text.str();
}
