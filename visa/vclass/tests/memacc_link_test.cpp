// VXI0::MEMACC of the default installation: the 1394 link to the bench's
// mainframe, with kdvxisim and fwservice running as their services, the
// unit in normal operation and its resource-manager database written as
// the resource manager leaves it (LA 0, the message-based module at 24,
// the register-based one at 32 with 64 KB of A24 memory at 0x200000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../../tools/vxisim/vxisim_root.h"
#include "child.h"
#include "config_store.h"
#include "kdsim/vxi_client.h"
#include "mellowpath/link_service.h"
#include "visa.h"
#include "winhost/winhost.h"

namespace {

constexpr size_t kRecord = 112;

// A passed record of the database: name, manufacturer, model, class.
std::string record(const char *name, uint16_t model, uint16_t cls) {
    std::string r(kRecord, '\0');
    auto put16 = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>(v >> 8);
    };
    std::memcpy(&r[0], name, std::strlen(name));
    put16(18, 0x5D7);
    put16(20, model);
    put16(22, cls);
    put16(24, 1);
    return r;
}

void writeDatabase() {
    const std::string dir = std::string(get_base_dir()) + "\\etc\\vxi16";
    ASSERT_EQ(kdh_make_dirs(dir.c_str()), 0);
    char host[4096];
    ASSERT_EQ(kdh_host_path((dir + "\\rsrcmgr.out").c_str(), host, sizeof host), 0);
    std::string bytes(33 * kRecord, '\0');
    bytes.replace(0, kRecord, record("LINK0", 0x100, 0x4000));
    bytes.replace(24 * kRecord, kRecord, record("MSG24", 0x101, 0x8000));
    bytes.replace(32 * kRecord, kRecord, record("REG32", 0x102, 0xC000));
    FILE *f = std::fopen(host, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// The output of a kdvxisim command run as its own process.
std::string kdvxisim(const std::string &args) {
    std::string out;
    if (FILE *p = popen((std::string(KDVXISIM) + " " + args).c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

class MemaccLink : public ::testing::Test {
  protected:
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        // Only VXI0::MEMACC is used: no interface is scanned, so that a
        // resource manager's open (the forked child's too) stays short.
        ASSERT_EQ(kdinstall::write_no_scans(), "");
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdh_service_start("kdvxisim", 10000), 0);
        ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
        kdsim::VxiClient unit;
        ASSERT_EQ(unit.set_state(true), 0);
        writeDatabase();
    }
    void TearDown() override {
        if (rm) viClose(rm);
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);
    }
    void openMemacc() {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, "VXI0::MEMACC", VI_NULL, VI_NULL, &vi), VI_SUCCESS);
    }
    ViSession rm = 0, vi = 0;
};

}  // namespace

TEST_F(MemaccLink, RegistersAndMemoryOfTheBenchThroughTheLink) {
    openMemacc();
    char hw[256] = {};
    ASSERT_EQ(viGetAttribute(vi, VI_KDATTR_HW_TYPE, hw), VI_SUCCESS);
    EXPECT_STREQ(hw, "kdt5291");
    ViUInt16 sharing = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_KDATTR_MAP_SHARING, &sharing), VI_SUCCESS);
    EXPECT_EQ(sharing, 7);

    // LA 0's ID register, as the backplane has it.
    ViUInt16 id = 0;
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0xC000, &id), VI_SUCCESS);
    char want[16];
    std::snprintf(want, sizeof want, "0x%x\n", id);
    EXPECT_EQ(kdvxisim("peek A16 0xC000 16"), want);
    EXPECT_NE(id, 0xFFFF);
    // Configuration registers of a logical address without a device.
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0xC000 + 100 * 64, &id), VI_ERROR_BERR);

    ViUInt16 v = 0;
    ASSERT_EQ(viOut16(vi, VI_A24_SPACE, 0x200010, 0x1234), VI_SUCCESS);
    EXPECT_EQ(kdvxisim("peek A24 0x200010 16"), "0x1234\n");
    ASSERT_EQ(viIn16(vi, VI_A24_SPACE, 0x200010, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x1234);

    std::vector<ViUInt32> out(0x4000), back(0x4000);
    for (ViUInt32 i = 0; i < out.size(); ++i) out[i] = i * 0x00010001u ^ 0xA5A5A5A5u;
    ASSERT_EQ(viMoveOut32(vi, VI_A24_SPACE, 0x200000, out.size(), out.data()), VI_SUCCESS);
    ASSERT_EQ(viMoveIn32(vi, VI_A24_SPACE, 0x200000, back.size(), back.data()), VI_SUCCESS);
    EXPECT_EQ(back, out);

    ViAddr a = nullptr;
    ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x200000, 0x100, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    ViUInt16 access = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
    EXPECT_EQ(access, VI_USE_OPERS);
    ASSERT_EQ(viPoke16(vi, static_cast<char *>(a) + 0x40, 0xBEEF), VI_SUCCESS);
    ASSERT_EQ(viPeek16(vi, static_cast<char *>(a) + 0x40, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_EQ(kdvxisim("peek A24 0x200040 16"), "0xbeef\n");
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
}

// Another process's exclusive lock waits while this one's window is
// mapped, and is granted after the unmap.  The child is forked before
// this process opens VISA.
TEST_F(MemaccLink, AMappedWindowHoldsOffAnotherProcesssLock) {
    kdhtest::Pipe toChild, toParent;
    int pid = kdhtest::spawn([&] {
        // A step that fails says which at once (its number for the 'w').
        auto failed = [&](char step) {
            toParent.note(step);
            return step - '0';
        };
        if (toChild.wait(30000) != 'm') return failed('1');
        ViSession crm = 0, cvi = 0;
        if (viOpenDefaultRM(&crm) != VI_SUCCESS) return failed('2');
        if (ViStatus st = viOpen(crm, "VXI0::MEMACC", VI_NULL, VI_NULL, &cvi); st != VI_SUCCESS) {
            fprintf(stderr, "child: viOpen 0x%x\n", static_cast<unsigned>(st));
            return failed('3');
        }
        if (ViStatus st = viLock(cvi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL); st != VI_ERROR_TMO) {
            fprintf(stderr, "child: viLock 0x%x\n", static_cast<unsigned>(st));
            return failed('4');
        }
        toParent.note('w');
        if (viLock(cvi, VI_EXCLUSIVE_LOCK, 20000, VI_NULL, VI_NULL) != VI_SUCCESS) return 5;
        toParent.note('l');
        viClose(crm);
        return 0;
    });
    // Whatever fails below, the child and the window go before the
    // fixture's teardown closes the session.
    ViAddr a = nullptr;
    struct Leave {
        ViSession &vi;
        ViAddr &a;
        int &pid;
        ~Leave() {
            if (pid > 0) kdhtest::kill_child(pid);
            if (a) viUnmapAddress(vi);
        }
    } leave{vi, a, pid};
    openMemacc();
    ASSERT_EQ(viMapAddress(vi, VI_A16_SPACE, 0xC000, 0x40, VI_FALSE, VI_NULL, &a), VI_SUCCESS);
    toChild.note('m');
    ASSERT_EQ(toParent.wait(30000), 'w');
    EXPECT_EQ(toParent.wait(200), 0);  // still waiting
    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    a = nullptr;
    EXPECT_EQ(toParent.wait(30000), 'l');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    pid = 0;
}
