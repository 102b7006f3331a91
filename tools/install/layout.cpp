#include "layout.h"

#include <cstdio>

#include "kdsim/command_module.h"
#include "kdsim/vxi_bench.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "winhost/paths.h"
#include "winhost/profile.h"

namespace kdinstall {
namespace {

std::string host(const std::string &win) {
    char p[4096];
    return kdh_host_path(win.c_str(), p, sizeof p) == ERROR_SUCCESS ? std::string(p) : std::string();
}

// Points link at target, replacing an older link of the same name.
std::string link_into(const std::string &target, const std::string &dir, const std::string &name) {
    std::string link = dir + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return "cannot link " + link + ": " + std::strerror(errno);
    return "";
}

// Links one listed file of the prefix into a folder of the root.
std::string link_listed(const std::string &prefix, const std::string &kind, const std::string &name,
                        const std::vector<std::string> &folders) {
    std::string full = prefix + "/" + kind + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "missing " + full;
    for (const std::string &f : folders) {
        std::string err = link_into(full, host(f), name);
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace

std::string make_folders() {
    const std::string base = kBaseDir, pnp = kVxiPnpDir;
    for (const std::string &f :
         {base + "\\bin", base + "\\drivers", base + "\\intfcfg", base + "\\etc", base + "\\defaults",
          pnp + "\\winnt\\kdvisa", pnp + "\\winnt\\bin", pnp + "\\win95\\kdvisa", pnp + "\\win95\\bin",
          pnp + "\\kbase", std::string("C:\\WINDOWS\\SYSTEM32"), std::string(kDriversDir)}) {
        if (kdh_make_dirs(f.c_str()) != ERROR_SUCCESS) return "cannot make " + f;
    }
    std::string ini = host("C:\\WINDOWS\\WIN.INI");
    int fd = ::open(ini.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) return "cannot create " + ini;
    ::close(fd);
    return "";
}

namespace {

struct BenchRow {
    const char *key, *value;
};

// A section of the default bench, written when the file has no value of
// its first key (a bench someone changed is left as it is).
struct BenchSectionRows {
    const char *name;
    std::vector<BenchRow> rows;
};

const BenchSectionRows kDefaultBench[] = {
    {"COM1", {{"Instrument", "serial-488"}, {"Transport", "pty"}, {"Identity", "KDIO,SIM-SERIAL,0,1.0"}}},
    // The ISA GPIB card of the interface kdib7 (GPIB0): type 4 at 0x250,
    // line 15, a 16-bit slot, system controller, two instruments.
    {"GPIB0",
     {{"Bus", "ISA"},
      {"Model", "gpib-isa"},
      {"Type", "4"},
      {"Base", "0x250"},
      {"IRQ", "15"},
      {"Slot", "16"},
      {"SysCtl", "1"},
      {"Instrument1", "5 KDIO,SIM-GPIB0,5,1.0"},
      {"Instrument2", "22 KDIO,SIM-GPIB0,22,1.0"},
      {"CommandModule", "9 CMDMOD0"}}},
    // The simulated LAN gateway that kdlansim runs for the interface lan:
    // the GPIB interface kdib7 with a device at 5 behind it, and the
    // device lan_inst0 on the LAN itself.
    {"lan",
     {{"Server", "gateway"},
      {"Host", "127.0.0.1"},
      {"Interface", "kdib7"},
      {"Device", "5"},
      {"Identity", "KDIO,SIM-GATEWAY,0,1.0"},
      {"MaxRecvSize", "4096"},
      {"LanDevice", "lan_inst0"}}},
    // The simulated VXI-11 server that kdlansim runs for the interface
    // lan1: the LAN instrument inst0 and the GPIB gateway gpib0 with an
    // instrument at 5.
    {"lan1",
     {{"Server", "vxi11"},
      {"Host", "127.0.0.1"},
      {"Identity", "KDIO,SIM-VXI11,0,1.0"},
      {"Gpib5", "KDIO,SIM-VXI11-GPIB,0,1.0"},
      {"ReplyChunk", "1024"},
      {"MaxRecvSize", "1024"}}},
    // The Plug and Play ISA GPIB card of the interface kdib8 (GPIB1): type
    // 5 with the default serial, wired for 0x350 and line 10, one
    // instrument.
    {"GPIB1",
     {{"Bus", "ISA"},
      {"Model", "gpib-isa"},
      {"Type", "5"},
      {"Serial", "0x1E240"},
      {"Base", "0x350"},
      {"IRQ", "10"},
      {"Instrument1", "5 KDIO,SIM-GPIB1,5,1.0"}}},
    // The GPIO card of the interface gpio12: at 0x228, line 7, a 16-bit
    // slot, with a loopback peripheral.
    {"GPIO12",
     {{"Bus", "ISA"},
      {"Model", "t8374"},
      {"Base", "0x228"},
      {"IRQ", "7"},
      {"Slot", "16"},
      {"Peripheral", "loopback"}}},
    // The PCI GPIB card of the interface kdib9 (GPIB2): on bus 1, line 11,
    // its FPGA unconfigured, one instrument.
    {"GPIB2",
     {{"Bus", "PCI"},
      {"Model", "gpib-pci"},
      {"IRQ", "11"},
      {"PciBus", "1"},
      {"Device", "0"},
      {"Subsystem", kPciCardSubsystem},
      {"Serial", kPciCardSerial},
      {"Instrument1", "5 KDIO,SIM-GPIB2,5,1.0"}}},
};

}  // namespace

std::string write_default_bench() {
    for (const BenchSectionRows &section : kDefaultBench) {
        char seen[8] = {};
        GetPrivateProfileStringA(section.name, section.rows.front().key, "", seen, sizeof seen, kBenchFile);
        if (seen[0]) continue;
        for (const BenchRow &r : section.rows)
            if (!WritePrivateProfileStringA(section.name, r.key, r.value, kBenchFile))
                return std::string("cannot write ") + kBenchFile;
    }
    // The VXI mainframe behind the 1394 link, as kdvxisim's model knows it,
    // and the backplane behind the command module on GPIB0.
    std::vector<kdsim::VxiBenchSection> sections = kdsim::vxi_default_bench();
    for (kdsim::VxiBenchSection &section : kdsim::command_module_default_bench()) sections.push_back(section);
    for (const kdsim::VxiBenchSection &section : sections) {
        char seen[8] = {};
        GetPrivateProfileStringA(section.name.c_str(), section.values.front().first.c_str(), "", seen, sizeof seen,
                                 kBenchFile);
        if (seen[0]) continue;
        for (const auto &[key, value] : section.values)
            if (!WritePrivateProfileStringA(section.name.c_str(), key.c_str(), value.c_str(), kBenchFile))
                return std::string("cannot write ") + kBenchFile;
    }
    return write_device_database();
}

std::string link_installed(const std::string &prefix) {
    std::string list = prefix + "/" + kFileList;
    std::ifstream in(list);
    if (!in) return "cannot read " + list;
    // The command-module libraries are looked for in winnt\bin.
    const std::vector<std::string> lib_folders = {"C:\\WINDOWS\\SYSTEM32", std::string(kVxiPnpDir) + "\\winnt\\kdvisa",
                                                  std::string(kVxiPnpDir) + "\\winnt\\bin"};
    const std::vector<std::string> bin_folders = {std::string(kBaseDir) + "\\bin"};
    const std::vector<std::string> driver_folders = {kDriversDir};
    const std::vector<std::string> driver16_folders = {std::string(kBaseDir) + "\\drivers"};
    // A kernel driver a library installs itself (the hardware check's):
    // BaseDir\bin, where the configuration side names it, and beside the
    // libraries, where a library finds it in its own folder.
    std::vector<std::string> service_image_folders = bin_folders;
    service_image_folders.insert(service_image_folders.end(), lib_folders.begin(), lib_folders.end());
    std::string kind, name;
    while (in >> kind >> name) {
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            return "bad file name in " + list + ": " + name;
        std::string err;
        if (kind == "lib")
            err = link_listed(prefix, kind, name, lib_folders);
        else if (kind == "bin")
            err = link_listed(prefix, kind, name, bin_folders);
        else if (kind == "drv")
            err = link_listed(prefix, "lib", name, driver16_folders);
        else if (kind == "sys")
            err = link_listed(prefix, "lib/kdio/drivers", name, driver_folders);
        else if (kind == "usys")
            err = link_listed(prefix, "lib/kdio/drivers", name, service_image_folders);
        else
            err = "bad line in " + list + ": " + kind;
        if (!err.empty()) return err;
    }
    return "";
}

std::string write_link_firmware(const std::string &rev, uint32_t value) {
    const std::string folder = std::string(kBaseDir) + "\\Drivers\\fwlina\\download\\" + rev;
    if (kdh_make_dirs(folder.c_str()) != ERROR_SUCCESS) return "cannot make " + folder;
    const struct {
        const char *name;
        uint32_t size;
    } images[] = {{"intflash.bin", 65536}, {"extboot.bin", 40960}, {"extmain.bin", 131072}};
    for (const auto &image : images) {
        const std::string path = host(folder + "\\" + image.name);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return "cannot create " + path;
        bool ok = true;
        for (uint32_t i = 0; i < image.size / 4 && ok; ++i) {
            const uint32_t w = i == 0 ? value : i * 0x01010101u;
            const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                        static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
            ok = std::fwrite(b, 1, 4, f) == 4;
        }
        if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
    }
    return "";
}

std::string write_default_link_firmware() { return write_link_firmware("A.02.05", 0x410205); }

}  // namespace kdinstall
