// The PC of the bench file: the [PC] section's reservations and a card
// model for every card section, found by its Model= name among the
// registered kinds of card.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pc_state.h"
#include "winhost/logs.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

using namespace kdsim_pc_impl;

namespace {

// Turns a bench file into a populated PC. build_bench first makes the [PC] section's reservations,
// then installs the embedded controller, and only after that creates a card for each other section
// with a Bus value, so cards meet ranges that are already taken. Card models come from a
// process-wide list that kdsim_pc_register_model fills and add_card searches, so a model must be
// registered before the bench is built. A bad entry is logged as a warning and skipped, and the
// rest of the file still counts.
struct ModelKind {
    std::string name;
    kdsim_pc_model model;
};

std::mutex models_mutex;
// A function-local static is constructed on first use, so a registration made during static
// initialization of another file still finds a usable list. Callers hold models_mutex for as long
// as they use the reference.
std::vector<ModelKind> &models() {
    static std::vector<ModelKind> m;
    return m;
}

// Case is ignored here as in registration, so at most one entry can match. The lock ends with this
// call and is not held while the model's create runs.
bool find_model(const std::string &name, kdsim_pc_model *out) {
    std::lock_guard lock(models_mutex);
    for (const ModelKind &k : models())
        if (strcasecmp(k.name.c_str(), name.c_str()) == 0) {
            *out = k.model;
            out->name = k.name.c_str();
            return true;
        }
    return false;
}

// A missing key and an empty value look the same to callers: both give "". Text beyond 511
// characters is cut.
std::string value(const char *file, const std::string &section, const char *key) {
    char buf[512];
    GetPrivateProfileStringA(section.c_str(), key, "", buf, sizeof buf, file);
    return buf;
}

// The names of a list of zero-ended names (the profile calls' form).
std::vector<std::string> names_of(const char *file, const char *section) {
    std::vector<char> buf(65536);
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), file);
    std::vector<std::string> out;
    // For "A\0BC\0\0" i goes 0, 2, 5 and stops there on the empty name.
    for (DWORD i = 0; i < n && buf[i];) {
        out.emplace_back(buf.data() + i);
        i += static_cast<DWORD>(out.back().size()) + 1;
    }
    return out;
}

bool parse_number(const std::string &text, uint64_t *out) {
    // strtoull would accept "-1" and return it wrapped to a huge value, so a leading sign is
    // refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal: "0x300" is 768 and "010" is 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Text left over is an error too: "3f8" without 0x stops at the f. errno reports overflow only
    // because it was cleared before the call.
    if (errno || *end) return false;
    *out = v;
    return true;
}

// "<kind> <first>[-<last>] <owner text>" into the map; "" when done, else
// what is wrong with it.
std::string reserve(kdsim_pc *pc, const std::string &entry) {
    std::istringstream in(entry);
    std::string kind, range, owner;
    in >> kind >> range;
    std::getline(in, owner);
    // If only blanks are left, find_first_not_of gives npos and erase empties the string, so the
    // default owner below applies.
    owner.erase(0, owner.find_first_not_of(" \t"));
    if (owner.empty()) owner = "reserved";
    int k = strcasecmp(kind.c_str(), "port") == 0     ? KDSIM_PC_PORTS
            : strcasecmp(kind.c_str(), "irq") == 0    ? KDSIM_PC_LINE
            : strcasecmp(kind.c_str(), "memory") == 0 ? KDSIM_PC_MEMORY
                                                      : 0;
    if (!k) return "the kind is not port, irq or memory";
    uint64_t first, last;
    size_t dash = range.find('-');
    // Without a dash, substr(0, npos) is the whole text and it is parsed twice: "5" gives 5 to 5,
    // while "0x300-0x31F" gives 768 to 799.
    if (!parse_number(range.substr(0, dash), &first) ||
        !parse_number(dash == std::string::npos ? range : range.substr(dash + 1), &last))
        return "the range is not <first>[-<last>]";
    if (owner.size() > KDSIM_PC_OWNER_MAX) owner.resize(KDSIM_PC_OWNER_MAX);
    switch (kdsim_pc_reserve(pc, k, first, last, owner.c_str())) {
    case KDSIM_PC_OK: return "";
    case KDSIM_PC_CONFLICT: return "something holds part of it already";
    default: return "the range is outside the PC";
    }
}

void warn(const std::string &text) { log_line(EVENTLOG_WARNING_TYPE, text); }

// Where the bench's embedded controller has its ROM information block.
constexpr uint32_t kEmbeddedOffset = 0xE000;

void add_card(kdsim_pc *pc, const char *file, const std::string &section, const std::string &busText) {
    const std::string where = "bench section [" + section + "]: ";
    int bus = strcasecmp(busText.c_str(), "ISA") == 0 ? KDSIM_PC_ISA
              : strcasecmp(busText.c_str(), "PCI") == 0 ? KDSIM_PC_PCI
                                                        : 0;
    if (!bus) return warn(where + "Bus=" + busText + " is not ISA or PCI; the card is skipped");
    if (section.size() > KDSIM_PC_OWNER_MAX) return warn(where + "the name is too long; the card is skipped");
    const std::string name = value(file, section, "Model");
    kdsim_pc_model model;
    if (name.empty()) return warn(where + "no Model=; the card is skipped");
    if (!find_model(name, &model)) return warn(where + "no card model is named " + name + "; the card is skipped");
    // The card struct only borrows the section and file text and ends with this call, so a model
    // that needs either later must copy it.
    const kdsim_pc_card card{section.c_str(), file, bus};
    void *instance = nullptr;
    if (int r = model.create(pc, &card, &instance)) {
        // A model may fail after making some claims. They were made under the section name, so
        // releasing that owner undoes them; destroy is not called for a failed create.
        kdsim_pc_release_owner(pc, section.c_str());
        return warn(where + "the card model " + name + " failed (code " + std::to_string(r) +
                    "); the card is skipped");
    }
    pc->cards.push_back({instance, model.destroy});
}

}  // namespace

namespace kdsim_pc_impl {

void build_bench(kdsim_pc *pc, const char *file) {
    if (!kdh_path_exists(file)) return;
    for (const std::string &key : names_of(file, kPcOwner)) {
        // Only the first eight characters count, so Reserved1 and ReservedLan both match. Keys
        // need distinct names because each value is then looked up by its key.
        if (strncasecmp(key.c_str(), "Reserved", 8) != 0) continue;
        const std::string entry = value(file, kPcOwner, key.c_str());
        const std::string why = reserve(pc, entry);
        if (!why.empty()) warn("bench section [PC]: " + key + "=" + entry + ": " + why + "; skipped");
    }
    const std::string controller = value(file, kPcOwner, "EmbeddedController");
    if (!controller.empty()) {
        const size_t comma = controller.find(',');
        uint64_t type = 0, format = 0;
        // "0x1234,2" gives type 4660 and format 2; without a comma the format stays 0. The limits
        // are tested before the casts below, which would otherwise cut off high bits.
        if (!parse_number(controller.substr(0, comma), &type) || type > 0xFFFF ||
            (comma != std::string::npos && (!parse_number(controller.substr(comma + 1), &format) || format > 255)))
            warn("bench section [PC]: EmbeddedController=" + controller +
                 ": not <hardware type>[,<format>]; skipped");
        else if (kdsim_pc_embedded_install(pc, kEmbeddedOffset, static_cast<unsigned>(format),
                                           static_cast<uint16_t>(type)) != KDSIM_PC_OK)
            warn("bench section [PC]: EmbeddedController=" + controller + ": its ports are taken; skipped");
    }
    for (const std::string &section : names_of(file, nullptr)) {
        if (strcasecmp(section.c_str(), kPcOwner) == 0) continue;
        // A section without Bus is passed over silently, unlike one with an unknown bus.
        const std::string bus = value(file, section, "Bus");
        if (!bus.empty()) add_card(pc, file, section, bus);
    }
}

}  // namespace kdsim_pc_impl

extern "C" int kdsim_pc_register_model(const kdsim_pc_model *model) {
    if (!model || !model->name || !model->name[0] || !model->create || !model->destroy) return KDSIM_PC_INVALID;
    // The search and the insertion share one lock, so two threads cannot both register the same
    // name. The struct is copied, so the caller's own need not outlive the call.
    std::lock_guard lock(models_mutex);
    for (const ModelKind &k : models())
        if (strcasecmp(k.name.c_str(), model->name) == 0) return KDSIM_PC_EXISTS;
    models().push_back({model->name, *model});
    return KDSIM_PC_OK;
}
