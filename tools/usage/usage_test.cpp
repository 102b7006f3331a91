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

TEST(Usage, TheDesignsProgramsKeepTheirUsageTextsAndExitCodes) {
    // Their usage texts in full are the programs' own tests'; here the
    // usage's first line (or the line given instead), its stream and the
    // exit code.
    const struct {
        const char *program;
        std::vector<std::string> args;
        int rc;
        bool on_stderr;
        const char *first;
    } cases[] = {
        {"instrscan", {"-z"}, 1, false, "Usage: instrscan [-hnxp] [expression]\n"},
        {"instrscan", {"-h"}, 1, false, "Usage: instrscan [-hnxp] [expression]\n"},
        {"instrscan", {"-nx"}, 1, false, "Usage: instrscan [-hnxp] [expression]\n"},
        {"instrscan", {"?*", "VXI?*"}, 1, false, "Usage: instrscan [-hnxp] [expression]\n"},
        {"istore", {"-z", "vxi", "A16", "0", "1"}, 1, false,
         "Usage: istore [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n"},
        {"istore", {"vxi", "A16", "0"}, 1, false,
         "Usage: istore [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n"},
        {"ifetch", {"-?", "vxi", "A16", "0"}, 1, false,
         "Usage: ifetch [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n"},
        {"ifetch", {"vxi", "A16"}, 1, false, "Usage: ifetch [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n"},
        {"isend", {"-z", "vxi"}, 1, false, "Usage: isend [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n"},
        {"isend", {"-s", "0", "vxi"}, 1, false, "FATAL ERROR:  Buffer size is 0 and must be greater than 0.\n"},
        {"irecv", {"-?", "vxi"}, 1, false, "Usage: irecv [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n"},
        {"dld5291", {"-z"}, 255, false, "\n\nusage: dld5291 <options>\n"},
        {"dld5291", {"-s", "vxi"}, 255, false, "\n\nusage: dld5291 <options>\n"},
        {"rmshow", {"-d", "vxi16", "more"}, 1, true, "Usage: rmshow [-sdvfphmi] [direct]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
        const Ran r = run(c.program, c.args);
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        const std::string &text = c.on_stderr ? r.err : r.out;
        EXPECT_EQ(text.rfind(c.first, 0), 0u) << text;
        EXPECT_EQ(c.on_stderr ? r.out : r.err, "");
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
