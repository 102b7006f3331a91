/*
 * Serves the mainframe sections of a bench through one shared service. Starting a section
 * validates the bench file, finds the mainframe's index and starts the service; the part then uses
 * that index to ask for its modules. Since the service is shared, destroying one part stops it for
 * the other mainframes as well.
 */
#include "vxi_part.h"

#include <strings.h>

#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_client.h"
#include "part_watch.h"
#include "winhost/service.h"

namespace kdbench {
namespace {

constexpr DWORD kStartMs = 10000;
constexpr DWORD kStopMs = 10000;

// The dot tells a module such as MAINFRAME0.LA24 from its mainframe MAINFRAME0.
bool is_module(const BenchSection &s) { return s.name.find('.') != std::string::npos; }

class VxiSim : public RunningPart {
public:
    explicit VxiSim(uint32_t index) : index_(index) {}
    // A destructor cannot report, so the text saying why the stop failed is dropped here.
    ~VxiSim() override { stop_vxi_sim(); }

    std::string check() override {
        kdsim::VxiClient bus(false, index_);
        std::vector<std::string> lines;
        int rc = bus.list(lines);
        if (rc) return "kdvxisim does not answer (error " + std::to_string(rc) + ")";
        if (lines.empty()) return "kdvxisim lists no module of MAINFRAME" + std::to_string(index_);
        return "";
    }

    std::string revive() override { return revive_service(kdsim::kVxiSimService, kStartMs); }

private:
    uint32_t index_;
};

// Only the first nine characters count, so module sections are accepted too; start and describe
// tell them apart with is_module.
bool serves(const BenchSection &s) { return strncasecmp(s.name.c_str(), "MAINFRAME", 9) == 0; }

std::string start(const BenchSection &s, std::unique_ptr<RunningPart> &out) {
    if (is_module(s)) return "";
    std::vector<kdsim::VxiBenchSection> sections;
    std::vector<kdsim::VxiMainframeBench> frames;
    std::string err;
    if (!kdsim::vxi_read_bench_file(bench_file(), sections)) return "[" + s.name + "]: cannot read " + bench_file();
    if (!kdsim::vxi_parse_bench(sections, frames, err)) return err;
    uint32_t index = 0;
    // The name is rebuilt from each parsed index and compared without regard to case, so the
    // section mainframe1 finds index 1.
    for (const auto &f : frames)
        if (strcasecmp(("MAINFRAME" + std::to_string(f.index)).c_str(), s.name.c_str()) == 0)
            index = static_cast<uint32_t>(f.index);
    LONG r = kdh_service_start(kdsim::kVxiSimService, kStartMs);
    // With several mainframes the service is already running from the second one on, which counts
    // as success.
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_ALREADY_RUNNING)
        return "[" + s.name + "]: cannot start the service kdvxisim (error " + std::to_string(r) +
               "; its log is C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KDVXISIM.TXT)";
    out = std::make_unique<VxiSim>(index);
    return "";
}

std::string describe(const BenchSection &s, bool running) {
    if (is_module(s))
        return "VXI module " + s.value("Kind") + " in slot " + s.value("Slot", "-") +
               (s.identity.empty() ? std::string() : " \"" + s.identity + "\"");
    const std::string where = strcasecmp(s.value("Controller").c_str(), "embedded") == 0
                                  ? "VXI mainframe with an embedded controller of kind " + s.value("Kind", "8")
                                  : "VXI mainframe behind the 1394 link unit " + s.value("CageIdHi") + "/" +
                                        s.value("CageIdLo");
    return where + (running ? " (kdvxisim)" : " while the bench runs (kdvxisim)");
}

}  // namespace

const PartKind kVxiPart = {"vxi-mainframe", serves, start, describe};

std::string stop_vxi_sim() {
    LONG r = kdh_service_stop(kdsim::kVxiSimService, kStopMs);
    // A service that is stopped or not installed counts as stopped, so calling this again does no
    // harm.
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the service kdvxisim did not stop (error " + std::to_string(r) + ")";
}

}  // namespace kdbench
