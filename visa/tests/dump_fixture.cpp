/*
 * Runs one dump into a file on the test's drive C and hands it back as lines for tests to search.
 */
#include "dump_fixture.h"

#include <fstream>

#include "kdvisa/dumpdev.h"
#include "winhost/paths.h"

namespace visatest {

void makeDrive() { kdh_make_dirs("C:\\"); }

std::vector<std::string> fileLines(const char *path) {
    char host[4096];
    std::vector<std::string> out;
    // A path that can't be mapped gives the same empty result as a file that is absent.
    if (kdh_host_path(path, host, sizeof host) != 0) return out;
    std::ifstream in(host);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> dumpLines(const char *title) {
    makeDrive();
    opendump(DUMP_PATH);
    dumpall(title);
    closedump();
    return fileLines(DUMP_PATH);
}

int findLine(const std::vector<std::string> &lines, const std::string &part, int from) {
    // A negative start counts as 0, so passing on the -1 of an earlier miss searches from the top.
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

}  // namespace visatest
