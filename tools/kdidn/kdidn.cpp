// kdidn: asks every instrument the default resource manager knows who it
// is.  For each resource that matches "?*INSTR" it opens a session, sends
// "*IDN?" and prints "<resource>: <answer>", one line each
// ("ASRL1::INSTR: KDIO,SIM-SERIAL,0,1.0"), or "<resource>: <status text>"
// when the open or the query fails.  A VXI device that is not message-based
// (its ID register's class is not 2), or that messages cannot reach (on a
// VXI interface no immediate servant of the controller, such as the
// controller itself at logical address 0, which the interface's scan
// reports too; behind a command module one without a GPIB secondary
// address, such as the module itself), is not asked: its line gives the
// manufacturer and model codes instead
// ("VXI0::32::INSTR: manufacturer 0x5D7, model 0x102").
//
//   kdidn
//
// Exit codes: 0 when every resource answered, 1 otherwise (also when the
// resource manager cannot be opened or finds no resource).
//
// Written against visa.h alone.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "usage.h"
#include "visa.h"

namespace {

constexpr char kUsage[] = "usage: kdidn\n";

std::string status_text(ViStatus status) {
    ViChar text[256] = {};
    viStatusDesc(VI_NULL, status, text);
    return text;
}

// For a VXI device that is not message-based or no immediate servant:
// prints its codes and returns true.
bool print_codes(ViSession vi, const std::string &name) {
    ViUInt16 type = 0;
    if (viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type) < VI_SUCCESS) return false;
    if (type != VI_INTF_VXI && type != VI_INTF_GPIB_VXI) return false;
    ViUInt16 id = 0, manf = 0, model = 0;
    // Behind a command module messages go through the module at the
    // device's secondary address, servant or not.
    ViBoolean reachable = VI_TRUE;
    ViUInt16 secondary = 0;
    if (type == VI_INTF_VXI && viGetAttribute(vi, VI_ATTR_IMMEDIATE_SERV, &reachable) < VI_SUCCESS)
        reachable = VI_TRUE;
    if (type == VI_INTF_GPIB_VXI && viGetAttribute(vi, VI_ATTR_GPIB_SECONDARY_ADDR, &secondary) == VI_SUCCESS)
        reachable = secondary != VI_NO_SEC_ADDR;
    if (viIn16(vi, VI_A16_SPACE, 0, &id) < VI_SUCCESS || ((id >> 14) == 2 && reachable)) return false;
    if (viGetAttribute(vi, VI_ATTR_MANF_ID, &manf) < VI_SUCCESS ||
        viGetAttribute(vi, VI_ATTR_MODEL_CODE, &model) < VI_SUCCESS)
        return false;
    std::printf("%s: manufacturer 0x%X, model 0x%X\n", name.c_str(), manf, model);
    return true;
}

// Asks one resource; prints its line and returns whether it answered.
bool ask(ViSession rm, const std::string &name) {
    ViSession vi = VI_NULL;
    ViStatus s = viOpen(rm, name.c_str(), VI_NULL, VI_NULL, &vi);
    if (s < VI_SUCCESS) {
        std::printf("%s: %s\n", name.c_str(), status_text(s).c_str());
        std::fprintf(stderr, "kdidn: cannot open %s; is the simulated bench running? (kdbench start)\n",
                     name.c_str());
        return false;
    }
    if (print_codes(vi, name)) {
        viClose(vi);
        return true;
    }
    ViChar reply[256] = {};
    s = viQueryf(vi, "*IDN?\n", "%255t", reply);
    viClose(vi);
    if (s < VI_SUCCESS) {
        std::printf("%s: %s\n", name.c_str(), status_text(s).c_str());
        return false;
    }
    size_t n = std::strlen(reply);
    while (n > 0 && (reply[n - 1] == '\n' || reply[n - 1] == '\r')) reply[--n] = '\0';
    std::printf("%s: %s\n", name.c_str(), reply);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    if (argc > 1) return kdusage::error(kUsage);
    ViSession rm = VI_NULL;
    ViStatus s = viOpenDefaultRM(&rm);
    if (s < VI_SUCCESS) {
        std::fprintf(stderr, "kdidn: viOpenDefaultRM: %s\n", status_text(s).c_str());
        return 1;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[256] = {};
    s = viFindRsrc(rm, "?*INSTR", &list, &count, name);
    if (s < VI_SUCCESS) {
        std::fprintf(stderr, "kdidn: viFindRsrc: %s\n", status_text(s).c_str());
        viClose(rm);
        return 1;
    }
    std::vector<std::string> names;
    for (ViUInt32 i = 0; i < count; ++i) {
        if (i > 0 && (s = viFindNext(list, name)) < VI_SUCCESS) {
            std::fprintf(stderr, "kdidn: viFindNext: %s\n", status_text(s).c_str());
            break;
        }
        names.emplace_back(name);
    }
    viClose(list);
    bool all = names.size() == count;
    for (const std::string &n : names) all = ask(rm, n) && all;
    viClose(rm);
    return all ? 0 : 1;
}
