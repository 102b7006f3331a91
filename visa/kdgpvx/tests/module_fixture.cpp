/*
 * Prepares an installation and keeps a library session on its command module open for each test.
 * SetUp() must open the manager before it looks for the module, which exists only once the kernel
 * host runs. sent() drains the module's command record, so every expectation covers just the
 * traffic since the last drain, while logged() rereads the whole log each time.
 */
#include "module_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "config_store.h"
#include "kdsim/gpib_isa_card.h"
#include "test_root.h"
#include "winhost/logs.h"
#include "kernel_support.h"
#include "winhost/process.h"
#include "winhost/registry.h"

namespace gpvxtest {

bool install(const char *scale) {
    ::setenv("KDIO_TIME_SCALE", scale, 1);
    if (kdio::test::run_kdinstall(KDIO_BIN_DIR) != 0) return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT "\\VISAInfo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size of 4 counts the terminating zero of "ODS".
    RegSetValueExA(key, "Logging", 0, REG_SZ, reinterpret_cast<const BYTE *>("ODS"), 4);
    RegCloseKey(key);
    kdh_set_debug_output((kdio::test::root() + "/debug.txt").c_str());
    return true;
}

kdsim::CommandModule *benchModule() {
    kdsim::GpibIsaCard *card = kdsim::GpibIsaCard::find("GPIB0");
    return card ? card->command_module(9) : nullptr;
}

std::string logged() {
    std::ifstream in(kdio::test::root() + "/debug.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void Module::SetUp() {
    ASSERT_TRUE(install());
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    // The manager, held for the whole test, makes the installation's
    // GPIB-VXI resources once; what they asked the module is not the
    // library's.
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    module = benchModule();
    ASSERT_NE(module, nullptr);
    module->clear_commands();
    ASSERT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s), VI_SUCCESS);
    opened = sent();
}

void Module::TearDown() {
    // Also runs after a SetUp() that stopped part-way, when either handle may still be null. The
    // session goes before the manager it depends on.
    if (s) KDGPVX_close(s);
    if (rm) viClose(rm);
    ::unsetenv("KDIO_KERNEL_HOST");
}

void Module::reopen(const kdsim::CommandModuleFaults &faults) {
    ASSERT_EQ(KDGPVX_close(s), VI_SUCCESS);
    // Should a later assertion end this function, TearDown() must not close the old session again.
    s = VI_NULL;
    module->set_faults(faults);
    // Drops what the close sent, so that opened holds the new open's commands alone.
    sent();
    ASSERT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s), VI_SUCCESS);
    opened = sent();
}

std::string Module::sent() {
    std::string all;
    for (const std::string &c : module->commands()) all += c;
    module->clear_commands();
    return all;
}

}  // namespace gpvxtest
