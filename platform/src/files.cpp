// Files written without following symbolic links, and the Win32 rename and
// delete.
#include "winhost/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winhost/paths.h"

namespace {

constexpr mode_t kFileMode = 0660;

// The host path of path into out; false (errno set) when it has none.
bool host_of(const char *path, char *out, size_t size) {
    // Whatever error kdh_host_path gives, a non-null path yields ENAMETOOLONG, which
    // fail_with_errno turns into ERROR_PATH_NOT_FOUND.
    if (!path || kdh_host_path(path, out, size) != ERROR_SUCCESS) {
        errno = path ? ENAMETOOLONG : EINVAL;
        return false;
    }
    return true;
}

// Turns errno into the last error and puts errno back, so callers can read either. A code not
// listed, such as EXDEV from a rename across file systems, becomes ERROR_GEN_FAILURE.
BOOL fail_with_errno() {
    const int e = errno;
    DWORD err = ERROR_GEN_FAILURE;
    if (e == ENOENT) err = ERROR_FILE_NOT_FOUND;
    else if (e == ENOTDIR || e == ENAMETOOLONG) err = ERROR_PATH_NOT_FOUND;
    else if (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) err = ERROR_ACCESS_DENIED;
    else if (e == EEXIST) err = ERROR_ALREADY_EXISTS;
    else if (e == EINVAL) err = ERROR_INVALID_PARAMETER;
    SetLastError(err);
    errno = e;
    return FALSE;
}

}  // namespace

extern "C" FILE *kdh_create_new_file(const char *path) {
    char host[4096];
    if (!host_of(path, host, sizeof host)) return nullptr;
    // The umask cuts the mode given here (027 would leave 0640), hence the fchmod that follows.
    const int fd = ::open(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return nullptr;
    ::fchmod(fd, kFileMode);
    FILE *f = ::fdopen(fd, "wb");
    // Without a stream the caller has no use for the new file, so it is removed; errno is saved
    // because the cleanup may change it.
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(host);
        errno = e;
    }
    return f;
}

extern "C" BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    char a[4096], b[4096];
    if ((flags & ~MOVEFILE_REPLACE_EXISTING) != 0) {
        errno = EINVAL;
        return fail_with_errno();
    }
    if (!host_of(from, a, sizeof a) || !host_of(to, b, sizeof b)) return fail_with_errno();
    // rename swaps the target in one step. The link and unlink below leave both names in place for
    // a moment, and a taken target comes back as ERROR_ALREADY_EXISTS.
    if (flags & MOVEFILE_REPLACE_EXISTING) return ::rename(a, b) == 0 ? TRUE : fail_with_errno();
    // No replacing: a hard link fails where to exists.
    if (::link(a, b) != 0) return fail_with_errno();
    ::unlink(a);
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR path) {
    char host[4096];
    if (!host_of(path, host, sizeof host)) return fail_with_errno();
    return ::unlink(host) == 0 ? TRUE : fail_with_errno();
}
