// A simulated GPIB-VXI command module on the simulated GPIB bus: an IEEE
// 488.2 instrument at one primary address whose secondary address 0 is the
// module itself and whose other secondary addresses relay the message
// traffic of the message-based devices behind it, over a VXI backplane of
// its own (kdsim/vxi_mainframe.h).
//
// The module itself is logical address 0 of its backplane (slot 0, a
// message-based commander), unless the configuration puts a device there.
//
// Module addresses.  The module's commands name module addresses: 0 to
// 0x1EFFFF is the module's own memory (reads zero until written),
// 0x1F0000 + a is A16 address a, 0x200000 to 0xDFFFFF are A24 addresses
// as they stand; anything else is a bus error.
//
// Commands at secondary 0 (headers without case, units in one message
// separated by ';', each message ended by a line feed outside a
// definite-length block or by EOI):
//   *IDN?, *CLS, SYST:ERR? ("<code>,\"<text>\"", 0 when the queue is empty)
//   DIAG:PEEK? a,8|16              the value in decimal
//   DIAG:POKE a,8|16,v
//   DIAG:UPL:MADD? a,n             n bytes from a on as "#<d><n><bytes>"
//   DIAG:UPL:SADD? a,n             n bytes as 16-bit reads of a alone
//   DIAG:DOWN:MADD a,<block>       the block's bytes from a on
//   DIAG:DOWN:SADD a,<block>       as 16-bit writes of a alone
//   VXI:CONF:DNUM?                 the number of devices
//   VXI:CONF:DLAD?                 their logical addresses, "0,24,32"
//   VXI:CONF:DLIS? la              "<la>,<cmdr la>,<manf>,<model>,<slot>,
//                                  <mainframe la>,<MEM|EXT|MSG|REG>,
//                                  <A16 |A24 |A32 |NONE>,<base>,<size>,
//                                  <rest>", the rest "ADDR <secondary>" for
//                                  a device with one, else "IRQ <line>"
//   OUTP:TTLT<n>|ECLT<n>:SOUR INT, :STAT ON|OFF, :IMM (a pulse on the line
//   while its state is on), :LEV:IMM ON|OFF
// A bus error queues 2007 and leaves a query without a reply; a header the
// module does not know -113, a bad parameter -224, an out-of-range one
// -222 (also without a reply).  Every message received at secondary 0 is
// recorded as it came (with its line feed), in memory and, when a log file
// is named, as one line of that file with C escapes (\n, \\, \xHH).
//
// A message device behind a relay requests service through it: its Request
// True signal makes the relay drive SRQ until a serial poll of the relay,
// which sends the device's status byte (read with Read STB, RQS included)
// with MAV while the relay holds reply bytes.
//
// Faults: bus errors at chosen module addresses, no reply to DIAG queries,
// block transfers refused (-113), upload blocks cut to at most a number of
// bytes (0: every block empty).
//
// Threads: the bus mutex guards the module (its ports run under it); the
// public entries take it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kdsim/gpib_bus.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_mainframe.h"

namespace kdsim {

struct CommandModuleFaults {
    std::set<uint32_t> bus_errors;  // module addresses that give a bus error
    bool no_reply = false;          // DIAG queries are left without a reply
    bool refuse_blocks = false;     // UPL and DOWN give -113
    int short_blocks = -1;          // upload blocks of at most this many bytes; -1 whole
};

struct CommandModuleConfig {
    int primary = 9;  // 0-30
    std::string identity = "KDIO,SIM-CMDMOD,0,1.0";
    std::vector<VxiModuleConfig> devices;  // the backplane behind the module
    std::map<int, int> secondaries;        // la of a message device -> its secondary 1-30
    std::string log_file;                  // empty: none
    CommandModuleFaults faults;
};

class CommandModule {
public:
    // A module on bus (which must outlive it) after config.  0; -1 with err
    // for a bad primary, a secondary out of 1-30 or used twice, a
    // secondary for an la that is not a message device.
    static int create(GpibBus &bus, const CommandModuleConfig &config, std::unique_ptr<CommandModule> *out,
                      std::string *err);
    ~CommandModule();
    CommandModule(const CommandModule &) = delete;
    CommandModule &operator=(const CommandModule &) = delete;

    int primary() const { return primary_; }
    // The backplane (its own mutex; for tests and the module's commands).
    VxiMainframe &backplane() { return backplane_; }
    // Builds the backplane again from the configuration's devices (after a
    // module factory was set on it, for instance).
    void rebuild();

    // The messages received at secondary 0 so far, and their removal.
    std::vector<std::string> commands();
    void clear_commands();
    CommandModuleFaults faults();
    void set_faults(const CommandModuleFaults &faults);
    // Answers one whole message (without its line feed) with reply in
    // place of the module's own answer, for tests; an empty reply removes
    // the replacement.
    void set_reply(const std::string &message, const std::string &reply);

    struct State;  // what the module keeps besides its configuration

private:
    class Port;
    friend class Port;
    CommandModule(GpibBus &bus, const CommandModuleConfig &config);
    // One whole message of the module's own port; the reply text.
    std::string execute(const std::string &message);
    void record(const std::string &message);
    void take_signals();

    GpibBus &bus_;
    const int primary_;
    CommandModuleConfig config_;
    VxiMainframe backplane_;
    std::unique_ptr<State> state_;
    std::vector<std::unique_ptr<Port>> ports_;
};

// The module of a bench file: section (named CMDMOD<n>, where the bench
// looks for a command module's sections) holds Identity, Faults
// (a list of buserror@<address>, noreply, noblocks, shortblocks@<bytes>)
// and Log (a file under the root); its devices are the sections
// <section>.LA<la> with the keys of a mainframe's module (vxi_bench.h) and
// Secondary=<1-30> for a message device.  False with a line in err.
bool command_module_from_bench(const std::string &file, const std::string &section, int primary,
                               CommandModuleConfig &out, std::string &err);

// The default bench's module sections (CMDMOD0 and its devices).
std::vector<VxiBenchSection> command_module_default_bench();

}  // namespace kdsim
