/*
 * Turns the text sections of a bench file, or the built-in default bench, into mainframe
 * descriptions, each with its list of modules. Reading and parsing are separate steps: the reader
 * only splits the file into names, keys and values, and the parser gives them meaning, so both
 * sources take the same path. The parser goes over the sections once for mainframes and again for
 * modules, then checks the links between modules, so the order of sections does not matter. The
 * first error ends the parse with a message that starts with the section's name.
 */
#include "kdsim/vxi_bench.h"

#include <strings.h>

#include <cstdlib>
#include <map>

#include "vxi_builtin.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace kdsim {

namespace {

// Keys of both controller kinds together: a key that belongs to the other kind passes unknown_keys
// and gets a more exact message later.
const char *const kMainframeKeys[] = {"Controller", "Adapter", "CageIdHi", "CageIdLo", "Firmware", "Kind"};
// A new module key must be added here as well as where it is parsed, or vxi_parse_bench refuses
// the section before parsing it.
const char *const kModuleKeys[] = {"Kind",    "Slot",   "Manufacturer", "Model",       "Identity",
                                   "Memory",  "Passed", "Bus",          "Dynamic",     "ServantArea",
                                   "ReadProtocol", "Handlers", "Interrupters", "Interlocked"};

// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" is 8. The whole text must be used
// up. Overflow gives the largest unsigned long long, which is above every max passed here, and a
// leading minus is refused because strtoull would wrap the value instead of failing. out is
// written only on success.
bool number(const std::string &text, uint64_t max, uint32_t &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || text[0] == '-' || v > max) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "MAINFRAME<n>" or "MAINFRAME<n>.LA<la>": n, and la (-1 for the first).
bool section_of(const std::string &name, int &index, int &la) {
    // A match means the name has at least nine characters, so substr(9) cannot throw; for the bare
    // word "MAINFRAME" rest is empty and number refuses it.
    if (strncasecmp(name.c_str(), "MAINFRAME", 9) != 0) return false;
    std::string rest = name.substr(9);
    size_t dot = rest.find('.');
    uint32_t n = 0, l = 0;
    // The digit test refuses the leading space or plus sign that strtoull would skip. Since number
    // takes hex, "MAINFRAME0.LA0x18" names logical address 24.
    if (!number(rest.substr(0, dot), 255, n) || rest[0] < '0' || rest[0] > '9') return false;
    index = static_cast<int>(n);
    // index and la may already be changed when a bad tail makes this return false, so callers must
    // test the result before using them.
    la = -1;
    if (dot == std::string::npos) return true;
    std::string tail = rest.substr(dot + 1);
    if (strncasecmp(tail.c_str(), "LA", 2) != 0 || tail.size() < 3 || tail[2] < '0' || tail[2] > '9' ||
        !number(tail.substr(2), 255, l))
        return false;
    la = static_cast<int>(l);
    return true;
}

// N comes from the array itself, so the key tables can grow without a count to keep in step. The
// result is empty when every key is known.
template <size_t N>
std::string unknown_keys(const VxiBenchSection &s, const char *const (&known)[N]) {
    std::string names;
    for (const auto &[key, value] : s.values) {
        bool ok = false;
        for (const char *k : known) ok = ok || strcasecmp(k, key.c_str()) == 0;
        if (!ok) names += (names.empty() ? "" : ", ") + key;
    }
    return names.empty() ? "" : "[" + s.name + "]: unknown keys " + names;
}

// Keys match without regard to case and the first match wins. def stands in only for a missing
// key: "Bus=" with nothing after it returns empty text, not "0", and is then refused as a number.
std::string value_of(const VxiBenchSection &s, const char *key, const char *def = "") {
    for (const auto &[k, v] : s.values)
        if (strcasecmp(k.c_str(), key) == 0) return v;
    return def;
}

bool parse_memory(const std::string &text, VxiModuleConfig &m) {
    // Without a first comma c2 stays npos too, since searching from npos + 1 would start again at
    // 0. A third comma ends up in the size text, where number refuses it.
    size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string space = text.substr(0, c1);
    uint32_t base = 0, size = 0;
    if (!number(text.substr(c1 + 1, c2 - c1 - 1), 0xFFFFFFFFu, base) || !number(text.substr(c2 + 1), 0xFFFFFFFFu, size))
        return false;
    const bool a24 = strcasecmp(space.c_str(), "A24") == 0;
    if (!a24 && strcasecmp(space.c_str(), "A32") != 0) return false;
    // A power of two from the space's smallest window (64 KB in A24,
    // 16 MB in A32), aligned, inside the space.
    const uint64_t min = a24 ? 1u << 16 : 1u << 24, top = a24 ? 1u << 24 : 1ull << 32;
    // The minimum is tested first, so a size of 0 never reaches the modulo. The sum is 64 bits
    // wide because base 0xFF000000 with size 0x1000000 ends exactly at 4 GB, which is allowed but
    // would wrap to 0 in 32 bits. "A24,0x200000,0x10000" passes: 0x200000 is a multiple of 0x10000
    // and the end, 0x210000, is below 0x1000000.
    if (size < min || (size & (size - 1)) || base % size || uint64_t(base) + size > top) return false;
    m.mem_space = a24 ? VxiSpace::A24 : VxiSpace::A32;
    m.mem_base = base;
    m.mem_size = size;
    return true;
}

// The keys of buses, dynamic configuration and word-serial answers.
std::string parse_module_extras(const VxiBenchSection &s, const std::string &where, VxiModuleConfig &m) {
    uint32_t v = 0;
    const std::string bus = value_of(s, "Bus", "0");
    // Only the range is checked here. Whether the address is an extender of the same mainframe has
    // to wait until vxi_parse_bench has all the modules, as the extender's section may come later.
    if (!number(bus, 254, v)) return where + "Bus=" + bus + " is not 0 or an extender's logical address 1-254";
    m.bus = static_cast<int>(v);
    const std::string dynamic = value_of(s, "Dynamic", "0");
    if (!number(dynamic, 254, v)) return where + "Dynamic=" + dynamic + " is not a number of addresses 0-254";
    m.dynamic = static_cast<int>(v);
    // Reads slot and kind, so vxi_parse_module must have set both before it calls this function.
    if (m.dynamic && (m.slot < 1 || m.kind == VxiKind::Extender))
        return where + "Dynamic= needs a Slot 1-12 and a module other than an extender";
    struct Count {
        const char *key;
        uint32_t max;
        int *out;
    } counts[] = {{"ServantArea", 255, &m.servant_area}, {"Handlers", 7, &m.handlers}, {"Interrupters", 7, &m.interrupters}};
    // A missing or empty key leaves the field at the value VxiModuleConfig gave it, unlike Bus and
    // Dynamic, which store 0 when the key is missing.
    for (const Count &c : counts) {
        const std::string text = value_of(s, c.key);
        if (text.empty()) continue;
        if (!number(text, c.max, v)) return where + c.key + "=" + text + " is not a number 0-" + std::to_string(c.max);
        *c.out = static_cast<int>(v);
    }
    // Three outcomes: "none" stores kNoReadProtocol, no text keeps the field as it was, and a
    // number replaces it. The middle test also does the conversion, so the last branch finds the
    // value in v.
    const std::string protocol = value_of(s, "ReadProtocol");
    if (strcasecmp(protocol.c_str(), "none") == 0) m.read_protocol = kNoReadProtocol;
    else if (!protocol.empty() && !number(protocol, 0xFFFF, v))
        return where + "ReadProtocol=" + protocol + " is not a 16-bit response or none";
    else if (!protocol.empty()) m.read_protocol = static_cast<int>(v);
    const std::string interlocked = value_of(s, "Interlocked", "1");
    // Compared as text, not as a number, so "01" or "0x1" is refused.
    if (interlocked != "0" && interlocked != "1") return where + "Interlocked=" + interlocked + " is not 0 or 1";
    m.interlocked = interlocked == "1";
    return "";
}

}  // namespace

// Returns an empty string on success, else the message. Missing keys can leave fields untouched,
// so m should come in freshly constructed, and after an error it is only partly filled and must be
// dropped. Unknown keys are not looked for here; vxi_parse_bench does that first.
std::string vxi_parse_module(const VxiBenchSection &s, int la, VxiModuleConfig &m) {
    const std::string where = "[" + s.name + "]: ";
    m.la = la;
    const std::string kind = value_of(s, "Kind");
    // Commander is not offered: the parser itself creates the only commander of a mainframe, at
    // logical address 0.
    if (strcasecmp(kind.c_str(), "message-488") == 0) m.kind = VxiKind::Message;
    else if (strcasecmp(kind.c_str(), "register") == 0) m.kind = VxiKind::Register;
    else if (strcasecmp(kind.c_str(), "memory") == 0) m.kind = VxiKind::Memory;
    else if (strcasecmp(kind.c_str(), "mxi-extender") == 0) m.kind = VxiKind::Extender;
    else return where + "Kind=" + kind + " is not message-488, register, memory or mxi-extender";
    uint32_t v = 0;
    const std::string slot = value_of(s, "Slot");
    if (!slot.empty()) {
        if (!number(slot, 12, v)) return where + "Slot=" + slot + " is not a slot 0-12";
        m.slot = static_cast<int>(v);
    }
    const std::string maker = value_of(s, "Manufacturer", "0x5D7");
    if (!number(maker, 0xFFF, v)) return where + "Manufacturer=" + maker + " is not a 12-bit code";
    m.manufacturer = static_cast<uint16_t>(v);
    const std::string model = value_of(s, "Model", "0x100");
    if (!number(model, 0xFFF, v)) return where + "Model=" + model + " is not a 12-bit code";
    m.model = static_cast<uint16_t>(v);
    m.identity = value_of(s, "Identity");
    const std::string memory = value_of(s, "Memory");
    if (!memory.empty() && !parse_memory(memory, m))
        return where + "Memory=" + memory +
               " is not A24|A32,<base>,<size> (a power of two of at least 64 KB in A24, 16 MB in A32, aligned)";
    // A size of 0 means no memory, as parse_memory never stores a size below 64 KB.
    if (m.kind == VxiKind::Memory && !m.mem_size) return where + "a memory device needs Memory=";
    const std::string passed = value_of(s, "Passed", "1");
    if (passed != "0" && passed != "1") return where + "Passed=" + passed + " is not 0 or 1";
    m.passed = passed == "1";
    return parse_module_extras(s, where, m);
}

namespace {

// An embedded controller's mainframe: the controller is logical address 0
// in slot 0, a commander; Kind= its controller kind (8, 14, 34 or 128).
// Only Controller and Kind belong to it.
std::string parse_embedded(const VxiBenchSection &s, VxiMainframeBench &f) {
    const std::string where = "[" + s.name + "]: ";
    // Refused rather than ignored, so that a setting without effect is noticed. Only keys with a
    // value count; an empty "Adapter=" passes.
    for (const char *k : {"Adapter", "CageIdHi", "CageIdLo", "Firmware"})
        if (!value_of(s, k).empty()) return where + k + "= belongs to a link-1394 controller";
    const std::string text = value_of(s, "Kind", "8");
    uint32_t kind = 0;
    if (!number(text, 255, kind) || (kind != 8 && kind != 14 && kind != 34 && kind != 128))
        return where + "Kind=" + text + " is not a controller kind 8, 14, 34 or 128";
    // This flag keeps the mainframe out of the cage ID comparison and is what
    // vxi_embedded_mainframe looks for.
    f.embedded = true;
    f.controller_kind = static_cast<uint8_t>(kind);
    VxiModuleConfig controller;
    controller.la = 0;
    controller.kind = VxiKind::Commander;
    controller.slot = 0;
    controller.model = kEmbeddedControllerModel;
    f.modules.push_back(controller);
    return "";
}

}  // namespace

bool vxi_parse_revision(const std::string &text, uint32_t &out) {
    // Five characters is the shortest form, "A.2.5"; the search for the second dot starts at 2,
    // past the first.
    if (text.size() < 5 || text[0] < 'A' || text[0] > 'Z' || text[1] != '.') return false;
    size_t dot = text.find('.', 2);
    uint32_t major = 0, minor = 0;
    if (dot == std::string::npos || !number(text.substr(2, dot - 2), 255, major) ||
        !number(text.substr(dot + 1), 255, minor))
        return false;
    // One byte each for letter, major and minor: "A.02.05" gives 0x41, 2 and 5, that is
    // 0x00410205. The limit of 255 keeps a part from spilling into its neighbour.
    out = ((static_cast<uint32_t>(text[0]) << 8 | major) << 8) | minor;
    return true;
}

bool vxi_read_bench_file(const std::string &file, std::vector<VxiBenchSection> &out) {
    out.clear();
    // The profile call gives the same empty result for a missing file as for an empty one, so only
    // this test tells them apart; an empty file returns true with no sections.
    if (!kdh_path_exists(file.c_str())) return false;
    std::vector<char> names(65536), keys(65536);
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", names.data(), 65536, file.c_str());
    // With a null section the call returns the names one after another, each ended by a NUL, with
    // one more NUL after the last. Stepping by length plus one lands on the next name: "A", "BC"
    // are read at 0 and 2, and the loop stops at 5. The keys below are walked the same way.
    for (DWORD i = 0; i < n && names[i];) {
        VxiBenchSection s;
        s.name = names.data() + i;
        i += static_cast<DWORD>(s.name.size()) + 1;
        DWORD k = GetPrivateProfileStringA(s.name.c_str(), nullptr, "", keys.data(), 65536, file.c_str());
        for (DWORD j = 0; j < k && keys[j];) {
            std::string key = keys.data() + j;
            j += static_cast<DWORD>(key.size()) + 1;
            // Longer values are cut to 511 characters.
            char value[512];
            GetPrivateProfileStringA(s.name.c_str(), key.c_str(), "", value, sizeof value, file.c_str());
            s.values.emplace_back(key, value);
        }
        out.push_back(std::move(s));
    }
    return true;
}

// out is filled only at the very end, so it is empty whenever this returns false. Sections whose
// names do not fit the two forms are skipped, and a bench without any mainframe or module is
// valid.
bool vxi_parse_bench(const std::vector<VxiBenchSection> &sections, std::vector<VxiMainframeBench> &out,
                     std::string &err) {
    out.clear();
    // Keyed by mainframe number, which exposes duplicates and makes out come in ascending order
    // whatever the order of the sections.
    std::map<int, VxiMainframeBench> frames;
    for (const VxiBenchSection &s : sections) {
        int index = 0, la = 0;
        if (!section_of(s.name, index, la) || la >= 0) continue;
        if ((err = unknown_keys(s, kMainframeKeys)) != "") return false;
        const std::string where = "[" + s.name + "]: ";
        const std::string controller = value_of(s, "Controller");
        VxiMainframeBench f;
        f.index = index;
        if (strcasecmp(controller.c_str(), "embedded") == 0) {
            if ((err = parse_embedded(s, f)) != "") return false;
            // The parsed number is compared, not the name, so [MAINFRAME1] and [mainframe0x1]
            // clash.
            if (frames.count(index)) {
                err = where + "a second section of the same mainframe";
                return false;
            }
            frames[index] = f;
            continue;
        }
        if (strcasecmp(controller.c_str(), "link-1394") != 0) {
            err = where + "Controller=" + controller + " is not link-1394 or embedded";
            return false;
        }
        if (!value_of(s, "Kind").empty()) {
            err = where + "Kind= belongs to an embedded controller";
            return false;
        }
        uint32_t v = 0;
        std::string text = value_of(s, "Adapter", "0");
        if (!number(text, 15, v)) {
            err = where + "Adapter=" + text + " is not a host adapter 0-15";
            return false;
        }
        f.adapter = static_cast<int>(v);
        text = value_of(s, "CageIdHi", "0x0000A0B1");
        if (!number(text, 0xFFFFFFFFu, f.cage_id_hi)) {
            err = where + "CageIdHi=" + text + " is not a 32-bit number";
            return false;
        }
        text = value_of(s, "CageIdLo", "0x00000501");
        if (!number(text, 0xFFFFFFFFu, f.cage_id_lo)) {
            err = where + "CageIdLo=" + text + " is not a 32-bit number";
            return false;
        }
        text = value_of(s, "Firmware", "A.02.05");
        if (!vxi_parse_revision(text, f.firmware)) {
            err = where + "Firmware=" + text + " is not a revision such as A.02.05";
            return false;
        }
        VxiModuleConfig unit;
        unit.la = 0;
        unit.kind = VxiKind::Commander;
        unit.slot = 0;
        unit.model = kLinkUnitModel;
        // The shared memory the link driver reports for the unit: 128 KB
        // of A24, where the resource manager's offset puts it.
        unit.mem_space = VxiSpace::A24;
        unit.mem_size = kLinkUnitMemory;
        f.modules.push_back(unit);
        // The same ID is allowed on different adapters. Two link mainframes on one adapter cannot
        // both rely on the default IDs. This runs before the test for a repeated number, so a
        // section repeated with the same IDs gets this message.
        for (const auto &[i, other] : frames)
            if (!other.embedded && other.adapter == f.adapter && other.cage_id_hi == f.cage_id_hi && other.cage_id_lo == f.cage_id_lo) {
                err = where + "the same CageIdHi/CageIdLo as [MAINFRAME" + std::to_string(i) + "]";
                return false;
            }
        if (frames.count(index)) {
            err = where + "a second section of the same mainframe";
            return false;
        }
        frames[index] = f;
    }
    // The second pass starts when all mainframes are known, so a module's section may stand before
    // its mainframe's.
    for (const VxiBenchSection &s : sections) {
        int index = 0, la = 0;
        if (!section_of(s.name, index, la) || la < 0) continue;
        if ((err = unknown_keys(s, kModuleKeys)) != "") return false;
        auto it = frames.find(index);
        if (it == frames.end()) {
            err = "[" + s.name + "]: there is no [MAINFRAME" + std::to_string(index) + "]";
            return false;
        }
        // The controller already holds address 0 in the list, so the next check would refuse it
        // too, but with the misleading message that it is described twice.
        if (la == 0) {
            err = "[" + s.name + "]: logical address 0 is the mainframe's controller";
            return false;
        }
        for (const VxiModuleConfig &m : it->second.modules)
            if (m.la == la) {
                err = "[" + s.name + "]: logical address " + std::to_string(la) + " is described twice";
                return false;
            }
        VxiModuleConfig m;
        if ((err = vxi_parse_module(s, la, m)) != "") return false;
        it->second.modules.push_back(m);
    }
    // A module behind an extender names one of its mainframe.
    for (auto &[i, f] : frames)
        for (const VxiModuleConfig &m : f.modules) {
            if (!m.bus) continue;
            bool found = false;
            for (const VxiModuleConfig &e : f.modules) found = found || (e.la == m.bus && e.kind == VxiKind::Extender);
            // An extender that names its own address would be found by the loop above, so that
            // case is refused separately.
            if (!found || m.bus == m.la) {
                err = "[MAINFRAME" + std::to_string(i) + ".LA" + std::to_string(m.la) + "]: Bus=" + std::to_string(m.bus) +
                      " is not an mxi-extender of the mainframe";
                return false;
            }
        }
    for (auto &[i, f] : frames) out.push_back(std::move(f));
    return true;
}

// Takes the embedded mainframe with the lowest number. A missing file, a bench with an error and
// one without an embedded controller all return false, with the message dropped and out untouched.
bool vxi_embedded_mainframe(const std::string &file, VxiMainframeBench &out) {
    std::vector<VxiBenchSection> sections;
    std::vector<VxiMainframeBench> frames;
    std::string err;
    if (!vxi_read_bench_file(file, sections) || !vxi_parse_bench(sections, frames, err)) return false;
    for (VxiMainframeBench &f : frames)
        if (f.embedded) {
            out = std::move(f);
            return true;
        }
    return false;
}

// Written as sections of text, just as a file would give them, so these values must satisfy the
// same checks. Addresses 24 and 32 may appear twice because logical addresses are unique only
// within a mainframe, and 0x10000 is the smallest window A24 allows.
std::vector<VxiBenchSection> vxi_default_bench() {
    return {
        {"MAINFRAME0",
         {{"Controller", "link-1394"},
          {"Adapter", "0"},
          {"CageIdHi", "0x0000A0B1"},
          {"CageIdLo", "0x00000501"},
          {"Firmware", "A.02.05"}}},
        {"MAINFRAME0.LA24",
         {{"Kind", "message-488"},
          {"Slot", "2"},
          {"Manufacturer", "0x5D7"},
          {"Model", "0x101"},
          {"Identity", "KDIO,SIM-VXI-MSG,0,1.0"}}},
        {"MAINFRAME0.LA32",
         {{"Kind", "register"},
          {"Slot", "3"},
          {"Manufacturer", "0x5D7"},
          {"Model", "0x102"},
          {"Memory", "A24,0x200000,0x10000"}}},
        // The embedded controller's mainframe, with the same two modules.
        {"MAINFRAME1", {{"Controller", "embedded"}, {"Kind", "8"}}},
        {"MAINFRAME1.LA24",
         {{"Kind", "message-488"},
          {"Slot", "2"},
          {"Manufacturer", "0x5D7"},
          {"Model", "0x101"},
          {"Identity", "KDIO,SIM-VXI-MSG,0,1.0"}}},
        {"MAINFRAME1.LA32",
         {{"Kind", "register"},
          {"Slot", "3"},
          {"Manufacturer", "0x5D7"},
          {"Model", "0x102"},
          {"Memory", "A24,0x200000,0x10000"}}},
    };
}

}  // namespace kdsim
