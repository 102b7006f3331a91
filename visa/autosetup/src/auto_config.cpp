/*
 * Gives the interface scanners their common base: existing device entries are held in memory as
 * text, and candidate addresses are formed the same way so the two can be compared. A construction
 * failure stays in status.
 */
#include "auto_config.h"

#include <cstdio>
#include <cstring>

#include "kdvisa/errlog.h"

AutoConfig::AutoConfig(const char *name, RegVISAIntfConfig *entry) : intf(entry) {
    std::snprintf(visaName, sizeof visaName, "%s", name ? name : "");
    // The longest name made: "<name>::999::999::INSTR".
    if (std::strlen(visaName) + sizeof "::999::999::INSTR" > AUTO_CONFIG_TEXT)
        status = errLog(VI_ERROR_SYSTEM_ERROR, "AutoConfig: %s: interface name too long for its resource names",
                        visaName);
    // The walk compares every candidate: the names are read once.
    const ViUInt32 devs = intf->getNumDevs();
    for (ViUInt32 d = 0; d < devs; ++d) {
        RegVISADevConfig dev(intf, static_cast<int>(d));
        char name[VISA_CFG_TEXT + 1];
        dev.getName(name);
        if (dev.exists()) devNames.emplace_back(name);
    }
}

// The match is on exact text, so an entry GPIB0::5 does not cover GPIB0::5::0.
bool AutoConfig::configured(const char *address) {
    for (const std::string &name : devNames)
        if (name == address) return true;
    return false;
}

void AutoConfig::formAddress(char *buf, int a, int b) {
    // On GPIB0, 5 and -1 give GPIB0::5, while 9 and 0 give GPIB0::9::0.
    const int n = b < 0 ? std::snprintf(buf, AUTO_CONFIG_TEXT, "%s::%d", visaName, a)
                        : std::snprintf(buf, AUTO_CONFIG_TEXT, "%s::%d::%d", visaName, a, b);
    if (n < 0) buf[0] = '\0';
}
