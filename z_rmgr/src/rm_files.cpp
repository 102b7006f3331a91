// The run's own files in the data directory: the log rsrcmgr.err, the
// operating database rsrcmgr.out and the test mode's stored configuration.
// Nothing is written through a symbolic link: files are made afresh
// (O_EXCL, O_NOFOLLOW) and the database is renamed into place.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rm_output.h"
#include "rm_record.h"
#include "rm_steps.h"
#include "winhost/paths.h"

namespace rmgr {
namespace {

// Owner and group read and write: the link drivers of other processes of
// the installation's group read the database.
constexpr mode_t kFileMode = 0660;

std::string ctime_text() {
    const std::time_t now = std::time(nullptr);
    char text[64] = "?\n";
    ctime_r(&now, text);
    return text;
}

// Makes a new file for writing; -1 (errno set) when it exists or cannot be made.
int create_new(const std::string &host) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) ::fchmod(fd, kFileMode);
    return fd;
}

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string host_path(const std::string &path) {
    char host[4096];
    if (kdh_host_path(path.c_str(), host, sizeof host) != 0) return "";
    return host;
}

void open_log(Run &r) {
    const std::string host = host_path(join_path(r.datadir, "rsrcmgr.err"));
    int fd = -1;
    if (!host.empty()) {
        ::unlink(host.c_str());
        fd = create_new(host);
    }
    r.log = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!r.log) {
        if (fd >= 0) ::close(fd);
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
    const std::string host = host_path(path);
    FILE *f = host.empty() ? nullptr : std::fopen(host.c_str(), "rb");
    if (!f) {
        rm_error("Can't open %s!\n", path.c_str());
        rm_error("Failed while in TEST mode.\n");
        fatal_end();
    }
    r.stored.assign(kDatabaseSize, 0);
    const struct {
        const char *step, *wrong;
        size_t at, size;
    } parts[] = {{"    Get VXI data.\n", "Database is the wrong size.\n", 0, kDeviceBytes},
                 {"    Get VME data.\n", "Database is the wrong size (2).\n", kDeviceBytes, kVmeBytes}};
    for (const auto &part : parts) {
        rm_verbose("%s", part.step);
        errno = 0;
        if (std::fread(r.stored.data() + part.at, 1, part.size, f) == part.size) continue;
        const int err = std::ferror(f) ? errno : 0;
        std::fclose(f);
        rm_error("Can't read %s!\n", path.c_str());
        if (err) {
            errno = err;
            rm_syserr("read");
        } else {
            rm_error("%s", part.wrong);
        }
        fatal_end();
    }
    std::fclose(f);
    // The stored VME records stand in for vmedev.cf's.
    r.vme.clear();
    for (int i = 0; i < kVmeRecords; ++i) {
        dev d;
        record_unpack(r.stored.data() + kDeviceBytes + static_cast<size_t>(i) * kRecordSize, 0, d);
        if (d.status != kStatusNone) d.kind = kKindVme;
        r.vme.push_back(d);
    }
}

void purge_database(Run &r) {
    const std::string path = join_path(r.datadir, "rsrcmgr.out");
    rm_verbose("Purging old file %s\n", path.c_str());
    const std::string host = host_path(path);
    if (!host.empty()) ::unlink(host.c_str());
}

void leave_empty_database(Run &r) {
    if (r.datadir.empty()) return;
    const std::string host = host_path(join_path(r.datadir, "rsrcmgr.out"));
    struct stat st;
    if (!host.empty() && ::lstat(host.c_str(), &st) == 0) return;
    const int fd = host.empty() ? -1 : create_new(host);
    if (fd < 0) {
        rm_error("rsrcm: Can't create output data file: rsrcmgr.out.\n");
        return;
    }
    ::close(fd);
}

void write_database(Run &r) {
    const std::string path = join_path(r.datadir, "rsrcmgr.out");
    rm_verbose("    Storing data into file %s\n", path.c_str());
    const std::string host = host_path(path);
    std::string temp = host + ".XXXXXX";
    int fd = host.empty() ? -1 : ::mkstemp(temp.data());
    if (fd < 0 || ::fchmod(fd, kFileMode) != 0) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        rm_syserr(path.c_str());
        rm_error("Can't store database.\n");
        fatal_end();
    }
    // A fatal end midway leaves no temporary file behind.
    struct Temp {
        int fd;
        std::string name;
        bool kept = false;
        ~Temp() {
            if (fd >= 0) ::close(fd);
            if (!kept) ::unlink(name.c_str());
        }
    } guard{fd, temp};
    uint8_t rec[kRecordSize];
    for (int la = 0; la < kAddresses; ++la) {
        const bool used = r.devices.used[la];
        if (used)
            record_pack(r.devices.d[la], rec);
        else
            record_pack_empty(rec);
        if (write_all(fd, rec, sizeof rec)) continue;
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
        if (!write_all(fd, rec, sizeof rec)) rm_error("rsrcm: WRITE FAILED: %s errno: %d\n", path.c_str(), errno);
    }
    guard.fd = -1;
    if (::close(fd) != 0 || ::rename(temp.c_str(), host.c_str()) != 0) {
        rm_syserr(path.c_str());
        rm_error("Can't store database.\n");
        fatal_end();
    }
    guard.kept = true;
}

}  // namespace rmgr
