// The command lines users meet first.  The suite's own programs: --help
// prints the usage on standard output with exit code 0 and does nothing
// else; an unknown option prints it on standard error with exit code 2.
// The programs the design describes: their usage texts, streams and exit
// codes as the design gives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_root.h"

extern char **environ;

namespace {

struct Ran {
    int rc;
    std::string out, err;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs bin/<program> with argv[0] the program's bare name.
Ran run(const std::string &program, const std::vector<std::string> &args) {
    const std::string path = std::string(KDIO_BIN_DIR) + "/" + program;
    const std::string out = kdio::test::root() + "/usage.out", err = kdio::test::root() + "/usage.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return {-1, "", "cannot run " + path};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
}

TEST(Usage, TheSuitesOwnProgramsHelpAndRefuseUnknownOptions) {
    const struct {
        const char *program, *usage;
    } programs[] = {
        {"kdinstall", "usage: kdinstall [prefix]\n"},
        {"kdbench", "usage: kdbench start|stop|status\n"},
        {"kdshow", "usage: kdshow\n"},
        {"kdidn", "usage: kdidn\n"},
        {"kdserialsim", "usage: kdserialsim [interface]\n"},
        {"kdlansim", "usage: kdlansim [--log <file>] [--ready-event <name>] [--stop-event <name>]\n"},
        {"kdvxisim", "usage: kdvxisim list | peek <space> <address> <width> | poke <space> <address> <width> "
                     "<value>\n"},
        {"kdkernelhost", "usage: kdkernelhost [--status | --stop | service]\n"},
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.program);
        Ran r = run(p.program, {"--help"});
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(p.usage, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        r = run(p.program, {"--no-such-option"});
        EXPECT_EQ(r.rc, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(p.usage, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // --help did nothing else: no installation was laid out, no service
    // was started.
    EXPECT_FALSE(std::filesystem::exists(kdio::test::root() + "/registry.reg"));
    EXPECT_FALSE(std::filesystem::exists(kdio::test::root() + "/c/KDIO/bin"));
}

const char kInstrscan[] =
    "Usage: instrscan [-hnxp] [expression]\n"
    "Where:\n"
    "   -h  -- Print this help screen.\n"
    "   -n  -- Print number of matches only\n"
    "   -x  -- Keep calling viFindNext until failure\n"
    "   -o  -- Open each resource and get information about it\n"
    "   -d  -- Create c:\\dumpfile.txt (KD VISA only)\n"
    "   -p  -- Pause when done (debugging)\n"
    "You may not specify both -n and -x\n"
    "\n"
    "   expression -- Regular expression to use. If not\n"
    "   specified, then use ?*\n";
const char kIstore[] =
    "Usage: istore [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n"
    "-v - verbose mode\n"
    "-? - print this message\n"
    "-b - byte size poke\n"
    "-w - word size poke (16 bits, default)\n"
    "-l - long size poke (32 bits)\n"
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n"
    "map_space - space to map, A16, A24, A32, VXIDEV, EXTEND\n"
    "offset - location offset in map space (relative to beginning of space)\n"
    "value - value to poke into location\n";
const char kIfetch[] =
    "Usage: ifetch [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n"
    "-v - verbose mode\n"
    "-? - print this message\n"
    "-b - byte size peek\n"
    "-w - word size peek (16 bits, default)\n"
    "-l - long size peek (32 bits)\n"
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n"
    "map_space - space to map, A16, A24, A32, VXIDEV, EXTEND\n"
    "offset - location offset in map space (relative to beginning of space)\n";
const char kIsend[] =
    "Usage: isend [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n"
    "-s size - size of buffer to use for writes\n"
    "-t timeout - timeout value in milliseconds\n"
    "-e 0|1 - send(1)/don't send(0) end indicator\n"
    "-v - verbose mode\n"
    "-? - print this message\n"
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n";
const char kIrecv[] =
    "Usage: irecv [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n"
    "-t timeout - timeout value in milliseconds\n"
    "-c count - number of bytes to read\n"
    "-e end_char - character to use for termination character\n"
    "-v - verbose mode\n"
    "-? - print this message\n"
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n";
const char kDld5291[] =
    "\n\nusage: dld5291 <options>\n"
    "   This executable is for downloading firmware to the kd5291.\n"
    "   Contact Korvane-Dulcett for <options> information.\n";
const char kRmshow[] =
    "Usage: rmshow [-sdvfphmi] [direct]\n"
    "where:\n"
    "   s - print slot table\n"
    "   d - print device table\n"
    "   v - print VME device table\n"
    "   f - print failed device table\n"
    "   p - print protocol table\n"
    "   h - print hierarchy\n"
    "   m - print memory map\n"
    "   i - print IRQ table\n"
    "\n"
    "default is to print all tables\n"
    "\n"
    "direct is the name of the directory where the rsrcmgr.out\n"
    "database is stored (default: vxi16)\n";

TEST(Usage, TheDesignsProgramsKeepTheirUsageTextsAndExitCodes) {
    const struct {
        const char *program;
        std::vector<std::string> args;
        int rc;
        const char *out, *err;
    } cases[] = {
        {"instrscan", {"-z"}, 1, kInstrscan, ""},
        {"instrscan", {"-h"}, 1, kInstrscan, ""},
        {"instrscan", {"-nx"}, 1, kInstrscan, ""},
        {"instrscan", {"?*", "VXI?*"}, 1, kInstrscan, ""},
        {"istore", {"-z", "vxi", "A16", "0", "1"}, 1, kIstore, ""},
        {"istore", {"vxi", "A16", "0"}, 1, kIstore, ""},
        {"ifetch", {"-?", "vxi", "A16", "0"}, 1, kIfetch, ""},
        {"ifetch", {"vxi", "A16"}, 1, kIfetch, ""},
        {"isend", {"-z", "vxi"}, 1, kIsend, ""},
        {"isend", {"-s", "0", "vxi"}, 1, "FATAL ERROR:  Buffer size is 0 and must be greater than 0.\n", ""},
        {"irecv", {"-?", "vxi"}, 1, kIrecv, ""},
        {"dld5291", {"-z"}, 255, kDld5291, ""},
        {"dld5291", {"-s", "vxi"}, 255, kDld5291, ""},
        {"rmshow", {"-d", "vxi16", "more"}, 1, "", kRmshow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
        const Ran r = run(c.program, c.args);
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // ibusrm: the scanner's line on standard error, then the usage (its -D
    // line names the installation's program folder) and the failed run's
    // final line through the output function.
    for (const auto &[arg, line] : {std::pair{"-z", "ibusrm: illegal option -- z\n"},
                                    std::pair{"-d", "ibusrm: option requires an argument -- d\n"}}) {
        SCOPED_TRACE(arg);
        const Ran r = run("ibusrm", {arg});
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.out.rfind("Usage:  ibusrm [-pivtdMSPDIL] [arg...]\n"
                              "where:  -p - Print results using the rmshow program.\n",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("             Default is c:\\tovl\\vxi.\n"), std::string::npos) << r.out;
        const std::string tail =
            "        -L - Log error messages to rsrcmgr.err file in configuration\n"
            "             file directory.\n"
            "WARNING:  Resource Manager failed on interface 'vxi'!\n";
        EXPECT_EQ(r.out.size() >= tail.size() ? r.out.substr(r.out.size() - tail.size()) : r.out, tail);
    }
}

// A root where kdinstall never ran: the programs say once that it has no
// installation and what to run, and fail.
TEST(Usage, AFreshRootWithoutAnInstallationIsNamedOnce) {
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *who;
    } cases[] = {
        {"kdshow", {}, "kdshow"},
        {"ifetch", {"vxi", "A16", "0xC000"}, "TOVL"},
        {"istore", {"vxi", "A16", "0xC000", "1"}, "TOVL"},
        {"irecv", {"vxi,24"}, "TOVL"},
        {"idevclr", {"vxi"}, "TOVL"},
        {"kdidn", {}, "viOpenDefaultRM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const Ran r = run(c.program, c.args);
        EXPECT_NE(r.rc, 0);
        const std::string line = std::string(c.who) + ": no installation in " + kdio::test::root() + "; run kdinstall\n";
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;  // once
    }
    EXPECT_FALSE(std::filesystem::exists(kdio::test::root() + "/registry.reg"));
}

}  // namespace
