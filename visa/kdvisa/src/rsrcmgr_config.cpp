// Creating the configured resources: every resource listed under an
// interface entry, then those its automatic configuration finds.  A
// resource that cannot be created is logged and skipped.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/visaconfig.h"
#include "text_util.h"

namespace {

// Entry points that bind finds in a driver by name. The cast there is unchecked, so a changed
// signature has to change in the drivers as well.
typedef ViStatus (*NewRsrcFn)(char *rsrcName, RsrcMgr *mgr, Resource **out);
typedef ViStatus (*AutoConfigFn)(char *intfName);
typedef ViStatus (*AutoConfigNextFn)(char *intfName, char *rsrcName, char *driver, char *prefix);

// The buffers handed to an automatic configuration's entries.
constexpr size_t AUTO_CONFIG_TEXT = 84;

// The class prefix: the Prefix value, else what follows the name's last
// ':', else the driver.
std::string classPrefix(const char *rsrcName, const char *driver, const char *prefix) {
    if (prefix[0]) return kdvisa::upperCase(prefix);
    const char *colon = std::strrchr(rsrcName, ':');
    // With no prefix, "GPIB0::22::INSTR" gives INSTR, so makeRsrc looks for INSTR_newRsrc; a name
    // without a colon falls back to the driver.
    return kdvisa::upperCase(colon ? colon + 1 : driver);
}

// Looks up one driver entry point and hands it back with the type of the caller's pointer. The
// pointer is written whatever the status, so callers test the status before they call through it.
template <class Fn>
ViStatus bind(const char *driver, const std::string &entry, Fn *out) {
    void *p = nullptr;
    ViStatus s = osLoadEntryPoint(driver, entry.c_str(), &p, 1);
    *out = reinterpret_cast<Fn>(p);
    return s;
}

}  // namespace

// Runs from initObject, when defaultRM is already set, so a resource class may open the manager
// again from here. Failures of single resources are logged and the result is still success: one
// bad entry does not cost the caller its manager.
ViStatus RsrcMgr::loadConfiguredRsrcs() {
    // Declared before gpibVxi and so destroyed after it: the entries kept there were given this
    // object's address.
    RegVISAConfig config;
    auto configure = [this](RegVISAIntfConfig &intf) {
        doRsrcList(&intf);
        if (intf.getAutoConfig()) doRsrcAutoConfig(&intf);
    };
    // Command-module interfaces go last: they are reached through the
    // GPIB and VXI resources made in the first pass.  The first pass keeps
    // their entries open for the second.
    std::vector<std::unique_ptr<RegVISAIntfConfig>> gpibVxi;
    for (int n : config.getIntfNums()) {
        auto intf = std::make_unique<RegVISAIntfConfig>(&config, n);
        if (!intf->exists()) continue;
        char type[VISA_CFG_TEXT + 1];
        intf->getIntfType(type);
        if (std::strcmp(type, "GPIB-VXI") == 0) gpibVxi.push_back(std::move(intf));
        else configure(*intf);
    }
    for (auto &intf : gpibVxi) configure(*intf);
    return VI_SUCCESS;
}

void RsrcMgr::doRsrcList(RegVISAIntfConfig *intf) {
    // One resource entry; the messages tell interface resources from
    // device resources.
    auto doEntry = [this](BaseVISARsrcConfig &entry, const char *invalid, const char *failed) {
        if (!entry.exists()) return;
        char name[VISA_CFG_TEXT + 1], driver[VISA_CFG_TEXT + 1], prefix[VISA_CFG_TEXT + 1];
        entry.getName(name);
        entry.getDriver(driver);
        // Both are needed: the name is what getRsrcByName compares, and the driver is where the
        // entry point is looked up.
        if (!name[0] || !driver[0]) {
            errLog(VI_ERROR_SYSTEM_ERROR, invalid, name);
            return;
        }
        entry.getPrefix(prefix);
        ViStatus s = createRsrc(name, driver, prefix);
        // Positive statuses are warnings: the resource stays listed and nothing is logged.
        if (s < 0) errLog(s, failed, name);
    };
    ViUInt32 intfRsrcs = intf->getNumIntfRsrcs();
    for (ViUInt32 i = 0; i < intfRsrcs; ++i) {
        RegVISAIntfRsrcConfig entry(intf, static_cast<int>(i));
        doEntry(entry, "doRsrcList: Invalid interface resource driver name for %s, skipping",
                "doRsrcList: Error creating interface resource %s, skipping");
    }
    ViUInt32 devs = intf->getNumDevs();
    for (ViUInt32 d = 0; d < devs; ++d) {
        RegVISADevConfig dev(intf, static_cast<int>(d));
        if (!dev.exists()) continue;
        ViUInt32 rsrcs = dev.getNumRsrcs();
        for (ViUInt32 r = 0; r < rsrcs; ++r) {
            RegVISADevRsrcConfig entry(&dev, static_cast<int>(r));
            doEntry(entry, "doRsrcList: Invalid resource driver name for %s, skipping",
                    "doRsrcList: Error creating resource %s, skipping");
        }
    }
}

// Runs the driver's three entries in order: reset once, next until it gives an empty name, done
// once. If reset cannot be loaded or fails, neither next nor done is called.
void RsrcMgr::doRsrcAutoConfig(RegVISAIntfConfig *intf) {
    char intfName[AUTO_CONFIG_TEXT] = {}, driver[AUTO_CONFIG_TEXT] = {};
    intf->getVisaName(intfName);
    intf->getAutoConfigDriver(driver);
    std::string base = kdvisa::upperCase(driver);
    AutoConfigFn reset = nullptr, done = nullptr;
    AutoConfigNextFn next = nullptr;
    ViStatus s = bind(driver, base + "_autoConfigReset", &reset);
    if (s == VI_SUCCESS) s = reset(intfName);
    if (s < 0) {
        errLog(s, "doRsrcAutoConfig: %s: Auto Configuration Initialization Failed, skipping rest of interface",
               intfName);
        return;
    }
    // A failed lookup is not handled here: the loop's first round sees the status, skips the call,
    // logs and leaves.
    s = bind(driver, base + "_autoConfigNext", &next);
    for (;;) {
        char rsrcName[AUTO_CONFIG_TEXT] = {}, rsrcDriver[AUTO_CONFIG_TEXT] = {}, prefix[AUTO_CONFIG_TEXT] = {};
        if (s == VI_SUCCESS) s = next(intfName, rsrcName, rsrcDriver, prefix);
        if (s < 0) {
            errLog(s, "doRsrcAutoConfig: %s: Auto Configuration Failed, skipping rest of interface", intfName);
            break;
        }
        // The driver may have filled a buffer to its last byte; the names are used as C strings
        // from here on.
        rsrcName[AUTO_CONFIG_TEXT - 1] = rsrcDriver[AUTO_CONFIG_TEXT - 1] = prefix[AUTO_CONFIG_TEXT - 1] = '\0';
        if (!rsrcName[0]) break;
        Resource *made = nullptr;
        ViStatus c = makeRsrc(rsrcName, rsrcDriver, prefix, &made);
        // One resource that fails is skipped and the driver is asked for the next one, while a
        // failure of next itself ends the loop.
        if (c < 0) {
            errLog(c, "doRsrcList: Error creating resource %s, skipping", rsrcName);
            continue;
        }
        if (!made) break;
        if (addRsrc(made) < 0)
            errLog(VI_ERROR_SYSTEM_ERROR, "doRsrcAutoConfig: %s: Can't initialized the object, skipping the resource",
                   intfName);
    }
    // Reached however the loop ended, so a reset that succeeded is followed by done even after
    // next failed.
    s = bind(driver, base + "_autoConfigDone", &done);
    if (s == VI_SUCCESS) s = done(intfName);
    if (s < 0) errLog(s, "doRsrcAutoConfig: %s: Auto Configuration Completion Failed", intfName);
}

ViStatus RsrcMgr::makeRsrc(const char *rsrcName, const char *driver, const char *prefix, Resource **out) {
    *out = nullptr;
    NewRsrcFn newRsrc = nullptr;
    ViStatus s = bind(driver, classPrefix(rsrcName, driver, prefix) + "_newRsrc", &newRsrc);
    if (s != VI_SUCCESS) return s;
    // The entry point takes a writable char *, so it gets a copy and the caller's text stays as it
    // was.
    std::string name(rsrcName);
    s = newRsrc(name.data(), this, out);
    // After a failure callers see no resource, whatever the driver left in the pointer.
    if (s < 0) *out = nullptr;
    return s;
}

// Takes ownership: on failure the resource is already deleted and the caller must not touch it. It
// is initialised before it is listed, so name lookups do not meet a half-made resource.
ViStatus RsrcMgr::addRsrc(Resource *resource) {
    ViStatus s = resource->initObject();
    if (s < 0) {
        delete resource;
        return s;
    }
    if (resources.Insert(resource) != 0) {
        delete resource;
        return errLog(VI_ERROR_ALLOC, "RsrcMgr: no room to list resource");
    }
    return s;
}

ViStatus RsrcMgr::createRsrc(const char *rsrcName, const char *driver, const char *prefix) {
    Resource *made = nullptr;
    ViStatus s = makeRsrc(rsrcName, driver, prefix, &made);
    // A driver may succeed without making a resource; then there is nothing to list and its status
    // is passed on.
    if (s < 0 || !made) return s;
    return addRsrc(made);
}
