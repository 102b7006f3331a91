// Reading back what the dump entries wrote.
#pragma once

#include <string>
#include <vector>

namespace visatest {

// The dump file the tests write: a Windows path below the test's root.
inline constexpr const char DUMP_PATH[] = "C:\\dump.txt";

// Makes the folder of drive C below the test's root, where the dump files
// go.
void makeDrive();
// The lines of a file named by a Windows or host path; none when absent.
std::vector<std::string> fileLines(const char *path);
// opendump, dumpall(title), closedump; the lines written.
std::vector<std::string> dumpLines(const char *title = "T");
// The index of the first line at or after `from` that holds `part`, or -1.
int findLine(const std::vector<std::string> &lines, const std::string &part, int from = 0);
// Every line, for a failure message.
std::string joined(const std::vector<std::string> &lines);

}  // namespace visatest
