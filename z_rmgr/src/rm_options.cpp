/*
 * Turns the argument list into an Options record and prints the usage text. scan_options walks the
 * arguments letter by letter, looks each letter up in the option string and hands it to set_flag,
 * or to set_value once its value is found. Options are stored as they are met, so a repeated one
 * keeps its last value, and those read before a faulty letter stay set.
 */
#include "rm_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rm_output.h"

namespace rmgr {
namespace {

// A colon after a letter marks an option that takes a value. scan_options tests exactly that
// character, so a new letter also needs its case in set_flag or set_value to match.
constexpr const char *kOptionString = "iLMpTvt:d:x:D:I:P:S:W:";

void set_flag(Options &opt, char c) {
    switch (c) {
    case 'i': opt.ignore_files = true; break;
    case 'L': opt.log = true; break;
    case 'M': opt.full_memory = true; break;
    case 'p': opt.print = true; break;
    case 'T': opt.test_mode = true; break;
    case 'v': opt.verbose = 1; break;
    default: break;
    }
}

void set_value(Options &opt, char c, const char *value) {
    switch (c) {
    case 't': {
        const int n = std::atoi(value);
        // Zero, which atoi also gives for text that is no number, means no delay and stays;
        // anything else below 5 is raised, so 3 becomes 5, as does -2.
        opt.delay_s = n != 0 && n < 5 ? 5 : n;  // the VXI rules ask for 5 seconds at least
        break;
    }
    case 'd':
        opt.datadir = value;
        opt.datadir_given = true;
        break;
    case 'x': opt.verbose = std::atoi(value); break;
    case 'D': opt.display_dir = value; break;
    case 'I': opt.interface_name = value; break;
    case 'P': opt.service_name = value; break;
    case 'S': opt.display_name = value; break;
    case 'W': opt.timeout_ms = std::atoi(value); break;
    default: break;
    }
}

}  // namespace

bool scan_options(int argc, char **argv, const char *program, Options &opt) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') break;
        if (std::strcmp(arg, "--") == 0) break;
        for (const char *p = arg + 1; *p; ++p) {
            const char c = *p;
            // The colon is in the option string only as a mark, and strchr would find it there, so
            // it is refused before the lookup.
            const char *letter = c == ':' ? nullptr : std::strchr(kOptionString, c);
            if (!letter) {
                std::fprintf(stderr, "%s: illegal option -- %c\n", program, c);
                return false;
            }
            if (letter[1] != ':') {
                set_flag(opt, c);
                continue;
            }
            // The value is the rest of this argument or else the next one, which ++i consumes:
            // "-vt7" and "-vt 7" both set verbose and a delay of 7. A next argument is taken even
            // when it starts with '-'.
            const char *value = p[1] ? p + 1 : (i + 1 < argc && argv[i + 1] ? argv[++i] : nullptr);
            if (!value) {
                std::fprintf(stderr, "%s: option requires an argument -- %c\n", program, c);
                return false;
            }
            set_value(opt, c, value);
            break;
        }
    }
    return true;
}

void print_usage(const char *program, const char *display_dir) {
    // With no output function registered, this first message already ends the run when called on
    // its thread, so the lines below are not reached.
    rm_error("Usage:  %s [-pivtdMSPDIL] [arg...]\n", program);
    static const char *const kLines[] = {
        "where:  -p - Print results using the rmshow program.\n",
        "        -i - Ignore static configuration files, use VXI rules only.\n",
        "        -v - Print verbose diagnostic output (debugging only).\n",
        "        -t - Next parameter is number of seconds to delay.\n",
        "             A 5 second delay is required by the VXI Specifications.\n",
        "        -d - Next parameter is the name of directory which contains static \n",
        "             and operating configuration files.\n",
        "             Default is ",
        "c:\\tovl",
        "\\",
        "vxi.\n",
        "        -M - Use full range for both A24 and A32 memory allocations.\n",
        "             A24 Default is: 0x200000 to 0xdfffff\n",
        "             A32 Default is: 0x20000000 to 0xdfffffff\n",
        "        -S - Next parameter is the name of the rmshow program.\n",
        "             Default is rmshow.\n",
        "        -P - Next parameter is the name of the fwservice program.\n",
        "             Default is fwservice.\n",
        "        -D - Next parameter is the name of the directory that contains the\n",
    };
    for (const char *line : kLines) rm_error("%s", line);
    rm_error("             rmshow and fwservice programs.  The default is %s.\n", display_dir);
    static const char *const kTail[] = {
        "        -I - Next parameter is the name of the interface on which the\n",
        "             resource manager will operate. (e.g. vxi16)\n",
        "        -L - Log error messages to rsrcmgr.err file in configuration\n",
        "             file directory.\n",
    };
    for (const char *line : kTail) rm_error("%s", line);
}

}  // namespace rmgr
