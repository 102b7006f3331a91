// The module's configuration queries: numDevs, getDevs, getDevInfo.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kdvisa/errlog.h"
#include "module_session.h"

using namespace kdgpvx;

namespace {

// VXI logical addresses run from 0 to 255, which also fills the 8 words of 32 bits in the map of
// KDGPVX_getDevs.
constexpr int kMaxDevices = 256;

// The class of the three class characters; 0xFFFF for an unknown one.
ViUInt16 classOf(const char c[3]) {
    // The position in this table is the result, so its order matters: "MSG" gives 2. The
    // characters carry no terminator, hence memcmp with a fixed length.
    static const char *const kClasses[] = {"MEM", "EXT", "MSG", "REG"};
    for (ViUInt16 i = 0; i < 4; ++i)
        if (std::memcmp(c, kClasses[i], 3) == 0) return i;
    return 0xFFFF;
}

// The space of the four space characters; 0 for an unknown one.
ViUInt16 spaceOf(const char c[4]) {
    // Shorter names are padded with a blank to the four characters compared. NONE and RES count as
    // A16, so KDGPVX_getDevInfo reports the 64-byte register window for them.
    static const struct {
        const char *text;
        ViUInt16 space;
    } kSpaces[] = {{"A16 ", VI_A16_SPACE}, {"A24 ", VI_A24_SPACE}, {"A32 ", VI_A32_SPACE},
                   {"NONE", VI_A16_SPACE}, {"RES ", VI_A16_SPACE}};
    for (const auto &s : kSpaces)
        if (std::memcmp(c, s.text, 4) == 0) return s.space;
    return 0;
}

// The last number of the rest of a DLIS? line when the word before it is
// ADDR; -1 otherwise.
ViInt16 secondaryOf(const char *rest) {
    // The last two words seen so far: a rest that ends in "ADDR 4" leaves ADDR and 4 here and
    // gives 4.
    std::string words[2];
    std::string word;
    for (const char *p = rest;; ++p) {
        if (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != ',') {
            word.push_back(*p);
            continue;
        }
        if (!word.empty()) {
            words[0] = words[1];
            words[1] = word;
            word.clear();
        }
        // Tested after the word is stored, so a word that ends the text still counts.
        if (!*p) break;
    }
    if (words[0] != "ADDR" || words[1].empty() || words[1].size() > 5) return -1;
    for (char c : words[1])
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return static_cast<ViInt16>(std::atoi(words[1].c_str()));
}

}  // namespace

extern "C" ViStatus KDGPVX_numDevs(ViSession session, ViInt16 *count) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    if (!count) return VI_ERROR_USER_BUF;
    *count = 0;
    ModuleLock lock(session);
    if ((s = lock.status()) < VI_SUCCESS) return s;
    if ((s = send(session, "\n*CLS\n")) < VI_SUCCESS) return drained(session, "KDGPVX_numDevs", s);
    // The %*t reads off the rest of the reply, so nothing of it is left for the next query.
    if ((s = query(session, "VXI:CONF:DNUM?\n", "%hd%*t", count)) < VI_SUCCESS)
        return drained(session, "KDGPVX_numDevs", s);
    // No devices is an error, which also ends KDGPVX_getDevs and KDGPVX_getDevInfo before they ask
    // for a list.
    return *count == 0 ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS;
}

// Reads the list of logical addresses and looks up those in range. A bit is set when the lookup
// succeeds with a known class; a device that fails is left out and the call still succeeds.
extern "C" ViStatus KDGPVX_getDevs(ViSession session, ViUInt32 map[8]) {
    if (!map) return VI_ERROR_USER_BUF;
    ViInt16 count = 0;
    ViStatus s = KDGPVX_numDevs(session, &count);
    if (s < VI_SUCCESS) return s;
    ModuleLock lock(session);
    if ((s = lock.status()) < VI_SUCCESS) return s;
    // At most 256 addresses are stored; more are read and dropped.
    ViInt32 las[kMaxDevices] = {};
    // Goes in as the room in las and comes back as the number of addresses read.
    ViInt32 listed = kMaxDevices;
    if ((s = query(session, "VXI:CONF:DLAD?\n", "%,#d%*t", &listed, las)) < VI_SUCCESS)
        return drained(session, "KDGPVX_getDevs", s);
    // Cleared once the list has arrived: an earlier failure leaves the caller's map as it was.
    std::memset(map, 0, 8 * sizeof map[0]);
    for (ViInt32 i = 0; i < listed && i < kMaxDevices; ++i) {
        const ViInt32 la = las[i];
        if (la < 0 || la >= kMaxDevices) continue;  // not a logical address: no bit outside the map
        ViUInt16 manf, model, devClass, space;
        ViUInt32 base, size;
        ViInt16 slot, frame, cmdr, imm, primary, secondary;
        // KDGPVX_getDevInfo takes the module lock again. VISA nests exclusive locks of one
        // session, so its unlocks leave this one in place. Address 37 becomes bit 5 of word 1.
        if (KDGPVX_getDevInfo(session, static_cast<ViUInt16>(la), &manf, &model, &devClass, &space, &base, &size,
                              &slot, &frame, &cmdr, &imm, &primary, &secondary) >= VI_SUCCESS &&
            devClass < 4)
            map[la / 32] |= 1u << (la % 32);
    }
    return VI_SUCCESS;
}

extern "C" ViStatus KDGPVX_getDevInfo(ViSession session, ViUInt16 la, ViUInt16 *manfId, ViUInt16 *model,
                                      ViUInt16 *devClass, ViUInt16 *space, ViUInt32 *base, ViUInt32 *size,
                                      ViInt16 *slot, ViInt16 *mainframeLa, ViInt16 *cmdrLa, ViInt16 * /*immediateServ*/,
                                      ViInt16 *gpibPrimary, ViInt16 *gpibSecondary) {
    if (!manfId || !model || !devClass || !space || !base || !size || !slot || !mainframeLa || !cmdrLa ||
        !gpibPrimary || !gpibSecondary)
        return VI_ERROR_USER_BUF;
    ModuleRecord *record = nullptr;
    ViInt16 count = 0;
    ViStatus s = KDGPVX_numDevs(session, &count);
    if (s < VI_SUCCESS) return s;
    if ((s = getRecord(session, &record)) < VI_SUCCESS) return s;
    ModuleLock lock(session);
    if ((s = lock.status()) < VI_SUCCESS) return s;
    if ((s = send(session, "\n*CLS\n")) < VI_SUCCESS) return drained(session, "KDGPVX_getDevInfo", s);
    char cls[3], spc[4], rest[256] = {};
    ViInt32 memBase = 0, memSize = 0;
    // The first two numbers of the reply are skipped. The scan writes straight to the caller's
    // manfId, model, slot and mainframeLa, so these may change even when the call fails later.
    s = query(session, "VXI:CONF:DLIS? %d\n", "%*u,%*u,%hu,%hu,%hd,%hd,%c%c%c,%c%c%c%c,%ld,%ld,%255t",
              static_cast<int>(la), manfId, model, slot, mainframeLa, &cls[0], &cls[1], &cls[2], &spc[0], &spc[1],
              &spc[2], &spc[3], &memBase, &memSize, rest);
    if (s < VI_SUCCESS) return drained(session, "KDGPVX_getDevInfo", s);
    *devClass = classOf(cls);
    *space = spaceOf(spc);
    // An unknown space leaves no memory fields to trust: refused.
    if (*space == 0)
        return errLog(VI_ERROR_SYSTEM_ERROR, "KDGPVX_getDevInfo: la %u: unknown address space \"%.4s\"",
                      static_cast<unsigned>(la), spc);
    *base = static_cast<ViUInt32>(memBase);
    *size = static_cast<ViUInt32>(memSize);
    // The register window follows from the address and replaces the reply's numbers: la 32 gives
    // 0xC000 + 0x800 = 0xC800.
    if (*space == VI_A16_SPACE) {
        *base = 0xC000 + 64u * la;
        *size = 64;
    } else if (*space == VI_A24_SPACE && *devClass != 0xFFFF) {
        // The A24 base comes from the device's own registers, seen in the module's A16 window:
        // device type at +2, offset at +6. The size stays the one from the reply.
        ViInt32 type = 0, offset = 0;
        const ViInt32 regs = 0x1FC000 + 64 * static_cast<ViInt32>(la);
        if ((s = query(session, "DIAG:PEEK? %ld,16\n", "%ld%*t", regs + 2, &type)) < VI_SUCCESS ||
            (s = query(session, "DIAG:PEEK? %ld,16\n", "%ld%*t", regs + 6, &offset)) < VI_SUCCESS)
            return drained(session, "KDGPVX_getDevInfo", s);
        // The top four bits m of the type say that m + 1 high bits of the offset count. Type
        // 0x7102 gives m = 7 and the mask 0xFF00, so an offset of 0x2000 gives the base 0x200000.
        const unsigned m = (static_cast<ViUInt32>(type) >> 12) & 0xF;
        *base = (((0xFFFFu << (15 - m)) & 0xFFFFu) & static_cast<ViUInt32>(offset)) << 8;
    }
    *cmdrLa = *mainframeLa;
    *gpibPrimary = static_cast<ViInt16>(record->primary);
    *gpibSecondary = secondaryOf(rest);
    return VI_SUCCESS;
}
