// A test root laid out for scpiserver (<BaseDir>\bin\scpiserver and
// <BaseDir>\DRIVERS\libtavro32.so as links into the build), a TOVL
// interface "vxi" (logical unit 16) of TOVL's test interface driver as
// the card access, and a client's side of the blocks: the global block
// with one LU record and the instrument block ORBELD_16_24.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client_io.h"
#include "config_store.h"
#include "eventually.h"
#include "objects.h"
#include "winhost/winhost.h"

namespace orbeltest {

inline std::string host(const char *winpath) {
    char out[4096];
    EXPECT_EQ(kdh_host_path(winpath, out, sizeof out), 0);
    return out;
}

inline void store_value(const std::string &section, const char *name, const std::string &value) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

class ScpiServer : public ::testing::Test {
protected:
    orbel::GlobalAttach global;
    orbel::BlockAttach block;
    std::string output;  // the file the server's lines go to
    DWORD pid = 0;

    void SetUp() override {
        setenv("KDIO_LIBPATH", TAVRO_TEST_LIBPATH, 1);
        namespace fs = std::filesystem;
        fs::create_directories(host("C:\\KDIO\\bin"));
        fs::create_directories(host("C:\\KDIO\\DRIVERS"));
        fs::create_symlink(SCPISERVER_FILE, host("C:\\KDIO\\bin\\scpiserver"));
        fs::create_symlink(TAVRO_FILE, host("C:\\KDIO\\DRIVERS\\libtavro32.so"));
        store_value("PARAMS", "tdrv", "LU,Name,Interface,Location,BusAddr,Arg1");
        store_value("INTF0", "LU", "16");
        store_value("INTF0", "Name", "vxi");
        store_value("INTF0", "Interface", "tdrv");
        // The server's lines (it writes where we do) go to a file.
        output = host("C:\\server.txt");
        ASSERT_NE(std::freopen(output.c_str(), "w", stdout), nullptr);
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "server lines:\n%s\n", lines().c_str());
        if (pid && kdh_process_alive(pid)) {
            if (block.b) SetEvent(block.event(orbel::EVENT_END)), SetEvent(block.event(orbel::EVENT_WATCHER));
            kdh_wait_process(pid, 5000, nullptr);
        }
        orbel::block_detach(block);
        orbel::global_detach(global);
    }

    // The client's part before a start: the blocks, the LU record and the
    // block's header; `sessions` device sessions use it.
    void make_blocks(int sessions) {
        ASSERT_EQ(orbel::global_attach(global, true), 0u);
        orbel::LuRecord &lu = global.g->lus[0];
        lu.lu = 16;
        lu.index = 0;
        lu.lock_owner = -1;
        for (int32_t &id : lu.session_ids) id = -1;
        std::strcpy(lu.names[0], "ORBELD_16_24");
        ASSERT_EQ(orbel::block_attach(block, "ORBELD_16_24", true), 0u);
        orbel::InstrumentBlock &b = *block.b;
        b.lock_owner = -1;
        for (int32_t &id : b.session_ids) id = -1;
        b.sessions = sessions;
        std::strcpy(b.name, "ORBELD_16_24");
        b.first_la = 24;
        b.cards = 1;
        b.card_las[0] = 24;
        b.lu_index = 0;
    }

    // Starts scpiserver with argv[1..]; 0 or the start's error.
    LONG start(std::initializer_list<const char *> args) {
        std::vector<const char *> argv{"SCPISERVER.EXE"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        std::fflush(stdout);
        return kdh_start_process("C:\\KDIO\\bin\\scpiserver", argv.data(), 0, &pid, nullptr);
    }

    DWORD exit_code(DWORD timeout_ms = 10000) {
        DWORD code = 9999;
        EXPECT_EQ(kdh_wait_process(pid, timeout_ms, &code), WAIT_OBJECT_0);
        pid = 0;
        return code;
    }

    // Waits for the server's running flag (bounded).
    bool running(uint32_t timeout_ms = kdio::test::kEventuallyMs) {
        return kdio::test::eventually([&] { return block.b->running == 1 && block.b->server_pid != 0; }, timeout_ms);
    }

    std::string lines() {
        std::fflush(stdout);
        std::ifstream in(output);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // One program message and its response through the rings.
    std::string query(const char *message, int *reason = nullptr) {
        uint32_t actual = 0;
        EXPECT_EQ(orbel::client_write(block, message, static_cast<uint32_t>(std::strlen(message)), true, 5000, &actual), 0);
        char buf[256];
        int r = 0;
        EXPECT_EQ(orbel::client_read(block, buf, sizeof buf, -1, 5000, &actual, &r), 0);
        if (reason) *reason = r;
        return std::string(buf, actual);
    }
};

}  // namespace orbeltest
