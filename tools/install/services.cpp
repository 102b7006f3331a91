// The service keys of the installation's daemons.
#include <string>
#include <vector>

#include "i_quarn/quarn_card.h"
#include "i_zelph/zelph_card.h"
#include "kdsim/vxi_wire.h"
#include "layout.h"
#include "winhost/registry.h"
#include "winhost/service.h"

namespace kdinstall {
namespace {

struct Value {
    const char *name;
    DWORD type;
    std::string text;  // REG_SZ, REG_EXPAND_SZ
    DWORD number;      // REG_DWORD
};

// Creates the key and writes its values; an empty text or what failed.
std::string write_key(const std::string &path, const std::vector<Value> &values) {
    HKEY k;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != ERROR_SUCCESS) return "cannot write the key " + path;
    std::string err;
    for (const Value &v : values) {
        LONG r;
        if (v.type == REG_DWORD)
            r = RegSetValueExA(k, v.name, 0, v.type, reinterpret_cast<const BYTE *>(&v.number), sizeof v.number);
        else  // a service's Group is written without its terminating zero, EventMessageFile with it
            r = RegSetValueExA(k, v.name, 0, v.type, reinterpret_cast<const BYTE *>(v.text.c_str()),
                               static_cast<DWORD>(v.text.size() + (v.type == REG_EXPAND_SZ ? 1 : 0)));
        if (r != ERROR_SUCCESS && err.empty()) err = "cannot write " + path + "\\" + v.name;
    }
    RegCloseKey(k);
    return err;
}

// A card driver's service as its configuration plug-in registers it
// (started at boot by the kernel host; no ImagePath, so the driver file of
// that name in the drivers folder) and its event-log source.
std::string write_card_driver(const char *service) {
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service;
    std::string err = write_key(key, {{"Type", REG_DWORD, "", 1},
                                      {"Start", REG_DWORD, "", 2},
                                      {"Group", REG_SZ, "Instrument I/O", 0},
                                      {"Tag", REG_DWORD, "", 1},
                                      {"ErrorControl", REG_DWORD, "", 1}});
    if (!err.empty()) return err;
    return write_key(std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\") + service,
                     {{"EventMessageFile", REG_EXPAND_SZ, std::string(kBaseDir) + "\\bin\\tovllog.dll", 0},
                      {"TypesSupported", REG_DWORD, "", 4}});
}

// The card-table entries of the default GPIB interfaces, as the card's
// configuration plug-in writes them below the card driver's service key:
// kdib7 (INTF1 of the store), the type-4 ISA card in slot 0 at bus address
// 21, I/O base code 0 (0x250), system controller, line 15; kdib8, gpio12
// and kdib9.
struct CardEntry {
    const char *service, *name;
    std::vector<Value> values;
};

const CardEntry kCardEntries[] = {
    {"isagpib32",
     "kdib7",
     {{"LogicalUnit", REG_DWORD, "", 7},
      {"IntfType", REG_DWORD, "", 0},
      {"Location", REG_DWORD, "", 0},
      {"BusAddr", REG_DWORD, "", 21},
      {"HwArg0", REG_DWORD, "", 0},
      {"HwArg1", REG_DWORD, "", 1},
      {"HwArg2", REG_DWORD, "", 15},
      {"HwArg3", REG_DWORD, "", 0},
      {"HwArg4", REG_DWORD, "", 0},
      {"HwArg5", REG_DWORD, "", 0}}},
    // kdib8 (INTF3): the Plug and Play card in slot 1, found by the
    // system's own identifier and its serial, configured at base code 4
    // (0x350) on line 10.
    {"isagpib32",
     "kdib8",
     {{"LogicalUnit", REG_DWORD, "", 8},
      {"IntfType", REG_DWORD, "", 0},
      {"Location", REG_DWORD, "", 1},
      {"BusAddr", REG_DWORD, "", 21},
      {"HwArg0", REG_DWORD, "", 4},
      {"HwArg1", REG_DWORD, "", 1},
      {"HwArg2", REG_DWORD, "", 10},
      {"HwArg3", REG_DWORD, "", ZELPH_PNP_ID},
      {"HwArg4", REG_DWORD, "", static_cast<DWORD>(kPnpSerial)},
      {"HwArg5", REG_DWORD, "", 0}}},
    // gpio12 (INTF4): the GPIO card in slot 0, transfer channel 0, switch
    // setting 0 (0x228), line 7, polarity 0, mode 0, read clock 0, delay 1.
    {"giocard32",
     "gpio12",
     {{"LogicalUnit", REG_DWORD, "", 12},
      {"IntfType", REG_DWORD, "", 0},
      {"Location", REG_DWORD, "", 0},
      {"BusAddr", REG_DWORD, "", 0},
      {"HwArg0", REG_DWORD, "", 0},
      {"HwArg1", REG_DWORD, "", 7},
      {"HwArg2", REG_DWORD, "", 0},
      {"HwArg3", REG_DWORD, "", 0},
      {"HwArg4", REG_DWORD, "", 0},
      {"HwArg5", REG_DWORD, "", 1}}},
    // kdib9 (INTF8): the PCI card in slot 0, found by its vendor and
    // device identifiers, subsystem word and serial; system controller.
    {"pcigpib32",
     "kdib9",
     {{"LogicalUnit", REG_DWORD, "", 9},
      {"IntfType", REG_DWORD, "", 0},
      {"Location", REG_DWORD, "", 0},
      {"BusAddr", REG_DWORD, "", 21},
      {"HwArg0", REG_DWORD, "", QUARN_PCI_VENDOR},
      {"HwArg1", REG_DWORD, "", QUARN_PCI_DEVICE},
      {"HwArg2", REG_DWORD, "", static_cast<DWORD>(kPciSubsystem)},
      {"HwArg3", REG_DWORD, "", static_cast<DWORD>(kPciSerial)},
      {"HwArg4", REG_DWORD, "", 1},
      {"HwArg5", REG_DWORD, "", 0}}},
};

// A demand-start service whose program is <BaseDir>\bin\<name>; an
// existing key is kept.
std::string write_program_service(const char *name, const char *display) {
    const std::string image = std::string(kBaseDir) + "\\bin\\" + name;
    LONG r = kdh_service_install(name, display, image.c_str(), SERVICE_DEMAND_START);
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_EXISTS)
        return "cannot write the service key " + std::string(name) + " (error " + std::to_string(r) + ")";
    return "";
}

}  // namespace

std::string write_bus_driver() {
    // The embedded controller's bus kernel driver, busward.sys, started
    // with the kernel host.
    return write_key(std::string("SYSTEM\\CurrentControlSet\\Services\\") + kBusDriver,
                     {{"Type", REG_DWORD, "", 1}, {"Start", REG_DWORD, "", 1}, {"ErrorControl", REG_DWORD, "", 1}});
}

std::string write_vxi_service() {
    return write_program_service(kdsim::kVxiSimService, "Simulated VXI mainframe");
}

std::string write_services() {
    std::string err = write_program_service(kKernelHostService, "Kernel host");
    // The link's service process, started by kdbench start.
    if (err.empty()) err = write_program_service("fwservice", "KD T5291 Resource Manager");
    if (err.empty()) err = write_vxi_service();
    if (!err.empty()) return err;
    for (const char *driver : kCardDrivers) {
        err = write_card_driver(driver);
        if (!err.empty()) return err;
    }
    err = write_bus_driver();
    if (!err.empty()) return err;
    for (const CardEntry &e : kCardEntries) {
        err = write_key(std::string("SYSTEM\\CurrentControlSet\\Services\\") + e.service + "\\" + e.name, e.values);
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace kdinstall
