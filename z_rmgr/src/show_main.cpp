// rmshow's run: arguments, the database and the name files, the tables.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "config_store.h"
#include "rm_path.h"
#include "show.h"

namespace rmshow {
namespace {

constexpr const char *kDefaultDirect = "vxi16";
// A run without an option prints the tables in the order of these letters, since the main loop
// walks the string from left to right.
constexpr const char *kDefaultTables = "sdvfphmi";

void usage(FILE *err, const char *program) {
    std::fprintf(err, "Usage: %s [-sdvfphmi] [direct]\n", program);
    static const char *const kLines[] = {
        "where:\n",
        "   s - print slot table\n",
        "   d - print device table\n",
        "   v - print VME device table\n",
        "   f - print failed device table\n",
        "   p - print protocol table\n",
        "   h - print hierarchy\n",
        "   m - print memory map\n",
        "   i - print IRQ table\n",
        "\n",
        "default is to print all tables\n",
        "\n",
        "direct is the name of the directory where the rsrcmgr.out\n",
    };
    for (const char *line : kLines) std::fputs(line, err);
    std::fprintf(err, "database is stored (default: %s)\n", kDefaultDirect);
}

// "<what>: <system error text>\n", as perror gives it.
void syserr(FILE *err, const char *what, int number) { std::fprintf(err, "%s: %s\n", what, std::strerror(number)); }

// The program's name in the usage: argv[0] without its folder.
const char *program_name(int argc, char **argv) {
    // A missing or empty argv[0], or one that ends in a separator and so leaves no name, falls
    // back to "rmshow".
    if (argc < 1 || !argv[0] || !argv[0][0]) return "rmshow";
    const char *name = argv[0];
    for (const char *p = argv[0]; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return *name ? name : "rmshow";
}

using TableFn = void (*)(const Show &);

// Gives nullptr for an unknown letter, which the caller skips without a complaint.
TableFn table_of(char letter) {
    switch (letter) {
    case 's': return show_slots;
    case 'd': return show_devices;
    case 'v': return show_vme;
    case 'f': return show_failed;
    case 'p': return show_protocol;
    case 'h': return show_hierarchy;
    case 'm': return show_memory;
    case 'i': return show_irq;
    default: return nullptr;
    }
}

// Opens a name file of BaseDir\etc; false after the complaint.
bool read_names(FILE *err, const char *file, NameFile &names) {
    const std::string path = std::string(get_base_dir()) + "\\etc\\" + file;
    FILE *f = rmgr::open_path(path, "r");
    if (!f) {
        // errno is saved at once, because the fprintf that follows may change it before syserr
        // turns it into text.
        const int number = errno;
        std::fprintf(err, "Can't open %s!\n", path.c_str());
        syserr(err, "fopen", number);
        return false;
    }
    names.read(f);
    std::fclose(f);
    return true;
}

}  // namespace

// The default "vxi16" becomes base\etc\vxi16, while "/data" becomes "\data": only the leading
// slash is turned. A drive letter counts even without a separator after the colon, so "C:rm" is
// also returned as it stands.
std::string data_directory(const std::string &base, const std::string &direct) {
    const bool drive = direct.size() >= 2 && std::isalpha(static_cast<unsigned char>(direct[0])) && direct[1] == ':';
    if (drive || (!direct.empty() && direct[0] == '\\')) return direct;
    if (!direct.empty() && direct[0] == '/') return "\\" + direct.substr(1);
    return base + "\\etc\\" + direct;
}

// The bytes hold kAddresses device records and, from kDeviceBytes on, kVmeRecords VME records, all
// kRecordSize long. A device record's address is its position, so la is passed along with the
// bytes. The caller must supply the full kDatabaseSize.
void database_unpack(const uint8_t *bytes, Database &db) {
    for (int la = 0; la < rmgr::kAddresses; ++la)
        rmgr::record_unpack(bytes + static_cast<size_t>(la) * rmgr::kRecordSize, la, db.devices[la]);
    for (int i = 0; i < rmgr::kVmeRecords; ++i)
        rmgr::record_unpack_vme(bytes + rmgr::kDeviceBytes + static_cast<size_t>(i) * rmgr::kRecordSize, db.vme[i]);
}

int rmshow_main(int argc, char **argv, FILE *out, FILE *err) {
    const char *program = program_name(argc, argv);
    std::string tables = kDefaultTables, direct = kDefaultDirect;
    int next = 1;
    // Only the first argument can be an option. A lone "-" leaves tables empty, so just the
    // heading is printed.
    if (argc > 1 && argv[1] && argv[1][0] == '-') {
        tables = argv[1] + 1;
        next = 2;
    }
    // At most one directory may follow the option: "rmshow a b" has argc 3 and next 1, and 3 > 2
    // gives the usage.
    if (argc > next + 1) {
        usage(err, program);
        return 1;
    }
    if (argc > next && argv[next]) direct = argv[next];
    // Must be judged by whether an option was given, not by its letters: even "-sdvfphmi" leaves
    // the MXI tables out.
    const bool mxi_tables = next == 1;

    const std::string path = rmgr::join_path(data_directory(get_base_dir(), direct), "rsrcmgr.out");
    FILE *f = rmgr::open_path(path, "rb");
    if (!f) {
        const int number = errno;
        std::fprintf(err, "Can't open %s!\n", path.c_str());
        syserr(err, "open", number);
        usage(err, program);
        return 1;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[rmgr::kDatabaseSize]);
    int number = 0;
    const int short_part = rmgr::database_read(f, bytes.get(), &number);
    std::fclose(f);
    if (short_part) {
        std::fprintf(err, "Can't read %s!\n", path.c_str());
        // A short read with a system error number is reported as that error; with number still 0
        // the file simply did not have the expected length.
        if (number)
            syserr(err, "read", number);
        else
            std::fputs("Database is the wrong size.\n", err);
        return 1;
    }
    auto db = std::make_unique<Database>();
    database_unpack(bytes.get(), *db);

    NameFile manufacturers(1), models(2);
    // Both name files are read before anything goes to out, so a failure here leaves no partial
    // tables. The second is not tried when the first fails.
    if (!read_names(err, "vximanuf.cf", manufacturers) || !read_names(err, "vximodel.cf", models)) return 1;

    const Show show{*db, manufacturers, models, out};
    std::fputs("VXI Current Configuration:\n", out);
    // Letters are taken in the order given and may repeat, so "-dd" prints the device table twice.
    for (char letter : tables)
        if (TableFn fn = table_of(letter)) fn(show);
    if (mxi_tables) show_mxi(show);
    std::fflush(out);
    return 0;
}

}  // namespace rmshow
