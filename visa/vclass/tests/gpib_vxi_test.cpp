// GPIB-VXI0 of the default installation (the command module at GPIB0
// primary 9, the kernel host in this process): the command-module list
// file and binding, the INSTR resources of the module's devices and the
// MEMACC resource's checks and accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdmod_driver.h"
#include "config_store.h"
#include "kdsim/command_module.h"
#include "module_fixture.h"
#include "winhost/profile.h"
#include "winhost/registry.h"
#include "winhost/winhost.h"

namespace {

// Exercises the path from the command module's identification to a bound library, and then the
// sessions that work through that library. Each test prepares the list file, the registry or the
// module's identity first, and opens the resource manager after that where it needs one. The
// simulated module records the commands it receives, which lets the tests tell a request refused
// in the session from one that reached the module. Log text is checked where a status alone would
// not show the cause.
const char kList[] = "C:\\VXIPNP\\winnt\\bin\\_gpibvxi.ini";

// Writes one string value below CONFIG_ROOT, creating the key if needed. It returns void because
// the ASSERT macros can be used only in such functions.
void put(const std::string &key, const char *name, const char *text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\" + key).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts the terminating null, hence the + 1.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(k);
}

// T must have the attribute's own width, because viGetAttribute writes through an untyped pointer:
// ViUInt16 for an interface number, ViUInt32 for the timeout. After a failed read the result is
// T's zero value.
template <class T>
T attr(ViSession vi, ViAttr a) {
    T v{};
    EXPECT_EQ(viGetAttribute(vi, a, &v), VI_SUCCESS) << std::hex << a;
    return v;
}

// Opening the manager is a step of its own and not part of SetUp, so that a test can change the
// configuration before the resources are looked up. module is set by openManager, and sent() may
// be used only after that.
class GpibVxi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gpvxtest::install());
        ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    }
    void TearDown() override {
        // A test that does not open the manager leaves rm at 0. Otherwise this also closes the
        // sessions opened through it.
        if (rm) viClose(rm);
        ::unsetenv("KDIO_KERNEL_HOST");
    }
    void openManager() {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        module = gpvxtest::benchModule();
        ASSERT_NE(module, nullptr);
    }
    ViSession open(const char *name) {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm, name, VI_NULL, VI_NULL, &vi), VI_SUCCESS) << name;
        return vi;
    }
    // Returns what the module received since the last call and empties the record. Tests also call
    // it for the emptying alone, so that the next call shows just the commands of the step
    // between.
    std::string sent() {
        std::string all;
        for (const std::string &c : module->commands()) all += c;
        module->clear_commands();
        return all;
    }
    ViSession rm = 0;
    // Borrowed from the test bench; the fixture does not delete it.
    kdsim::CommandModule *module = nullptr;
};

}  // namespace

// The list file decides the prefix; without one the resources are skipped.
TEST_F(GpibVxi, TheListFileNamesTheLibrary) {
    // IDNLen is the number of characters compared. In the first row, 0 matches whatever the module
    // answers, so entry 0 wins. In the second, \"OTHER\" fails over 5 characters and entry 1
    // matches over the 15 of \"KDIO,SIM-CMDMOD\". No entries and no file give the same message;
    // the fifth row has a file but no match. The last row matches, but its prefix holds a path and
    // is refused.
    struct Case {
        const char *numEntries, *idn0, *len0, *prefix0, *idn1, *prefix1;
        const char *wantPrefix;  // null: the binding fails with this text
        const char *wantLog;
    } cases[] = {
        {"2", "SOMETHING ELSE", "0", "KDGPVX", "KDIO", "OTHER", "KDGPVX", nullptr},
        {"2", "OTHER,MODULE", "5", "OTHER", "KDIO,SIM-CMDMOD", "KDGPVX", "KDGPVX", nullptr},
        {"0", "KDIO", "4", "KDGPVX", "", "", nullptr, "file missing or invalid"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "file missing or invalid"},
        {"1", "OTHER,MODULE", "5", "KDGPVX", "", "", nullptr, "getDllPrefixName: CmdMod Prefix not found."},
        {"1", "KDIO", "4", "../KD", "", "", nullptr, "is not a library name"},
    };
    openManager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantLog ? c.wantLog : c.wantPrefix);
        // A null key name deletes the whole section, so no row sees entries left by the row
        // before.
        WritePrivateProfileStringA("GPIB-VXI", nullptr, nullptr, kList);
        WritePrivateProfileStringA("ENTRY0", nullptr, nullptr, kList);
        WritePrivateProfileStringA("ENTRY1", nullptr, nullptr, kList);
        if (c.numEntries) {
            WritePrivateProfileStringA("GPIB-VXI", "NumEntries", c.numEntries, kList);
            WritePrivateProfileStringA("ENTRY0", "IDNStr", c.idn0, kList);
            WritePrivateProfileStringA("ENTRY0", "IDNLen", c.len0, kList);
            WritePrivateProfileStringA("ENTRY0", "Prefix", c.prefix0, kList);
            WritePrivateProfileStringA("ENTRY1", "IDNStr", c.idn1, kList);
            WritePrivateProfileStringA("ENTRY1", "IDNLen", "15", kList);
            WritePrivateProfileStringA("ENTRY1", "Prefix", c.prefix1, kList);
        }
        char dir[CMDMOD_DIR_SIZE], prefix[CMDMOD_PREFIX_SIZE], dll[CMDMOD_DLL_SIZE], dec[CMDMOD_DECORATION_SIZE];
        // Empties the record, so that the *IDN? looked for below comes from this lookup.
        sent();
        const ViStatus s = getDllPrefixName("GPIB0", 9, 0, dir, prefix, dll, dec);
        if (c.wantPrefix) {
            ASSERT_EQ(s, VI_SUCCESS);
            EXPECT_STREQ(prefix, c.wantPrefix);
            EXPECT_STREQ(dll, "KDGPVX32.dll");
            EXPECT_STREQ(dec, "");
            // The folder ends in a slash, and \"winnt/bin/\" is 10 characters long.
            EXPECT_EQ(std::string(dir).substr(std::string(dir).size() - 10), "winnt/bin/");
            // The module at GPIB0 primary 9, secondary 0, was asked.
            EXPECT_NE(sent().find("*IDN?\n"), std::string::npos);
            CmdModDriver d;
            ASSERT_EQ(bindCmdModDriver(&d, "GPIB0", 9, 0, false), VI_SUCCESS);
            // With false as the last argument, moveVXI is left unbound while the other entry
            // points checked here are set.
            EXPECT_TRUE(d.loaded && d.open && d.getDevInfo && d.memFree && !d.moveVXI);
            ASSERT_EQ(bindCmdModDriver(&d, "GPIB0", 9, 0, true), VI_SUCCESS);  // loaded: nothing more
            EXPECT_FALSE(d.moveVXI);
            // A fresh driver is needed to see the full binding, since one already loaded is left
            // as it is.
            CmdModDriver all;
            ASSERT_EQ(bindCmdModDriver(&all, "GPIB0", 9, 0, true), VI_SUCCESS);
            EXPECT_TRUE(all.moveVXI);
        } else {
            EXPECT_EQ(s, VI_ERROR_SYSTEM_ERROR);
            EXPECT_STREQ(prefix, "");
            EXPECT_NE(gpvxtest::logged().find(c.wantLog), std::string::npos);
            // The binding passes on the lookup's error and must not mark the driver as loaded.
            CmdModDriver d;
            EXPECT_EQ(bindCmdModDriver(&d, "GPIB0", 9, 0, false), VI_ERROR_SYSTEM_ERROR);
            EXPECT_FALSE(d.loaded);
        }
    }
}

TEST_F(GpibVxi, WithoutAListFileTheResourcesAreSkipped) {
    // Deleted before the manager opens. The opens then report a resource not found, and the log
    // alone names the list file as the cause.
    WritePrivateProfileStringA("GPIB-VXI", nullptr, nullptr, kList);
    openManager();
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, "GPIB-VXI0::24::INSTR", VI_NULL, VI_NULL, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viOpen(rm, "GPIB-VXI0::MEMACC", VI_NULL, VI_NULL, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_NE(gpvxtest::logged().find("file missing or invalid"), std::string::npos);
}

TEST_F(GpibVxi, TheModulesDevicesAsInstrResources) {
    openManager();
    ViSession msg = open("GPIB-VXI0::24::INSTR"), reg = open("GPIB-VXI0::32::INSTR");
    ASSERT_TRUE(msg && reg);
    char idn[256] = {};
    // The width of 255 leaves room for the terminating null in the 256 bytes.
    ASSERT_EQ(viQueryf(msg, "*IDN?\n", "%255t", idn), VI_SUCCESS);
    EXPECT_NE(std::string(idn).find("SIM-VXI-MSG"), std::string::npos) << idn;
    EXPECT_EQ(attr<ViUInt16>(msg, VI_ATTR_GPIB_PRIMARY_ADDR), 9);
    EXPECT_EQ(attr<ViUInt16>(msg, VI_ATTR_GPIB_SECONDARY_ADDR), 3);
    EXPECT_EQ(attr<ViUInt16>(msg, VI_ATTR_INTF_TYPE), VI_INTF_GPIB_VXI);
    EXPECT_EQ(attr<ViUInt16>(msg, VI_ATTR_INTF_PARENT_NUM), 0);
    EXPECT_EQ(attr<ViInt16>(msg, VI_ATTR_VXI_LA), 24);
    EXPECT_EQ(attr<ViBoolean>(msg, VI_ATTR_GPIB_READDR_EN), VI_TRUE);
    for (ViAttr ro : {VI_ATTR_MANF_ID, VI_ATTR_INTF_PARENT_NUM, VI_ATTR_GPIB_SECONDARY_ADDR})
        EXPECT_EQ(viSetAttribute(msg, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;
    EXPECT_EQ(viSetAttribute(msg, VI_ATTR_GPIB_UNADDR_EN, VI_TRUE), VI_ERROR_ATTR_READONLY);

    // The codes the module reports are the registers' own.
    for (ViSession vi : {msg, reg}) {
        // Offsets 0 and 2 in A16 are the device's ID and device type registers. Their low 12 bits
        // hold the manufacturer and model codes; the mask drops the upper four bits, which carry
        // other fields.
        ViUInt16 id = 0, type = 0;
        ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0, &id), VI_SUCCESS);
        ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 2, &type), VI_SUCCESS);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_MANF_ID), id & 0xFFF);
        EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_MODEL_CODE), type & 0xFFF);
    }
    // No secondary address: registers only.
    EXPECT_EQ(attr<ViUInt16>(reg, VI_ATTR_GPIB_SECONDARY_ADDR), VI_NO_SEC_ADDR);
    EXPECT_EQ(attr<ViUInt16>(reg, VI_KDATTR_TOVL_ID), 0);
    // Without a secondary address there is nowhere to send a message, so the write is refused and
    // logged. The timeout can still be set and read back.
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(reg, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_ERROR_NSUP_OPER);
    EXPECT_NE(gpvxtest::logged().find("GPIB-VXI0::32::INSTR has no GPIB secondary address"), std::string::npos);
    EXPECT_EQ(viSetAttribute(reg, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    EXPECT_EQ(attr<ViUInt32>(reg, VI_ATTR_TMO_VALUE), 1234u);

    // The A24 module's memory, device-relative.
    EXPECT_EQ(attr<ViUInt16>(reg, VI_ATTR_MEM_SPACE), VI_A24_SPACE);
    const ViBusSize size = attr<ViBusSize>(reg, VI_ATTR_MEM_SIZE);
    // The block moved below takes 64 words from 0x40, so it ends at 0x40 + 0x80 = 0xC0 and fits in
    // 0x100.
    ASSERT_GE(size, 0x100u);
    std::vector<ViUInt16> out(64), back(64);
    // Gives 64 different words, so a repeated or shifted one is noticed: i = 1 gives 0x1112, i =
    // 16 gives 0x1121. The largest, 0xEF29 at i = 59, still fits 16 bits.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<ViUInt16>(0x1111 * (i % 15) + i);
    ASSERT_EQ(viMoveOut16(reg, VI_A24_SPACE, 0x40, out.size(), out.data()), VI_SUCCESS);
    ASSERT_EQ(viMoveIn16(reg, VI_A24_SPACE, 0x40, back.size(), back.data()), VI_SUCCESS);
    EXPECT_EQ(back, out);
    // An offset equal to the size is the first one past the device's memory.
    EXPECT_EQ(viIn16(reg, VI_A24_SPACE, size, &out[0]), VI_ERROR_INV_OFFSET);

    ViBusAddress offset = 0;
    EXPECT_EQ(viMemAlloc(reg, 16, &offset), VI_ERROR_NIMPL_OPER);
    // Cleared so that the TTLT2 found below can come only from the trigger.
    sent();
    ASSERT_EQ(viSetAttribute(reg, VI_ATTR_TRIG_ID, VI_TRIG_TTL2), VI_SUCCESS);
    ASSERT_EQ(viAssertTrigger(reg, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_NE(sent().find("TTLT2"), std::string::npos);
}

// A device behind the module requests service through it: its status
// byte (with RQS, and MAV while a reply waits) is the serial poll's, and
// the request reaches the session as an event, queued or by handler.
namespace {
// Atomic because the handler may run on another thread than the test.
std::atomic<int> srqHandled{0};
HANDLE srqSeen = nullptr;
ViStatus _VI_FUNCH onSrq(ViSession, ViEventType type, ViEvent, ViAddr) {
    if (type == VI_EVENT_SERVICE_REQ) ++srqHandled;
    // Signalled after the count is raised, so a test woken by the event reads the new count.
    SetEvent(srqSeen);
    return VI_SUCCESS;
}
}  // namespace

TEST_F(GpibVxi, ADevicesServiceRequestReachesItsSession) {
    openManager();
    ViSession vi = open("GPIB-VXI0::24::INSTR");
    ASSERT_NE(vi, 0u);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    ViUInt16 stb = 0xFF;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // *ESE 1 passes the operation-complete bit into the event summary, *SRE 32 lets that summary
    // request service, and *OPC sets the bit. Queueing is enabled before this, so the request
    // finds it ready.
    ASSERT_EQ(viPrintf(vi, "*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent ev = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, &ev), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    viClose(ev);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // 0x60 is RQS (0x40) plus the event summary bit (0x20). The serial poll clears RQS but not the
    // summary.
    EXPECT_EQ(stb, 0x60);
    // Polled: no request now; a waiting reply shows as MAV.
    ASSERT_EQ(viPrintf(vi, "*STB?\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // 0x30 is the summary bit (0x20) plus MAV (0x10), as the reply to *STB? has not been read yet.
    EXPECT_EQ(stb, 0x30);
    char reply[32] = {};
    ASSERT_EQ(viScanf(vi, "%31t", reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "96\n");  // *STB? shows the summary bit, which stays
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);

    // By handler: the next request, after the event register is read.
    srqSeen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The event is manual-reset and starts unsignalled, so a handler that runs before the wait
    // below is not missed.
    ASSERT_NE(srqSeen, nullptr);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, onSrq, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    // Reading *ESR? clears the event register and with it the summary bit. Without this the bit
    // would stay set, and the next *OPC would bring no new request.
    ASSERT_EQ(viQueryf(vi, "*ESR?\n", "%31t", reply), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "*OPC\n"), VI_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(srqSeen, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(srqHandled.load(), 1);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x60);
    // The session goes first, because its handler still uses the event handle.
    viClose(vi);
    CloseHandle(srqSeen);
}

// The parent number is the command module's GPIB interface number.
TEST_F(GpibVxi, TheParentNumberIsTheModulesInterfaceNumber) {
    // Describes a second GPIB interface, GPIB11, with a device at primary 9, and below it a
    // GPIB-VXI1 whose CmdModIntf names GPIB11. The numbers 11 and 1 differ, so the parent number
    // cannot be mistaken for the interface's own. All of it must be in place before openManager.
    put("INTF20", "VISAName", "GPIB11");
    put("INTF20", "VISAIntfType", "GPIB");
    put("INTF20", "Name", "kdib7");
    put("INTF20\\VISADev\\GPIB11::9::0\\GPIB11::9::0::INSTR", "Driver", "vclass");
    put("INTF20\\VISADev\\GPIB11::9::0\\GPIB11::9::0::INSTR", "Prefix", "INSTR");
    put("INTF21", "VISAName", "GPIB-VXI1");
    put("INTF21", "VISAIntfType", "GPIB-VXI");
    put("INTF21", "CmdModIntf", "GPIB11");
    put("INTF21\\VISADev\\GPIB-VXI1::9::24\\GPIB-VXI1::9::24::INSTR", "Driver", "vclass");
    put("INTF21\\VISADev\\GPIB-VXI1::9::24\\GPIB-VXI1::9::24::INSTR", "Prefix", "INSTR");
    put("INTF21\\VISAIntfRsrc\\GPIB-VXI1::MEMACC", "Driver", "vclass");
    put("INTF21\\VISAIntfRsrc\\GPIB-VXI1::MEMACC", "Prefix", "MEMACC");
    openManager();
    ViSession vi = open("GPIB-VXI1::9::24::INSTR");
    ASSERT_TRUE(vi) << gpvxtest::logged();
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_INTF_PARENT_NUM), 11);
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_INTF_NUM), 1);
}

TEST_F(GpibVxi, TheMemaccResourceChecksBeforeTheModule) {
    openManager();
    ViSession vi = open("GPIB-VXI0::MEMACC");
    ASSERT_TRUE(vi);
    // 0x1000000 is 16 MB, the whole A24 space.
    EXPECT_EQ(attr<ViBusSize>(vi, VI_ATTR_MEM_SIZE), 0x1000000u);
    EXPECT_EQ(attr<ViBusAddress>(vi, VI_ATTR_MEM_BASE), 0u);
    EXPECT_EQ(attr<ViInt16>(vi, VI_ATTR_VXI_LA), 0);
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_INTF_TYPE), VI_INTF_GPIB_VXI);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MEM_SIZE, 1), VI_ERROR_ATTR_READONLY);
    EXPECT_NE(gpvxtest::logged().find("command module's VXI logical address = 0"), std::string::npos);

    ViUInt16 v = 0;
    std::vector<ViUInt16> words(10);
    // From here to the check for an empty record, each access must be refused in the session,
    // before a command goes out.
    sent();
    // A 16-bit read at 0xFFFF would run past the end of A16. The read at 0xFFFE further down is
    // the last that fits.
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0xFFFF, &v), VI_ERROR_INV_OFFSET);
    // Ten words from 0xFFF0 end at 0xFFF0 + 20 = 0x10004, 4 bytes past the space.
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0xFFF0, 10, words.data()), VI_ERROR_INV_LENGTH);
    // The source is 2 bytes wide and the destination 4; the next move fails because neither side
    // is local memory.
    EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x200000, 2, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(words.data()), 4,
                     1),
              VI_ERROR_NSUP_VAR_WIDTH);
    EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x200000, 2, VI_A16_SPACE, 0, 2, 1), VI_ERROR_INV_SPACE);
    // The library's offsets and sizes are 32 bits wide: wider ones are refused, not cut.
    const ViBusAddress beyond = static_cast<ViBusAddress>(0xFFFFFFFFull) + 1;
    // beyond is 0x100000000, whose low 32 bits are 0. If it were cut, these accesses would pass as
    // offset 0.
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, beyond, &v), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, beyond, 10, words.data()), VI_ERROR_INV_LENGTH);
    ViAddr wide = nullptr;
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, beyond, 0x100, VI_FALSE, VI_NULL, &wide), VI_ERROR_INV_SIZE);
    EXPECT_EQ(sent(), "");  // nothing reached the module
    // The offset check lets this one through and a command goes out. What the module answers is
    // left open.
    EXPECT_NE(viIn16(vi, VI_A16_SPACE, 0xFFFE, &v), VI_ERROR_INV_OFFSET);
    EXPECT_NE(sent(), "");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_DEST_INCREMENT, 2), VI_ERROR_NSUP_ATTR_STATE);
    // With increment 0 the ten reads stay at 0xFFF0, so the length that failed above no longer
    // passes the end.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
    EXPECT_NE(viMoveIn16(vi, VI_A16_SPACE, 0xFFF0, 10, words.data()), VI_ERROR_INV_LENGTH);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 1), VI_SUCCESS);

    // A bus error: no device at LA 100.
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0xC000 + 100 * 64, &v), VI_ERROR_BERR);
    // Each logical address has 64 bytes of A16 from 0xC000 up, so address 24 lies at 0xC000 +
    // 0x600 = 0xC600.
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0xC000 + 24 * 64, &v), VI_SUCCESS);
    EXPECT_EQ(v & 0xFFF, 0x5D7);

    // A window: module addresses, peeks and pokes report nothing.
    EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_WINDOW_NMAPPED);
    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    // The mapped address is not memory of this process: VI_USE_OPERS says it may be used only
    // through viPeek and viPoke.
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_WIN_ACCESS), VI_USE_OPERS);
    EXPECT_EQ(attr<ViBusAddress>(vi, VI_ATTR_WIN_BASE_ADDR), 0x200000u);
    // One window per session. The accesses below go on using the address from the first mapping.
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_ERROR_WINDOW_MAPPED);
    ASSERT_EQ(viPoke16(vi, static_cast<char *>(a) + 2, 0xBEEF), VI_SUCCESS);
    ASSERT_EQ(viPeek16(vi, static_cast<char *>(a) + 2, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xBEEF);
    // Reads the poked word by its bus offset, 0x200000 + 2, to show that the window and the plain
    // access reach the same memory.
    ASSERT_EQ(viIn16(vi, VI_A24_SPACE, 0x200002, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    EXPECT_EQ(attr<ViUInt16>(vi, VI_ATTR_WIN_ACCESS), VI_NMAPPED);
}

// A reply longer than the compared part: its rest is read and dropped, so
// the module answers the next query as it should.
TEST_F(GpibVxi, ALongIdentificationIsCutAndItsRestDropped) {
    // The identity is 16 + 300 + 4 = 320 characters long, and its beginning still matches the list
    // file. It is set before the manager opens.
    const std::string identity = "KDIO,SIM-CMDMOD," + std::string(300, 'x') + ",1.0";
    ASSERT_TRUE(WritePrivateProfileStringA("CMDMOD0", "Identity", identity.c_str(), "C:\\KDIO\\etc\\bench.ini"));
    openManager();
    char dir[CMDMOD_DIR_SIZE], prefix[CMDMOD_PREFIX_SIZE], dll[CMDMOD_DLL_SIZE], dec[CMDMOD_DECORATION_SIZE];
    ASSERT_EQ(getDllPrefixName("GPIB0", 9, 0, dir, prefix, dll, dec), VI_SUCCESS);
    EXPECT_STREQ(prefix, "KDGPVX");
    ViSession vi = open("GPIB0::9::0::INSTR");
    char reply[512] = {};
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%511t", reply), VI_SUCCESS);
    // A rest of the earlier reply still waiting in the module would show up here in place of, or
    // ahead of, the full text.
    EXPECT_EQ(std::string(reply), identity + "\n");
}

// The folder follows the operating system: a Windows 95 root looks in
// win95\bin.
TEST_F(GpibVxi, AWindows95RootLooksInItsOwnBinFolder) {
    ::setenv("KDIO_OS_VERSION", "95", 1);
    // The manager is not opened here: the lookup already fails at the list file.
    char dir[CMDMOD_DIR_SIZE], prefix[CMDMOD_PREFIX_SIZE], dll[CMDMOD_DLL_SIZE], dec[CMDMOD_DECORATION_SIZE];
    EXPECT_EQ(getDllPrefixName("GPIB0", 9, 0, dir, prefix, dll, dec), VI_ERROR_SYSTEM_ERROR);
    // Even on failure the folder is filled in. The list file under winnt is not used in its place.
    EXPECT_EQ(std::string(dir).substr(std::string(dir).size() - 10), "win95/bin/");
    EXPECT_NE(gpvxtest::logged().find("win95/bin/_gpibvxi.ini' file missing or invalid"), std::string::npos);
    ::unsetenv("KDIO_OS_VERSION");
}
