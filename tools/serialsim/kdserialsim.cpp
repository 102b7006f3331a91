// kdserialsim: starts the simulated instrument that the bench file
// (<BaseDir>\etc\bench.ini) attaches to the serial interface's COM port,
// points the port at it and asks the instrument "*IDN?" through TOVL's
// formatted I/O, printing the answer.
//
//   kdserialsim [interface]      (default: the first RS-232 interface)
//
// A bench section [COM<n>] names Instrument=serial-488, Transport=pty (a
// pseudo-terminal pair) or line (the simulated serial line), and the
// instrument's Identity.
#include <cstdio>
#include <cstring>
#include <string>

#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "tovl.h"
#include "usage.h"
#include "winhost/profile.h"

namespace {

constexpr char kUsage[] = "usage: kdserialsim [interface]\n";

// The configured RS-232 interface of that name (or the first one): its
// name and COM port number.
bool find_serial(const char *wanted, std::string &name, int &port) {
    load_interface_table();
    interface_entry e;
    int h = open_interface_table();
    bool found = false;
    while (!found && next_interface_entry(h, &e)) {
        if (std::strcmp(e.driver_name, "rsport") != 0) continue;
        if (wanted && strcasecmp(wanted, e.name) != 0) continue;
        name = e.name;
        port = e.param2;
        found = true;
    }
    close_interface_table();
    return found;
}

}  // namespace

int main(int argc, char **argv) {
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) return kdusage::error(kUsage);
    const char *wanted = argc > 1 ? argv[1] : nullptr;
    std::string name;
    int port = 0;
    if (!find_serial(wanted, name, port)) {
        std::fprintf(stderr, "kdserialsim: no RS-232 interface %s is configured (run kdinstall first)\n",
                     wanted ? wanted : "");
        return 1;
    }
    std::string com = "COM" + std::to_string(port);
    std::string bench = std::string(get_base_dir()) + "\\etc\\bench.ini";
    char kind[64], transport[16], identity[200];
    GetPrivateProfileStringA(com.c_str(), "Instrument", "", kind, sizeof kind, bench.c_str());
    GetPrivateProfileStringA(com.c_str(), "Transport", "pty", transport, sizeof transport, bench.c_str());
    GetPrivateProfileStringA(com.c_str(), "Identity", "", identity, sizeof identity, bench.c_str());
    if (std::strcmp(kind, "serial-488") != 0) {
        std::fprintf(stderr, "kdserialsim: the bench %s attaches no serial instrument to %s\n", bench.c_str(),
                     com.c_str());
        return 1;
    }
    std::unique_ptr<kdsim::SerialInstrument> inst;
    std::string device;
    if (strcasecmp(transport, "line") == 0) {
        inst = kdsim::SerialInstrument::on_line(kdsim::SerialLine::create(com));
        device = "sim:" + com;
    } else if (strcasecmp(transport, "pty") == 0) {
        inst = kdsim::SerialInstrument::on_pty();
        if (inst) device = inst->slave_path();
    } else {
        std::fprintf(stderr, "kdserialsim: unknown transport \"%s\" for %s in %s\n", transport, com.c_str(),
                     bench.c_str());
        return 1;
    }
    if (!inst) {
        std::fprintf(stderr, "kdserialsim: cannot start the instrument on %s\n", transport);
        return 1;
    }
    if (identity[0]) inst->engine().set_reply("*IDN?", identity);
    if (!update_tovl_config("SerialDevices", com.c_str(), device.c_str())) {
        std::fprintf(stderr, "kdserialsim: cannot write the device of %s\n", com.c_str());
        return 1;
    }
    std::string address = name + ",488";
    INST dev = iopen(address.c_str());
    if (!dev) {
        std::fprintf(stderr, "kdserialsim: iopen %s: %s\n", address.c_str(), igeterrstr(igeterrno()));
        return 1;
    }
    itimeout(dev, 2000);
    char idn[256] = {};
    int err = iqueryf(dev, "*IDN?\n", "%255t", idn);
    iclose(dev);
    _tovlcleanup();
    if (err) {
        std::fprintf(stderr, "kdserialsim: *IDN? on %s: %s\n", address.c_str(), igeterrstr(err));
        return 1;
    }
    std::printf("%s (%s, %s): %s", name.c_str(), com.c_str(), device.c_str(), idn);
    return 0;
}
