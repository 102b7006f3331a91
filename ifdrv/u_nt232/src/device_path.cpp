#include <cstring>
#include <string>

#include "config_store.h"
#include "ierrno.h"
#include "serial_device.h"

namespace rsport {

std::string device_path_of_port(int port) {
    std::string dflt = "/dev/ttyS" + std::to_string(port - 1);
    std::string key = "COM" + std::to_string(port);
    char buf[256] = {};
    read_tovl_config("SerialDevices", key.c_str(), dflt.c_str(), buf, sizeof buf - 1);
    return buf[0] ? std::string(buf) : dflt;
}

int open_device(int port, bool first, std::unique_ptr<SerialDevice> &out) {
    std::string path = device_path_of_port(port);
    if (path.rfind("sim:", 0) == 0) return open_line_device(path.substr(4), out);
    // Only device nodes: a setting never makes the driver open an
    // ordinary file or anything outside /dev.
    if (path.rfind("/dev/", 0) != 0 || path.find("/../") != std::string::npos) return I_ERR_NOINTF;
    return open_tty_device(path, first, out);
}

}  // namespace rsport
