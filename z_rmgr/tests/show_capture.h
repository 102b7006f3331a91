// One run of the configuration display with its standard output and
// standard error kept, for the tests and the fuzz harnesses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "show.h"

namespace rmtest {

struct Shown {
    int code = -1;
    std::string out, err;
};

// rmshow with args (argv[0] "rmshow").
inline Shown show_capture(std::vector<std::string> args) {
    args.insert(args.begin(), "rmshow");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char *out = nullptr, *err = nullptr;
    size_t out_n = 0, err_n = 0;
    FILE *o = open_memstream(&out, &out_n), *e = open_memstream(&err, &err_n);
    Shown r;
    if (!o || !e) std::abort();
    r.code = rmshow::rmshow_main(static_cast<int>(args.size()), argv.data(), o, e);
    std::fclose(o);
    std::fclose(e);
    r.out.assign(out, out_n);
    r.err.assign(err, err_n);
    std::free(out);
    std::free(err);
    return r;
}

}  // namespace rmtest
