// The dump lines of the VXI and GPIB-VXI INSTR resources and sessions and
// of the GPIB-VXI MEMACC resources and sessions.  Under the VISA lock;
// nothing here calls TOVL or the command-module library.
#include "instr_gpib_vxi.h"
#include "instr_vxi.h"
#include "dump_address.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/valuetext.h"
#include "memacc_gpib_vxi.h"

namespace {

// The lines of the command module a GPIB-VXI resource reaches its device
// (logical address la) through.
void dumpModule(DumpDev *out, const GpibVxiModule &module, ViInt16 la) {
    // An empty name prints as "<null>". The test reads the first character, so cmdModName must
    // hand back a real string, not a null pointer.
    const char *name = module.cmdModName();
    out->printf("Command Module VISA Interface Address:  %s", *name ? name : "<null>");
    out->printf("Command Module Primary   Address:  %d", static_cast<int>(module.primary()));
    out->printf("Command Module Secondary Address:  %d", static_cast<int>(module.secondary()));
    out->printf("VXI Logical Address:               %d", static_cast<int>(la));
    out->printf("Command Module vi:                 %ld", static_cast<long>(module.session()));
    out->printf("Command Module DLL loaded flag:    %s", viBoolToString(module.driver().loaded ? VI_TRUE : VI_FALSE));
}

// A GPIB-VXI MEMACC session keeps the Fast Data Channel defaults
// (channel 1, VI_FDC_NORMAL, neither signal nor pair); they are shown here
// only.
constexpr int FDC_CHANNEL = 1;
constexpr ViBoolean FDC_GEN_SIGNAL = VI_FALSE;
constexpr ViBoolean FDC_USE_PAIR = VI_FALSE;

}  // namespace

// Prints the heading, then indents by 3 so that the lines of Instr::dump and of the device record
// nest below it. The closing indent(-3) has to match, or what is dumped next would stay shifted.
void InstrVxi::dump(DumpDev *out) {
    out->printf("#Instr (VXI)");
    out->indent(3);
    Instr::dump(out);
    out->printf("VI_ATTR_MAINFRAME_LA  : %d", static_cast<int>(dev.mainframeLa));
    out->printf("VI_ATTR_MANF_ID       : %d", static_cast<int>(dev.manfId));
    out->printf("VI_ATTR_MODEL_CODE    : %d", static_cast<int>(dev.modelCode));
    out->printf("VI_ATTR_SLOT          : %d", static_cast<int>(dev.slot));
    out->printf("VI_ATTR_VXI_LA        : %d", static_cast<int>(la));
    out->printf("VI_ATTR_CMDR_LA       : %d", static_cast<int>(dev.cmdrLa));
    out->printf("VI_ATTR_IMMEDIATE_SERV: %s", viBoolToString(dev.immediateServ ? VI_TRUE : VI_FALSE));
    out->printf("VI_ATTR_MEM_BASE      : 0x%lx", static_cast<unsigned long>(dev.memBase));
    out->printf("VI_ATTR_MEM_SIZE      : 0x%lx", static_cast<unsigned long>(dev.memSize));
    out->printf("VI_ATTR_MEM_SPACE     : %s", memSpaceToString(dev.memSpace));
    out->indent(-3);
}

// Adds no heading or outer indent of its own: the lines follow those of InstrSession::dump at the
// same level. Only the sigpData lines are nested, under the interrupt heading.
void InstrVxiSession::dump(DumpDev *out) {
    InstrSession::dump(out);
    out->printf("hwtype:      %d", static_cast<int>(hwType));
    out->printf("fdcPtr:    0x%lx", vclass::dumpAddress(fdc));
    out->printf("mapDrm:      %d", static_cast<int>(mapDrm));
    out->printf("mapVi:       %d", static_cast<int>(mapVi));
    out->printf("mapSessPtr 0x%lx", vclass::dumpAddress(mapSess));
    out->printf("Interrupt:  VI_EVENT_VXI_SIGP:");
    out->indent(3);
    sigpData.dump(out);
    out->indent(-3);
}

// Unlike InstrVxi::dump, this adds no attributes from the device record; after the base class's
// lines come only the command module's and the logical address.
void InstrGpibVxi::dump(DumpDev *out) {
    out->printf("#Instr (GPIB-VXI)");
    out->indent(3);
    Instr::dump(out);
    dumpModule(out, module, la);
    out->indent(-3);
}

// Prints the window base and size unconditionally, where MemaccGpibVxiSession::dump shows them
// only while mapped is set.
void InstrGpibVxiSession::dump(DumpDev *out) {
    InstrSession::dump(out);
    out->printf("fdcPtr:     0x%lx", vclass::dumpAddress(fdc));
    out->printf("mapVi:        %ld", static_cast<long>(mapVi));
    out->printf("mapSessPtr: 0x%lx", vclass::dumpAddress(mapSess));
    out->printf("L-L Window Base Address = 0x%lx", static_cast<unsigned long>(winBase));
    out->printf("L-L Window Size         = 0x%lx", static_cast<unsigned long>(winSize));
}

// Shares dumpModule with InstrGpibVxi, so a change to the module lines shows in both dumps; the
// base lines come from TovlRsrc here, not from Instr.
void MemaccGpibVxi::dump(DumpDev *out) {
    out->printf("#Instr (GPIB-VXI)");
    out->indent(3);
    TovlRsrc::dump(out);
    dumpModule(out, module, la);
    out->indent(-3);
}

void MemaccGpibVxiSession::dump(DumpDev *out) {
    TovlSession::dump(out);
    out->printf("State of L-L Mapping:  %s", viBoolToString(mapped ? VI_TRUE : VI_FALSE));
    // Space, base and size appear only while mapped is set; otherwise the dump goes from the state
    // line straight to the FDC lines.
    if (mapped) {
        // VISA numbers A16, A24 and A32 as 1, 2 and 3, so the range covers all three. A value
        // outside it, such as 4, prints as 0x4 <unknown> and does not reach memSpaceToString.
        if (mapSpace >= VI_A16_SPACE && mapSpace <= VI_A32_SPACE)
            out->printf("L-L Map Space = %s\n", memSpaceToString(mapSpace));
        else out->printf("L-L Map Space = 0x%x <unknown>\n", static_cast<unsigned>(mapSpace));
        out->printf("L-L Window Base Address = 0x%lx", static_cast<unsigned long>(winBase));
        out->printf("L-L Window Size = 0x%lx", static_cast<unsigned long>(winSize));
    }
    // From here to the pair flag the text is fixed by constants, so it is the same for each
    // session; the increments after it are the session's own values.
    out->printf("FDC Channel = %d", FDC_CHANNEL);
    out->printf("FDC Mode = VI_FDC_NORMAL");
    out->printf("VI_ATTR_FDC_GEN_SIGNAL_EN: %s", viBoolToString(FDC_GEN_SIGNAL));
    out->printf("VI_ATTR_FDC_USE_PAIR     : %s", viBoolToString(FDC_USE_PAIR));
    out->printf("VI_ATTR_SRC_INCREMENT    : %ld", static_cast<long>(srcIncrement));
    out->printf("VI_ATTR_DEST_INCREMENT   : %ld", static_cast<long>(destIncrement));
}
