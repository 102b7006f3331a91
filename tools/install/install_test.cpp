/*
 * Runs the installer's steps against an emulated Windows root and reads the results back through
 * the registry, profile-file, path and interface-table calls. Each step returns an error message
 * and an empty string on success, so comparing with "" also prints the reason of a failure. The
 * tests call the steps they need themselves, folders first where files are written, and some
 * repeat a step to show that a second install succeeds and keeps what it finds. The tests of
 * single cards compare the store, the drivers' card tables and the bench file, which must describe
 * the same hardware.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "config_store.h"
#include "i_zelph/zelph_card.h"
#include "layout.h"
#include "test_root.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/profile.h"
#include "winhost/service.h"

// Checks the folders, then a sample of each part of the store: base directory, parameter
// templates, aliases, resources, interfaces and scan flags. The fatal assertions on the first two
// steps end the test early, since the later reads mean nothing without them.
TEST(Install, LaysOutTheRootAndTheDefaultStore) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    for (const char *f : {"C:\\KDIO\\bin", "C:\\KDIO\\drivers", "C:\\KDIO\\intfcfg", "C:\\KDIO\\etc",
                          "C:\\KDIO\\defaults", "C:\\VXIPNP\\winnt\\kdvisa", "C:\\WINDOWS\\WIN.INI"})
        EXPECT_TRUE(kdh_path_exists(f)) << f;
    EXPECT_STREQ(get_base_dir(), "C:\\KDIO");
    char buf[128];
    read_tovl_config("PARAMS", "rsport", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl");
    // The store writes this alias as "Serial"; reading it as "serial" requires that value names
    // are matched without regard to case.
    read_tovl_config("Aliases", "serial", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "rsport");
    // The serial interface's VISA resource and the GPIB card's command
    // module (its instruments are found by the scan).
    const struct {
        // Prefix is not listed in the interface table of the installer: write_interface cuts it
        // from the key after its last colon, so "ASRL1::INSTR" gives "INSTR". Driver is the same
        // "vclass" for each resource it writes.
        const char *name, *text;
    } rsrc[] = {{"Driver", "vclass"}, {"Prefix", "INSTR"}};
    for (const char *key : {"INTF0\\VISAIntfRsrc\\ASRL1::INSTR", "INTF1\\VISADev\\GPIB0::9::0\\GPIB0::9::0::INSTR"}) {
        for (const auto &v : rsrc) {
            read_tovl_config(key, v.name, "", buf, sizeof buf);
            EXPECT_STREQ(buf, v.text) << key << " " << v.name;
        }
    }
    // Only the first element spells out std::pair. The element type of the list is deduced from it
    // and the bare braces after it are converted to that type, so whichever row comes first must
    // keep the std::pair.
    for (auto [name, text] : {std::pair{"Name", "kdib7"}, {"Interface", "kd94740"}, {"LU", "7"}, {"BusAddr", "21"},
                              {"IRQ", "15"}, {"VISAName", "GPIB0"}, {"VISAIntfType", "GPIB"}}) {
        read_tovl_config("INTF1", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    // The LAN gateway driver's interface.
    for (auto [name, text] : {std::pair{"Name", "lan"}, {"Interface", "lanlink"}, {"LU", "30"}, {"Slot", "0"},
                              {"BusAddr", "0"}, {"tovl_infinity", "120"}, {"lan_delta", "25"}, {"sigio", "0"},
                              {"log_errors", "1"}}) {
        read_tovl_config("INTF2", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    // The TCP/IP instrument driver's interface, with the values of lan.
    for (auto [name, text] : {std::pair{"Name", "lan1"}, {"Interface", "netinst"}, {"LU", "31"}, {"Slot", "0"},
                              {"BusAddr", "0"}, {"tovl_infinity", "120"}, {"lan_delta", "25"}, {"sigio", "0"},
                              {"log_errors", "1"}}) {
        read_tovl_config("INTF5", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    // The GPIB card's interface is scanned by the automatic configuration
    // library, the serial and LAN ones are not: one byte of binary data, as
    // the resource manager reads the flag.
    for (const char *section : {CONFIG_ROOT "\\INTF0", CONFIG_ROOT "\\INTF1", CONFIG_ROOT "\\INTF2"}) {
        // Compares the text, because two equal string literals need not have the same address.
        const bool scanned = std::strcmp(section, CONFIG_ROOT "\\INTF1") == 0;
        HKEY intf = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, section, 0, KEY_READ, &intf), ERROR_SUCCESS);
        // The first byte starts as 0xFF, which is neither flag value, so a query that stored
        // nothing cannot pass for a 0 or a 1. The buffer is larger than the expected byte so that
        // a longer value, such as a four-byte REG_DWORD, is reported with its real type and size.
        BYTE flag[4] = {0xFF, 0xFF};
        DWORD size = sizeof flag, type = 0;
        // The size goes in as the room in the buffer and comes out as the number of bytes stored,
        // which is why it can be compared with 1 below.
        EXPECT_EQ(RegQueryValueExA(intf, "VISAAutoConfig", nullptr, &type, flag, &size), ERROR_SUCCESS);
        RegCloseKey(intf);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << section;
        EXPECT_EQ(size, 1u) << section;
        EXPECT_EQ(flag[0], scanned ? 1 : 0) << section;
    }
    // This library name is written only for sections in kScanned, after the flag itself.
    read_tovl_config("INTF1", "VISAAutoConfigDriver", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "AUTOSETUP");
    // With an empty default, a result of 0 means there is no text for Driver. The only resource
    // the installer writes below INTF1 is the command module at GPIB0::9::0; the instrument at 5
    // must not appear before a scan has run.
    EXPECT_EQ(read_tovl_config("INTF1\\VISADev\\GPIB0::5\\GPIB0::5::INSTR", "Driver", "", buf, sizeof buf), 0);
    // Installing twice changes nothing and keeps configured interfaces.
    ASSERT_EQ(update_tovl_config("INTF0", "Name", "COM1"), 1);
    // On this second run write_interface returns early for INTF0 because its Interface value is
    // already set, so none of that section's values are written again. BaseDir, the templates and
    // the aliases have no such test and are written anew.
    ASSERT_EQ(kdinstall::write_default_store(), "");
    read_tovl_config("INTF0", "Name", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "COM1");
}

TEST(Install, WritesTheKernelHostServiceKeyOnce) {
    ASSERT_EQ(kdinstall::write_services(), "");
    ASSERT_EQ(kdinstall::write_services(), "");  // a second install keeps the key
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kdkernelhost", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    // Zero-filled, so the string comparison below finds a terminator even if the query fails and
    // leaves the buffer alone.
    char image[128] = {};
    DWORD size = sizeof image, type = 0, value = 0;
    EXPECT_EQ(RegQueryValueExA(k, "ImagePath", nullptr, &type, reinterpret_cast<BYTE *>(image), &size), ERROR_SUCCESS);
    EXPECT_STREQ(image, "C:\\KDIO\\bin\\kdkernelhost");
    for (auto [name, want] : {std::pair{"Type", SERVICE_WIN32_OWN_PROCESS}, std::pair{"Start", SERVICE_DEMAND_START}}) {
        // Must be set again on each pass, because the query overwrites it. Before the first pass
        // it still holds the length of the image path, at least 24 bytes, which would promise far
        // more room than the 4 bytes of value.
        size = sizeof value;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, want) << name;
    }
    RegCloseKey(k);
    // The card-table entry of kdib7 below the ISA card driver's service.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\isagpib32\\kdib7", 0, KEY_READ,
                            &k),
              ERROR_SUCCESS);
    // The hardware arguments follow the isagpib template from the field after BusAddr: HwArg0 is
    // Switches (0), HwArg1 SysCtl (1), HwArg2 IRQ (15), HwArg3 PNPvid and HwArg4 PNPsn. HwArg5
    // lies past the end of the template and is expected to be 0. A change to INTF1 in the default
    // store has to be matched here.
    for (auto [name, want] : {std::pair{"LogicalUnit", 7}, {"IntfType", 0}, {"Location", 0}, {"BusAddr", 21},
                              {"HwArg0", 0}, {"HwArg1", 1}, {"HwArg2", 15}, {"HwArg5", 0}}) {
        size = sizeof value;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
        // The list holds plain ints, so the cast keeps the comparison between unsigned values.
        EXPECT_EQ(value, DWORD(want)) << name;
    }
    RegCloseKey(k);
}

// kdib8's store entry, card-table entry and bench card name one Plug and
// Play card: the system's own identifier and one serial.
TEST(Install, ThePlugAndPlayCardIsOneCardInStoreCardTableAndBench) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_services(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    char buf[64];
    for (auto [name, text] : {std::pair{"LU", "8"}, {"Name", "kdib8"}, {"Interface", "kd94741"}, {"Slot", "0"},
                              {"BusAddr", "21"}, {"Switches", "4"}, {"SysCtl", "1"}, {"IRQ", "10"},
                              {"VISAName", "GPIB1"}, {"VISAIntfType", "GPIB"}}) {
        read_tovl_config("INTF3", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    read_tovl_config("INTF3", "PNPvid", "", buf, sizeof buf);
    // Base 0 lets strtoul take decimal as well as 0x notation, so the number is compared and not
    // its spelling.
    EXPECT_EQ(std::strtoul(buf, nullptr, 0), ZELPH_PNP_ID);
    read_tovl_config("INTF3", "PNPsn", "", buf, sizeof buf);
    const unsigned long serial = std::strtoul(buf, nullptr, 0);
    // strtoul returns 0 for empty or non-numeric text. Without this check, a missing serial could
    // agree with an equally missing one in the card table and the bench file, and the comparisons
    // below would prove nothing.
    EXPECT_NE(serial, 0ul);
    read_tovl_config("INTF3", "VISAAutoConfigDriver", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "AUTOSETUP");

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\isagpib32\\kdib8", 0, KEY_READ,
                            &k),
              ERROR_SUCCESS);
    // Same order as for kdib7: Switches 4, SysCtl 1, IRQ 10, then the identifier and the serial,
    // which kdib7 leaves at 0. Location is 1 here and 0 for kdib7, the other card below isagpib32.
    // The first pair's 8ul makes the second member unsigned long, the type of serial.
    for (auto [name, want] : {std::pair{"LogicalUnit", 8ul}, {"Location", 1ul}, {"BusAddr", 21ul}, {"HwArg0", 4ul},
                              {"HwArg1", 1ul}, {"HwArg2", 10ul}, {"HwArg3", static_cast<unsigned long>(ZELPH_PNP_ID)},
                              {"HwArg4", serial}}) {
        DWORD value = 0, size = sizeof value, type = 0;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, want) << name;
    }
    RegCloseKey(k);

    // The bench section goes by the interface's VISAName, GPIB1, and not by its TOVL name kdib8.
    GetPrivateProfileStringA("GPIB1", "Type", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "5");
    GetPrivateProfileStringA("GPIB1", "Serial", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_EQ(std::strtoul(buf, nullptr, 0), serial);
    // The card is wired where the entry configures it (Switches 4: 0x350).
    GetPrivateProfileStringA("GPIB1", "Base", "", buf, sizeof buf, kdinstall::kBenchFile);
    // The expected address is computed from the switch setting by the card's own header, so the
    // bench must agree with the rule the driver side uses rather than with a copied constant.
    EXPECT_EQ(std::strtoul(buf, nullptr, 0), zelph_io_base(4));
    GetPrivateProfileStringA("GPIB1", "Instrument1", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "5 KDIO,SIM-GPIB1,5,1.0");
}

TEST(Install, DefaultBenchIsWrittenOnceAndKept) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    char buf[64];
    // Lower-case section and key on purpose: profile lookups ignore case, and the same section is
    // addressed as COM1 below.
    GetPrivateProfileStringA("com1", "instrument", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "serial-488");
    // Changes one value to something the default bench does not hold, so that a second write which
    // replaced the file would show up.
    ASSERT_TRUE(WritePrivateProfileStringA("COM1", "Transport", "line", kdinstall::kBenchFile));
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    GetPrivateProfileStringA("COM1", "Transport", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "line");  // a bench the user changed stays as it is
    GetPrivateProfileStringA("GPIB0", "Model", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "gpib-isa");
    GetPrivateProfileStringA("GPIB0", "Instrument2", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "22 KDIO,SIM-GPIB0,22,1.0");
    for (auto [key, text] : {std::pair{"Server", "gateway"}, {"Host", "127.0.0.1"}, {"Interface", "kdib7"},
                             {"Device", "5"}, {"Identity", "KDIO,SIM-GATEWAY,0,1.0"}, {"MaxRecvSize", "4096"},
                             {"LanDevice", "lan_inst0"}}) {
        GetPrivateProfileStringA("lan", key, "", buf, sizeof buf, kdinstall::kBenchFile);
        EXPECT_STREQ(buf, text) << key;
    }
    for (auto [key, text] : {std::pair{"Server", "vxi11"}, {"Host", "127.0.0.1"}, {"Identity", "KDIO,SIM-VXI11,0,1.0"},
                             {"Gpib5", "KDIO,SIM-VXI11-GPIB,0,1.0"}, {"ReplyChunk", "1024"}, {"MaxRecvSize", "1024"}}) {
        GetPrivateProfileStringA("lan1", key, "", buf, sizeof buf, kdinstall::kBenchFile);
        EXPECT_STREQ(buf, text) << key;
    }
}

TEST(Install, BuiltLibrariesAreFoundByTheirWindowsNames) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    // Here the source is a build folder; the tests further down pass a prefix that carries a file
    // list instead.
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    // Asks for the library by its Windows name, so the load succeeds only if that name is resolved
    // to the library that was built. Looking up an export then shows that the handle refers to a
    // usable module.
    HMODULE m = LoadLibraryA("winhost.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "RegOpenKeyExA"), nullptr);
    FreeLibrary(m);
    EXPECT_TRUE(kdh_path_exists("C:\\KDIO\\bin\\kdshow"));
    // Test programs in the same folder are not the suite's.
    EXPECT_FALSE(kdh_path_exists("C:\\KDIO\\bin\\install_tests"));
}

namespace {
// A prefix with a lib and a bin folder and the given file list.
std::string fakePrefix(const std::string &list) {
    // The std::ofstream calls below need a path of the host system, so the Windows-style path is
    // translated first. The checks in this function are EXPECT and not ASSERT, because ASSERT
    // returns without a value and cannot be used in a function that returns a string.
    char root[4096];
    EXPECT_EQ(kdh_host_path("C:\\prefix", root, sizeof root), ERROR_SUCCESS);
    std::string p = root;
    // The folders have to exist before the files are written, since opening an ofstream creates a
    // file but never a folder.
    for (const char *d : {"C:\\prefix\\lib", "C:\\prefix\\bin", "C:\\prefix\\share\\kdio"})
        EXPECT_EQ(kdh_make_dirs(d), ERROR_SUCCESS);
    // The content is irrelevant, as only the presence of links is checked. Each stream is a
    // temporary that closes at the end of its statement, so the files are complete when the caller
    // goes on to link them.
    std::ofstream(p + "/lib/libone32.so") << "x";
    std::ofstream(p + "/lib/libother.so") << "x";
    std::ofstream(p + "/bin/kdone") << "x";
    // Opening truncates, so calling this again with another list replaces the previous one in the
    // same prefix.
    std::ofstream(p + "/" + kdinstall::kFileList) << list;
    return p;
}
}  // namespace

TEST(Install, LinksOnlyTheListedFilesOfAPrefix) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    // Each line of the list is a kind, a space and a file name. libother.so exists in the prefix
    // but is left out of the list, which makes its absence below the effect of the list and not of
    // a missing file.
    std::string prefix = fakePrefix("lib libone32.so\nbin kdone\n");
    ASSERT_EQ(kdinstall::link_installed(prefix), "");
    // One library entry yields two links, in the system folder and in the VISA folder, while a bin
    // entry goes to the suite's own bin folder.
    EXPECT_TRUE(kdh_path_exists("C:\\WINDOWS\\SYSTEM32\\libone32.so"));
    EXPECT_TRUE(kdh_path_exists("C:\\VXIPNP\\winnt\\kdvisa\\libone32.so"));
    EXPECT_TRUE(kdh_path_exists("C:\\KDIO\\bin\\kdone"));
    EXPECT_FALSE(kdh_path_exists("C:\\WINDOWS\\SYSTEM32\\libother.so"));
}

TEST(Install, AKernelDriverALibraryInstallsLiesInBinAndBesideTheLibraries) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    std::string prefix = fakePrefix("lib libone32.so\nusys probe32.sys\n");
    // fakePrefix does not make this folder, in which link_installed is expected to find files of
    // the kind usys.
    ASSERT_EQ(kdh_make_dirs("C:\\prefix\\lib\\kdio\\drivers"), ERROR_SUCCESS);
    std::ofstream(prefix + "/lib/kdio/drivers/probe32.sys") << "x";
    ASSERT_EQ(kdinstall::link_installed(prefix), "");
    for (const char *at : {"C:\\KDIO\\bin\\probe32.sys", "C:\\WINDOWS\\SYSTEM32\\probe32.sys",
                           "C:\\VXIPNP\\winnt\\bin\\probe32.sys"})
        EXPECT_TRUE(kdh_path_exists(at)) << at;
    // Not a driver the kernel host loads at its start.
    EXPECT_FALSE(kdh_path_exists("C:\\WINDOWS\\SYSTEM32\\DRIVERS\\probe32.sys"));
}

TEST(Install, RefusesAListNamingAMissingOrOutsideFile) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    // Three different reasons to refuse: libnone32.so does not exist; ../bin/kdone does exist, so
    // it has to be turned down for leaving the lib folder; and etc is a kind for which the prefix
    // has no folder. Only a non-empty message is required, not its wording.
    for (const char *list : {"lib libnone32.so\n", "lib ../bin/kdone\n", "etc kdone\n"})
        EXPECT_NE(kdinstall::link_installed(fakePrefix(list)), "") << list;
    // A prefix that does not exist must be an error too, and not count as one with nothing to
    // link.
    EXPECT_NE(kdinstall::link_installed("/nonexistent-prefix"), "");
}

// The VISA interface behind the VXI-11 gateway: its TOVL address formed
// from the local LAN interface, the host and the gateway's interface.
TEST(Install, TheGatewayGpibInterfaceIsReachedThroughLan1) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    char buf[64];
    for (auto [name, text] : {std::pair{"Interface", "cfglgw"}, {"VISAName", "GPIB3"}, {"VISAIntfType", "GPIB"},
                              {"Hostname", "127.0.0.1"}, {"RemoteTovlIntf", "gpib0"}, {"LocalLANName", "lan1"},
                              {"LANName", "lan1[127.0.0.1]:gpib0"}}) {
        read_tovl_config("INTF6", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    // INTF6 refers to its LAN interface by name and not by section, so INTF5 has to keep the name
    // lan1 for the reference to resolve.
    read_tovl_config("INTF5", "Name", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "lan1");
    read_tovl_config("INTF6\\VISADev\\GPIB3::5\\GPIB3::5::INSTR", "Driver", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "vclass");
}

// gpio12's store entry, card-table entry and bench card name one GPIO
// card: switch setting 0 (0x228) on line 7.
TEST(Install, TheGpioCardIsOneCardInStoreCardTableAndBench) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_services(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    char buf[64];
    for (auto [name, text] : {std::pair{"LU", "12"}, {"Name", "gpio12"}, {"Interface", "t8374"}, {"Switches", "0"},
                              {"IRQ", "7"}, {"Mode", "0x00"}, {"Delay", "1"}}) {
        read_tovl_config("INTF4", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\giocard32\\gpio12", 0, KEY_READ,
                            &k),
              ERROR_SUCCESS);
    // The giocard template differs from the GPIB ones: DMA takes the place of BusAddr, and the
    // arguments after it are Switches, IRQ, Pol, Mode, RdClk and Delay. That puts IRQ 7 in HwArg1,
    // Mode 0x00 in HwArg3 and Delay 1 in HwArg5.
    for (auto [name, want] : {std::pair{"LogicalUnit", 12ul}, {"Location", 0ul}, {"BusAddr", 0ul}, {"HwArg0", 0ul},
                              {"HwArg1", 7ul}, {"HwArg3", 0ul}, {"HwArg5", 1ul}}) {
        DWORD value = 0, size = sizeof value, type = 0;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, want) << name;
    }
    RegCloseKey(k);
    for (auto [key, text] : {std::pair{"Model", "t8374"}, {"Base", "0x228"}, {"IRQ", "7"}, {"Peripheral", "loopback"}}) {
        GetPrivateProfileStringA("GPIO12", key, "", buf, sizeof buf, kdinstall::kBenchFile);
        EXPECT_STREQ(buf, text) << key;
    }
}

// The link's interface entry as TOVL reads it: the driver behind the
// alias and the hardware arguments in the driver's order, naming the
// bench's link unit.
TEST(Install, TheLinkInterfaceNamesTheBenchsUnit) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    // The table is loaded from the store, so this has to come after write_default_store; opening
    // and stepping through it follow in that order.
    load_interface_table();
    int handle = open_interface_table();
    interface_entry e{};
    bool found = false;
    while (!found && next_interface_entry(handle, &e)) found = e.logical_unit == 16;
    // Closed before the fatal assertion, which would leave the test at once and skip the call when
    // the entry is missing.
    close_interface_table();
    ASSERT_TRUE(found);
    EXPECT_STREQ(e.name, "vxi");
    // The store names the interface kdt5291; the alias table turns that into the driver fwlink.
    EXPECT_STREQ(e.driver_name, "fwlink");
    // The order is that of the fwlink template after its two NotUsed fields, from CageIdHi to
    // UseAllExtendedMem. The template has a blank before that last name while the value is stored
    // without one, so the final "False" also shows that the blank does not stop the lookup.
    const char *const args[] = {"0x0000A0B1", "0x00000501", "0", "Auto", "3", "False", "LH", "1.55", "LH", "False"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(e.args[i], args[i]) << i;
    char buf[64];
    for (auto [key, text] : {std::pair{"CageIdHi", "0x0000A0B1"}, {"CageIdLo", "0x00000501"}}) {
        GetPrivateProfileStringA("MAINFRAME0", key, "", buf, sizeof buf, kdinstall::kBenchFile);
        // Both sides are converted to numbers, so the bench file may write the identifier with
        // other digits' case or without leading zeros.
        EXPECT_EQ(std::strtoul(buf, nullptr, 0), std::strtoul(text, nullptr, 0)) << key;
    }
}

// kdib9's store entry, card-table entry and bench card name one PCI card:
// its identifiers, one subsystem word and one serial.
TEST(Install, ThePciCardIsOneCardInStoreCardTableAndBench) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_services(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    char buf[64];
    for (auto [name, text] : {std::pair{"LU", "9"}, {"Name", "kdib9"}, {"Interface", "kd94750"}, {"Slot", "0"},
                              {"BusAddr", "21"}, {"PNPvid", "0x10b5"}, {"PNPModel", "0x9050"}, {"SysCtl", "1"},
                              {"VISAName", "GPIB2"}, {"VISAIntfType", "GPIB"}}) {
        read_tovl_config("INTF8", name, "", buf, sizeof buf);
        EXPECT_STREQ(buf, text) << name;
    }
    read_tovl_config("INTF8", "PNPsecId", "", buf, sizeof buf);
    // The subsystem word and the serial are taken from the store and then expected in the card
    // table and the bench file, so the test checks that the three agree without repeating the
    // constants.
    const unsigned long subsystem = std::strtoul(buf, nullptr, 0);
    read_tovl_config("INTF8", "PNPsn", "", buf, sizeof buf);
    const unsigned long serial = std::strtoul(buf, nullptr, 0);
    read_tovl_config("INTF8", "VISAAutoConfigDriver", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "AUTOSETUP");

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\pcigpib32\\kdib9", 0, KEY_READ,
                            &k),
              ERROR_SUCCESS);
    // The pcigpib template puts the identifiers first and SysCtl last: PNPvid, PNPModel, PNPsecId
    // and PNPsn fill HwArg0 to HwArg3 and SysCtl is HwArg4, where the ISA card has it in HwArg1.
    // HwArg5 has no field and stays 0.
    for (auto [name, want] : {std::pair{"LogicalUnit", 9ul}, {"Location", 0ul}, {"BusAddr", 21ul},
                              {"HwArg0", 0x10B5ul}, {"HwArg1", 0x9050ul}, {"HwArg2", subsystem}, {"HwArg3", serial},
                              {"HwArg4", 1ul}, {"HwArg5", 0ul}}) {
        DWORD value = 0, size = sizeof value, type = 0;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(value, want) << name;
    }
    RegCloseKey(k);

    // The interrupt line appears only on the bench side, because the pcigpib template has no IRQ
    // field and INTF8 sets none.
    for (auto [key, text] : {std::pair{"Bus", "PCI"}, {"Model", "gpib-pci"}, {"IRQ", "11"},
                             {"Instrument1", "5 KDIO,SIM-GPIB2,5,1.0"}}) {
        GetPrivateProfileStringA("GPIB2", key, "", buf, sizeof buf, kdinstall::kBenchFile);
        EXPECT_STREQ(buf, text) << key;
    }
    GetPrivateProfileStringA("GPIB2", "Subsystem", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_EQ(std::strtoul(buf, nullptr, 0), subsystem);
    GetPrivateProfileStringA("GPIB2", "Serial", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_EQ(std::strtoul(buf, nullptr, 0), serial);
}

// The embedded controller's interface "vxi1" (LU 17) lives beside the 1394
// link's "vxi" (LU 16), both bound by their aliases; kdshow lists it from
// the interface table.
TEST(Install, TheEmbeddedControllerInterfaceIsListedWithItsDriver) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    load_interface_table();
    interface_entry e;
    int h = open_interface_table();
    bool link = false, embedded = false;
    // Walks the whole table instead of stopping at a match, since two entries are wanted and their
    // order is not part of the test.
    while (next_interface_entry(h, &e)) {
        // Compares whole names; a prefix match would take vxi1 for vxi as well.
        if (std::string(e.name) == "vxi") {
            link = true;
            EXPECT_EQ(e.logical_unit, 16);
        }
        if (std::string(e.name) == "vxi1") {
            embedded = true;
            EXPECT_EQ(e.logical_unit, 17);
            EXPECT_STREQ(e.driver_name, "velvxi");
        }
    }
    close_interface_table();
    // The checks inside the loop run only for entries that turn up. These flags make the test fail
    // when either interface is missing, even for an empty table.
    EXPECT_TRUE(link);
    EXPECT_TRUE(embedded);
}
