// TOVL with the TCP/IP instrument driver: a store whose interface "lan1"
// (logical unit 31) is served by libnetinst31.so, a simulated VXI-11
// server on a free port that the entry's fifth setting names (so no port
// mapper is asked), and TOVL's log in a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kdsim/vxi11_server.h"
#include "store_fixture.h"
#include "test_root.h"
#include "tovl.h"
#include "vorba.h"

namespace netinsttest {

constexpr const char *kIdentity = "KDIO,SIM-VXI11,0,1.0";
constexpr const char *kGpibIdentity = "KDIO,SIM-VXI11-GPIB,0,1.0";
constexpr uint32_t kChunk = 1024;  // the server's reply chunk and maxRecvSize

using Proc = kdsim::Vxi11Server::Proc;

class Netinst : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KDIO_LIBPATH", NETINST_LIBDIR, 1);
        log_path = kdio::test::root() + "/tovl.log";
        setenv("KDIO_TOVL_LOG", log_path.c_str(), 1);
        vx = kdsim::Vxi11Server::start();
        ASSERT_TRUE(vx);
        vx->add_instrument("inst0", kIdentity);
        vx->add_gpib("gpib0", 5, -1, kGpibIdentity);
        vx->add_gpib("gpib0", 7, -1, "");
        vx->add_gpib("gpib0", 7, 2, "");
        vx->set_reply_chunk(kChunk);
        vx->set_max_recv_size(kChunk);
        storetest::put("", {});
        storetest::put("PARAMS",
                       {{"netinst", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors,core_port"}});
        storetest::put("INTF0", {{"LU", "31"},
                                 {"Name", "lan1"},
                                 {"Interface", "netinst"},
                                 {"Slot", "0"},
                                 {"BusAddr", "0"},
                                 {"tovl_infinity", "120"},
                                 {"lan_delta", "25"},
                                 {"sigio", "0"},
                                 {"log_errors", "1"},
                                 {"core_port", std::to_string(vx->port())}});
    }
    void TearDown() override { _tovlcleanup(); }

    std::string log() const {
        std::ifstream f(log_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // The calls of proc the server received.
    std::vector<kdsim::Vxi11Server::Call> calls_of(uint32_t proc) {
        std::vector<kdsim::Vxi11Server::Call> out;
        for (const auto &c : vx->calls())
            if (c.proc == proc) out.push_back(c);
        return out;
    }

    static std::string address(const char *remote) { return std::string("lan1[127.0.0.1]:") + remote; }

    INST open(const char *remote) {
        INST id = iopen(address(remote).c_str());
        EXPECT_NE(id, 0) << remote << ": " << igeterrno();
        if (id) itimeout(id, 5000);
        return id;
    }

    static void send(INST id, const std::string &text) {
        uint32_t n = 0;
        ASSERT_EQ(isend(id, text.data(), static_cast<uint32_t>(text.size()), 1, &n), 0) << text;
    }

    std::unique_ptr<kdsim::Vxi11Server> vx;
    std::string log_path;
};

}  // namespace netinsttest
