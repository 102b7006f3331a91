// The front end as a program, in a root laid out as an installation (the
// default store and the configuration files' defaults).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cf_defaults.h"
#include "kdsim/vxi_mainframe.h"
#include "layout.h"
#include "rm_fixture.h"
#include "winhost/paths.h"

namespace {

using rmtest::read_file;

// Checks ibusrm from the outside: the tests start the built program in a child process and compare
// its exit code, its two output streams or the files it leaves. Those that need an interface first
// call install(), which sets up folders, store and configuration files, and then write a config of
// their own, because test mode cannot run without one. The last test starts no program and looks
// at the installed files alone.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs ibusrm (argv[0] "ibusrm") and collects its output until every
// writer of its pipes has ended (a program it started included).
Ran ibusrm(const std::vector<std::string> &args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    std::vector<std::string> all{"ibusrm"};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, so all must be complete before this loop and stay
    // unchanged until execv; growing it later could move the strings and leave argv dangling.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(IBUSRM, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Ran r;
    // read returns 0 once no process holds the write end, so the parent had to close its own
    // copies first; with one still open this loop would never end.
    for (auto [fd, text] : {std::pair{out[0], &r.out}, std::pair{err[0], &r.err}}) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        ::close(fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 127 comes from a failed execv and 128 from a run ended by a signal, so neither can pass for
    // the 0 or 1 that the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

class Ibusrm : public ::testing::Test {
protected:
    // A failed ASSERT_ returns from install() alone; the calling test goes on with the failure
    // recorded.
    void install() {
        setenv("KDIO_LIBPATH", LIBDIR, 1);
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
    }
};

// The scanner's line goes to standard error and the usage to standard output, hence the two
// strings in Ran. In the second run -d fails because it comes last, with no value after it.
TEST_F(Ibusrm, BadOptionsGiveTheScannerLineTheUsageAndFailure) {
    Ran r = ibusrm({"-z"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ibusrm: illegal option -- z\n");
    EXPECT_EQ(r.out.rfind("Usage:  ibusrm [-pivtdMSPDIL] [arg...]\nwhere:  -p - Print results using the rmshow program.\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("             Default is c:\\tovl\\vxi.\n"), std::string::npos) << r.out;
    r = ibusrm({"-v", "-d"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ibusrm: option requires an argument -- d\n");
}

TEST_F(Ibusrm, InterfaceNamesAreSoughtInTheConfiguration) {
    install();
    Ran r = ibusrm({"-z"});
    EXPECT_NE(r.out.find("rmshow and fwservice programs.  The default is C:\\KDIO\\bin.\n"), std::string::npos) << r.out;
    r = ibusrm({"-I", "nosuch"});
    EXPECT_EQ(r.code, 1);
    // Compared whole, so nothing else may be printed; the warning repeats the name as it was
    // given.
    EXPECT_EQ(r.out, "rsrcm: Invalid interface name. Exiting.\n"
                     "WARNING:  Resource Manager failed on interface 'nosuch'!\n");
    for (const char *name : {"99", "VXI"}) {  // an unknown unit; names compare exactly
        r = ibusrm({"-I", name});
        EXPECT_EQ(r.out.rfind("rsrcm: Invalid interface name. Exiting.\n", 0), 0u) << name << r.out;
    }
    // The default interface "vxi" and its unit 16 find the link's data
    // directory, where kdinstall put the files; test mode needs config.
    rmtest::write_file("C:\\KDIO\\etc\\vxi16\\config", rmtest::controller_config());
    for (const char *name : {"vxi", "16"}) {
        r = ibusrm({"-T", "-v", "-I", name});
        EXPECT_EQ(r.code, 0) << name << r.out;
        EXPECT_NE(r.out.find("Data directory: C:\\KDIO\\etc\\vxi16\n"), std::string::npos) << name << r.out;
    }
    EXPECT_EQ(read_file("C:\\KDIO\\etc\\vxi16\\rsrcmgr.out").size(), rmgr::kDatabaseSize);
}

TEST_F(Ibusrm, DisplayProgramGetsTheDataDirectoryAsOneArgument) {
    install();
    const std::string dir = "C:\\KDIO\\etc\\vxi16";
    rmtest::write_file(dir + "\\config", rmtest::controller_config());
    // -D and -S together make /bin/echo the display program, so the argument it receives comes
    // back in the output.
    Ran r = ibusrm({"-T", "-p", "-D", "/bin", "-S", "echo", "-d", dir});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(dir + "\n"), std::string::npos) << r.out;
    r = ibusrm({"-T", "-p", "-D", "/nonexistent", "-d", dir});
    EXPECT_NE(r.out.find("WinExec failed: error code = 2\n"), std::string::npos) << r.out;
}

// -p starts <BaseDir>\bin/rmshow on the data directory, which rmshow takes
// as the directory itself; its tables reach the same output.
TEST_F(Ibusrm, PrintOptionShowsTheNewDatabaseWithRmshow) {
    install();
    // install() leaves no rmshow in the bin folder, where it is sought when neither -D nor -S is
    // given.
    std::filesystem::create_symlink(RMSHOW, rmtest::host_of("C:\\KDIO\\bin") + "/rmshow");
    rmtest::write_file("C:\\KDIO\\etc\\vxi16\\config", rmtest::controller_config(kdsim::kLinkUnitModel, 0x5D7));
    Ran r = ibusrm({"-T", "-p"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("VXI Current Configuration:\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("LA_0            0    0    0 Korvane-Dulcett   SIM-VXI-LINK    \n"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Ibusrm, InstallationLaysOutTheFilesWithoutOverwriting) {
    install();
    for (const rmgr::CfDefault &f : rmgr::kCfDefaults) {
        EXPECT_EQ(read_file(std::string("C:\\KDIO\\defaults\\") + f.name), f.text) << f.name;
        EXPECT_EQ(read_file(std::string("C:\\KDIO\\etc\\vxi16\\") + f.name), f.text) << f.name;
    }
    // A file edited after the installation must survive a second write of the defaults.
    rmtest::write_file("C:\\KDIO\\etc\\vxi16\\names.cf", "MINE logaddr 0\n");
    ASSERT_EQ(kdinstall::write_rm_defaults(), "");
    EXPECT_EQ(read_file("C:\\KDIO\\etc\\vxi16\\names.cf"), "MINE logaddr 0\n");
    // Only link interfaces get a data directory.
    EXPECT_FALSE(kdh_path_exists("C:\\KDIO\\etc\\vxi7"));
}

}  // namespace
