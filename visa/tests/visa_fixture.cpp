/*
 * Builds the registry entries and library links a VISA test starts from, and reads back what the
 * fake libraries recorded. Registry writes go through makeKey, which creates keys as they are
 * needed. useLogging hands the fakes one log file in the test's root, and records and messages
 * parse that same file. standardStore combines these steps and can run once per root, because its
 * link step aborts when the link already exists.
 */
#include "visa_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "config_store.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/vitable.h"
#include "test_root.h"
#include "winhost/logs.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace visatest {

namespace {
HKEY makeKey(const std::string &key) {
    HKEY k = nullptr;
    // Opens the key if it exists, so several values can be written below one key in turn. The
    // caller owns the handle and must close it.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
        std::abort();
    return k;
}

void setValue(const std::string &key, const char *name, DWORD type, const void *data, DWORD size) {
    HKEY k = makeKey(key);
    RegSetValueExA(k, name, 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(k);
}

std::string logFile() { return kdio::test::root() + "/fake.log"; }
}  // namespace

void setText(const std::string &key, const char *name, const char *text) {
    // The size counts the terminating NUL, as REG_SZ data should: "TOVL" is stored as 5 bytes.
    setValue(key, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}
void setDword(const std::string &key, const char *name, unsigned value) {
    DWORD v = value;
    setValue(key, name, REG_DWORD, &v, sizeof v);
}
void setByte(const std::string &key, const char *name, unsigned char value) {
    setValue(key, name, REG_BINARY, &value, 1);
}
std::string cfg(const std::string &sub) { return std::string(CONFIG_ROOT) + "\\" + sub; }

void emptyStore() { RegCloseKey(makeKey(CONFIG_ROOT)); }

void useLogging(const char *mode) {
    setText(cfg("VISAInfo"), "Logging", mode);
    ::setenv("KDIO_LIBPATH", VISA_FAKE_DIR, 1);
    ::setenv("FAKE_LIB_LOG", logFile().c_str(), 1);
}

std::vector<std::string> records() {
    // A log not yet written leaves the stream failed, so the result is empty. Entries end in the
    // byte 0x1e rather than a newline, so one may span lines.
    std::ifstream in(logFile());
    std::vector<std::string> out;
    std::string r;
    while (std::getline(in, r, '\x1e')) out.push_back(r);
    return out;
}

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const std::string &r : records()) {
        size_t e = r.find("Error=");
        if (e == std::string::npos) continue;
        // Searching from "Error=" onwards skips earlier quotes. The 3 characters passed over are
        // the quote, colon and space, so Error="f": too small yields "too small". Records lacking
        // either mark are dropped.
        size_t m = r.find("\": ", e);
        if (m != std::string::npos) out.push_back(r.substr(m + 3));
    }
    return out;
}

void installVclass() {
    // The folder must exist before the link is made, and symlink needs the host's path, not the
    // Windows one.
    kdh_make_dirs("C:\\VXIPNP\\winnt\\kdvisa");
    char dir[4096];
    kdh_host_path("C:\\VXIPNP\\winnt\\kdvisa", dir, sizeof dir);
    std::string target = std::string(VISA_FAKE_DIR) + "/libvclass32.so";
    if (::symlink(target.c_str(), (std::string(dir) + "/libvclass32.so").c_str()) != 0) std::abort();
}

void installRsrcLib() {
    setText("Software\\VXIPNP_Alliance\\VXIPNP\\CurrentVersion", "VXIPNPPATH", "C:\\VXI");
    kdh_make_dirs("C:\\VXI\\winnt\\kdvisa");
    char dir[4096];
    kdh_host_path("C:\\VXI\\winnt\\kdvisa", dir, sizeof dir);
    if (::symlink(VISA_RSRC_LIB, (std::string(dir) + "/librmtest32.so").c_str()) != 0) std::abort();
}

void addIntf(int n, const char *visaName, const char *type, const char *autoDriver) {
    std::string key = cfg("INTF" + std::to_string(n));
    setText(key, "VISAName", visaName);
    setText(key, "VISAIntfType", type);
    if (autoDriver) setText(key, "VISAAutoConfigDriver", autoDriver);
    else setByte(key, "VISAAutoConfig", 0);
}

void addRsrc(int intf, const char *dev, const char *name, const char *driver, const char *prefix) {
    // For interface 7, dev "dev22" gives INTF7\VISADev\dev22\<name>, while a null dev gives
    // INTF7\VISAIntfRsrc\<name>.
    std::string key = cfg("INTF" + std::to_string(intf)) +
                      (dev ? std::string("\\VISADev\\") + dev : std::string("\\VISAIntfRsrc")) + "\\" + name;
    // Creates the entry even when driver and prefix are both null, as for GPIB0::SERVANT.
    RegCloseKey(makeKey(key));
    if (driver) setText(key, "Driver", driver);
    if (prefix) setText(key, "Prefix", prefix);
}

void standardStore() {
    useLogging("TOVL");
    installRsrcLib();
    addIntf(3, "GPIB-VXI0", "GPIB-VXI");
    addRsrc(3, "dev128", "GPIB-VXI0::128::INSTR", "rmtest");
    addIntf(7, "GPIB0", "GPIB");
    addRsrc(7, nullptr, "GPIB0::INTFC", "rmtest");
    addRsrc(7, nullptr, "GPIB0::SERVANT", nullptr);
    addRsrc(7, "dev22", "GPIB0::22::INSTR", "rmtest");
    addRsrc(7, "dev3", "GPIB0::3::INSTR", "rmtest", "reenter");
    addRsrc(7, "dev5", "GPIB0::5::INSTR", nullptr);
    addRsrc(7, "dev7", "GPIB0::7::INSTR", "rmtest", "fail");
    addRsrc(7, "dev9", "GPIB0::9::INSTR", "nolib");
}

bool sessionUnderLock(ViSession vi, const std::function<bool(Session *)> &what) {
    osCritEnter();
    Object *o = nullptr;
    ViTable *table = currentViTable();
    // The order matters: o is read only after check has accepted the handle, and cast only once
    // its kind is known. what runs with the lock held and must not throw, or osCritLeave is
    // skipped.
    bool b = table && table->check(vi, &o) && o->objectType() == KIND_SESSION && what(static_cast<Session *>(o));
    osCritLeave();
    return b;
}

bool captureDebugOutput(std::string *file) {
    *file = kdio::test::root() + "/debug.txt";
    kdh_set_debug_output(file->c_str());
    // The probe shows whether output really reaches the file; truncating afterwards lets the
    // caller start with an empty one.
    OutputDebugStringA("probe");
    std::ifstream in(*file);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str() != "probe") return false;
    std::ofstream(*file, std::ios::trunc).close();
    return true;
}

}  // namespace visatest
