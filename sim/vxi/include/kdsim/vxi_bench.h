// The mainframes of the bench file: a section [MAINFRAME<n>] per
// mainframe (Controller=link-1394, Adapter, CageIdHi, CageIdLo, Firmware)
// and a section [MAINFRAME<n>.LA<la>] per module (Kind=message-488,
// register or memory, Slot, Manufacturer, Model, Identity,
// Memory=A24|A32,<base>,<size>, Passed=0|1: whether its self test passes;
// Kind=mxi-extender with Interlocked=0|1; Bus=<an extender's logical
// address>: the module lies behind it; Dynamic=<addresses>: dynamically
// configured; ServantArea, Handlers, Interrupters, ReadProtocol=<response>
// or none: its word-serial answers; see VxiModuleConfig).
// Numbers in C notation.  The link unit
// itself is logical address 0 of its mainframe, slot 0, with 128 KB of A24
// shared memory at its offset register.  A mainframe with
// Controller=embedded has an embedded controller there instead (Kind=8,
// 14, 34 or 128, its controller kind; default 8), reached by the bus
// kernel driver as a client, with no link unit on the 1394 bus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kdsim/vxi_mainframe.h"

namespace kdsim {

struct VxiBenchSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;  // as written
};

struct VxiMainframeBench {
    int index = 0;        // <n> of MAINFRAME<n>
    int adapter = 0;      // 1394 host adapter of the link unit
    uint32_t cage_id_hi = 0x0000A0B1, cage_id_lo = 0x00000501;
    uint32_t firmware = 0;  // (letter * 256 + major) * 256 + minor
    bool embedded = false;        // Controller=embedded: no link unit
    uint8_t controller_kind = 0;  // the embedded controller's kind
    std::vector<VxiModuleConfig> modules;  // the controller at 0 first
};

// The sections of a bench file (a Windows path under the root or a host
// path), in file order; false when it cannot be read.
bool vxi_read_bench_file(const std::string &file, std::vector<VxiBenchSection> &out);

// The mainframes of those sections (the others are ignored).  False with
// one line in err for an unknown key (all of a section's named at once),
// a bad value, a module section without its mainframe or a logical
// address used twice.
bool vxi_parse_bench(const std::vector<VxiBenchSection> &sections, std::vector<VxiMainframeBench> &out,
                     std::string &err);

// One module section's keys (Kind, Slot, Manufacturer, Model, Identity,
// Memory; others are the caller's) into m at logical address la: "" or
// the reason, naming the section.
std::string vxi_parse_module(const VxiBenchSection &s, int la, VxiModuleConfig &m);

// The bench file of the root (C:\KDIO\etc\bench.ini).
constexpr const char *kVxiBenchFile = "C:\\KDIO\\etc\\bench.ini";

// The first mainframe with an embedded controller in a bench file; false
// when the file cannot be read or parsed or has none.
bool vxi_embedded_mainframe(const std::string &file, VxiMainframeBench &out);

// "A.02.05" as a revision word; false for another form.
bool vxi_parse_revision(const std::string &text, uint32_t &out);

// The default bench's sections.
std::vector<VxiBenchSection> vxi_default_bench();

}  // namespace kdsim
