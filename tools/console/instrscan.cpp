// instrscan: the VISA resources that match a search expression, with
// their identifying attributes on request.
//
//   instrscan [-hnxopd] [expression]
//
// Every argument that begins with '-' is a group of option letters; the
// other one is the expression (default "?*").  Exit code 0; 1 for the
// usage, a resource manager that cannot be opened, or a search that
// failed or found nothing.
#include <cstdio>
#include <string>

#include "console.h"
#include "visa.h"
#include "winhost/loader.h"

namespace {

// The first entry is a format that takes the program name; the others are printed as they stand up
// to the null.
constexpr const char *kUsage[] = {
    "Usage: %s [-hnxp] [expression]\n",
    "Where:\n",
    "   -h  -- Print this help screen.\n",
    "   -n  -- Print number of matches only\n",
    "   -x  -- Keep calling viFindNext until failure\n",
    "   -o  -- Open each resource and get information about it\n",
    "   -d  -- Create c:\\dumpfile.txt (KD VISA only)\n",
    "   -p  -- Pause when done (debugging)\n",
    "You may not specify both -n and -x\n",
    "\n",
    "   expression -- Regular expression to use. If not\n",
    "   specified, then use ?*\n",
    nullptr,
};

constexpr const char *kDumpFile = "c:\\dumpfile.txt";

// The expression points into argv or at a literal, so nothing here has to be freed.
struct Options {
    bool count_only = false, to_failure = false, open = false, dump = false, pause = false;
    const char *expression = nullptr;
};

// Waits for a line on standard input (or its end).
void wait_line() {
    // The prompt must be visible before the program blocks on input.
    std::fflush(stdout);
    // The rest of the line is used up as well. End of input also ends the wait, so a closed input
    // does not hang the program.
    for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    }
}

void pause_if(const Options &o) {
    if (!o.pause) return;
    std::printf("Press <return> to continue\n");
    wait_line();
}

// Uses the options read before parse gave up: -ph waits for a line first, while -hp does not,
// because h ends the parse before p is seen. Asking for help with -h gives exit code 1 as well.
int usage(const Options &o, const char *program) {
    if (o.pause) {
        std::printf("Press <return> to continue.\n");
        wait_line();
    }
    console::print_lines(stdout, kUsage, program);
    return 1;
}

// The options; false for a usage case.
bool parse(int argc, char **argv, Options *o) {
    // Options are stored as they are met, so after false the caller still finds those that came
    // before the fault.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            // Only one expression is taken; a second one is a usage case.
            if (o->expression) return false;
            o->expression = arg;
            continue;
        }
        // A lone dash has no letters and changes nothing.
        for (const char *l = arg + 1; *l; ++l) {
            switch (*l) {
            case 'n':
            case 'x':
                // Refuses a repeated letter as well as the mixed pair: -nn fails just as -nx does.
                if (o->count_only || o->to_failure) return false;
                (*l == 'n' ? o->count_only : o->to_failure) = true;
                break;
            case 'o': o->open = true; break;
            case 'd': o->dump = true; break;
            case 'p': o->pause = true; break;
            default: return false;  // 'h' and unknown letters
            }
        }
    }
    if (!o->expression) o->expression = "?*";
    return true;
}

// The status text of s, in buf.
const char *status_text(ViStatus s, char (&buf)[256]) {
    // Emptied first, so the caller gets a valid text even if the call writes nothing. The array
    // reference holds callers to a buffer of 256 bytes, as viStatusDesc is not told the size.
    buf[0] = '\0';
    viStatusDesc(VI_NULL, s, buf);
    return buf;
}

void report_string(ViSession vi, ViAttr attr, const char *name) {
    char value[256] = {}, text[256];
    const ViStatus s = viGetAttribute(vi, attr, value);
    // VISA errors are negative and its warnings positive, so a warning still prints the value.
    if (s < VI_SUCCESS)
        std::printf("    : %s: *** Error: %s\n", name, status_text(s, text));
    else
        std::printf("    : %s: %s\n", name, value);
}

void report_version(ViSession vi, ViAttr attr, const char *name) {
    // Shown in hexadecimal because the parts of a version are packed into one number: 0x500800
    // stands for 5.8.0.
    ViVersion value = 0;
    char text[256];
    const ViStatus s = viGetAttribute(vi, attr, &value);
    if (s < VI_SUCCESS)
        std::printf("    : %s: *** Error: %s\n", name, status_text(s, text));
    else
        std::printf("    : %s: 0x%x\n", name, static_cast<unsigned>(value));
}

// Opens one resource and prints its attributes; the session stays open
// until the manager closes.
void report(ViSession rm, const char *resource) {
    ViSession vi = VI_NULL;
    char text[256];
    const ViStatus s = viOpen(rm, resource, VI_NULL, VI_NULL, &vi);
    if (s < VI_SUCCESS) {
        std::printf("    : Can't open this resource (%s)\n", status_text(s, text));
        return;
    }
    report_string(vi, VI_ATTR_RSRC_NAME, "VI_ATTR_RSRC_NAME");
    report_string(vi, VI_ATTR_RSRC_MANF_NAME, "VI_ATTR_RSRC_MANF_NAME");
    report_version(vi, VI_ATTR_RSRC_SPEC_VERSION, "VI_ATTR_RSRC_SPEC_VERSION");
    report_version(vi, VI_ATTR_RSRC_IMPL_VERSION, "VI_ATTR_RSRC_IMPL_VERSION");
    char inst[256] = {};
    // Unlike the attributes above, this one is left out without a message when it cannot be read.
    if (viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, inst) >= VI_SUCCESS)
        std::printf("    : VI_ATTR_INTF_INST_NAME: '%s'\n", inst);
}

// The listing of the matches after the first.
void list(ViSession rm, ViFindList found, ViUInt32 count, char *name, const Options &o) {
    std::printf("Found %d resources:\n", static_cast<int>(count));
    // On entry name holds the first match, which the search itself delivered, so each round prints
    // before it fetches the next. With count 3 and no -x, viFindNext is called twice.
    for (long i = 1;; ++i) {
        std::printf(" %3ld: %s\n", i, name);
        if (o.open) report(rm, name);
        // With -x the count does not end the loop. Three matches are then followed by a fourth
        // line saying that there are no more.
        if (!o.to_failure && i >= static_cast<long>(count)) break;
        // Overwrites name in place, so the caller's buffer must have room for VI_FIND_BUFLEN
        // characters.
        const ViStatus s = viFindNext(found, name);
        if (s == VI_ERROR_RSRC_NFOUND) {
            std::printf(" %3d: No more matches\n", static_cast<int>(i + 1));
            break;
        }
        if (s < VI_SUCCESS) {
            char text[256];
            std::printf(" %3d: viFindRsrc Failed: %s\n", static_cast<int>(i + 1), status_text(s, text));
            break;
        }
    }
}

// The dump of the VISA state, when the library has the dump entries.
void dump(const char *program, const Options &o) {
    // The dump entries are looked up at run time, so the program also works with a library that
    // lacks them; it then makes no dump and prints nothing about it.
    HMODULE visa = LoadLibraryA("visa32.dll");
    if (!visa) return;
    using open_fn = void (*)(char *);
    using all_fn = void (*)(char *);
    using close_fn = void (*)();
    auto opendump = reinterpret_cast<open_fn>(GetProcAddress(visa, "opendump"));
    auto dumpall = reinterpret_cast<all_fn>(GetProcAddress(visa, "dumpall"));
    auto closedump = reinterpret_cast<close_fn>(GetProcAddress(visa, "closedump"));
    // All three are required before the first is called, so a dump is never opened that could not
    // be closed.
    if (opendump && dumpall && closedump) {
        // The entries take char pointers that are not const, so they are given writable copies.
        std::string path = kDumpFile;
        std::string title = std::string(program) + (o.open ? ": Dump w/ Open Sessions" : ": Dump w/o Open Sessions");
        opendump(path.data());
        dumpall(title.data());
        closedump();
        std::printf("Dump file %s created.\n", kDumpFile);
    }
    FreeLibrary(visa);
}

}  // namespace

int main(int argc, char **argv) {
    // Must come before parse, which would take the second dash as an unknown letter and end with
    // exit code 1.
    if (console::help_asked(argc, argv)) {
        console::print_lines(stdout, kUsage, argv[0]);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, &o)) return usage(o, argv[0]);

    char text[256];
    ViSession rm = VI_NULL;
    ViStatus s = viOpenDefaultRM(&rm);
    if (s < VI_SUCCESS) {
        std::printf("viOpenDefaultRM Failed: %s\n", status_text(s, text));
        pause_if(o);
        return 1;
    }
    ViFindList found = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    // Fills in the first match and the count together; list depends on both.
    s = viFindRsrc(rm, o.expression, &found, &count, name);
    if (s < VI_SUCCESS) {
        if (s == VI_ERROR_INV_EXPR)
            std::printf("Error: The expression \"%s\" was not valid\n", o.expression);
        else if (s == VI_ERROR_RSRC_NFOUND)
            std::printf("No Resources Found (%s)\n", o.expression);
        else
            std::printf("viFindRsrc Failed: %s\n", status_text(s, text));
        // After a failed search there is no find list to close, only the manager.
        viClose(rm);
        pause_if(o);
        return 1;
    }
    if (o.count_only)
        std::printf("Found %d resources.\n", static_cast<int>(count));
    else
        list(rm, found, count, name, o);
    std::printf("Done\n");
    // Done before the manager is closed, while the sessions that report opened are still there to
    // be dumped.
    if (o.dump) dump(argv[0], o);
    viClose(found);
    viClose(rm);
    pause_if(o);
    return 0;
}
