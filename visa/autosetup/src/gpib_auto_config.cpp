/*
 * Finds GPIB devices by addressing each candidate as a listener and looking whether NDAC is held,
 * without sending it data. Construction opens and locks the interface for the whole scan. getNext
 * resumes from primary and secondary, which keep the position between calls, and stops at the next
 * unlisted address that answers. A failed bus call closes the session and zeroes id, after which
 * the walk yields only an empty buffer.
 */
#include "gpib_auto_config.h"

#include <cstdio>

#include "kdvisa/errlog.h"
#include "tovl_error.h"

namespace {

// The bus-status requests of igpibbusstatus the scan uses.
constexpr int GPIB_BUS_ADDR = 8;
constexpr int GPIB_BUS_LINES = 9;
// NDAC in the lines' bit set.
constexpr int GPIB_LINE_NDAC = 0x0002;

// The bus lock is waited for at most this long; every other call at most
// this long.
constexpr uint32_t LOCK_TIMEOUT_MS = 60000;
constexpr uint32_t CALL_TIMEOUT_MS = 10000;

// Primary 31 cannot be probed: MLA + 31 is 0x3F, the unlisten command.
constexpr int MAX_PRIMARY = 30;
constexpr int MAX_SECONDARY = 31;

// IEEE 488.1 command bytes.
constexpr char UNL = 0x3F;
constexpr int MTA = 0x40, MLA = 0x20, MSA = 0x60;

}  // namespace

GpibAutoConfig::GpibAutoConfig(const char *name, RegVISAIntfConfig *entry) : AutoConfig(name, entry) {
    if (status < 0) return;
    char tovlName[VISA_CFG_TEXT + 1];
    intf->getTovlIntfName(tovlName);
    icauseerr(0, 0, 0);
    id = iopen(tovlName);
    if (!id) {
        status = mapTovlError(igeterrno(), "GpibAutoConfig::GpibAutoConfig: iopen");
        return;
    }
    // Each step's failure is the construction's status.
    auto step = [this](int err, const char *text) {
        if (err == 0) return true;
        status = mapTovlError(err, text);
        iclose(id);
        id = 0;
        return false;
    };
    // The longer timeout covers only the wait for the lock, which another session may hold. The
    // first failing step skips the rest and leaves id zero, so the destructor does nothing.
    if (step(itimeout(id, LOCK_TIMEOUT_MS), "GpibAutoConfig::GpibAutoConfig: itimeout for ilock") &&
        step(ilock(id), "GpibAutoConfig::GpibAutoConfig: ilock"))
        step(itimeout(id, CALL_TIMEOUT_MS), "GpibAutoConfig::GpibAutoConfig: itimeout");
}

GpibAutoConfig::~GpibAutoConfig() {
    if (!id) return;
    mapTovlError(iunlock(id), "GpibAutoConfig::~GpibAutoConfig: iunlock");
    iclose(id);
}

// Callers chain these checks with ||, so nothing more is called on a closed session.
bool GpibAutoConfig::tovlOk(int err, const char *text) {
    if (err == 0) return true;
    mapTovlError(err, text);
    iclose(id);
    id = 0;
    return false;
}

// While ATN is asserted every device joins the handshake and holds NDAC, so one reading shows
// whether probing is worthwhile.
bool GpibAutoConfig::anyDevice() {
    int lines = 0;
    if (!tovlOk(igpibatnctl(id, 1), "GpibAutoConfig::getNext: igpibatnctl") ||
        !tovlOk(igpibbusstatus(id, GPIB_BUS_LINES, &lines), "GpibAutoConfig::getNext: igpibbusstatus(I_GPIB_BUS_LINES)") ||
        !tovlOk(igpibatnctl(id, 0), "GpibAutoConfig::getNext: igpibatnctl"))
        return false;
    if (lines & GPIB_LINE_NDAC) return true;
    warnLog("GpibAutoConfig::getNext: no GPIB devices detected on this interface");
    return false;
}

bool GpibAutoConfig::foundGpibDev(int p, int s) {
    if (!id) return false;
    int own = 0;
    if (!tovlOk(igpibbusstatus(id, GPIB_BUS_ADDR, &own), "GpibAutoConfig::foundGpibDev: igpibbusstatus(I_GPIB_BUS_ADDR)"))
        return false;
    own &= 0x1F;
    if (own == p) return false;  // the controller itself
    // Controller 21 probing primary 5, secondary 0 sends 3F 55 25 60. UNL comes first because the
    // listener of the previous probe would otherwise still hold NDAC.
    const char cmd[4] = {UNL, static_cast<char>(MTA + own), static_cast<char>(MLA + p),
                         static_cast<char>(MSA + (s < 0 ? 0 : s))};
    int lines = 0;
    // ATN must be released before the lines are read, so that only an addressed listener still
    // holds NDAC.
    if (!tovlOk(igpibsendcmd(id, cmd, s < 0 ? 3 : 4), "GpibAutoConfig::foundGpibDev: igpibsendcmd") ||
        !tovlOk(igpibatnctl(id, 0), "GpibAutoConfig::foundGpibDev: igpibatnctl") ||
        !tovlOk(igpibbusstatus(id, GPIB_BUS_LINES, &lines),
                "GpibAutoConfig::foundGpibDev: igpibbusstatus(I_GPIB_BUS_LINES)"))
        return false;
    return (lines & GPIB_LINE_NDAC) != 0;
}

ViStatus GpibAutoConfig::getNext(char *buf) {
    buf[0] = '\0';
    if (status < 0) return status;
    if (!id || !anyDevice()) return VI_SUCCESS;
    for (;;) {
        if (secondary > MAX_SECONDARY) {
            secondary = -1;
            ++primary;
        }
        if (primary > MAX_PRIMARY) return VI_SUCCESS;
        char candidate[AUTO_CONFIG_TEXT];
        formAddress(candidate, primary, secondary);
        // A listed address ends its primary: once GPIB0::9::0 matches, 9::1 and above are not
        // probed.
        if (configured(candidate)) {
            ++primary;
            secondary = -1;
            continue;
        }
        if (foundGpibDev(primary, secondary)) {
            std::snprintf(buf, AUTO_CONFIG_TEXT, "%s", candidate);
            // An answer without a secondary settles the whole primary; otherwise the next call
            // tries the following secondary.
            if (secondary < 0) ++primary;
            else ++secondary;
            return VI_SUCCESS;
        }
        // A silent secondary 0 ends the primary address.
        if (secondary == 0) secondary = MAX_SECONDARY + 1;
        else ++secondary;
    }
}
