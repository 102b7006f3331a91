// fwservice as the service of an installation laid out by kdinstall: its
// key, its channels while it runs, none after it stopped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mellowpath/link_service.h"
#include "mellowpath/pipem.h"
#include "test_root.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {

const char *const kPipes[] = {LINKSVC_STATE_PIPE, LINKSVC_OCCURRED_PIPE, LINKSVC_DATA_PIPE};

std::string image_path() {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\fwservice", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return "";
    char buf[256] = {};
    DWORD type = 0, size = sizeof buf - 1;
    RegQueryValueExA(k, "ImagePath", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(k);
    return buf;
}

// Waits (at most 30 s) for the final line of the link unit's resource
// manager run in its log.
bool rsrc_mgr_ended() {
    char path[4096];
    if (kdh_host_path("C:\\KDIO\\etc\\vxi16\\rsrcmgr.err", path, sizeof path) != 0) return false;
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("Resource Manager completed") != std::string::npos ||
            text.str().find("Resource Manager failed") != std::string::npos)
            return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

TEST(FwserviceDaemon, RunsAsTheServiceWithItsChannelsUntilStopped) {
    const char *argv[] = {"kdinstall", KDIO_BUILD_DIR, nullptr};
    DWORD code = 1;
    ASSERT_EQ(kdh_start_process(KDINSTALL, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(image_path(), "C:\\KDIO\\bin\\fwservice");

    pipem_set_message_fn([](const char *) {});
    for (const char *p : kPipes) EXPECT_EQ(OpenNamedPipeM(p), nullptr) << p;
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 10000), 0);
    DWORD state = 0, pid = 0;
    ASSERT_EQ(kdh_service_status(LINKSVC_SERVICE_NAME, &state, &pid), 0);
    EXPECT_EQ(state, SERVICE_RUNNING);
    for (const char *p : kPipes) {
        PipeM *pipe = OpenNamedPipeM(p);
        EXPECT_NE(pipe, nullptr) << p;
        CloseNamedPipeM(pipe);
    }
    // It answers: a data request for a unit the default installation
    // does not have.
    PipeM *data = OpenNamedPipeM(LINKSVC_DATA_PIPE);
    ASSERT_NE(data, nullptr);
    // The resource manager the service ran for the link unit at its start
    // ends before the service is stopped (its log's last line).
    EXPECT_TRUE(rsrc_mgr_ended());
    linksvc_data_request req{GetCurrentProcessId(), 99};
    linksvc_data_reply reply{};
    EXPECT_EQ(CallNamedPipeM(data, &req, sizeof req, &reply, sizeof reply, 10000), 0);
    EXPECT_EQ(reply.status, LINKSVC_DATA_NO_UNIT);
    CloseNamedPipeM(data);

    ASSERT_EQ(kdh_service_stop(LINKSVC_SERVICE_NAME, 10000), 0);
    for (const char *p : kPipes) EXPECT_EQ(OpenNamedPipeM(p), nullptr) << p;
    kdh_service_stop("kdvxisim", 10000);  // the link unit's service, started by the service's open
    pipem_set_message_fn(nullptr);
}
