// The link driver's entries, object tree and interface resource in this
// process, against kdvxisim's link unit (through libwnpapi32, with the kit
// recorder in front) and a stand-in link service: the three pipes, the
// unit block and this process's interrupt event, made here.
#include "eventually.h"
#include "driver_fixture.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {


const char *const kSessionEntries[] = {"Close", "Abort", "Write", "Read", "Docmd", "Lock",
                                       "Unlock", "Map", "Unmap", "InstallSrq", "InstallIntr", "SetIntr"};

int call_entry(const std::string &name, void *id, uint32_t *actual, int32_t *reason) {
    char buf[4];
    char *handle = nullptr;
    if (name == "Close") return fwlinkClose(id);
    if (name == "Abort") return fwlinkAbort(id);
    if (name == "Write") return fwlinkWrite(id, 0, 100, "ab", 2, actual);
    if (name == "Read") return fwlinkRead(id, 0, 100, 0, buf, sizeof buf, actual, reason);
    if (name == "Docmd") return fwlinkDocmd(id, 0, 100, VORBA_CMD_GETLU, 4, 4, buf);
    if (name == "Lock") return fwlinkLock(id, 0, 100);
    if (name == "Unlock") return fwlinkUnlock(id);
    if (name == "Map") return fwlinkMap(id, 0, 100, &handle, 0, 0, 1);
    if (name == "Unmap") return fwlinkUnmap(id, handle, 0, 0, 1);
    if (name == "InstallSrq") return fwlinkInstallSrq(id, nullptr, nullptr);
    if (name == "InstallIntr") return fwlinkInstallIntr(id, nullptr, nullptr);
    return fwlinkSetIntr(id, 1, 1);
}

}  // namespace

// Before any open there is no tree: every session entry gives 4 and says
// nothing.  Once a tree exists (here one without a transport), an unknown
// id gives 4 with the entry's line, and write and read report 0 moved.
TEST_F(Driver, SessionEntriesGuardTheirSession) {
    void *bogus = reinterpret_cast<void *>(uintptr_t{77});
    for (const char *e : kSessionEntries) {
        uint32_t actual = 5;
        int32_t reason = 5;
        EXPECT_EQ(call_entry(e, bogus, &actual, &reason), I_ERR_BADID) << e;
        const std::string name = e;
        if (name == "Write" || name == "Read") {
            EXPECT_EQ(actual, 0u) << e;
        }
        if (name == "Read") {
            EXPECT_EQ(reason, 0) << e;
        }
    }
    EXPECT_TRUE(lines().empty());

    spy::fake_adapters(0);
    ASSERT_EQ(open(nullptr), I_ERR_BADADDR);
    ASSERT_NE(root(), nullptr);
    for (const char *e : kSessionEntries) {
        clear_lines();
        uint32_t actual = 5;
        int32_t reason = 5;
        EXPECT_EQ(call_entry(e, bogus, &actual, &reason), I_ERR_BADID) << e;
        EXPECT_EQ(lines(), std::vector<std::string>{std::string("T5291: ERROR, fwlink") + e + ", Invalid session!"});
        const std::string name = e;
        if (name == "Write" || name == "Read") {
            EXPECT_EQ(actual, 0u) << e;
        }
        if (name == "Read") {
            EXPECT_EQ(reason, 0) << e;
        }
    }
}

// A host without an adapter: the root is made once; later opens fail the
// same way without asking the kit again.
TEST_F(Driver, WithoutAHostAdapterEveryOpenGives3AndTheKitIsAskedOnce) {
    spy::fake_adapters(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(open(nullptr), I_ERR_BADADDR);
    spy::Log log = spy::log();
    EXPECT_EQ(log.support_info, 1);
    EXPECT_TRUE(log.commands.empty());
    EXPECT_TRUE(log.configs.empty());
}

// Two adapters, the second refusing every mapping: the root keeps the
// first, through which the unit is reached.
TEST_F(Driver, AnAdapterThatFailsDoesNotFailTheRoot) {
    StandInService service;
    spy::fake_adapters(2);
    spy::refuse_maps_of(1);
    EXPECT_EQ(open("FWSERVICE"), 0);
    ASSERT_NE(root(), nullptr);
    EXPECT_EQ(root()->getChild(1), nullptr);
    EXPECT_EQ(static_cast<Papi *>(root()->getChild(0))->myHaNumber, 0u);
}

TEST_F(Driver, ClientOpenWithoutTheServiceGives9) {
    EXPECT_EQ(open(nullptr), I_ERR_NORSRC);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::initObject, OpenFileMapping failed, is FWSERVICE running?\n"));
    EXPECT_EQ(intf(), nullptr);  // the next open tries again
}

// The mode comes from the bracket text; a client registers once per
// process with the reset flag, and a second open reuses the interface.
struct ModeCase {
    const char *bracket;
    bool service;
    const char *name;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }
class DriverModes : public Driver, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DriverModes, BracketSelectsTheModeAndASecondOpenReusesTheInterface) {
    StandInService service;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(GetParam().bracket, -1, &a), 0);
    ASSERT_EQ(open(GetParam().bracket, -1, &b), 0);
    EXPECT_NE(a, b);
    ASSERT_NE(intf(), nullptr);
    EXPECT_EQ(intf()->serviceMode(), GetParam().service);
    EXPECT_EQ(root()->getChild(0)->getChild(1), nullptr);  // one interface resource
    EXPECT_TRUE(intf()->intrReady());
    EXPECT_EQ(cmd32(a, VORBA_CMD_SESSTYPE), 1);
    EXPECT_EQ(cmd32(b, VORBA_CMD_INTFTYPE), VORBA_INTF_VXI);
    EXPECT_EQ(cmd32(b, VORBA_CMD_GETLU), 16);
    auto states = service.states();
    ASSERT_EQ(states.size(), GetParam().service ? 0u : 1u);
    for (const linksvc_state_msg &m : states) {
        EXPECT_EQ(m.pid, GetCurrentProcessId());
        EXPECT_EQ(m.logical_unit, 16u);
        EXPECT_EQ(m.reset, 1);
        EXPECT_EQ(m.srq, 0);
    }
    EXPECT_EQ(fwlinkClose(a), 0);
    EXPECT_EQ(fwlinkClose(b), 0);
}

INSTANTIATE_TEST_SUITE_P(Brackets, DriverModes,
                         ::testing::Values(ModeCase{nullptr, false, "None"},
                                           ModeCase{"fwservice", false, "LowerCase"},
                                           ModeCase{"FWSERVICE", true, "Service"},
                                           ModeCase{"FWSERVICE ", false, "TrailingBlank"}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// Device sessions exist only for servants of the unit, by the unit block.
TEST_F(Driver, DeviceSessionsNeedAServantOfTheUnit) {
    StandInService service;
    service.servants[24] = {LINKSVC_STATE_CONFIGURED, 2, 1, {}};
    service.servants[32] = {LINKSVC_STATE_CONFIGURED, 0, 1, {}};
    service.servants[40] = {LINKSVC_STATE_CONFIGURED, 2, 0, {}};
    struct Case {
        int32_t la;
        int result;
        const char *line;
    } cases[] = {
        {300, I_ERR_PARAM, "T5291: ERROR, IntfResource::findRsrc, logical address must be between 0 and 255, is 300\n"},
        {-2, I_ERR_PARAM, "T5291: ERROR, IntfResource::findRsrc, logical address must be between 0 and 255, is -2\n"},
        {25, I_ERR_PARAM, "T5291: ERROR, IntfResource::findRsrc, device at logical address 25 is not our servant!\n"},
        {40, I_ERR_PARAM, "T5291: ERROR, IntfResource::findRsrc, device at logical address 40 is not our servant!\n"},
        {24, 0, nullptr},
        {32, 0, nullptr},
    };
    for (const Case &c : cases) {
        clear_lines();
        void *id = nullptr;
        EXPECT_EQ(open(nullptr, c.la, &id), c.result) << c.la;
        if (c.line) {
            EXPECT_TRUE(said(c.line)) << c.la;
        }
        if (c.result) continue;
        int32_t secondary = 0;
        EXPECT_EQ(cmd32(id, VORBA_CMD_SESSTYPE), 2);
        EXPECT_EQ(cmd32(id, VORBA_CMD_DEVADDR, &secondary), c.la);
        EXPECT_EQ(secondary, -1);
    }
    void *s = nullptr;
    ASSERT_EQ(open(nullptr, 5, &s), I_ERR_PARAM);
    ASSERT_EQ(fwlinkOpen(nullptr, 5, 2, 0, nullptr, nullptr, &entry.make(), &s), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::findRsrc, secondary address not allowed in VXI!\n"));
    // One resource per servant, by its class.
    EXPECT_NE(dynamic_cast<MsgDevResource *>(intf()->getChild(1)), nullptr);
    EXPECT_NE(dynamic_cast<RegDevResource *>(intf()->getChild(0)), nullptr);
    EXPECT_EQ(intf()->getChild(2), nullptr);
    ASSERT_EQ(open(nullptr, 24, &s), 0);
    EXPECT_EQ(intf()->getChild(2), nullptr);  // reused
}

// The hardware-argument texts as the unit's configuration packet carries
// them.  After the automatic bus timer is turned off, "on" keeps it on.
TEST_F(Driver, HardwareArgumentsReachTheConfigurationPacket) {
    StandInService service;
    ASSERT_EQ(open("FWSERVICE"), 0);
    auto *papi = static_cast<Firewire *>(root()->getChild(0));
    struct Case {
        const char *bto, *reqlvl, *clock, *outpol, *level, *inpol;
        int32_t mode;
        const char *packet;
    } cases[] = {
        {"on", "3", "False", "LH", "1.55", "LH", 1, "configure timer 1 reqlvl 3 clock 0 outpol 1 inlevel 15 inpol 1"},
        {"Auto", "3", "True", "lh", "-0.25", "HL", 0, "configure timer 0 reqlvl 3 clock 1 outpol 1 inlevel -2 inpol 0"},
        {"", "2", "TRUE", "HL", "0", "x", 0, "configure timer 0 reqlvl 2 clock 1 outpol 0 inlevel 0 inpol 0"},
        {"OFF", "1", "yes", "", "34", "lH", 2, "configure timer 0 reqlvl 1 clock 0 outpol 0 inlevel 340 inpol 1"},
        // Only numbers and words are taken from the texts.
        {"On;", "3x", "False", "LH", "inf", "LH", 0, "configure timer 0 reqlvl 0 clock 0 outpol 1 inlevel 0 inpol 1"},
        {"Off", "-1", "False", "LH", "0x10", "LH", 2, "configure timer 0 reqlvl 65535 clock 0 outpol 1 inlevel 0 inpol 1"},
    };
    for (const Case &c : cases) {
        Entry e;
        e.hwarg[3] = c.bto;
        e.hwarg[4] = c.reqlvl;
        e.hwarg[5] = c.clock;
        e.hwarg[6] = c.outpol;
        e.hwarg[7] = c.level;
        e.hwarg[8] = c.inpol;
        IntfResource res(e.make());
        ASSERT_EQ(res.initObject(papi, true), 0);
        EXPECT_EQ(res.config().vmeBtoMode, c.mode) << c.bto;
        EXPECT_EQ(res.disableAutoBto(vorba_deadline(GetTickCount(), 5000)), 0);
        EXPECT_EQ(last_configure(), c.packet) << c.bto << " " << c.level;
        res.shutdown();
    }
    // The setters change one value each; a bad level sends nothing.
    IntfResource res(entry.make());
    ASSERT_EQ(res.initObject(papi, true), 0);
    uint32_t d = vorba_deadline(GetTickCount(), 5000);
    EXPECT_EQ(res.doSetExtTrigLevel(-340, d), 0);
    EXPECT_EQ(last_configure(), "configure timer 1 reqlvl 3 clock 0 outpol 1 inlevel -3400 inpol 1");
    EXPECT_EQ(res.doSetExtTrigLevel(400, d), I_ERR_PARAM);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::doSetExtTrigLevel, trigger must be between -340 and 340, is 400\n"));
    EXPECT_EQ(res.doSetExtClock(true, d), 0);
    EXPECT_EQ(last_configure(), "configure timer 1 reqlvl 3 clock 1 outpol 1 inlevel -3400 inpol 1");
    res.shutdown();
}

// Service mode keeps an interface whose unit is off the bus; its requests
// give 10 without reaching the kit.
TEST_F(Driver, ServiceModeOpenOfAUnitOffTheBus) {
    StandInService service;
    kdsim::VxiClient client;
    ASSERT_EQ(client.fault(0, kdsim::VxiFault::OffBus), 0);
    void *id = nullptr;
    ASSERT_EQ(open("FWSERVICE", -1, &id), 0);
    EXPECT_EQ(intf()->handle(), kNoHandle);
    spy::reset();
    EXPECT_EQ(intf()->doSendConfig(vorba_deadline(GetTickCount(), 1000)), I_ERR_NOINTF);
    EXPECT_TRUE(spy::log().async.empty());
    EXPECT_EQ(cmd32(id, VORBA_CMD_SESSTYPE), 1);
}

// A kit that answers "Invalid Handle" once: the interface gets a new handle
// and sends again.  When the unit has gone, the renewal's 128 is the
// answer and the interface has no handle.
TEST_F(Driver, ALostHandleIsRenewedOnce) {
    StandInService service;
    ASSERT_EQ(open(nullptr), 0);
    FwHandle first = intf()->handle();
    ASSERT_NE(first, kNoHandle);
    const uint32_t d = vorba_deadline(GetTickCount(), 5000);
    kdsim_papi_fault(PS_INVALID_HANDLE, 0, 1);
    spy::reset();
    EXPECT_EQ(intf()->doSendConfig(d), 0);
    EXPECT_NE(intf()->handle(), kNoHandle);
    const std::vector<uint8_t> configs = spy::log().configs;
    EXPECT_EQ(std::count(configs.begin(), configs.end(), P_RELEASE_HANDLE), 1);
    EXPECT_EQ(last_configure(), "configure timer 1 reqlvl 3 clock 0 outpol 1 inlevel 15 inpol 1");

    kdsim::VxiClient client;
    ASSERT_EQ(client.fault(0, kdsim::VxiFault::OffBus), 0);
    kdsim_papi_fault(PS_INVALID_HANDLE, 0, 1);
    clear_lines();
    EXPECT_EQ(intf()->doSendConfig(d), I_ERR_INTERNAL);
    EXPECT_EQ(intf()->handle(), kNoHandle);
    EXPECT_EQ(intf()->doSendConfig(d), I_ERR_INTERNAL);  // client mode tries the unit again
    kdsim_papi_fault(0, 0, 0);
}

// close ends the session's thread (the session goes with it), and its id
// is unknown from then on.
TEST_F(Driver, CloseEndsTheSessionAndItsId) {
    StandInService service;
    void *id = nullptr;
    ASSERT_EQ(open(nullptr, -1, &id), 0);
    Session *s = intf()->getSession(0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->intrInitOk());
    EXPECT_EQ(fwlinkSetIntr(id, 33, 1), I_ERR_PARAM);
    EXPECT_EQ(fwlinkSetIntr(id, -1, 1), I_ERR_PARAM);
    EXPECT_EQ(fwlinkAbort(id), I_ERR_NOTIMPL);
    EXPECT_TRUE(said("T5291: ERROR, Session::abort, Not implemented!"));
    EXPECT_EQ(fwlinkClose(id), 0);
    EXPECT_EQ(intf()->getSession(0), nullptr);
    kdio::test::eventually([] { return sessionsAlive() == 0; });
    EXPECT_EQ(sessionsAlive(), 0);
    clear_lines();
    EXPECT_EQ(cmd32(id, VORBA_CMD_SESSTYPE), -1000 - I_ERR_BADID);
    EXPECT_TRUE(said("T5291: ERROR, fwlinkDocmd, Invalid session!"));
    EXPECT_EQ(fwlinkClose(id), I_ERR_BADID);
}

TEST(DriverTable, EntryTable) {
    vorba_table table{};
    vorba_info info{};
    fwlink_getentry(&table, &info);
    void *slots[] = {reinterpret_cast<void *>(table.open),        reinterpret_cast<void *>(table.close),
                     reinterpret_cast<void *>(table.write),       reinterpret_cast<void *>(table.read),
                     reinterpret_cast<void *>(table.docmd),       reinterpret_cast<void *>(table.map),
                     reinterpret_cast<void *>(table.unmap),       reinterpret_cast<void *>(table.lock),
                     reinterpret_cast<void *>(table.unlock),      reinterpret_cast<void *>(table.install_srq),
                     reinterpret_cast<void *>(table.install_intr), reinterpret_cast<void *>(table.set_intr),
                     reinterpret_cast<void *>(table.tovlinfo),    reinterpret_cast<void *>(table.abort)};
    for (void *slot : slots) EXPECT_NE(slot, nullptr);
    EXPECT_EQ(info.intftype, VORBA_INTF_VXI);
    EXPECT_STREQ(info.cardname, "fwlink32");
}

// The error printer's line: prefix, the Windows 95 family's time stamp,
// "ignorethis" dropped, 1023 characters at most.
TEST(DriverPrinter, ErrorLines) {
    fwlinkTovlinfo(&kTovl);
    struct Case {
        const char *os;
        std::string message;
        bool stamped, dropped;
    } cases[] = {
        {"NT", "ERROR, x\n", false, false},
        {"95", "ERROR, x\n", true, false},
        {"WIN32S", "ERROR, x\n", true, false},
        {"NT", "please ignorethis line\n", false, true},
        {"95", "ignorethis", true, true},
        {"NT", std::string(2000, 'a'), false, false},
    };
    for (const Case &c : cases) {
        ::setenv("KDIO_OS_VERSION", c.os, 1);
        clear_lines();
        errorPrint("%s", c.message.c_str());
        ::unsetenv("KDIO_OS_VERSION");
        if (c.dropped) {
            EXPECT_TRUE(lines().empty()) << c.message;
            continue;
        }
        ASSERT_EQ(lines().size(), 1u);
        std::string line = lines()[0];
        ASSERT_EQ(line.rfind("T5291: ", 0), 0u);
        std::string rest = line.substr(7);
        if (c.stamped) {
            // "Thu Dec 17 12:49:02 2026 : "
            ASSERT_GE(rest.size(), 27u);
            EXPECT_EQ(rest.substr(24, 3), " : ") << rest;
            EXPECT_EQ(rest[3], ' ');
            EXPECT_EQ(rest[13], ':');
            rest = rest.substr(27);
        }
        if (c.message.size() < 1000)
            EXPECT_EQ(rest, c.message);
        else
            EXPECT_EQ(line.size(), 1023u);
    }
}

TEST(DriverTree, ChildrenAndTheirRemoval) {
    std::vector<std::string> got;
    fwlinkTovlinfo(&kTovl);
    clear_lines();
    Object parent;
    auto *a = new Object, *b = new Object;
    parent.addChild(a);
    parent.addChild(b);
    EXPECT_EQ(parent.getChild(0), b);  // the newest first
    EXPECT_EQ(parent.getChild(1), a);
    EXPECT_EQ(parent.getChild(2), nullptr);
    EXPECT_EQ(parent.getChild(-1), nullptr);
    Object stranger;
    EXPECT_EQ(parent.delChild(&stranger), I_ERR_NORSRC);
    EXPECT_EQ(lines(), std::vector<std::string>{"T5291: ERROR, Object::delChild, child not found!"});
    EXPECT_EQ(parent.delChild(b), 0);
    EXPECT_EQ(parent.getChild(0), a);
    delete b;
}
