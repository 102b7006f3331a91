// The resource manager on the bench: the default installation with
// kdvxisim and fwservice as its services; fwservice runs the installed
// ibusrm for the link unit at its start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../tools/vxisim/vxisim_root.h"
#include "config_store.h"
#include "mellowpath/link_service.h"
#include "rm_fixture.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

using namespace rmgr;

constexpr int32_t kBnoFlag = 0x10018;
const char *const kDataDir = "C:\\KDIO\\etc\\vxi16";

std::string text_of(const char *win) {
    char path[4096];
    if (kdh_host_path(win, path, sizeof path) != ERROR_SUCCESS) return "";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int32_t bno_flag(INST id) {
    int32_t flag = -1;
    return icmd(id, kBnoFlag, sizeof flag, 4, &flag) ? -1 : flag;
}

template <class F>
bool wait_until(F done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

dev record_of(const std::string &db, int la) {
    dev d;
    record_unpack(reinterpret_cast<const uint8_t *>(db.data()) + static_cast<size_t>(la) * kRecordSize, la, d);
    return d;
}

class RmBench : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdh_service_start("kdvxisim", 10000), 0);
    }
    void TearDown() override {
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);
    }
    std::string log() {
        return text_of("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\FWSERVICE.TXT") + "\n--- rsrcmgr.err:\n" +
               text_of("C:\\KDIO\\etc\\vxi16\\rsrcmgr.err");
    }
};

TEST_F(RmBench, TheServiceRunsTheResourceManagerIntoNormalOperation) {
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    EXPECT_TRUE(wait_until([&] { return bno_flag(intf) == 1; })) << log();
    const std::string db = rmtest::read_file(std::string(kDataDir) + "\\rsrcmgr.out");
    ASSERT_EQ(db.size(), kDatabaseSize) << log();
    std::cerr << log();
    EXPECT_EQ(record_of(db, 24).status, kStatusPassed);
    iclose(intf);
}

}  // namespace
