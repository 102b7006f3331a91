// The bench file <BaseDir>\etc\bench.ini: one section per place where
// simulated hardware is attached ([COM1]), naming its Instrument, its
// Transport and its Identity.
#pragma once

#include <string>
#include <vector>

namespace kdbench {

struct BenchSection {
    std::string name;        // as written in the file ("COM1")
    std::string instrument;  // Instrument= ("serial-488")
    std::string transport;   // Transport= (default "pty")
    std::string identity;    // Identity= (empty: the model's own)

    // Any other value of the section, for parts that need more.
    std::string value(const char *key, const char *def = "") const;
};

// The bench file's Windows path: BaseDir\etc\bench.ini.
std::string bench_file();

// Reads every section of the bench file into out; false with the reason in
// err when there is no bench file.
bool read_bench(std::vector<BenchSection> &out, std::string &err);

}  // namespace kdbench
