#include <cstdio>
#include <string>
#include <vector>

#include "config_store.h"
#include "layout.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace kdinstall {
namespace {

struct Row {
    const char *name;
    const char *data;
};

// Each driver's parameter template.
const Row kParams[] = {
    {"isagpib", "LU,Name,Interface,Slot,BusAddr,Switches,SysCtl,IRQ,PNPvid,PNPsn"},
    {"pcigpib", "LU,Name,Interface,Slot,BusAddr,PNPvid,PNPModel,PNPsecId,PNPsn,SysCtl"},
    {"giocard", "LU,Name,Interface,Slot,DMA,Switches,IRQ,Pol,Mode,RdClk,Delay"},
    {"fwlink",
     "LU,Name,Interface,NotUsed,NotUsed,CageIdHi,CageIdLo,RsrcMngrDelay,VmeBto,VmeBusReqLvl,ExtClockEnable,"
     "ExtTrigOutPolarity,ExtTrigInLevel,ExtTrigInPolarity, UseAllExtendedMem"},
    {"rsport", "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl"},
    {"lanlink", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors"},
    {"netinst", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors"},
    {"kdlansvr", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,log_errors,log_locks_conns,keepalives"},
    {"tavro", "LU,Name,Interface,NotUsed,NotUsed,Drivers,Backplane"},
    {"velvxi", "LU,Name,Interface"},
};

// Interface kinds and the drivers they stand for.
const Row kAliases[] = {
    {"kd94740", "isagpib"}, {"kd94741", "isagpib"}, {"t8371a", "isagpib"}, {"kd94750", "pcigpib"},
    {"t8378a", "pcigpib"},  {"t8374", "giocard"},   {"t8375", "giocard"},  {"kdt5291", "fwlink"},
    {"Serial", "rsport"},   {"VXI", "velvxi"},      {"MXI", "velvxi"},
};

// A default interface: its section, its values and its VISA resources
// (subkey paths below the section), each served by the resource-class
// library libvclass32.so with the class the name ends in (INSTR, MEMACC).
struct DefaultInterface {
    const char *section;
    std::vector<Row> values;
    std::vector<const char *> resources;
};

const DefaultInterface kInterfaces[] = {
    // RS-232 port 1, on which the bench's simulated serial instrument
    // answers.
    {"INTF0",
     {{"LU", "1"},
      {"Name", "COM1"},
      {"Interface", "Serial"},
      {"PortNumber", "1"},
      {"SRQ", "NONE"},
      {"HWFlowControl", "DTR/DSR"},
      {"VISAName", "ASRL1"},
      {"VISAIntfType", "ASRL"}},
     {"VISAIntfRsrc\\ASRL1::INSTR"}},
    // The ISA GPIB card with the configuration tool's defaults, on which
    // the bench's card has instruments at 5 and 22 (found by the scan).
    {"INTF1",
     {{"LU", "7"},
      {"Name", "kdib7"},
      {"Interface", "kd94740"},
      {"Slot", "0"},
      {"BusAddr", "21"},
      {"Switches", "0"},
      {"SysCtl", "1"},
      {"IRQ", "15"},
      {"PNPvid", "0"},
      {"PNPsn", "0"},
      {"VISAName", "GPIB0"},
      {"VISAIntfType", "GPIB"}},
     {// The bench's GPIB-VXI command module, which the command-module
      // library opens by this name.
      "VISADev\\GPIB0::9::0\\GPIB0::9::0::INSTR"}},
    // The LAN gateway driver, through which TOVL reaches the bench's
    // simulated gateway (lan[127.0.0.1]:kdib7,5); its core port comes from
    // the port mapper.
    {"INTF2",
     {{"LU", "30"},
      {"Name", "lan"},
      {"Interface", "lanlink"},
      {"Slot", "0"},
      {"BusAddr", "0"},
      {"tovl_infinity", "120"},
      {"lan_delta", "25"},
      {"sigio", "0"},
      {"log_errors", "1"}},
     {}},
    // The Plug and Play ISA GPIB card (kd94741) found by its identifier
    // and serial, configured at Switches 4 (0x350) on line 10; the bench's
    // card has an instrument at 5 (found by the scan).
    {"INTF3",
     {{"LU", "8"},
      {"Name", "kdib8"},
      {"Interface", "kd94741"},
      {"Slot", "0"},
      {"BusAddr", "21"},
      {"Switches", "4"},
      {"SysCtl", "1"},
      {"IRQ", "10"},
      {"PNPvid", kdinstall::kPnpCardId},
      {"PNPsn", kdinstall::kPnpCardSerial},
      {"VISAName", "GPIB1"},
      {"VISAIntfType", "GPIB"}},
     {}},
    // The GPIO card with the configuration tool's defaults: switch setting
    // 0 (0x228), line 7; the bench's card has a loopback peripheral.
    {"INTF4",
     {{"LU", "12"},
      {"Name", "gpio12"},
      {"Interface", "t8374"},
      {"Slot", "0"},
      {"DMA", "0"},
      {"Switches", "0"},
      {"IRQ", "7"},
      {"Pol", "0"},
      {"Mode", "0x00"},
      {"RdClk", "0"},
      {"Delay", "1"}},
     {}},
    // The TCP/IP instrument driver, through which TOVL reaches the bench's
    // simulated VXI-11 server (lan1[127.0.0.1]:inst0, lan1[127.0.0.1]:gpib0,5);
    // its core port comes from the port mapper.
    {"INTF5",
     {{"LU", "31"},
      {"Name", "lan1"},
      {"Interface", "netinst"},
      {"Slot", "0"},
      {"BusAddr", "0"},
      {"tovl_infinity", "120"},
      {"lan_delta", "25"},
      {"sigio", "0"},
      {"log_errors", "1"}},
     {}},
    // The GPIB interface behind the bench's VXI-11 gateway, as a VISA
    // interface reached through lan1: GPIB3::5::INSTR is
    // lan1[127.0.0.1]:gpib0,5 (GPIB2 is the PCI card's name).
    {"INTF6",
     {{"Interface", "cfglgw"},
      {"VISAName", "GPIB3"},
      {"VISAIntfType", "GPIB"},
      {"Hostname", "127.0.0.1"},
      {"RemoteTovlIntf", "gpib0"},
      {"LocalLANName", "lan1"},
      {"LANName", "lan1[127.0.0.1]:gpib0"}},
     {"VISADev\\GPIB3::5\\GPIB3::5::INSTR"}},
    // The 1394 link to the bench's VXI mainframe: its link unit's node
    // identifier and the configuration tool's defaults.
    {"INTF7",
     {{"LU", "16"},
      {"Name", "vxi"},
      {"Interface", "kdt5291"},
      {"CageIdHi", "0x0000A0B1"},
      {"CageIdLo", "0x00000501"},
      {"RsrcMngrDelay", "0"},
      {"VmeBto", "Auto"},
      {"VmeBusReqLvl", "3"},
      {"ExtClockEnable", "False"},
      {"ExtTrigOutPolarity", "LH"},
      {"ExtTrigInLevel", "1.55"},
      {"ExtTrigInPolarity", "LH"},
      {"UseAllExtendedMem", "False"},
      {"VISAName", "VXI0"},
      {"VISAIntfType", "VXI"}},
     // The mainframe's message-based module at 24 and register-based one
     // at 32 are found by the scan.
     {"VISAIntfRsrc\\VXI0::MEMACC"}},
    // The PCI GPIB card (kd94750) found by its PCI identifiers, its
    // subsystem word and its serial; the bench's card has an instrument
    // at 5 (found by the scan).
    {"INTF8",
     {{"LU", "9"},
      {"Name", "kdib9"},
      {"Interface", "kd94750"},
      {"Slot", "0"},
      {"BusAddr", "21"},
      {"PNPvid", "0x10b5"},
      {"PNPModel", "0x9050"},
      {"PNPsecId", kdinstall::kPciCardSubsystem},
      {"PNPsn", kdinstall::kPciCardSerial},
      {"SysCtl", "1"},
      {"VISAName", "GPIB2"},
      {"VISAIntfType", "GPIB"}},
     {}},
    // The embedded VXI controller of the bench's second mainframe, beside
    // the 1394 link's "vxi" (vxi1,24 is its message-based module).
    {"INTF9",
     {{"LU", "17"}, {"Name", "vxi1"}, {"Interface", "VXI"}, {"VISAName", "VXI1"}, {"VISAIntfType", "VXI"}},
     {"VISAIntfRsrc\\VXI1::MEMACC"}},
    // The VXI backplane behind the command module at GPIB0 primary 9, as
    // a VISA interface of its own (no TOVL interface): the scan finds the
    // module's message-based device at 24 and register-based one at 32.
    {"INTF10",
     {{"VISAName", "GPIB-VXI0"}, {"VISAIntfType", "GPIB-VXI"}, {"CmdModIntf", "GPIB0"}, {"CmdModPrimAddr", "9"}},
     {"VISAIntfRsrc\\GPIB-VXI0::MEMACC"}},
    // The SCPI interpreter: register-based instruments of the 1394 link's
    // "vxi" as message-based ones ("scpi,32" is the bench's SIMCARD).
    {"INTF11", {{"LU", "40"}, {"Name", "scpi"}, {"Interface", "tavro"}, {"Drivers", ""}, {"Backplane", "vxi"}}, {}},
};

// The interfaces the resource manager scans for devices through the
// automatic configuration library: the GPIB cards', the two VXI
// interfaces and the command module's.  The others are not scanned (a
// serial one cannot be).
const char *const kScanned[] = {"INTF1", "INTF3", "INTF7", "INTF8", "INTF9", "INTF10"};

// VISAAutoConfig of an interface.  The resource manager reads the flag's
// first byte, so it is one byte of binary data.
std::string write_auto_config_flag(const char *section, bool scanned) {
    HKEY k = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k);
    const BYTE flag = scanned ? 1 : 0;
    if (r == ERROR_SUCCESS) r = RegSetValueExA(k, "VISAAutoConfig", 0, REG_BINARY, &flag, 1);
    if (k) RegCloseKey(k);
    return r == ERROR_SUCCESS ? "" : std::string("cannot write ") + section + " VISAAutoConfig";
}

// VISAAutoConfig, and the library of a scanned interface.
std::string write_auto_config(const char *section) {
    bool scanned = false;
    for (const char *s : kScanned) scanned = scanned || std::string(s) == section;
    if (std::string e = write_auto_config_flag(section, scanned); !e.empty()) return e;
    if (scanned && !update_tovl_config(section, "VISAAutoConfigDriver", "AUTOSETUP"))
        return std::string("cannot write ") + section + " VISAAutoConfigDriver";
    return "";
}

// The interface's values and resources, unless its section names an
// interface already (a store someone configured is left as it is).
std::string write_interface(const DefaultInterface &intf) {
    char iface[20] = {};
    read_tovl_config(intf.section, "Interface", "", iface, sizeof iface - 1);
    if (iface[0]) return "";
    for (const Row &v : intf.values)
        if (!update_tovl_config(intf.section, v.name, v.data))
            return std::string("cannot write ") + intf.section + " " + v.name;
    for (const char *rsrc : intf.resources) {
        const std::string key = std::string(intf.section) + "\\" + rsrc;
        const std::string prefix = key.substr(key.rfind(':') + 1);
        if (!update_tovl_config(key.c_str(), "Driver", "vclass") ||
            !update_tovl_config(key.c_str(), "Prefix", prefix.c_str()))
            return "cannot write " + key;
    }
    return write_auto_config(intf.section);
}

// The command-module list file: the bench's module by its identification
// gets the command-module library of this suite (prefix KDGPVX).  A list
// file already there stays as it is.
std::string write_cmdmod_list() {
    const std::string dir = std::string(kVxiPnpDir) + "\\winnt\\bin";
    const std::string file = dir + "\\_gpibvxi.ini";
    if (GetPrivateProfileIntA("GPIB-VXI", "NumEntries", 0, file.c_str()) != 0) return "";
    if (kdh_make_dirs(dir.c_str()) != ERROR_SUCCESS) return "cannot make " + dir;
    const Row rows[] = {{"IDNStr", "KDIO,SIM-CMDMOD"}, {"IDNLen", "15"}, {"Prefix", "KDGPVX"}};
    for (const Row &r : rows)
        if (!WritePrivateProfileStringA("ENTRY0", r.name, r.data, file.c_str())) return "cannot write " + file;
    if (!WritePrivateProfileStringA("GPIB-VXI", "NumEntries", "1", file.c_str())) return "cannot write " + file;
    return "";
}

}  // namespace

std::string write_default_store() {
    HKEY root = nullptr;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
    if (r != ERROR_SUCCESS) return "cannot create the configuration key (error " + std::to_string(r) + ")";
    RegCloseKey(root);
    if (!update_tovl_config("", "BaseDir", kBaseDir)) return "cannot write BaseDir";
    for (const auto &p : kParams)
        if (!update_tovl_config("PARAMS", p.name, p.data)) return std::string("cannot write PARAMS ") + p.name;
    for (const auto &a : kAliases)
        if (!update_tovl_config("Aliases", a.name, a.data)) return std::string("cannot write Aliases ") + a.name;
    for (const DefaultInterface &intf : kInterfaces) {
        std::string err = write_interface(intf);
        if (!err.empty()) return err;
    }
    return write_cmdmod_list();
}

std::string write_no_scans() {
    for (const char *section : kScanned)
        if (std::string e = write_auto_config_flag(section, false); !e.empty()) return e;
    return "";
}

}  // namespace kdinstall
