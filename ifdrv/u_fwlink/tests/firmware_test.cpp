// The firmware update: the revision folders, the up-to-date rule and the
// boot source, the protocol check, and single images through docmd
// 0x70000-0x70003 with the unit's block handshake (kdvxisim's unit and its
// firmware knobs).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "driver_fixture.h"
#include "kdsim/vxi_wire.h"
#include "layout.h"
#include "spy_packets.h"

using namespace fwlink;
using namespace fwlink_test;

namespace {

constexpr const char *kDownload = "C:\\KDIO\\Drivers\\fwlina\\download";

std::string hostPath(const std::string &win) {
    char buf[4096];
    return kdh_host_path(win.c_str(), buf, sizeof buf) == 0 ? buf : "";
}

// The download folder holding just these entries (as folders).
void onlyFolders(const std::set<std::string> &names) {
    std::filesystem::remove_all(hostPath(kDownload));
    ASSERT_EQ(kdh_make_dirs(kDownload), 0);
    for (const std::string &n : names) ASSERT_EQ(kdh_make_dirs((std::string(kDownload) + "\\" + n).c_str()), 0);
}

// A file of size bytes (words i * 0x01010101) at the Windows path.
void writeImage(const std::string &win, uint32_t size) {
    FILE *f = std::fopen(hostPath(win).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < size; ++i) std::fputc(static_cast<int>(i / 4 * 0x01010101u >> (8 * (i % 4))) & 0xFF, f);
    std::fclose(f);
}

class Firmware : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        service = std::make_unique<StandInService>();
    }
    void TearDown() override {
        service.reset();
        Driver::TearDown();
    }
    int openIntf() { return open(nullptr, -1, &id); }
    // One image through docmd 0x70000 + which.
    int download(int which, const std::string &file) {
        std::vector<char> name(file.begin(), file.end());
        name.push_back('\0');
        return fwlinkDocmd(id, 0, 0, VORBA_CMD_LINK_BASE + which, static_cast<int32_t>(name.size()), 1, name.data());
    }
    // The quadlets written to lo since the last spy reset.
    static std::vector<uint32_t> writesTo(uint32_t lo) {
        std::vector<uint32_t> out;
        for (const spy::Async &a : spy::log().async)
            if (a.data.size() == 4 && a.address_low == lo) out.push_back(be(a.data, 0, 4));
        return out;
    }
    std::vector<std::string> unitLog() {
        std::vector<std::string> log;
        unit.unit_log(log);
        return log;
    }
    std::unique_ptr<StandInService> service;
    kdsim::VxiClient unit;
    void *id = nullptr;
};

TEST_F(Firmware, TheNewestWellNamedFolderIsAvailable) {
    ASSERT_EQ(openIntf(), 0);  // the default A.02.05, the bench unit's: up to date
    struct Case {
        std::set<std::string> folders;
        const char *name;  // null: no firmware
        uint32_t value;
    } cases[] = {
        {{"A.01.05", "B.00.01"}, "B.00.01", 0x420001},
        {{"A.01.05", "a.09.09"}, "A.01.05", 0x410105},
        {{"A.01.05", "C.2", "B.00.01"}, nullptr, 0},
        {{"A.01.05", "AB.1.1", "notes"}, "A.01.05", 0x410105},  // not of the pattern: passed over
        {{}, "", 0},
    };
    for (const Case &c : cases) {
        onlyFolders(c.folders);
        uint32_t value = 7;
        const char *name = intf()->getAvailableRev(&value);
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << *c.folders.begin();
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// With no folder at all the internally booted unit is up to date; the
// externally booted one is loaded and fails on the missing images.
TEST_F(Firmware, TheBootSourceDecidesWithoutARevision) {
    onlyFolders({});
    ASSERT_EQ(openIntf(), 0);  // up to date: nothing was loaded
    for (const std::string &line : unitLog()) EXPECT_EQ(line.find("firmware"), std::string::npos) << line;
}

TEST_F(Firmware, AnExternallyBootedUnitIsLoaded) {
    onlyFolders({});
    ASSERT_EQ(unit.unit_firmware(kdsim::VXI_FW_BOOT_INFO, 0x16), 0);
    EXPECT_EQ(openIntf(), I_ERR_OS);
    EXPECT_TRUE(said("T5291: IntfResource::downloadIfNecessary: external ROM boot detected, downloading firmware\n"));
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::doDownload:stat C:\\KDIO\\Drivers\\fwlina\\download\\\\intflash.bin "
                     "failed\n"));
    EXPECT_TRUE(said("T5291: ERROR,IntfResource::downloadIfNecessary: download to internal ROM failed\n"));
    EXPECT_TRUE(said("T5291: The system is updating your T5291 firmware. This will\n"));
}

TEST_F(Firmware, AnotherProtocolStopsTheCheck) {
    ASSERT_EQ(unit.unit_firmware(kdsim::VXI_FW_PROTOCOL, 2), 0);
    EXPECT_EQ(openIntf(), I_ERR_OS);
    EXPECT_TRUE(said("T5291: ERROR,IntfResource::downloadIfNecessary:firmware protocol version:2 != software protocol "
                     "version:1\n"));
    for (const std::string &line : unitLog()) EXPECT_EQ(line.find("firmware"), std::string::npos) << line;
}

// One EEPROM block: the unit's "again" answer gets the block again; its
// "program it" gets 0xA0000003 after the block; a programming error ends
// the download with 17.
TEST_F(Firmware, TheBlockHandshake) {
    ASSERT_EQ(openIntf(), 0);
    const std::string file = std::string(kDownload) + "\\eeprom.bin";
    writeImage(file, 128);
    spy::reset();
    ASSERT_EQ(unit.unit_firmware(kdsim::VXI_FW_BLOCK_ANSWER, 0xFAFAFAFA), 0);
    EXPECT_EQ(download(0, file), 0);
    EXPECT_TRUE(said("T5291: downloading to serial eeprom\n"));
    EXPECT_EQ(writesTo(0xE2001000).size(), 2u);  // the checksum of each sending
    EXPECT_EQ(writesTo(0xE2000000 + 128), std::vector<uint32_t>{0xA0000003});
    const std::vector<uint32_t> start = writesTo(0xE2000000);
    ASSERT_GE(start.size(), 2u);
    EXPECT_NE(start[0], start[1]);  // the two guards, then the block's first word

    spy::reset();
    clear_lines();
    ASSERT_EQ(unit.unit_firmware(kdsim::VXI_FW_PROGRAM_ANSWER, 0xA0000005), 0);
    EXPECT_EQ(download(0, file), I_ERR_IO);
    EXPECT_TRUE(said("T5291: target programming error:0xa0000005\n"));
}

TEST_F(Firmware, ImagesAreCheckedBeforeAnythingIsSent) {
    ASSERT_EQ(openIntf(), 0);
    const std::string shortBoot = std::string(kDownload) + "\\extboot.bin";
    writeImage(shortBoot, 32768);
    spy::reset();
    EXPECT_EQ(download(1, shortBoot), I_ERR_OS);
    EXPECT_TRUE(said("T5291: ERROR, IntfResource::doDownload:" + shortBoot + " size:32768 != 16kW\n"));
    EXPECT_EQ(download(3, std::string(kDownload) + "\\none.bin"), I_ERR_OS);
    EXPECT_EQ(download(3, kDownload), I_ERR_OS);  // a folder is no image
    EXPECT_TRUE(said(std::string("T5291: ERROR, IntfResource::doDownload:stat ") + kDownload + " failed\n"));
    std::filesystem::create_symlink("/dev/zero", hostPath(std::string(kDownload) + "\\dev.bin"));
    EXPECT_EQ(download(3, std::string(kDownload) + "\\dev.bin"), I_ERR_OS);  // nor a device behind a link
    EXPECT_TRUE(spy::log().async.empty());
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fwlinkDocmd(id, 0, 0, VORBA_CMD_LINK_BASE + 3, sizeof unterminated, 1, unterminated), I_ERR_PARAM);
}

TEST_F(Firmware, AFullBootSectionLoads) {
    ASSERT_EQ(openIntf(), 0);
    const std::string boot = std::string(kDownload) + "\\boot.bin";
    writeImage(boot, 40960);
    EXPECT_EQ(download(1, boot), 0);
    EXPECT_TRUE(said("T5291: downloading to external rom boot section\n"));
    const std::vector<std::string> log = unitLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "firmware area 0xe1000000 loaded"), log.end());
}

}  // namespace
