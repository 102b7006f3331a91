// File helpers of the host layer: whole-file reads, atomic replacement and
// the advisory lock that serialises writers across processes.
#pragma once

#include <string>

struct stat;

namespace winhost {

// Reads a whole file.  Returns 0, or ENOENT / another errno.
int read_file(const std::string &path, std::string &out);

// Writes text to a temporary file beside path and renames it over path, so
// that a reader sees either the old or the new file.  The temporary is a
// new file made by this call (O_CREAT|O_EXCL|O_NOFOLLOW): a name already
// taken, a planted symbolic link among them, is passed over.  0 or an
// errno.
int replace_file(const std::string &path, const std::string &text);
// The same; after fills *after with the new file's status as it stands
// once renamed.  sync false leaves out the data sync before the rename when
// path exists, for folders where rename_keeps_data_order holds.
int replace_file(const std::string &path, const std::string &text, struct stat *after, bool sync = true);

// True when the file system of the existing folder commits a rename over an
// existing file only after the new file's data (ext4 in its default
// data=ordered mode with auto_da_alloc): there a crash leaves the old or the
// new file whole without a data sync before the rename.
bool rename_keeps_data_order(const std::string &folder);

// How long a writer waits for another process's lock before it fails.
constexpr int kLockWaitMs = 10000;

// An exclusive lock on a lock file, held for the object's life; held() is
// false when the lock could not be had within kLockWaitMs.
class FileLock {
public:
    explicit FileLock(const std::string &lock_path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// mkdir -p of a host path; 0 or an errno.
int make_dirs(const std::string &path);

// Files and folders that the installation's group shares: what these make
// gets mode 0660 (folders 0770) whatever the umask.
// Opens path with flags, creating the file when it is missing; fd or -1.
int open_group_file(const std::string &path, int flags);
// mkdir -p of the folder `sub` below the existing folder `base`; 0 or an
// errno.
int make_group_dirs(const std::string &base, const std::string &sub);

}  // namespace winhost
