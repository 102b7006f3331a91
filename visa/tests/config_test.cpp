/*
 * Checks the configuration readers against registry entries that each test writes first, and the
 * mapping of logging texts to modes. The shared fixture builds two interfaces with the same name
 * but different values, so an answer shows which of them was read. The other tests set their own
 * few values or rely on the defaults.
 */
#include <gtest/gtest.h>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/visaconfig.h"
#include "visa_fixture.h"

using namespace visatest;

namespace {
// Two interfaces named GPIB0 (the lower one must win), one with devices.
void fixture() {
    // INTF3 has only Name and INTF7 has LANName as well, which covers both branches of
    // getTovlIntfName.
    setText(cfg("INTF3"), "VISAName", "GPIB0");
    setText(cfg("INTF3"), "VISAIntfType", "GPIB");
    setText(cfg("INTF3"), "Name", "gpib3");
    setText(cfg("INTF3"), "CmdModPrimAddr", "12");
    setByte(cfg("INTF3"), "VISAAutoConfig", 0);
    setText(cfg("INTF7"), "VISAName", "GPIB0");
    setText(cfg("INTF7"), "LANName", "lan7");
    setText(cfg("INTF7"), "Name", "gpib7");
    // Does not start with a digit, so the default address 9 is expected.
    setText(cfg("INTF7"), "CmdModPrimAddr", "x");
    setText(cfg("INTF3\\VISADev\\22\\GPIB0::22::INSTR"), "Driver", "vclass");
    setText(cfg("INTF3\\VISADev\\22\\GPIB0::22::INSTR"), "Prefix", "INSTR");
    setText(cfg("INTF3\\VISADev\\5\\GPIB0::5::INSTR"), "Driver", "vclass");
    setText(cfg("INTF3\\VISAIntfRsrc\\GPIB0::INTFC"), "Driver", "vclass");
}
}  // namespace

TEST(VisaConfig, InterfaceValuesAndDefaults) {
    fixture();
    RegVISAConfig config;
    EXPECT_EQ(config.getMaxIntfNum(), 300);
    char buf[VISA_CFG_TEXT + 1];
    RegVISAIntfConfig byName(&config, "GPIB0");
    ASSERT_TRUE(byName.exists());
    byName.getTovlIntfName(buf);
    EXPECT_STREQ(buf, "gpib3");  // INTF3 wins over INTF7
    EXPECT_EQ(byName.getAutoConfig(), 0);
    EXPECT_EQ(byName.getCmdModPrimAddr(), 12u);
    // Devices 22 and 5; the resource keys below them are not counted.
    EXPECT_EQ(byName.getNumDevs(), 2u);
    EXPECT_EQ(byName.getNumIntfRsrcs(), 1u);

    RegVISAIntfConfig seven(&config, 7);
    EXPECT_EQ(seven.getAutoConfig(), 1);  // absent value
    EXPECT_EQ(seven.getCmdModPrimAddr(), 9u);
    seven.getTovlIntfName(buf);
    EXPECT_STREQ(buf, "lan7");
    seven.getCmdModIntf(buf);
    EXPECT_STREQ(buf, "");

    RegVISAIntfConfig none(&config, 4);
    EXPECT_FALSE(none.exists());
    // Opened by number, a missing interface answers 0; sought by name, as below, it answers 1.
    EXPECT_EQ(none.getAutoConfig(), 0);
    EXPECT_EQ(none.getCmdModPrimAddr(), 9u);  // absent
    RegVISAIntfConfig unnamed(&config, "ASRL9");
    EXPECT_FALSE(unnamed.exists());
    EXPECT_EQ(unnamed.getAutoConfig(), 1);
}

TEST(VisaConfig, DevicesAndResourceEntries) {
    fixture();
    RegVISAConfig config;
    RegVISAIntfConfig intf(&config, 3);
    char buf[VISA_CFG_TEXT + 1];
    // Indexes count from 0 in the order the subkeys are enumerated, and are not device addresses:
    // index 0 is device 22.
    RegVISADevConfig dev0(&intf, 0);
    ASSERT_TRUE(dev0.exists());
    dev0.getName(buf);
    EXPECT_STREQ(buf, "22");
    EXPECT_EQ(dev0.getNumRsrcs(), 1u);
    RegVISADevRsrcConfig rsrc(&dev0, 0);
    ASSERT_TRUE(rsrc.exists());
    rsrc.getName(buf);
    EXPECT_STREQ(buf, "GPIB0::22::INSTR");
    rsrc.getDriver(buf);
    EXPECT_STREQ(buf, "vclass");
    rsrc.getPrefix(buf);
    EXPECT_STREQ(buf, "INSTR");
    EXPECT_TRUE(RegVISADevConfig(&intf, 1).exists());
    EXPECT_FALSE(RegVISADevConfig(&intf, 2).exists());  // a third device
    RegVISADevRsrcConfig second(&dev0, 1);
    EXPECT_FALSE(second.exists());
    RegVISAIntfRsrcConfig ir(&intf, 0);
    ASSERT_TRUE(ir.exists());
    ir.getName(buf);
    EXPECT_STREQ(buf, "GPIB0::INTFC");
    // No Prefix was written for this entry, so the text is empty.
    ir.getPrefix(buf);
    EXPECT_STREQ(buf, "");
}

TEST(VisaConfig, VisaInfoDefaultsAndValues) {
    RegVISAConfig config;
    {
        // Nothing has been written under VISAInfo yet, so these are the built-in defaults. The
        // inner scope closes this object's keys before the values are set.
        RegVISAInfo info(&config);
        EXPECT_EQ(info.getMaxSessNbr(), 256u);
        EXPECT_EQ(info.getDefaultQSize(), 50u);
        EXPECT_EQ(info.getLoggingMode(), 1);
        EXPECT_EQ(info.getSleepMs(), 0u);
    }
    setDword(cfg("VISAInfo"), "DefaultQSize", 7);
    setText(cfg("VISAInfo"), "Logging", "ODS");
    // Writing any value creates the key A, and it is the key that is counted, not the value.
    setText(cfg("VISAInfo\\DefaultRsrcs\\A"), "x", "y");
    RegVISAInfo info(&config);
    EXPECT_EQ(info.getDefaultQSize(), 7u);
    EXPECT_EQ(info.getLoggingMode(), 3);
    EXPECT_EQ(info.getNumDefaultRsrcs(), 1u);
}

TEST(VisaConfig, LibraryDirectoryFromVxipnpPath) {
    // Must come before the first path call: both paths are computed once per process and then
    // kept. For the same reason this test and the default one below need a process each.
    setText("Software\\VXIPNP_Alliance\\VXIPNP\\CurrentVersion", "VXIPNPPATH", "D:\\VXI");
    // The path has no trailing separator, so a slash is added; the default path ends in a
    // backslash and stays as it is.
    EXPECT_STREQ(BaseVISAConfig::getVxipnpPathName(), "D:\\VXI/");
    EXPECT_STREQ(BaseVISAConfig::getVisaLibDir(), "D:\\VXI/winnt/kdvisa/");
}

TEST(VisaConfig, LibraryDirectoryDefault) {
    EXPECT_STREQ(BaseVISAConfig::getVisaLibDir(), "C:\\VXIPNP\\winnt/kdvisa/");
}

TEST(ErrLog, LoggingTexts) {
    using namespace kdvisa;
    for (const char *t : {"TOVL", "standard", "default"}) EXPECT_EQ(loggingModeFromText(t), LOG_TOVL) << t;
    for (const char *t : {"OutputDebugString", "ODS", "outputdebugstring", "OUTPUTDEBUGSTRING"})
        EXPECT_EQ(loggingModeFromText(t), LOG_DEBUGGER) << t;
    // Case matters: "ods" and "Standard" differ only in case from accepted texts, yet leave
    // logging off.
    for (const char *t : {"", "ods", "tovl", "Standard"}) EXPECT_EQ(loggingModeFromText(t), LOG_OFF) << t;
}
