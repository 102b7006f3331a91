// kdvxisim: the simulated VXI mainframes of the bench, and commands to
// look at and change them.
//
//   kdvxisim list
//   kdvxisim peek A16|A24|A32 <address> 8|16|32
//   kdvxisim poke A16|A24|A32 <address> 8|16|32 <value>
//   kdvxisim query <la> <text>
//   kdvxisim fault <la> <kind> [<value>] | kdvxisim fault <la> none
//   kdvxisim trigger ttl|ecl <n>
//   kdvxisim state normal|configure
//   kdvxisim stop
//
// The commands address MAINFRAME0 and start the service "kdvxisim" when it
// does not run (stop excepted).  Run as that service ({ImagePath,
// "kdvxisim"}) it reads the bench file's [MAINFRAME<n>] sections, listens
// on <root>/run/kdvxisim.sock and serves until stopped, its output in
// C:\WINDOWS\SYSTEM32\LOGFILES\KDVXISIM.TXT.  Numbers in C notation,
// output in lower-case hex.  Exit 0, 1 for a failure (a bus error, no
// answer), 2 for bad arguments.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config_store.h"
#include "ierrno.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_client.h"
#include "kdsim/vxi_server.h"
#include "winhost/local_socket.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "usage.h"

namespace {

constexpr const char *kLog = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KDVXISIM.TXT";

// usage_test.cpp compares the first line of this text literally, so a change to it needs the same
// change there.
constexpr char kUsage[] =
    "usage: kdvxisim list | peek <space> <address> <width> | poke <space> <address> <width> <value>\n"
    "       | query <la> <text> | fault <la> <kind> [<value>] | trigger ttl|ecl <n>\n"
    "       | state normal|configure | stop\n"
    "  space A16, A24 or A32; width 8, 16 or 32; kind none, missing, buserror, lostirq, wstimeout,\n"
    "  wserror <value>, normalop <value>, offbus\n";

int usage() { return kdusage::error(kUsage); }

// Returns 1 so that a caller can print and leave in one statement. In daemon() the message lands
// in the log once standard error has been redirected.
int fail(const std::string &text) {
    std::fprintf(stderr, "kdvxisim: %s\n", text.c_str());
    return 1;
}

// Base 0 gives C notation: "0x10" is 16 and "010" is 8. A leading minus is refused first because
// strtoull would wrap "-1" to a huge value instead of failing. A number too long for strtoull
// comes back as its maximum and fails the test against max. Callers pass at most 0xFFFFFFFF as
// max, so the cast loses nothing. out is written only on success.
bool number(const char *text, uint64_t max, uint32_t &out) {
    char *end = nullptr;
    if (!*text || *text == '-') return false;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (*end || v > max) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Ignores case. On false, space is left as it was, so the caller must test the result before using
// it.
bool space_of(const char *text, kdsim::VxiSpace &space) {
    if (strcasecmp(text, "A16") == 0) space = kdsim::VxiSpace::A16;
    else if (strcasecmp(text, "A24") == 0) space = kdsim::VxiSpace::A24;
    else if (strcasecmp(text, "A32") == 0) space = kdsim::VxiSpace::A32;
    else return false;
    return true;
}

std::string error_text(int rc) {
    switch (rc) {
    case I_ERR_BERR: return "bus error";
    case I_ERR_NOCONN: return "the service kdvxisim cannot be reached";
    case I_ERR_TIMEOUT: return "no answer in time";
    case I_ERR_NODEV: return "no message-based module there";
    case I_ERR_PARAM: return "refused (no such module or a bad value)";
    default: return "error " + std::to_string(rc);
    }
}

// Checks the bench completely before it claims the socket and the service, so a bad bench file
// leaves nothing to release. After serve() returns, the listener and the stop event are closed
// before the service is reported ended.
int daemon() {
    char path[4096];
    // If the log path has no host form, the service carries on with the streams it was given. A
    // folder that cannot be created is not reported here; freopen then fails and ends the run with
    // 1.
    if (kdh_host_path(kLog, path, sizeof path) == ERROR_SUCCESS) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!std::freopen(path, "a", stdout) || !std::freopen(path, "a", stderr)) return 1;
    }
    const std::string bench = std::string(get_base_dir()) + "\\etc\\bench.ini";
    std::vector<kdsim::VxiBenchSection> sections;
    if (!kdsim::vxi_read_bench_file(bench, sections)) return fail("there is no bench file " + bench);
    std::vector<kdsim::VxiMainframeBench> frames;
    std::string err;
    if (!kdsim::vxi_parse_bench(sections, frames, err)) return fail(err);
    if (frames.empty()) return fail("the bench file has no [MAINFRAME<n>] section");
    kdsim::VxiService service(frames);
    int listener = kdh_local_listen(kdsim::kVxiSimService);
    if (listener < 0) return fail("cannot listen on the run folder's kdvxisim.sock (another kdvxisim runs?)");
    // The listener is already open at this point, so a refused start has to close it before
    // returning.
    HANDLE stop = nullptr;
    if (kdh_service_begin(kdsim::kVxiSimService, &stop) != ERROR_SUCCESS) {
        kdh_local_close(listener);
        return fail("the service kdvxisim runs already");
    }
    std::printf("kdvxisim: serving %zu mainframe(s)\n", frames.size());
    // Standard output to a file is fully buffered; without the flush this line could stay out of
    // the log while the service runs.
    std::fflush(stdout);
    service.serve(listener, stop);
    kdh_local_close(listener);
    CloseHandle(stop);
    kdh_service_end(kdsim::kVxiSimService);
    std::printf("kdvxisim: stopped\n");
    return 0;
}

// Matches each command word together with its argument count, so a known word with too few or too
// many arguments falls through to the final usage(), as an unknown word does. Reads argv[1] at
// once, so argc must be at least 2.
int command(int argc, char **argv) {
    const std::string cmd = argv[1];
    kdsim::VxiClient bus;
    if (cmd == "stop" && argc == 2) {
        LONG r = kdh_service_stop(kdsim::kVxiSimService, 10000);
        // A service that is not running counts as stopped, so stop can be repeated without an
        // error.
        if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE) return 0;
        return fail("cannot stop the service kdvxisim (error " + std::to_string(r) + ")");
    }
    if (cmd == "list" && argc == 2) {
        std::vector<std::string> lines;
        int rc = bus.list(lines);
        if (rc) return fail(error_text(rc));
        for (const std::string &l : lines) std::printf("%s\n", l.c_str());
        return 0;
    }
    if ((cmd == "peek" && argc == 5) || (cmd == "poke" && argc == 6)) {
        kdsim::VxiSpace space;
        uint32_t address = 0, bits = 0, value = 0;
        if (!space_of(argv[2], space) || !number(argv[3], 0xFFFFFFFFu, address) || !number(argv[4], 32, bits) ||
            (bits != 8 && bits != 16 && bits != 32))
            return usage();
        // The value must fit the width: 8 bits allow (1 << 8) - 1 = 255, 16 bits allow 65535.
        // Width 32 is handled apart because shifting a 32-bit number by 32 is undefined.
        if (cmd == "poke" && !number(argv[5], bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1, value)) return usage();
        // The client takes the width in bytes, so 16 bits go out as 2. value is the result of a
        // read and the input of a write.
        int rc = cmd == "peek" ? bus.read(space, address, static_cast<int>(bits / 8), value)
                               : bus.write(space, address, static_cast<int>(bits / 8), value);
        // A bus error is reported on standard output, where a peek's value would appear, but still
        // exits with 1.
        if (rc == I_ERR_BERR) {
            std::printf("bus error\n");
            return 1;
        }
        if (rc) return fail(error_text(rc));
        if (cmd == "peek") std::printf("0x%x\n", value);
        return 0;
    }
    if (cmd == "query" && argc == 4) {
        uint32_t la = 0;
        if (!number(argv[2], 255, la)) return usage();
        std::string reply;
        int rc = bus.query(static_cast<int>(la), argv[3], reply);
        if (rc) return fail(error_text(rc));
        if (!reply.empty()) std::printf("%s\n", reply.c_str());
        return 0;
    }
    if (cmd == "fault" && (argc == 4 || argc == 5)) {
        uint32_t la = 0, value = 0;
        kdsim::VxiFault fault;
        if (!number(argv[2], 255, la) || !kdsim::vxi_fault_of_name(argv[3], fault)) return usage();
        const bool valued = fault == kdsim::VxiFault::WsError || fault == kdsim::VxiFault::NormalOp;
        // A value must be given exactly when the fault takes one: "fault 24 wserror" and "fault 24
        // offbus 1" both end in the usage text. The limit 0xFFFF keeps the cast to 16 bits below
        // lossless.
        if (valued != (argc == 5) || (valued && !number(argv[4], 0xFFFF, value))) return usage();
        int rc = bus.fault(static_cast<int>(la), fault, static_cast<uint16_t>(value));
        return rc ? fail(error_text(rc)) : 0;
    }
    if (cmd == "trigger" && argc == 4) {
        uint32_t line = 0;
        const bool ecl = strcasecmp(argv[2], "ecl") == 0;
        // The trigger kind sets the range of lines, 0-1 for ECL and 0-7 for TTL, so "ecl 2" is
        // refused and "ttl 2" accepted.
        if ((!ecl && strcasecmp(argv[2], "ttl") != 0) || !number(argv[3], ecl ? 1 : 7, line)) return usage();
        int rc = bus.trigger(ecl, static_cast<int>(line));
        return rc ? fail(error_text(rc)) : 0;
    }
    if (cmd == "state" && argc == 3) {
        const bool normal = strcasecmp(argv[2], "normal") == 0;
        if (!normal && strcasecmp(argv[2], "configure") != 0) return usage();
        int rc = bus.set_state(normal);
        return rc ? fail(error_text(rc)) : 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char **argv) {
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    // Has to come before command(), which would answer the service's own name with the usage text.
    if (argc == 2 && strcasecmp(argv[1], kdsim::kVxiSimService) == 0) return daemon();
    if (argc < 2) return usage();
    return command(argc, argv);
}
