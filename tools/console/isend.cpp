// isend: standard input sent to a device or interface.
//
//   isend [-s size] [-t timeout] [-e 0|1] [-h hint] [-v] [-?] <sym_name>
//
// Input is sent in blocks of the buffer size (default 1024), END only
// with the last (-e 0: none).  Exit code: the last write's result (0), 1
// for a usage case, a failing TOVL call or a buffer that cannot be had.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "tovl.h"

namespace {

constexpr const char *kUsage[] = {
    "Usage: %s [-s size] [-t timeout] [-e 0|1] [-v] [-?] <sym_name>\n",
    "-s size - size of buffer to use for writes\n",
    "-t timeout - timeout value in milliseconds\n",
    "-e 0|1 - send(1)/don't send(0) end indicator\n",
    "-v - verbose mode\n",
    "-? - print this message\n",
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n",
    nullptr,
};

struct Options {
    long long size = 1024, timeout = 0, end = 1, hint = 0;
    bool has_hint = false, verbose = false;
};

// One block sent; its result.
int send_block(INST id, const char *buf, uint32_t count, int end, bool verbose, long long *total) {
    if (verbose) std::printf("\nwriting %u bytes\n", count);
    uint32_t actual = 0;
    const int rc = isend(id, buf, count, end, &actual);
    if (verbose) std::printf("%u bytes written\n", actual);
    *total += actual;
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (console::help_asked(argc, argv)) {
        console::print_lines(stdout, kUsage, argv[0]);
        return 0;
    }
    Options o;
    const char *name = console::scan(argc, argv, "h:s:t:e:v?", [&](int c, const char *v) {
        switch (c) {
        case 's': return console::number(v, INT32_MIN, INT32_MAX, &o.size);
        case 't': return console::number(v, 0, UINT32_MAX, &o.timeout);
        case 'e': return console::number(v, 0, 1, &o.end);
        case 'h': return o.has_hint = console::number(v, INT32_MIN, INT32_MAX, &o.hint);
        case 'v': return o.verbose = true;
        default: return false;
        }
    });
    if (!name) {
        console::print_lines(stdout, kUsage, argv[0]);
        return 1;
    }
    if (o.size <= 0) {
        std::printf("FATAL ERROR:  Buffer size is %d and must be greater than 0.\n", static_cast<int>(o.size));
        return 1;
    }

    iseterrhandler(ierr_exit);
    const INST id = iopen(name);
    if (o.has_hint) ihint(id, static_cast<int>(o.hint));
    char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(o.size)));
    if (!buf) {
        std::printf("can't allocate memory\n");
        iclose(id);
        return 1;
    }
    if (o.timeout != 0) {
        itimeout(id, static_cast<uint32_t>(o.timeout));
        if (o.verbose) std::printf("\nSet timeout to %d milliseconds\n", static_cast<int>(o.timeout));
    }

    // A full buffer goes out once the next byte has arrived, which then
    // opens the next buffer: only the last block carries END.
    const uint32_t size = static_cast<uint32_t>(o.size);
    uint32_t n = 0;
    long long total = 0;
    int rc = 0;
    for (int c; (c = std::getchar()) != EOF;) {
        if (n == size) {
            if ((rc = send_block(id, buf, n, 0, o.verbose, &total)) != 0) break;
            n = 0;
        }
        buf[n++] = static_cast<char>(c);
    }
    if (rc == 0) rc = send_block(id, buf, n, static_cast<int>(o.end), o.verbose, &total);
    if (o.verbose) std::printf("%lld total bytes written\n", total);
    std::free(buf);
    iclose(id);
    return rc;
}
