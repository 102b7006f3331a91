/*
 * Reads the VISA settings from the registry. Each info, interface, device or resource object opens
 * its key in the constructor and holds the handle until its destructor; the getters read values
 * through that handle when called. A device is found through its interface's key, and a resource
 * entry through a device's or an interface's key, so the parent is needed only during
 * construction. A key that cannot be opened stays null, and the readers then give empty text, zero
 * or a default instead of an error. The interface numbers and the two library paths are cached.
 */
#include "kdvisa/visaconfig.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config_store.h"
#include "interface_list.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/paths.h"

namespace {

// The longest text plus its terminator; buffers handed to readText must be this large.
constexpr DWORD TEXT_BUF = VISA_CFG_TEXT + 1;

// A null parent gives a null key, so opens can be chained without a test after each step.
HKEY openKey(HKEY parent, const char *sub) {
    HKEY k = nullptr;
    if (!parent) return nullptr;
    if (RegOpenKeyExA(parent, sub, 0, KEY_READ, &k) != ERROR_SUCCESS) return nullptr;
    return k;
}

// Clears the caller's handle as well, which makes a second close harmless.
void closeKey(HKEY &k) {
    if (k) RegCloseKey(k);
    k = nullptr;
}

// Text: the caller's buffer (TEXT_BUF bytes) is emptied first.
void readText(HKEY key, const char *name, char *buf) {
    buf[0] = '\0';
    if (!key) return;
    char tmp[TEXT_BUF];
    DWORD size = sizeof tmp, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(tmp), &size) != ERROR_SUCCESS) return;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return;
    // Registry text may be stored without a terminator. If it fills tmp completely, its last byte
    // is given up to make room for one; a longer value already failed in the query and leaves buf
    // empty.
    if (size >= sizeof tmp) size = sizeof tmp - 1;
    std::memcpy(buf, tmp, size);
    buf[size] = '\0';
}

// The type is not checked, only the size: a value that is not exactly four bytes gives the
// default.
ViUInt32 readDword(HKEY key, const char *name, ViUInt32 def) {
    if (!key) return def;
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS ||
        size != sizeof v)
        return def;
    return v;
}

// One byte; any byte but 0 reads as 1.
ViUInt16 readFlag(HKEY key, const char *name, ViUInt16 def) {
    if (!key) return 0;
    // Four bytes of room let a flag stored as a DWORD be read too; a longer value fails the query
    // and gives the default.
    BYTE b[4] = {};
    DWORD size = sizeof b, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, b, &size) != ERROR_SUCCESS || size == 0) return def;
    return b[0] != 0 ? 1 : 0;
}

ViUInt32 subkeyCount(HKEY key) {
    if (!key) return 0;
    DWORD n = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return 0;
    return n;
}

// The index-th subkey name, or "DUMMY", which names no key.
void subkeyName(HKEY key, int index, char *buf) {
    // Set first, so that each early return below leaves a name whose opening fails, and the object
    // built on it has a null key.
    std::strcpy(buf, "DUMMY");
    if (!key || index < 0) return;
    char tmp[KDH_REG_MAX_KEY_NAME + 1];
    DWORD size = sizeof tmp;
    if (RegEnumKeyExA(key, static_cast<DWORD>(index), tmp, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS ||
        size > static_cast<DWORD>(VISA_CFG_TEXT))
        return;
    std::memcpy(buf, tmp, size);
    buf[size] = '\0';
}

HKEY openIntfKey(int n) {
    char sub[64];
    std::snprintf(sub, sizeof sub, "%s\\INTF%d", CONFIG_ROOT, n);
    return openKey(HKEY_LOCAL_MACHINE, sub);
}

}  // namespace

bool useRegistry() { return true; }
bool storePresent() { return kdh_path_exists(kdh_registry_file()) != 0; }

// Makes room for the highest possible count, lets the listing fill it, then cuts the vector to the
// number found. An empty result is remembered too, so this object does not see interfaces added
// after the first call.
const std::vector<int> &RegVISAConfig::getIntfNums() {
    if (!listed) {
        intfNums.assign(static_cast<size_t>(getMaxIntfNum()), 0);
        intfNums.resize(static_cast<size_t>(config_store_detail::list_interface_entries(intfNums.data(), getMaxIntfNum())));
        listed = true;
    }
    return intfNums;
}

const char *BaseVISAConfig::getVxipnpPathName() {
    static std::once_flag once;
    // One byte more than readText needs, for the separator that may be appended.
    static char root[TEXT_BUF + 1];
    std::call_once(once, [] {
        HKEY k = openKey(HKEY_LOCAL_MACHINE, "Software\\VXIPNP_Alliance\\VXIPNP\\CurrentVersion");
        readText(k, "VXIPNPPATH", root);
        closeKey(k);
        // The default also guarantees that root is not empty when its last character is examined
        // below.
        if (!root[0]) std::strcpy(root, "C:\\VXIPNP\\");
        size_t n = std::strlen(root);
        if (root[n - 1] != '\\' && root[n - 1] != '/') std::strcat(root, "/");
    });
    return root;
}

const char *BaseVISAConfig::getVisaLibDir() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        OsType os = OS_UNKNOWN;
        GetHardwareType::getOsType(&os);
        const char *folder = os == OS_WINNT ? "winnt/" : os == OS_WIN95 ? "win95/" : os == OS_WIN32S ? "usr/" : "win/";
        dir = std::string(getVxipnpPathName()) + folder + "kdvisa/";
    });
    return dir.c_str();
}

RegVISAInfo::RegVISAInfo(RegVISAConfig *) {
    info = openKey(HKEY_LOCAL_MACHINE, CONFIG_ROOT "\\VISAInfo");
    defaultRsrcs = openKey(info, "DefaultRsrcs");
}

RegVISAInfo::~RegVISAInfo() {
    closeKey(defaultRsrcs);
    closeKey(info);
}

ViUInt32 RegVISAInfo::getMaxSessNbr() { return readDword(info, "MaxSessNbr", 256); }
ViUInt32 RegVISAInfo::getDefaultQSize() { return readDword(info, "DefaultQSize", 50); }
ViUInt16 RegVISAInfo::getLoggingMode() {
    char text[TEXT_BUF];
    readText(info, "Logging", text);
    return kdvisa::loggingModeFromText(text);
}
ViUInt32 RegVISAInfo::getNumDefaultRsrcs() { return subkeyCount(defaultRsrcs); }
ViUInt16 RegVISAInfo::getYieldMode() { return info ? readFlag(info, "YieldMode", 0) : 0; }
ViUInt32 RegVISAInfo::getSleepMs() { return readDword(info, "SleepMs", 0); }

RegVISAIntfConfig::RegVISAIntfConfig(RegVISAConfig *, int n) { key = openIntfKey(n); }

RegVISAIntfConfig::RegVISAIntfConfig(RegVISAConfig *config, const char *visaName) {
    // An interface sought by name and not found answers 1 for auto-configuration; one opened by
    // number leaves this field alone.
    absentAutoConfig = 1;
    RegVISAConfig own;
    // The lowest-numbered entry of that name wins.
    for (int n : (config ? config : &own)->getIntfNums()) {
        if (key) break;
        HKEY k = openIntfKey(n);
        if (!k) continue;
        char name[TEXT_BUF];
        readText(k, "VISAName", name);
        // The matching handle passes to this object and is closed by the destructor; the others
        // are closed at once.
        if (std::strcmp(name, visaName) == 0) key = k;
        else RegCloseKey(k);
    }
}

RegVISAIntfConfig::~RegVISAIntfConfig() { closeKey(key); }

ViUInt16 RegVISAIntfConfig::getAutoConfig() { return key ? readFlag(key, "VISAAutoConfig", 1) : absentAutoConfig; }
void RegVISAIntfConfig::getVisaName(char *buf) { readText(key, "VISAName", buf); }
void RegVISAIntfConfig::getIntfType(char *buf) { readText(key, "VISAIntfType", buf); }
void RegVISAIntfConfig::getAutoConfigDriver(char *buf) { readText(key, "VISAAutoConfigDriver", buf); }
void RegVISAIntfConfig::getTovlIntfName(char *buf) {
    readText(key, "LANName", buf);
    if (!buf[0]) readText(key, "Name", buf);
}
void RegVISAIntfConfig::getCmdModIntf(char *buf) { readText(key, "CmdModIntf", buf); }

// Reads the leading digits of the text. "12" gives 12; an absent value, or one that starts with
// another character such as "x", gives 9.
ViUInt32 RegVISAIntfConfig::getCmdModPrimAddr() {
    char text[TEXT_BUF];
    readText(key, "CmdModPrimAddr", text);
    // At most 11 characters; a longer text is no address.
    if (std::strlen(text) > 11 || text[0] < '0' || text[0] > '9') return 9;
    // With at most 11 digits the sum stays below 10^11, which 64 bits hold easily, so the range
    // test can wait until the end: 4294967296 is one too many and gives 9.
    unsigned long long v = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
    return v > 0xFFFFFFFFull ? 9 : static_cast<ViUInt32>(v);
}

ViUInt32 RegVISAIntfConfig::getNumDevs() {
    HKEY k = openKey(key, "VISADev");
    ViUInt32 n = subkeyCount(k);
    closeKey(k);
    return n;
}

ViUInt32 RegVISAIntfConfig::getNumIntfRsrcs() {
    HKEY k = openKey(key, "VISAIntfRsrc");
    ViUInt32 n = subkeyCount(k);
    closeKey(k);
    return n;
}

RegVISADevConfig::RegVISADevConfig(RegVISAIntfConfig *intf, int d) {
    HKEY devs = openKey(intf ? intf->getKey() : nullptr, "VISADev");
    subkeyName(devs, d, name);
    key = openKey(devs, name);
    closeKey(devs);
}

RegVISADevConfig::~RegVISADevConfig() { closeKey(key); }
// An entry that was not found reports empty text, not the placeholder name.
void RegVISADevConfig::getName(char *buf) { std::strcpy(buf, key ? name : ""); }
ViUInt32 RegVISADevConfig::getNumRsrcs() { return subkeyCount(key); }

RegVISARsrcConfig::RegVISARsrcConfig(HKEY parent, const char *folder, int index) {
    HKEY dir = folder ? openKey(parent, folder) : parent;
    subkeyName(dir, index, name);
    key = openKey(dir, name);
    // Without a folder, dir is the parent's own handle, which the parent still uses and closes
    // itself.
    if (folder) closeKey(dir);
}

RegVISARsrcConfig::~RegVISARsrcConfig() { closeKey(key); }
void RegVISARsrcConfig::getName(char *buf) { std::strcpy(buf, key ? name : ""); }
void RegVISARsrcConfig::getDriver(char *buf) { readText(key, "Driver", buf); }
void RegVISARsrcConfig::getPrefix(char *buf) { readText(key, "Prefix", buf); }

// Resource entries lie directly under the device key, hence no folder; those of an interface lie
// in VISAIntfRsrc.
RegVISADevRsrcConfig::RegVISADevRsrcConfig(RegVISADevConfig *dev, int r)
    : RegVISARsrcConfig(dev ? dev->getKey() : nullptr, nullptr, r) {}

RegVISAIntfRsrcConfig::RegVISAIntfRsrcConfig(RegVISAIntfConfig *intf, int i)
    : RegVISARsrcConfig(intf ? intf->getKey() : nullptr, "VISAIntfRsrc", i) {}
