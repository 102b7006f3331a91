/*
 * Puts a simulated serial instrument on a pseudo-terminal and makes a COM port lead to it.
 * Starting opens the terminal, sets the identity, redirects the port and only then hands over the
 * running part. The check takes a client's route, from the interface table through an open session
 * to an identity query. Destroying the part undoes the redirection.
 */
#include "serial_part.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "config_store.h"
#include "device_values.h"
#include "kdbench.h"
#include "kdsim/serial_instrument.h"
#include "tovl.h"

namespace kdbench {
namespace {

// How long the check waits for the instrument's answer.
constexpr uint32_t kAnswerMs = 2000;

bool same(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// The port number of a section named COM<n>, or 0.
int port_of(const BenchSection &s) {
    if (s.name.size() < 4 || strncasecmp(s.name.c_str(), "COM", 3) != 0) return 0;
    int n = 0;
    for (size_t i = 3; i < s.name.size(); ++i) {
        // The bound is tested before a digit is added, which keeps n from overflowing on a long
        // name. COM12 gives 1, then 12; a bare COM or a non-digit gives 0, which serves refuses.
        if (!std::isdigit(static_cast<unsigned char>(s.name[i])) || n > 255) return 0;
        n = n * 10 + (s.name[i] - '0');
    }
    return n;
}

std::string com(int port) { return "COM" + std::to_string(port); }

// The configured RS-232 interface on that COM port: its name, or "".
std::string serial_interface(int port) {
    load_interface_table();
    interface_entry e;
    int h = open_interface_table();
    std::string name;
    // The search stops at the first match that has a name, and the table is closed whether or not
    // one was found.
    while (name.empty() && next_interface_entry(h, &e))
        if (std::strcmp(e.driver_name, "rsport") == 0 && e.param2 == port) name = e.name;
    close_interface_table();
    return name;
}

class PtyInstrument : public RunningPart {
public:
    PtyInstrument(std::unique_ptr<kdsim::SerialInstrument> inst, int port)
        : inst_(std::move(inst)), port_(port) {}
    // The body runs before the members are destroyed, so inst_ can still give the path and the
    // terminal is still open while the port is restored.
    ~PtyInstrument() override { restore_device(kServiceName, com(port_), inst_->slave_path()); }

    std::string check() override {
        std::string intf = serial_interface(port_);
        if (intf.empty()) return "no RS-232 interface is configured on " + com(port_) + ", so nothing can reach it";
        std::string address = intf + ",488";
        INST dev = iopen(address.c_str());
        if (!dev) return "iopen " + address + ": " + igeterrstr(igeterrno());
        // Set before the query, so that a silent instrument fails the check after 2 s.
        itimeout(dev, kAnswerMs);
        char idn[256] = {};
        // The width of 255 leaves the last byte of idn for the terminator.
        int err = iqueryf(dev, "*IDN?\n", "%255t", idn);
        // The session is closed before err is looked at, so a failed query releases it too.
        iclose(dev);
        _tovlcleanup();
        if (err) return "*IDN? on " + address + " (" + inst_->slave_path() + "): " + igeterrstr(err);
        if (!idn[0]) return "*IDN? on " + address + ": an empty answer";
        return "";
    }

private:
    std::unique_ptr<kdsim::SerialInstrument> inst_;
    int port_;
};

bool serves(const BenchSection &s) { return port_of(s) > 0 && same(s.instrument, "serial-488"); }

std::string start(const BenchSection &s, std::unique_ptr<RunningPart> &out) {
    const int port = port_of(s);
    // Success with out left empty: there is no part to check or to destroy.
    if (same(s.transport, "line")) return "";
    if (!same(s.transport, "pty"))
        return "[" + s.name + "]: unknown Transport \"" + s.transport + "\" (pty or line)";
    auto inst = kdsim::SerialInstrument::on_pty();
    if (!inst) return "[" + s.name + "]: cannot open a pseudo-terminal pair";
    if (!s.identity.empty()) inst->engine().set_reply("*IDN?", s.identity);
    std::string device = inst->slave_path();
    std::string err = point_device(kServiceName, com(port), device);
    // No PtyInstrument exists yet, so a failure here closes the terminal with inst and runs no
    // restore.
    if (!err.empty()) return "[" + s.name + "]: " + err;
    out = std::make_unique<PtyInstrument>(std::move(inst), port);
    return "";
}

std::string describe(const BenchSection &s, bool running) {
    std::string what = "serial-488" + (s.identity.empty() ? std::string() : " \"" + s.identity + "\"");
    const std::string port = com(port_of(s));
    if (same(s.transport, "line"))
        return what + " on the simulated line sim:" + port + ", in-process (kdbench starts nothing for it)";
    if (!same(s.transport, "pty")) return what + " on the unknown transport \"" + s.transport + "\"";
    if (!running) return what + " on a pseudo-terminal while the bench runs";
    char device[256];
    // The path is read back from the store, because describe gets only the section and not the
    // running part.
    read_tovl_config("SerialDevices", port.c_str(), "", device, sizeof device);
    return what + " on the pseudo-terminal " + device + " (SerialDevices\\" + port + ")";
}

}  // namespace

const PartKind kSerial488Part = {"serial-488", serves, start, describe};

}  // namespace kdbench
