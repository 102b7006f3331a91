// The console utilities as programs of the default installation, on the
// bench that `kdbench start` brings up (the LAN servers left out: they
// need the machine's port mapper).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "layout.h"
#include "test_root.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

// What a finished program left behind. The two streams are kept apart, so that a test can tell
// where a message went. rc is -1 if the program could not be started, and 128 if it ended other
// than by exiting, for example by a signal.
struct Result {
    int rc;
    std::string out, err;
};

std::string host_of(const std::string &win) {
    char p[4096];
    EXPECT_EQ(kdh_host_path(win.c_str(), p, sizeof p), 0) << win;
    return p;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a caller can
// poll for a file that does not exist yet.
std::string read_host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as the installation has it: C:\KDIO\bin\<name>.
std::string installed(const char *name) { return host_of(std::string("C:\\KDIO\\bin\\") + name); }

// Runs program with args and input on its standard input; a setting
// "NAME=value" in extra_env is added to the environment.
Result run_file(const std::string &program, std::vector<std::string> args, const std::string &input = "",
                const char *extra_env = nullptr) {
    // The three files have fixed names under the test root. Each run overwrites those of the run
    // before, so two runs must not overlap, and a Result holds copies of the text.
    const std::string dir = kdio::test::root();
    const std::string in = dir + "/prog.in", out = dir + "/prog.out", err = dir + "/prog.err";
    // The temporary stream is closed at the end of this statement, so the whole input is in the
    // file before the child opens it. Without input the child meets end of file at once.
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These opens take place in the child and put the files on descriptors 0, 1 and 2. With files
    // in place of pipes, a program that prints a lot cannot block while the parent is still
    // waiting for it.
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the full path, which isend, istore and ifetch print in their usage line; the
    // expected texts are therefore built with installed(). The insertion has to come before the
    // pointers below are taken, since it moves the strings.
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env;
    for (char **v = environ; *v; ++v) env.push_back(*v);
    // The cast only suits the element type of the array; nothing here writes through the pointer.
    if (extra_env) env.push_back(const_cast<char *>(extra_env));
    env.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn gives its error as the return value, not in errno. There is no child to wait for
    // in that case.
    if (e != 0) return {-1, "", "cannot run " + program};
    int status = 0;
    // A signal can interrupt the wait with EINTR. Waiting again makes sure that status is filled
    // in before it is used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The output files are read only now that the child has ended, so their text is complete.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, read_host_file(out), read_host_file(err)};
}

Result run(const char *name, std::vector<std::string> args, const std::string &input = "",
           const char *extra_env = nullptr) {
    return run_file(installed(name), std::move(args), input, extra_env);
}

std::string text_of(const Result &r) { return "rc " + std::to_string(r.rc) + "\nout: " + r.out + "\nerr: " + r.err; }

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Gives each test a default installation of its own. SetUp writes the files, start() brings up the
// bench, and TearDown stops it again. start() is kept out of SetUp so that a test which only looks
// at usage texts can do without the bench.
class ConsoleUtils : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in one of these steps ends SetUp, and googletest then leaves out the
        // test body but still calls TearDown.
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::write_default_bench(), "");
        ASSERT_EQ(kdinstall::write_vxi_service(), "");
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
        // With a null key, WritePrivateProfileStringA removes the whole section, so neither lan
        // nor lan1 stays in the bench file.
        for (const char *s : {"lan", "lan1"}) ASSERT_TRUE(WritePrivateProfileStringA(s, nullptr, nullptr, kdinstall::kBenchFile));
    }
    void TearDown() override {
        if (started_) run("kdbench", {"stop"});
    }
    void start() {
        const Result r = run("kdbench", {"start"});
        ASSERT_EQ(r.rc, 0) << text_of(r);
        started_ = true;
    }
    // LA 32's A24 memory, from its offset register.
    uint32_t la32_base() {
        // A VXI device has 64 bytes of configuration registers in A16, starting at 0xC000 + 64 *
        // LA, with the offset register at byte 6. For LA 32 that is 0xC000 + 0x800 + 6 = 0xC806.
        // The register holds the upper 16 bits of the 24-bit base, hence the shift: 0x2000 read
        // means base 0x200000.
        const Result r = run("ifetch", {"vxi", "A16", "0xC806"});
        EXPECT_EQ(r.rc, 0) << text_of(r);
        return static_cast<uint32_t>(std::stoul(r.out, nullptr, 16)) << 8;
    }

    // Set only after kdbench start has returned 0, so TearDown does not try to stop a bench that
    // did not come up.
    bool started_ = false;
};

// The usage text from just after the program's path on. The tests compare it character by
// character, so a change of wording in instrscan has to be made here as well.
constexpr const char *kScanUsageTail =
    " [-hnxp] [expression]\n"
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

}  // namespace

TEST_F(ConsoleUtils, InstrscanListsCountsAndOpens) {
    start();
    const std::string usage = "Usage: " + installed("instrscan") + kScanUsageTail;
    const std::string asrl = "Found 1 resources:\n   1: ASRL1::INSTR\nDone\n";
    // Each row holds the arguments, the standard input, the exit code and the complete standard
    // output. A usage case ends with 1, and -h counts as one; only --help prints the same text
    // with 0.
    const struct {
        std::vector<std::string> args;
        std::string input;
        int rc;
        std::string out;
    } cases[] = {
        {{"ASRL?*INSTR"}, "", 0, asrl},
        {{"-x", "ASRL?*INSTR"}, "", 0, "Found 1 resources:\n   1: ASRL1::INSTR\n   2: No more matches\nDone\n"},
        {{"-d", "ASRL?*INSTR"}, "", 0, asrl},  // this VISA library has no dump entries: nothing
        {{"-p", "ASRL?*INSTR"}, "\n", 0, asrl + "Press <return> to continue\n"},
        {{"ASRL?*INSTR", "-p"}, "", 0, asrl + "Press <return> to continue\n"},  // end of input ends the pause
        {{"GPIB[0"}, "", 1, "Error: The expression \"GPIB[0\" was not valid\n"},
        {{"NOSUCH?*"}, "", 1, "No Resources Found (NOSUCH?*)\n"},
        {{"-nx"}, "", 1, usage},
        {{"-n", "-x"}, "", 1, usage},
        {{"-xn"}, "", 1, usage},
        {{"-h"}, "", 1, usage},
        {{"-oq"}, "", 1, usage},
        {{"ASRL?*", "GPIB?*"}, "", 1, usage},
        {{"-p", "-h"}, "\n", 1, "Press <return> to continue.\n" + usage},
        {{"--help"}, "", 0, usage},
    };
    // args[0] names the row in a failure message, so each row needs at least one argument.
    for (const auto &c : cases) {
        const Result r = run("instrscan", c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << c.args[0] << text_of(r);
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    // Looked at after the loop, because the row with -d is the one that could have created the
    // file.
    EXPECT_FALSE(std::ifstream(host_of("c:\\dumpfile.txt")).good());

    // -n counts what the listing lists.
    const Result all = run("instrscan", {"?*INSTR"});
    ASSERT_EQ(all.rc, 0) << text_of(all);
    int lines = 0;
    // A listed resource looks like "   1: ASRL1::INSTR", so each colon followed by a space stands
    // for one resource. The heading's colon is followed by a line break and the colons inside a
    // name by no space, so neither is counted. ++at moves the search past the match just found.
    for (size_t at = 0; (at = all.out.find(": ", at)) != std::string::npos; ++at) ++lines;
    // A listing of several resources gives the comparison with -n some weight; with one or two
    // entries a wrong count could match by chance.
    ASSERT_GT(lines, 3) << all.out;
    EXPECT_NE(all.out.find(" GPIB0::22::INSTR\n"), std::string::npos) << all.out;
    const Result n = run("instrscan", {"-n", "?*INSTR"});
    EXPECT_EQ(n.out, "Found " + std::to_string(lines) + " resources.\nDone\n") << all.out;

    // -o: the attributes of the serial instrument.
    const Result o = run("instrscan", {"-o", "ASRL?*INSTR"});
    ASSERT_EQ(o.rc, 0) << text_of(o);
    // The two version lines are checked only up to 0x, so a new version number does not break the
    // test. The first and last strings span line breaks and so fix the order too: the name
    // attribute directly follows the listed resource, and the interface name is the last line
    // before Done.
    for (const char *line : {"   1: ASRL1::INSTR\n    : VI_ATTR_RSRC_NAME: ASRL1::INSTR\n",
                             "    : VI_ATTR_RSRC_MANF_NAME: Korvane-Dulcett\n", "    : VI_ATTR_RSRC_SPEC_VERSION: 0x",
                             "    : VI_ATTR_RSRC_IMPL_VERSION: 0x", "    : VI_ATTR_INTF_INST_NAME: 'COM1'\nDone\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << o.out;
}

// No installation in the root: no store, no default resource manager.
TEST(ConsoleUtilsBare, InstrscanWithoutInstallation) {
    // The program comes from the build directory, since without the fixture nothing has been
    // linked into an installation.
    const Result r = run_file(KDIO_BUILD_DIR "/bin/instrscan", {"-p"}, "");
    EXPECT_EQ(r.rc, 1) << text_of(r);
    // rfind with position 0 matches only at the very start. The rest of the line is the reason for
    // the failure and is left open.
    EXPECT_EQ(r.out.rfind("viOpenDefaultRM Failed: ", 0), 0u) << r.out;
    // From the first line break on, the output has to be the prompt and nothing else: -p pauses
    // after a failed open too, and the empty input ends the pause.
    EXPECT_EQ(r.out.substr(r.out.find('\n')), "\nPress <return> to continue\n") << r.out;
}

// Cells are written with istore and read back with ifetch, and kdvxisim peek serves as a second
// witness, so that an error shared by the two programs, such as a wrong page, would still show.
TEST_F(ConsoleUtils, FetchAndStoreOneLocation) {
    start();
    // LA 0's ID register, as the mainframe's service reads it.
    const Result id = run("ifetch", {"vxi", "A16", "0xC000"});
    ASSERT_EQ(id.rc, 0) << text_of(id);
    EXPECT_EQ(id.out, run("kdvxisim", {"peek", "A16", "0xC000", "16"}).out);
    ASSERT_EQ(id.out.size(), 7u) << id.out;  // "0x%04x"
    // In a VXI ID register the low 12 bits are the manufacturer's number. The upper four give
    // device class and address space and are masked out.
    EXPECT_EQ(std::stoul(id.out, nullptr, 16) & 0xFFF, 0x5D7u) << id.out;

    // LA 32's memory: page base / 64 KB of A24, offset base % 64 KB.
    const uint32_t at = la32_base() + 0x10;
    // An address beyond the first 64 KB makes the page number nonzero, so the stores and fetches
    // below really depend on the split into page and remainder.
    ASSERT_GE(at, 0x10000u);
    Result r = run("istore", {"vxi", "A24", hex(at), "0x1234"});
    EXPECT_EQ(r.rc, 0) << text_of(r);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(run("ifetch", {"vxi", "A24", hex(at)}).out, "0x1234\n");
    EXPECT_EQ(run("kdvxisim", {"peek", "A24", hex(at), "16"}).out, "0x1234\n");
    // The bus is big-endian. The word 0x1234 is the upper half of the long at the same address,
    // and the byte at + 1 is the word's lower half, 0x34. The long's lower half, at + 2, has not
    // been written and is still 0.
    EXPECT_EQ(run("ifetch", {"-l", "vxi", "A24", hex(at)}).out, "0x12340000\n");
    EXPECT_EQ(run("ifetch", {"-b", "vxi", "A24", hex(at + 1)}).out, "0x34\n");
    // The offset is given in decimal here, which the program takes as well as hexadecimal.
    EXPECT_EQ(run("istore", {"-l", "vxi", "A24", std::to_string(at + 4), "0xDEADBEEF"}).rc, 0);
    EXPECT_EQ(run("kdvxisim", {"peek", "A24", hex(at + 4), "32"}).out, "0xdeadbeef\n");
    // 0xff is the largest value that -b accepts. Only the byte at + 8 changes, which is the upper
    // half of the word, so the word reads 0xff00.
    EXPECT_EQ(run("istore", {"-b", "vxi", "A24", hex(at + 8), "0xff"}).rc, 0);
    EXPECT_EQ(run("kdvxisim", {"peek", "A24", hex(at + 8), "16"}).out, "0xff00\n");

    // No module at LA 100: TOVL's line, 1.
    r = run("ifetch", {"vxi", "A16", "0xD900"});
    EXPECT_EQ(r.rc, 1) << text_of(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("TOVL error 30 on id 1: ", 0), 0u) << r.err;

    // Bad input stores nothing.
    const std::string store_usage = "Usage: " + installed("istore") +
                                    " [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n";
    const std::string fetch_usage = "Usage: " + installed("ifetch") +
                                    " [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n";
    // Space names are case-sensitive, so a24 is refused, with a message on standard error. A wrong
    // option, operand count or number gives the usage on standard output instead; "vxi A24
    // offset", for example, is one operand short for istore.
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string out, err;
    } bad[] = {
        {"istore", {"vxi", "a24", hex(at), "0x5555"}, "", "ERROR:  Map space 'a24' not recognized.\n"},
        {"ifetch", {"vxi", "a16", "0xC000"}, "", "ERROR:  Map space 'a16' not recognized.\n"},
        {"istore", {"-q", "vxi", "A24", hex(at), "0x5555"}, store_usage, ""},
        {"istore", {"-?", "vxi", "A24", hex(at), "0x5555"}, store_usage, ""},
        {"istore", {"vxi", "A24", hex(at)}, store_usage, ""},
        {"istore", {"vxi", "A24", hex(at), "0x5555x"}, store_usage, ""},
        {"istore", {"vxi", "A24", hex(at), "0x100000000"}, store_usage, ""},
        // Values that do not fit the width are refused, not cut to it.
        {"istore", {"vxi", "A24", hex(at), "0x1FFFF"}, store_usage, ""},
        {"istore", {"-b", "vxi", "A24", hex(at), "300"}, store_usage, ""},
        {"istore", {"-b", "vxi", "A24", hex(at), "-1"}, store_usage, ""},
        {"istore", {"vxi", "A24", hex(at), "-5"}, store_usage, ""},
        {"istore", {"-l", "vxi", "A24", hex(at), "-5"}, store_usage, ""},
        {"ifetch", {"vxi", "A24", "twelve"}, fetch_usage, ""},
        {"ifetch", {"A24", hex(at)}, fetch_usage, ""},
    };
    for (const auto &c : bad) {
        r = run(c.program, c.args);
        EXPECT_EQ(r.rc, 1) << c.program << " " << c.args[0] << text_of(r);
        // Only the first line is compared, as the rest of the usage follows it. Without a line
        // break find gives npos, and npos + 1 wraps round to 0, so the text compared is empty, as
        // the rows with a bad space name expect.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    // The stores in the table were aimed at this address with values other than 0x1234, so one
    // that had reached the bus would show here.
    EXPECT_EQ(run("ifetch", {"vxi", "A24", hex(at)}).out, "0x1234\n");
}

// Both VXI interfaces, the 1394 link and the embedded controller, reach
// the bus: the first module's ID register, and TOVL's bus error (30) at
// the configuration registers of a logical address without a device.
TEST_F(ConsoleUtils, FetchAndStoreReportBusErrorsOnEveryInterface) {
    start();
    for (const char *intf : {"vxi", "vxi1"}) {
        // Adds the interface's name to the failure messages of this pass.
        SCOPED_TRACE(intf);
        Result r = run("ifetch", {"-w", intf, "A16", "0xC000"});
        ASSERT_EQ(r.rc, 0) << text_of(r);
        EXPECT_EQ(std::stoul(r.out, nullptr, 16) & 0xFFF, 0x5D7u) << r.out;
        // 0xF000 is 0xC000 + 192 * 0x40, the first register of logical address 192. Both
        // directions are tried, since a read and a write report their bus error through different
        // calls.
        for (const char *program : {"ifetch", "istore"}) {
            std::vector<std::string> args{"-w", intf, "A16", "0xF000"};
            // Without a value istore would print its usage and not reach the bus. Making one side
            // a std::string compares the text and not the two pointers.
            if (program == std::string("istore")) args.push_back("0x1");
            r = run(program, args);
            EXPECT_EQ(r.rc, 1) << program << " " << text_of(r);
            EXPECT_EQ(r.out, "") << program;
            EXPECT_EQ(r.err.rfind("TOVL error 30 on id 1: ", 0), 0u) << program << " " << r.err;
        }
    }
}

TEST_F(ConsoleUtils, SendAndReceiveMessages) {
    start();
    // The serial port's first opener resets it, which would drop a reply
    // between the two programs: this session keeps the port open.
    const INST com = iopen("COM1");
    // Unlike the programs, this test installs no error handler, so a failed open shows only as an
    // id of 0.
    ASSERT_NE(com, 0) << igeterrno();
    // A GPIB, a serial and a VXI address go through the same exchange. The query and the read are
    // two processes, one after the other, so the instrument itself has to hold the reply in
    // between.
    for (const auto &[address, answer] : {std::pair{"kdib7,22", "KDIO,SIM-GPIB0,22,1.0\n"},
                                           {"COM1,488", "KDIO,SIM-SERIAL,0,1.0\n"},
                                           {"vxi,24", "KDIO,SIM-VXI-MSG,0,1.0\n"}}) {
        const Result s = run("isend", {address}, "*IDN?\n");
        EXPECT_EQ(s.rc, 0) << address << text_of(s);
        EXPECT_EQ(s.out + s.err, "") << address;
        const Result r = run("irecv", {address});
        EXPECT_EQ(r.rc, 0) << address << text_of(r);
        EXPECT_EQ(r.out, answer) << address << text_of(r);
    }
    iclose(com);

    // Blocks of 4: 4, 4 and 2 bytes, END with the last; the instrument
    // takes the whole query.
    Result r = run("isend", {"-s", "4", "-v", "-t5000", "kdib7,22"}, "*CLS;*IDN?");
    EXPECT_EQ(r.rc, 0) << text_of(r);
    EXPECT_EQ(r.out,
              "\nSet timeout to 5000 milliseconds\n"
              "\nwriting 4 bytes\n4 bytes written\n\nwriting 4 bytes\n4 bytes written\n"
              "\nwriting 2 bytes\n2 bytes written\n10 total bytes written\n");
    // Five bytes; the rest stays with the instrument for the next read.
    r = run("irecv", {"-c", "5", "-v", "kdib7,22"});
    EXPECT_EQ(r.rc, 0) << text_of(r);
    EXPECT_EQ(r.out, "KDIO,\n5 bytes read\nterm reason = I_TERM_MAXCNT\n");
    EXPECT_EQ(run("irecv", {"kdib7,22"}).out, "SIM-GPIB0,22,1.0\n");
    // -e takes the first character of its value.
    run("isend", {"kdib7,22"}, "*IDN?\n");
    // "-e 10" therefore means the character '1' and not code 10. The read stops after
    // "KDIO,SIM-GPIB0,22,1", which is 19 bytes; ".0" and the line break are the 3 bytes left for
    // the next read.
    r = run("irecv", {"-e", "10", "-v", "kdib7,22"});
    EXPECT_EQ(r.out, "KDIO,SIM-GPIB0,22,1\n19 bytes read\nterm reason = I_TERM_CHR \n");
    EXPECT_EQ(run("irecv", {"-v", "kdib7,22"}).out, ".0\n\n3 bytes read\nterm reason = I_TERM_END \n");

    // Without -c or -e the reads go on until END: three blocks of 1024.
    run("isend", {"kdib7,22"}, "TEST:DATA? 3000\n");
    // 3000 bytes are 1024 + 1024 + 952, so the third read is the one that ends early, on END.
    r = run("irecv", {"-v", "kdib7,22"});
    EXPECT_EQ(r.rc, 0) << text_of(r);
    const std::string tail = "\n3000 bytes read\nterm reason = I_TERM_END \n";
    // Fatal, because substr(3000) below throws if the output is shorter than that.
    ASSERT_EQ(r.out.size(), 3000 + tail.size());
    EXPECT_EQ(r.out.substr(3000), tail);

    // Failures: TOVL's line, 1 (also for a read that fails).
    r = run("isend", {"-t", "100", "kdib7,9"}, "*IDN?\n");
    EXPECT_EQ(r.rc, 1) << text_of(r);
    EXPECT_EQ(r.err, "TOVL error 15 on id 1: Timeout occurred\n");
    // No query is pending, so there is nothing to read. With -v irecv reports its byte count even
    // though the read failed.
    r = run("irecv", {"-t", "100", "-v", "kdib7,22"});
    EXPECT_EQ(r.rc, 1) << text_of(r);
    EXPECT_EQ(r.out, "\n0 bytes read\n");
    EXPECT_EQ(r.err, "TOVL error 15 on id 1: Timeout occurred\n");
    // The id in the message is 0 because the open itself failed and there is no session.
    r = run("isend", {"nosuch"}, "*IDN?\n");
    EXPECT_EQ(r.rc, 1) << text_of(r);
    EXPECT_EQ(r.err, "TOVL error 3 on id 0: Bad address\n");

    // Bad input sends nothing: the instrument has no query to answer.
    const std::string send_usage = "Usage: " + installed("isend") + " [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n";
    const std::string recv_usage =
        "Usage: " + installed("irecv") + " [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n";
    // Sizes 0 and -5 are valid numbers, so they get past the option check and meet the separate
    // test for a positive size. The other rows end in the usage: an unknown option, a value out of
    // range as in "-e 2", a missing name, or an option placed after the name.
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string first_line;
    } bad[] = {
        {"isend", {"-s", "0", "kdib7,22"}, "FATAL ERROR:  Buffer size is 0 and must be greater than 0.\n"},
        {"isend", {"-s-5", "kdib7,22"}, "FATAL ERROR:  Buffer size is -5 and must be greater than 0.\n"},
        {"isend", {"-q", "kdib7,22"}, send_usage},
        {"isend", {"-?", "kdib7,22"}, send_usage},
        {"isend", {"-e", "2", "kdib7,22"}, send_usage},
        {"isend", {"kdib7,22", "-v"}, send_usage},
        {"isend", {"kdib7,22", "-s"}, send_usage},
        {"isend", {}, send_usage},
        {"irecv", {"-c", "0", "kdib7,22"}, recv_usage},
        {"irecv", {"-c", "many", "kdib7,22"}, recv_usage},
        {"irecv", {"-x", "kdib7,22"}, recv_usage},
        {"irecv", {"kdib7,22", "-t", "100"}, recv_usage},
    };
    for (const auto &c : bad) {
        // Each run is given a real query, so a program that carried on in spite of its arguments
        // would leave a trace in the instrument.
        r = run(c.program, c.args, "*IDN?\n");
        EXPECT_EQ(r.rc, 1) << c.program << text_of(r);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line) << c.program << text_of(r);
    }
    // A reply here would mean that one of the isend rows had sent its input. The read times out
    // instead.
    r = run("irecv", {"-t", "100", "kdib7,22"});
    EXPECT_EQ(r.rc, 1) << text_of(r);
    EXPECT_EQ(r.out, "");
}

// The system reset comes last, since it clears the module's memory and is followed by a new
// configuration of the bus.
TEST_F(ConsoleUtils, ClearDevicesAndTheVxiSystem) {
    start();
    // A device clear drops the rest of a reply.
    run("isend", {"kdib7,22"}, "*IDN?\n");
    // 17 of the reply's 22 bytes are still waiting. If the clear did not drop them, the irecv
    // after the next query would begin with "SIM-GPIB0".
    EXPECT_EQ(run("irecv", {"-c", "5", "kdib7,22"}).out, "KDIO,");
    Result r = run("idevclr", {"kdib7,22"});
    EXPECT_EQ(r.rc, 0) << text_of(r);
    EXPECT_EQ(r.out + r.err, "");
    run("isend", {"kdib7,22"}, "*IDN?\n");
    EXPECT_EQ(run("irecv", {"kdib7,22"}).out, "KDIO,SIM-GPIB0,22,1.0\n");

    // Failures on standard error, 1.
    r = run("idevclr", {"nosuch"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: id == 0: Bad address\n");
    // idevclr takes exactly one operand, so none and two are both refused. Its usage goes to
    // standard error and shows the bare program name, not the path.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"nosuch", "kdib7,22"}}) {
        r = run("idevclr", args);
        EXPECT_EQ(r.rc, 1) << args.size();
        EXPECT_EQ(r.err, "Usage: idevclr <sym_name>\n") << args.size();
    }
    // The module is made to vanish for a single idevclr. The fault is lifted again before the
    // result is checked, because later steps need the device at 24.
    ASSERT_EQ(run("kdvxisim", {"fault", "24", "missing"}).rc, 0);
    r = run("idevclr", {"vxi,24"});
    ASSERT_EQ(run("kdvxisim", {"fault", "24", "none"}).rc, 0);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "ERROR: vxi,24: Bus Error detected\n");

    // On the link interface: a VXI system reset, after which the link
    // service runs the resource manager again.
    const uint32_t at = la32_base() + 0x10;
    // A nonzero mark in the memory, so that the 0x0000 read after the reset proves that it was
    // cleared.
    ASSERT_EQ(run("istore", {"vxi", "A24", hex(at), "0x1234"}).rc, 0);
    const std::string db = host_of("C:\\KDIO\\etc\\vxi16\\rsrcmgr.out");
    // With the old file gone, its return is a sign of a new resource manager run. If it were left
    // in place, configured() could be true before the reset had any effect.
    ASSERT_EQ(std::remove(db.c_str()), 0);
    // The link driver waits out the 5 s of the reset: ten times faster.
    r = run("idevclr", {"vxi"}, "", "KDIO_TIME_SCALE=10");
    EXPECT_EQ(r.rc, 0) << text_of(r);
    EXPECT_EQ(r.out + r.err, "");
    const std::string done = "Resource Manager completed successfully on interface 'vxi'!\n";
    // True once the database has content and the log ends with the success line. The length is
    // tested before the subtraction, which would wrap round for a log shorter than that line.
    auto configured = [&] {
        const std::string log = read_host_file(host_of("C:\\KDIO\\etc\\vxi16\\rsrcmgr.err"));
        return read_host_file(db).size() > 0 && log.size() >= done.size() &&
               log.compare(log.size() - done.size(), done.size(), done) == 0;
    };
    // The result of the wait is not used here; the assertion after it decides whether the test
    // goes on.
    kdio::test::eventually(configured);
    ASSERT_TRUE(configured());
    // The reset cleared the module; the resource manager gave it its memory
    // again, and the system is in normal operation.
    EXPECT_EQ(la32_base() + 0x10, at);
    EXPECT_EQ(run("ifetch", {"vxi", "A24", hex(at)}).out, "0x0000\n");
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    // Starts at a value that is neither 0 nor 1, so a call that left it untouched could not pass
    // for normal operation.
    int32_t normal = -1;
    EXPECT_EQ(icmd(intf, 0x10018, sizeof normal, 4, &normal), 0);
    EXPECT_EQ(normal, 1);
    iclose(intf);
    // A full exchange shows that the message device, too, answers again after the reset.
    run("isend", {"vxi,24"}, "*IDN?\n");
    EXPECT_EQ(run("irecv", {"vxi,24"}).out, "KDIO,SIM-VXI-MSG,0,1.0\n");
}

// --help alone: the usage on standard output, 0.
TEST_F(ConsoleUtils, HelpPrintsTheUsage) {
    // The bench is not started, because these runs end before they would open an interface. For
    // idevclr the first and the last line are the same, as its usage is a single line.
    const struct {
        const char *program;
        std::string first, last;
    } cases[] = {
        {"instrscan", "Usage: " + installed("instrscan") + " [-hnxp] [expression]\n", "   specified, then use ?*\n"},
        {"istore", "Usage: " + installed("istore") + " [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n",
         "value - value to poke into location\n"},
        {"ifetch", "Usage: " + installed("ifetch") + " [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n",
         "offset - location offset in map space (relative to beginning of space)\n"},
        {"isend", "Usage: " + installed("isend") + " [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n",
         "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n"},
        {"irecv", "Usage: " + installed("irecv") + " [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n",
         "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n"},
        {"idevclr", "Usage: idevclr <sym_name>\n", "Usage: idevclr <sym_name>\n"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.program, {"--help"});
        EXPECT_EQ(r.rc, 0) << c.program << text_of(r);
        EXPECT_EQ(r.err, "") << c.program;
        EXPECT_EQ(r.out.substr(0, c.first.size()), c.first) << c.program;
        // Fatal, because the subtraction below would wrap round if the output were shorter than
        // the expected ending.
        ASSERT_GE(r.out.size(), c.last.size()) << c.program;
        EXPECT_EQ(r.out.substr(r.out.size() - c.last.size()), c.last) << c.program;
    }
    // -? prints the usage as --help does but counts as a usage case, hence the 1. The three texts
    // from here on are compared whole, which covers the middle lines that the loop above leaves
    // out.
    const Result fetch = run("ifetch", {"-?"});
    EXPECT_EQ(fetch.rc, 1);
    EXPECT_EQ(fetch.out,
              "Usage: " + installed("ifetch") +
                  " [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n"
                  "-v - verbose mode\n-? - print this message\n-b - byte size peek\n"
                  "-w - word size peek (16 bits, default)\n-l - long size peek (32 bits)\n"
                  "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n"
                  "map_space - space to map, A16, A24, A32, VXIDEV, EXTEND\n"
                  "offset - location offset in map space (relative to beginning of space)\n");
    const Result send = run("isend", {"-?"});
    EXPECT_EQ(send.out, "Usage: " + installed("isend") +
                            " [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n"
                            "-s size - size of buffer to use for writes\n"
                            "-t timeout - timeout value in milliseconds\n"
                            "-e 0|1 - send(1)/don't send(0) end indicator\n"
                            "-v - verbose mode\n-? - print this message\n"
                            "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n");
    const Result recv = run("irecv", {"-?"});
    EXPECT_EQ(recv.out, "Usage: " + installed("irecv") +
                            " [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n"
                            "-t timeout - timeout value in milliseconds\n"
                            "-c count - number of bytes to read\n"
                            "-e end_char - character to use for termination character\n"
                            "-v - verbose mode\n-? - print this message\n"
                            "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n");
}
