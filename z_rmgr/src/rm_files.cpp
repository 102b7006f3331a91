// The run's own files in the data directory: the log rsrcmgr.err, the
// operating database rsrcmgr.out and the test mode's stored configuration.
// Nothing is written through a symbolic link: files are made afresh
// (kdh_create_new_file) and the database is renamed into place.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "rm_output.h"
#include "rm_record.h"
#include "rm_steps.h"
#include "winhost/files.h"
#include "winhost/threads.h"

namespace rmgr {
namespace {

std::string ctime_text() {
    const std::time_t now = std::time(nullptr);
    char text[64] = "?\n";
    ctime_r(&now, text);
    return text;
}

}  // namespace

void open_log(Run &r) {
    const std::string path = join_path(r.datadir, "rsrcmgr.err");
    DeleteFileA(path.c_str());
    r.log = kdh_create_new_file(path.c_str());
    if (!r.log) {
        rm_error("rsrcm: Can't open logfile. exiting.\n");
        fatal_end();
    }
    std::fprintf(r.log, "\n\nrsrcm: Logging Start: Date: %s", ctime_text().c_str());
    std::fflush(r.log);
}

void log_end_line(Run &r) {
    if (!r.log) return;
    std::fprintf(r.log, "\n\nrsrcm: Logging End: Date: %s", ctime_text().c_str());
    std::fflush(r.log);
}

void load_stored_config(Run &r) {
    const std::string path = join_path(r.datadir, "config");
    rm_verbose("Get Configuration information from %s\n", path.c_str());
    FILE *f = open_path(path, "rb");
    if (!f) {
        rm_error("Can't open %s!\n", path.c_str());
        rm_error("Failed while in TEST mode.\n");
        fatal_end();
    }
    r.stored.assign(kDatabaseSize, 0);
    // The steps of the two parts are told as they are read: the part that
    // came short is the last one told.
    rm_verbose("    Get VXI data.\n");
    int err = 0;
    const int short_part = database_read(f, r.stored.data(), &err);
    std::fclose(f);
    if (short_part != 1) rm_verbose("    Get VME data.\n");
    if (short_part) {
        rm_error("Can't read %s!\n", path.c_str());
        if (err) {
            errno = err;
            rm_syserr("read");
        } else {
            rm_error("%s", short_part == 1 ? "Database is the wrong size.\n" : "Database is the wrong size (2).\n");
        }
        fatal_end();
    }
    // The stored VME records stand in for vmedev.cf's.
    r.vme.clear();
    for (int i = 0; i < kVmeRecords; ++i) {
        dev d;
        record_unpack_vme(r.stored.data() + kDeviceBytes + static_cast<size_t>(i) * kRecordSize, d);
        r.vme.push_back(d);
    }
}

void purge_database(Run &r) {
    const std::string path = join_path(r.datadir, "rsrcmgr.out");
    rm_verbose("Purging old file %s\n", path.c_str());
    DeleteFileA(path.c_str());
}

void leave_empty_database(Run &r) {
    if (r.datadir.empty()) return;
    FILE *f = kdh_create_new_file(join_path(r.datadir, "rsrcmgr.out").c_str());
    if (f)
        std::fclose(f);
    else if (errno != EEXIST)
        rm_error("rsrcm: Can't create output data file: rsrcmgr.out.\n");
}

// The database goes to a new file beside rsrcmgr.out, renamed over it once
// whole: readers never see half of it, and a link in its place is replaced.
void write_database(Run &r) {
    const std::string path = join_path(r.datadir, "rsrcmgr.out");
    rm_verbose("    Storing data into file %s\n", path.c_str());
    std::string temp;
    FILE *f = nullptr;
    for (int n = 0; !f && n < 100; ++n) {
        temp = path + ".new" + std::to_string(GetCurrentProcessId()) + "." + std::to_string(n);
        f = kdh_create_new_file(temp.c_str());
        if (!f && errno != EEXIST) break;
    }
    if (!f) {
        rm_syserr(path.c_str());
        rm_error("Can't store database.\n");
        fatal_end();
    }
    // A fatal end midway leaves no temporary file behind.
    struct Temp {
        FILE *f;
        std::string name;
        bool kept = false;
        ~Temp() {
            if (f) std::fclose(f);
            if (!kept) DeleteFileA(name.c_str());
        }
    } guard{f, temp};
    uint8_t rec[kRecordSize];
    auto put = [&] { return std::fwrite(rec, 1, sizeof rec, f) == sizeof rec && std::fflush(f) == 0; };
    for (int la = 0; la < kAddresses; ++la) {
        const bool used = r.devices.used[la];
        if (used)
            record_pack(r.devices.d[la], rec);
        else
            record_pack_empty(rec);
        if (put()) continue;
        if (used) {
            rm_syserr("rsrcm: Write failed");
            fatal_end();
        }
        rm_error("rsrcm: WRITE FAILED: %s errno: %d\n", path.c_str(), errno);
    }
    for (int i = 0; i < kVmeRecords; ++i) {
        if (static_cast<size_t>(i) < r.vme.size())
            record_pack(r.vme[static_cast<size_t>(i)], rec);
        else
            record_pack_empty(rec);
        if (!put()) rm_error("rsrcm: WRITE FAILED: %s errno: %d\n", path.c_str(), errno);
    }
    const bool closed = std::fclose(f) == 0;
    guard.f = nullptr;
    if (!closed || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        rm_syserr(path.c_str());
        rm_error("Can't store database.\n");
        fatal_end();
    }
    guard.kept = true;
}

}  // namespace rmgr
