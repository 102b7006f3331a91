// The command module on a bus of its own, driven by the simulated external
// controller at address 0: its commands, blocks, faults, the relay at a
// message device's secondary address and its bench sections.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kdsim/command_module.h"
#include "kdsim/gpib_controller.h"
#include "test_root.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace {

using kdsim::CommandModule;

// Tests the command module end to end: a simulated controller addresses it over a GPIB bus, sends
// command text and compares the bytes that come back. The Module fixture builds a fresh bus,
// controller and module from bench_config() for each test, and its ask() does the addressing,
// sending and reading. Since steps are queued in the controller, the bus clock has to be advanced
// before a result can be seen. The later tests work without the fixture and cover bench sections
// read from a profile file, the command log and the refusal of bad secondary addresses.
kdsim::CommandModuleConfig bench_config() {
    kdsim::CommandModuleConfig config;
    kdsim::VxiModuleConfig msg;
    msg.la = 24;
    msg.kind = kdsim::VxiKind::Message;
    msg.slot = 2;
    msg.model = 0x101;
    msg.identity = "KDIO,SIM-VXI-MSG,24,1.0";
    kdsim::VxiModuleConfig reg;
    reg.la = 32;
    reg.kind = kdsim::VxiKind::Register;
    reg.slot = 3;
    reg.model = 0x102;
    reg.mem_space = kdsim::VxiSpace::A24;
    reg.mem_base = 0x200000;
    reg.mem_size = 0x10000;
    config.devices = {msg, reg};
    config.secondaries[24] = 3;
    return config;
}

// SetUp's ASSERT ends a test before its body if the module cannot be created, so the bodies may
// use module without a null check.
class Module : public ::testing::Test {
  protected:
    void SetUp() override {
        controller.pulse_ifc();
        std::string err;
        ASSERT_EQ(CommandModule::create(bus, bench_config(), &module, &err), 0) << err;
    }

    // Addresses the port at secondary (listen), sends text with EOI on
    // its last byte, then reads what it answers (talk).
    std::string ask(const std::string &text, int secondary = 0) {
        // Secondary addresses go out as 0x60 plus the number: 0x60 is the module itself, 0x63 the
        // device relayed at 3.
        const uint8_t sad = static_cast<uint8_t>(0x60 + secondary);
        controller.command({0x3F, 0x40, 0x29, sad});  // UNL, MTA 0, MLA 9, SAD
        controller.send(std::vector<uint8_t>(text.begin(), text.end()));
        // A '?' decides whether an answer is read. Text without one returns an empty string with
        // no read attempted, so its errors must be asked for with SYST:ERR?.
        if (text.find('?') == std::string::npos) return flush();
        // received() accumulates over the whole test; remembering its size lets the return below
        // cut out just this answer.
        const size_t before = controller.received().size();
        controller.command({0x3F, 0x20, 0x49, sad});  // UNL, MLA 0, MTA 9, SAD
        // The count is merely an upper bound far above the replies expected here.
        controller.receive(1 << 20);
        flush();
        std::vector<uint8_t> got = controller.received();
        return std::string(got.begin() + static_cast<long>(before), got.end());
    }
    // Lets the queued steps go; a read left waiting (no reply) is dropped
    // with IFC.
    std::string flush() {
        // Allows up to 100 ms of bus time, one at a time, and stops as soon as the queue is empty.
        for (int i = 0; i < 100 && controller.pending(); ++i) bus.advance_ms(1);
        // Without this, a read that gets no answer would stay queued and block the next ask().
        if (controller.pending()) controller.pulse_ifc();
        return "";
    }
    std::string joined() {
        std::string all;
        for (const std::string &c : module->commands()) all += c;
        return all;
    }

    // Declaration order matters: members are destroyed in reverse, so the module and the
    // controller go before the bus they are attached to.
    kdsim::GpibBus bus;
    kdsim::GpibController controller{bus, 0};
    std::unique_ptr<CommandModule> module;
};

// The cases share one module and run in order: the POKE row stores 4660 and 171, which the PEEK
// rows after it read back. The final SYST:ERR? shows that none of the rows queued an error.
TEST_F(Module, AnswersItsQueriesAndRecordsEveryCommandAsItCame) {
    struct Case {
        const char *send, *reply;
    } cases[] = {
        {"*IDN?\n", "KDIO,SIM-CMDMOD,0,1.0\n"},
        {"VXI:CONF:DNUM?\n", "3\n"},
        {"VXI:CONF:DLAD?\n", "0,24,32\n"},
        {"VXI:CONF:DLIS? 0\n", "0,0,1495,225,0,0,MSG,NONE,0,0,IRQ 0\n"},
        {"VXI:CONF:DLIS? 24\n", "24,0,1495,257,2,0,MSG,NONE,0,0,ADDR 3\n"},
        {"VXI:CONF:DLIS? 32\n", "32,0,1495,258,3,0,REG,A24 ,2097152,65536,IRQ 0\n"},
        {"DIAG:POKE 2097152,16,4660;:DIAG:POKE 2097154,8,171\n", ""},
        {"diag:peek? 2097152,16\n", "4660\n"},
        {"DIAG:PEEK? 2097154,8\n", "171\n"},
        // The A16 configuration registers of 32: the ID register.
        {"DIAG:PEEK? 2082816,16\n", "50647"},  // 0xC5D7
        {"SYST:ERR?\n", "0,\"No error\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.send);
        std::string want = c.reply;
        // Lets a row leave out the line feed that ends each reply; an empty expectation stays
        // empty.
        if (!want.empty() && want.back() != '\n') want += "\n";
        EXPECT_EQ(ask(c.send), want);
    }
    EXPECT_EQ(module->commands().front(), "*IDN?\n");
    // One entry for each message, not each unit: the row with two POKEs joined by ';' counts once.
    EXPECT_EQ(module->commands().size(), sizeof cases / sizeof cases[0]);
}

// Covers both the framing of a message on the bus and the parsing of its block, since either could
// wrongly stop at the line feed or the semicolon in the data.
TEST_F(Module, BlocksCarryLineFeedsBothWays) {
    // A block whose data hold a line feed and a semicolon is one message.
    const std::string data = std::string("\n;\x01\xFF", 4);
    EXPECT_EQ(ask("DIAG:DOWN:MADD 2097160,#14" + data + "\n"), "");
    EXPECT_EQ(ask("DIAG:UPL:MADD? 2097160,4\n"), "#14" + data + "\n");
    EXPECT_EQ(ask("SYST:ERR?\n"), "0,\"No error\"\n");
    // SADD: 16-bit accesses of one address; the last write stays.
    EXPECT_EQ(ask("DIAG:DOWN:SADD 2097168,#14\x12\x34\x56\x78\n"), "");
    // The two writes put 0x1234 and then 0x5678 at the same address, so reading it twice gives
    // 0x5678 both times.
    EXPECT_EQ(ask("DIAG:UPL:SADD? 2097168,4\n"), "#14\x56\x78\x56\x78\n");
    EXPECT_EQ(module->commands()[0], "DIAG:DOWN:MADD 2097160,#14" + data + "\n");
}

// Three ways to a bus error: a write and a block read at 0x300000, beyond the register device's 64
// KB at 0x200000, and a read of local memory at an address listed as faulty.
TEST_F(Module, BusErrorsQueue2007AndLeaveTheQueryUnanswered) {
    // Nothing answers at A24 0x300000; the chosen address 0 fails too.
    kdsim::CommandModuleFaults f;
    f.bus_errors = {0};
    module->set_faults(f);
    for (const char *send : {"DIAG:POKE 3145728,16,1\n", "DIAG:PEEK? 0,16\n", "DIAG:UPL:MADD? 3145728,2\n"}) {
        SCOPED_TRACE(send);
        EXPECT_EQ(ask(send), "");
        EXPECT_EQ(ask("SYST:ERR?\n"), "2007,\"Bus error\"\n");
        // The second query shows that a failed command queues one error, not several.
        EXPECT_EQ(ask("SYST:ERR?\n"), "0,\"No error\"\n");
    }
    // Address 2 is not in the fault set, and memory that was never written reads as 0.
    EXPECT_EQ(ask("DIAG:PEEK? 2,16\n"), "0\n");
    // Three messages in one send: the first queues -113, *CLS removes it, and only the last one
    // answers.
    EXPECT_EQ(ask("BOGUS\n*CLS\nSYST:ERR?\n"), "0,\"No error\"\n");
}

TEST_F(Module, FaultsRefuseOrCutBlocksAndWithholdReplies) {
    kdsim::CommandModuleFaults f;
    f.refuse_blocks = true;
    module->set_faults(f);
    EXPECT_EQ(ask("DIAG:UPL:MADD? 0,2\n"), "");
    EXPECT_EQ(ask("SYST:ERR?\n"), "-113,\"Undefined header\"\n");
    // Resetting the struct first keeps one fault from hiding the next; with refuse_blocks still
    // on, no block would be cut.
    f = {};
    f.short_blocks = 3;
    module->set_faults(f);
    // The explicit length of 7 is needed because the data are zero bytes, at which a plain C
    // string would end: "#13", three zeros and the line feed.
    EXPECT_EQ(ask("DIAG:UPL:MADD? 0,8\n"), std::string("#13\0\0\0\n", 7));
    f.short_blocks = 0;
    module->set_faults(f);
    // An empty block is still a reply: the length 0 takes one digit, giving "#10".
    EXPECT_EQ(ask("DIAG:UPL:MADD? 0,8\n"), "#10\n");
    f = {};
    f.no_reply = true;
    module->set_faults(f);
    EXPECT_EQ(ask("DIAG:PEEK? 0,16\n"), "");
    // The no_reply fault withholds the answers of peeks and block uploads; *IDN? does not consult
    // it.
    EXPECT_EQ(ask("*IDN?\n"), "KDIO,SIM-CMDMOD,0,1.0\n");
}

// IMM must fail before SOUR and STAT are set and fire once after. Index 9 is ECLT1, as the ECL
// lines follow the eight TTL ones.
TEST_F(Module, TriggerLinesFireOnlyWhenSourcedAndOn) {
    EXPECT_EQ(ask("OUTP:TTLT2:IMM\n"), "");
    EXPECT_EQ(ask("SYST:ERR?\n"), "-221,\"Settings conflict\"\n");
    EXPECT_EQ(module->backplane().trigger_count(2), 0u);
    ask("OUTP:TTLT2:SOUR INT\nOUTP:TTLT2:STAT ON\nOUTP:TTLT2:IMM\nOUTP:ECLT1:SOUR INT;:OUTP:ECLT1:STAT ON\n");
    // LEV:IMM stores a level and does not pulse the line, so the count for TTLT2 stays at 1 below.
    ask("OUTP:ECLT1:IMM\nOUTP:TTLT2:LEV:IMM ON\n");
    EXPECT_EQ(module->backplane().trigger_count(2), 1u);
    EXPECT_EQ(module->backplane().trigger_count(9), 1u);
    EXPECT_EQ(ask("SYST:ERR?\n"), "0,\"No error\"\n");
    // TTL lines end at 7, so TTLT8 is an unknown header and not a settings conflict.
    EXPECT_EQ(ask("OUTP:TTLT8:IMM\nSYST:ERR?\n"), "-113,\"Undefined header\"\n");
}

// bench_config() maps the message device at logical address 24 to secondary 3. Its identity comes
// back in place of the module's, and nothing is recorded as a module command.
TEST_F(Module, RelaysAMessageDeviceAtItsSecondaryAddress) {
    EXPECT_EQ(ask("*IDN?\n", 3), "KDIO,SIM-VXI-MSG,24,1.0\n");
    EXPECT_TRUE(module->commands().empty());  // not the module's own commands
    EXPECT_EQ(ask("*IDN?\n", 4), "");         // no device there
}

// Writes the default bench to a profile file, checks that it loads, then spoils it one key at a
// time. Each refusal must name the offending setting in err.
TEST(ModuleBench, TheDefaultSectionsMakeTheBenchModuleAndBadOnesAreRefused) {
    kdio::test::root();
    const std::string file = "C:\\KDIO\\etc\\bench.ini";
    auto write = [&](const std::vector<kdsim::VxiBenchSection> &sections) {
        for (const kdsim::VxiBenchSection &s : sections)
            for (const auto &[k, v] : s.values) WritePrivateProfileStringA(s.name.c_str(), k.c_str(), v.c_str(), file.c_str());
    };
    write(kdsim::command_module_default_bench());
    kdsim::CommandModuleConfig config;
    std::string err;
    ASSERT_TRUE(kdsim::command_module_from_bench(file, "CMDMOD0", 9, config, err)) << err;
    EXPECT_EQ(config.primary, 9);
    ASSERT_EQ(config.devices.size(), 2u);
    EXPECT_EQ(config.secondaries, (std::map<int, int>{{24, 3}}));
    EXPECT_EQ(config.devices[1].mem_base, 0x200000u);

    struct Case {
        const char *section, *key, *value, *why;
    } bad[] = {
        {"CMDMOD0", "Faults", "buserror", "Faults=buserror"},
        {"CMDMOD0", "Colour", "red", "unknown key Colour"},
        {"CMDMOD0.LA32", "Secondary", "4", "Secondary=4"},
        {"CMDMOD0.LA24", "Secondary", "31", "Secondary=31"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.why);
        // Adds or overwrites a single key, so a failure can be traced to that key alone.
        WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str());
        EXPECT_FALSE(kdsim::command_module_from_bench(file, "CMDMOD0", 9, config, err));
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // A null value deletes the key, so the next case does not fail over this one's leftover.
        WritePrivateProfileStringA(c.section, c.key, nullptr, file.c_str());
    }
    // No section of that name was written, so a missing module is an error and not an empty
    // configuration.
    EXPECT_FALSE(kdsim::command_module_from_bench(file, "CMDMOD1", 9, config, err));
    EXPECT_FALSE(kdsim::command_module_from_bench(file, "GPIB0", 9, config, err));  // not where the bench looks
    // Faults from the bench.
    WritePrivateProfileStringA("CMDMOD0", "Faults", "buserror@0x200000, noblocks, shortblocks@2", file.c_str());
    ASSERT_TRUE(kdsim::command_module_from_bench(file, "CMDMOD0", 9, config, err)) << err;
    EXPECT_EQ(config.faults.bus_errors, (std::set<uint32_t>{0x200000}));
    EXPECT_TRUE(config.faults.refuse_blocks);
    EXPECT_EQ(config.faults.short_blocks, 2);
}

TEST(ModuleLog, EveryCommandIsALineOfTheLogFile) {
    kdio::test::root();
    kdsim::GpibBus bus;
    kdsim::GpibController controller{bus, 0};
    controller.pulse_ifc();
    kdsim::CommandModuleConfig config = bench_config();
    ASSERT_EQ(kdh_make_dirs("C:\\logs"), 0);
    config.log_file = "C:\\logs\\cmdmod.txt";
    std::unique_ptr<CommandModule> module;
    std::string err;
    ASSERT_EQ(CommandModule::create(bus, config, &module, &err), 0) << err;
    controller.command({0x3F, 0x40, 0x29, 0x60});
    // Holds three messages: a bare line feed, *CLS, and a block whose two data bytes are a
    // backslash and 0x01.
    const std::string text = std::string("\n*CLS\nDIAG:DOWN:MADD 0,#12\\\x01\n");
    // The first line feed is sent by itself and the rest in a second send, so the log must show it
    // as a message of its own.
    controller.send(std::vector<uint8_t>(text.begin(), text.begin() + 1));
    controller.send(std::vector<uint8_t>(text.begin() + 1, text.end()));
    for (int i = 0; i < 1000 && controller.pending(); ++i) bus.advance_ms(1);
    char path[4096];
    ASSERT_EQ(kdh_host_path("C:\\logs\\cmdmod.txt", path, sizeof path), 0);
    // The file is read while the module is still alive, so the lines must have reached it without
    // waiting for the destructor.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The log escapes what would break or blur a line: a line feed becomes \n, a backslash is
    // doubled and 0x01 becomes \x01.
    EXPECT_EQ(lines, (std::vector<std::string>{"\\n", "*CLS\\n", "DIAG:DOWN:MADD 0,#12\\\\\\x01\\n"}));
}

// 0 and 31 fall just outside the range 1-30; 5 is within it but belongs to logical address 32, a
// register device that cannot be relayed.
TEST(ModuleConfig, BadSecondariesAreRefused) {
    kdsim::GpibBus bus;
    struct Case {
        int la, secondary;
        const char *why;
    } cases[] = {{24, 0, "not 1-30"}, {24, 31, "not 1-30"}, {32, 5, "no message device"}};
    for (const Case &c : cases) {
        kdsim::CommandModuleConfig config = bench_config();
        config.secondaries = {{c.la, c.secondary}};
        std::unique_ptr<CommandModule> module;
        std::string err;
        EXPECT_EQ(CommandModule::create(bus, config, &module, &err), -1);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }
}

}  // namespace
