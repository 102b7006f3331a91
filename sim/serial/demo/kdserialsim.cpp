// kdserialsim: starts the simulated serial instrument on a pseudo-terminal,
// points the serial interface's COM port at it and asks the instrument
// "*IDN?" through TOVL's formatted I/O, printing the answer.
//
//   kdserialsim [interface]      (default: the first RS-232 interface)
#include <cstdio>
#include <cstring>
#include <string>

#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "tovl.h"

namespace {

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
    const char *wanted = argc > 1 ? argv[1] : nullptr;
    std::string name;
    int port = 0;
    if (!find_serial(wanted, name, port)) {
        std::fprintf(stderr, "kdserialsim: no RS-232 interface %s is configured (run kdinstall first)\n",
                     wanted ? wanted : "");
        return 1;
    }
    auto inst = kdsim::SerialInstrument::on_pty();
    if (!inst) {
        std::fprintf(stderr, "kdserialsim: cannot make a pseudo-terminal pair\n");
        return 1;
    }
    std::string com = "COM" + std::to_string(port);
    if (!update_tovl_config("SerialDevices", com.c_str(), inst->slave_path().c_str())) {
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
    int err = iqueryf(dev, "*IDN?\n", "%t", idn);
    iclose(dev);
    _tovlcleanup();
    if (err) {
        std::fprintf(stderr, "kdserialsim: *IDN? on %s: %s\n", address.c_str(), igeterrstr(err));
        return 1;
    }
    std::printf("%s (%s, %s): %s", name.c_str(), com.c_str(), inst->slave_path().c_str(), idn);
    return 0;
}
