// The name files an installation lays out: what they name, that a new
// install keeps a user's files, and that the link driver's name reader
// reads them as the display does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fwlink/rm_database.h"
#include "kdsim/vxi_mainframe.h"
#include "layout.h"
#include "name_file.h"
#include "rm_fixture.h"

namespace {

constexpr const char *kManufFile = "C:\\KDIO\\etc\\vximanuf.cf";
constexpr const char *kModelFile = "C:\\KDIO\\etc\\vximodel.cf";

rmshow::NameFile read_names(const char *win, int keys) {
    rmshow::NameFile names(keys);
    FILE *f = std::fopen(rmtest::host_of(win).c_str(), "r");
    EXPECT_NE(f, nullptr) << win;
    if (f) {
        names.read(f);
        std::fclose(f);
    }
    return names;
}

TEST(RmShowInstall, NameFilesNameTheBenchModulesForBothReaders) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_rm_defaults(), "");
    EXPECT_NE(rmtest::read_file(kManufFile).find("\n0x5D7 Korvane-Dulcett\n"), std::string::npos);
    const rmshow::NameFile makers = read_names(kManufFile, 1), models = read_names(kModelFile, 2);
    EXPECT_STREQ(makers.find(0x5D7), "Korvane-Dulcett");
    const struct {
        uint16_t model;
        const char *name;
    } modules[] = {{kdsim::kLinkUnitModel, "SIM-VXI-LINK"}, {0x101, "SIM-VXI-MSG"}, {0x102, "SIM-VXI-REG"}};
    for (const auto &m : modules) {
        EXPECT_STREQ(models.find(0x5D7, m.model), m.name) << m.name;
        char name[64] = "";
        EXPECT_EQ(fwlink::lookupModelName(0x5D7, m.model, name, sizeof name), 0) << m.name;
        EXPECT_STREQ(name, m.name);
    }
    char name[64] = "";
    EXPECT_EQ(fwlink::lookupManufacturerName(0x5D7, name, sizeof name), 0);
    EXPECT_STREQ(name, "Korvane-Dulcett");

    // A new install leaves the user's files alone.
    rmtest::write_file(kManufFile, "0x5D7 Mine\n");
    rmtest::write_file(kModelFile, "");
    ASSERT_EQ(kdinstall::write_rm_defaults(), "");
    EXPECT_EQ(rmtest::read_file(kManufFile), "0x5D7 Mine\n");
    EXPECT_EQ(rmtest::read_file(kModelFile), "");
}

}  // namespace
