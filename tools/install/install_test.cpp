#include <gtest/gtest.h>
#include <string>

#include "config_store.h"
#include "layout.h"
#include "test_root.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

TEST(Install, LaysOutTheRootAndTheDefaultStore) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    for (const char *f : {"C:\\KDIO\\bin", "C:\\KDIO\\drivers", "C:\\KDIO\\intfcfg", "C:\\KDIO\\etc",
                          "C:\\KDIO\\defaults", "C:\\VXIPNP\\winnt\\kdvisa", "C:\\WINDOWS\\WIN.INI"})
        EXPECT_TRUE(kdh_path_exists(f)) << f;
    EXPECT_STREQ(get_base_dir(), "C:\\KDIO");
    char buf[128];
    read_tovl_config("PARAMS", "rsport", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl");
    read_tovl_config("Aliases", "serial", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "rsport");
    // Installing twice changes nothing and keeps configured interfaces.
    ASSERT_EQ(update_tovl_config("INTF0", "Name", "COM1"), 1);
    ASSERT_EQ(kdinstall::write_default_store(), "");
    read_tovl_config("INTF0", "Name", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "COM1");
}

TEST(Install, DefaultBenchIsWrittenOnceAndKept) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    char buf[64];
    GetPrivateProfileStringA("com1", "instrument", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "serial-488");
    ASSERT_TRUE(WritePrivateProfileStringA("COM1", "Transport", "line", kdinstall::kBenchFile));
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    GetPrivateProfileStringA("COM1", "Transport", "", buf, sizeof buf, kdinstall::kBenchFile);
    EXPECT_STREQ(buf, "line");  // a bench the user changed stays as it is
}

TEST(Install, BuiltLibrariesAreFoundByTheirWindowsNames) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_build(KDIO_BUILD_DIR), "");
    HMODULE m = LoadLibraryA("winhost.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "RegOpenKeyExA"), nullptr);
    FreeLibrary(m);
    EXPECT_TRUE(kdh_path_exists("C:\\KDIO\\bin\\kdshow"));
}
