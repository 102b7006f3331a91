// Laying out an installation's root folder.
#pragma once

#include <cstdint>
#include <string>

namespace kdinstall {

// The installation folder that BaseDir names.
constexpr const char *kBaseDir = "C:\\KDIO";
// The VXIplug&play folder (VXIPNPPATH).
constexpr const char *kVxiPnpDir = "C:\\VXIPNP";

// Makes the folders of the root: BaseDir with bin, drivers, intfcfg, etc and
// defaults; the VXIplug&play folders; the Windows folders with WIN.INI.
// Returns an empty text or what failed.
std::string make_folders();

// Where the kernel host loads kernel drivers from.
constexpr const char *kDriversDir = "C:\\WINDOWS\\SYSTEM32\\DRIVERS";

// The list of the suite's libraries, programs and kernel drivers, relative
// to an install prefix or a build folder: lines "lib <file>", "bin <file>",
// "sys <file>" (in lib/kdio/drivers), "usys <file>" (in lib/kdio/drivers,
// a kernel driver that a library installs as a service of its own) and
// "drv <file>" (in lib/, the 16-bit drivers of the Windows 95 shims).
constexpr const char *kFileList = "share/kdio/files";

// Links the listed libraries (prefix/lib) into the folders where the system
// looks for them, the listed programs (prefix/bin) into BaseDir\bin, the
// kernel drivers (prefix/lib/kdio/drivers) into the drivers folder, the
// kernel drivers that libraries install into BaseDir\bin and the libraries'
// folders, and the 16-bit drivers into BaseDir\drivers.
// The prefix is an install prefix or, in development, a build folder;
// nothing else in its lib/ and bin/ is linked.  A listed file that is
// missing is an error.
std::string link_installed(const std::string &prefix);

// The bench file: what the simulated hardware attaches where.
constexpr const char *kBenchFile = "C:\\KDIO\\etc\\bench.ini";

// Writes the default bench: one IEEE 488.2 instrument on COM1 over a
// pseudo-terminal, the ISA GPIB card of GPIB0 with instruments at 5 and
// 22, the LAN gateway of the interface lan with a device at kdib7,5, and
// the Plug and Play ISA GPIB card of GPIB1 with an instrument at 5, the
// GPIO card of gpio12 with a loopback peripheral, and the PCI GPIB card of
// GPIB2 with an instrument at 5; a section the bench
// file has already is left as it is.
std::string write_default_bench();

// The embedded VXI controller's device database of the default bench.
constexpr const char *kDeviceDatabase = "C:\\DRAVMONT\\DB\\RESRCMGR";
// Writes it (the controller at 0, the modules at 24 and 32) unless the
// file is there already; called by write_default_bench.
std::string write_device_database();

// Writes the default store: BaseDir, the driver templates and aliases.
// Interface entries already in the store stay as they are.
std::string write_default_store();

// Turns the automatic configuration off on every interface the default
// store scans (for tests that use configured resources only).
std::string write_no_scans();

// The kernel host's service: the daemon kdkernelhost, started by the first
// open of a kernel device.
constexpr const char *kKernelHostService = "kdkernelhost";

// The card drivers the kernel host loads at its start.
constexpr const char *kCardDrivers[] = {"isagpib32", "giocard32", "pcigpib32"};

// The default Plug and Play GPIB card kdib8: its serial number (the
// bench's card, the card table's HwArg4) and the store's PNPvid and PNPsn
// as the card's configuration plug-in writes them ("0x%lx" of the
// system's own Plug and Play identifier, ZELPH_PNP_ID, and of the serial).
constexpr unsigned long kPnpSerial = 0x0001E240;
constexpr const char *kPnpCardId = "0x2c891411";
constexpr const char *kPnpCardSerial = "0x1e240";

// The default PCI GPIB card kdib9: its subsystem word and EEPROM serial
// (the bench's card, the card table's HwArg2 and HwArg3) and the store's
// PNPsecId and PNPsn ("0x%lx" of them).
constexpr unsigned long kPciSubsystem = 0x00C110B5;
constexpr unsigned long kPciSerial = 0x00030D41;
constexpr const char *kPciCardSubsystem = "0xc110b5";
constexpr const char *kPciCardSerial = "0x30d41";

// Writes the service keys of the daemons (the kernel host's, demand
// start, its program BaseDir\bin\kdkernelhost; a key that is there stays)
// and of the card drivers (kernel drivers started with the host, and their
// event-log sources; their values are written afresh, their interface
// subkeys stay), with the services of write_vxi_service and
// write_bus_driver.
std::string write_services();
// The embedded VXI controller's bus kernel driver: its service key
// (Type 1, started with the kernel host, the driver file busward.sys).
constexpr const char *kBusDriver = "Busward";
std::string write_bus_driver();
// The service key of kdvxisim, the simulated VXI mainframe (demand start,
// its program BaseDir\bin\kdvxisim; a key that is there stays).
std::string write_vxi_service();

// The driver of the 1394-to-VXI link interfaces.
constexpr const char *kLinkDriver = "fwlink";

// The maker of the simulated VXI modules, as the name file vximanuf.cf
// names it.
constexpr const char *kMakerName = "Korvane-Dulcett";

// The resource manager's seven configuration files: BaseDir\defaults gets
// their defaults, and the data directory BaseDir\etc\vxi<lu> of every link
// interface in the store a copy of each; BaseDir\etc gets the name files
// vximanuf.cf (the simulated modules' maker) and vximodel.cf (one line per
// module of the default bench's link mainframe).  Files already there stay.
std::string write_rm_defaults();

// The link unit's firmware folder "<BaseDir>\Drivers\fwlina\download\<rev>"
// with its three images (intflash.bin 65536, extboot.bin 40960,
// extmain.bin 131072 bytes; 32-bit words stored least significant byte
// first, the first of each the revision's value, so the unit reports it
// once loaded).
std::string write_link_firmware(const std::string &rev, uint32_t value);
// The default installation's firmware: A.02.05, the bench unit's.
std::string write_default_link_firmware();

}  // namespace kdinstall
