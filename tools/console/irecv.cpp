// irecv: what a device or interface sends, copied to standard output.
//
//   irecv [-t timeout] [-c count] [-e end_char] [-h hint] [-v] [-?] <sym_name>
//
// Reads of count bytes (default 1024) follow each other until one ends
// with END, with the termination character (-e) or with the count (-c or
// -e), or fails.  Exit code 0; 1 for a usage case, a failing open or a
// copy that ended on a failed read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "tovl.h"

namespace {

constexpr const char *kUsage[] = {
    "Usage: %s [-t timeout] [-c count] [-e end_char] [-v] [-?] <sym_name>\n",
    "-t timeout - timeout value in milliseconds\n",
    "-c count - number of bytes to read\n",
    "-e end_char - character to use for termination character\n",
    "-v - verbose mode\n",
    "-? - print this message\n",
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n",
    nullptr,
};

struct Options {
    long long count = 1024, timeout = 0, hint = 0;
    int term = -1;  // the termination character, -1 none
    bool has_count = false, has_hint = false, verbose = false;
};

void print_reason(int reason) {
    std::printf("term reason = ");
    if (reason & I_TERM_END) std::printf("I_TERM_END ");
    if (reason & I_TERM_CHR) std::printf("I_TERM_CHR ");
    if (reason & I_TERM_MAXCNT) std::printf("I_TERM_MAXCNT");
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (console::help_asked(argc, argv)) {
        console::print_lines(stdout, kUsage, argv[0]);
        return 0;
    }
    Options o;
    const char *name = console::scan(argc, argv, "h:t:c:e:v?", [&](int c, const char *v) {
        switch (c) {
        case 'c': return o.has_count = console::number(v, 1, INT32_MAX - 1, &o.count);
        case 't': return console::number(v, 0, UINT32_MAX, &o.timeout);
        case 'e':
            if (!v || !*v) return false;
            o.term = static_cast<unsigned char>(v[0]);
            return true;
        case 'h': return o.has_hint = console::number(v, INT32_MIN, INT32_MAX, &o.hint);
        case 'v': return o.verbose = true;
        default: return false;
        }
    });
    if (!name) {
        console::print_lines(stdout, kUsage, argv[0]);
        return 1;
    }

    iseterrhandler(ierr_exit);
    const INST id = iopen(name);
    if (o.has_hint) ihint(id, static_cast<int>(o.hint));
    const uint32_t count = static_cast<uint32_t>(o.count);
    char *buf = static_cast<char *>(std::malloc(count + 1));
    if (!buf) {
        std::printf("can't allocate memory\n");
        iclose(id);
        return 1;
    }
    if (o.timeout != 0) itimeout(id, static_cast<uint32_t>(o.timeout));
    itermchr(id, o.term);

    // From here a failed read ends the copy, not the program.
    iseterrhandler(ierr_noexit);
    const bool on_count = o.has_count || o.term >= 0;
    long long total = 0;
    int rc = 0, reason = 0;
    for (;;) {
        uint32_t actual = 0;
        reason = 0;
        rc = irecv(id, buf, count, &reason, &actual);
        std::fwrite(buf, 1, actual, stdout);
        total += actual;
        if (rc != 0 || (reason & I_TERM_END) || (o.term >= 0 && (reason & I_TERM_CHR)) ||
            (on_count && (reason & I_TERM_MAXCNT)))
            break;
    }
    std::fflush(stdout);
    if (o.verbose) {
        std::printf("\n%lld bytes read\n", total);
        if (rc == 0) print_reason(reason);
    }
    std::free(buf);
    iclose(id);
    return rc == 0 ? 0 : 1;
}
