/*
 * Chains the kdinstall steps, running each only while the error text is empty, so the first
 * failure is the one returned. The smaller layout links one library instead, and two readers turn
 * thread names and logged calls into vectors for the tests.
 */
#include "thunk_root.h"

#include <filesystem>
#include <fstream>

#include "layout.h"
#include "winhost/paths.h"

namespace kdpili_test {

std::string lay_out_root() {
    std::string err = kdinstall::make_folders();
    if (err.empty()) err = kdinstall::write_default_store();
    if (err.empty()) err = kdinstall::link_installed(KDIO_BUILD_DIR);
    return err;
}

std::string lay_out_isagpib_driver() {
    std::string err = kdinstall::make_folders();
    if (err.empty()) err = kdinstall::write_default_store();
    char dir[4096];
    if (err.empty() && kdh_host_path("C:\\KDIO\\drivers", dir, sizeof dir) != ERROR_SUCCESS) err = "no drivers folder";
    std::error_code ec;
    if (err.empty())
        std::filesystem::create_symlink(KDIO_BUILD_DIR "/lib/libisagpib17.so", std::string(dir) + "/libisagpib17.so", ec);
    // ec can be set only by the symlink, which runs only with err empty, so at most one holds a
    // failure.
    return ec ? ec.message() : err;
}

std::vector<uint32_t> threads_named(const char *name) {
    std::vector<uint32_t> ids;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread can end after it was listed; getline then fails and it is left out.
        if (std::getline(comm, line) && line == name)
            ids.push_back(static_cast<uint32_t>(std::stoul(task.path().filename().string())));
    }
    return ids;
}

std::vector<kd16sim_call> calls_from(int32_t from) {
    std::vector<kd16sim_call> calls;
    kd16sim_call c;
    for (int32_t i = from; kd16sim_log_entry(i, &c); ++i) calls.push_back(c);
    return calls;
}

}  // namespace kdpili_test
