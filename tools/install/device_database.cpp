// The embedded controller's device database of the default bench.
#include <cstdio>
#include <string>

#include "layout.h"
#include "winhost/paths.h"

namespace kdinstall {

namespace {

// The embedded controller's mainframe of the default bench (MAINFRAME1):
// the controller at logical address 0, the message-based module at 24
// and the register-based one at 32, both its servants.  The read protocol
// response is what the message module answers to Read Protocol.
const char kDatabase[] =
    "# The device database of the embedded VXI controller's mainframe.\n"
    "name=qbx0, media=VXI, ula=0, slot=0, bus=0, vxi_bus, make=\"Velkorn\", model=\"QBX embedded controller\", \\\n"
    "  handlermap=1234567, interruptermap=0000000\n"
    "name=msg24, media=VXI, ula=24, slot=2, bus=0, vxi_bus, commander=qbx0, make=\"KDIO\", \\\n"
    "  model=\"SIM-VXI-MSG\", handlermap=0000000, interruptermap=1000000, read_protocol_response=0xFFBF\n"
    "name=reg32, media=VXI, ula=32, slot=3, bus=0, vxi_bus, commander=qbx0, make=\"KDIO\", \\\n"
    "  model=\"SIM-VXI-REG\", handlermap=0000000, interruptermap=3000000\n";

}  // namespace

std::string write_device_database() {
    if (kdh_path_exists(kDeviceDatabase)) return "";  // a database someone wrote stays
    if (kdh_make_dirs("C:\\DRAVMONT\\DB") != 0) return "cannot make C:\\DRAVMONT\\DB";
    char host[4096];
    if (kdh_host_path(kDeviceDatabase, host, sizeof host) != 0) return std::string("cannot place ") + kDeviceDatabase;
    FILE *f = std::fopen(host, "wb");
    if (!f) return std::string("cannot write ") + kDeviceDatabase;
    const bool ok = std::fputs(kDatabase, f) >= 0;
    return std::fclose(f) == 0 && ok ? "" : std::string("cannot write ") + kDeviceDatabase;
}

}  // namespace kdinstall
