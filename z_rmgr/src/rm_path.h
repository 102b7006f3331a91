// Paths of the resource manager's files: Windows paths under the root or
// host paths (those starting with '/'), as the host layer takes them.
#pragma once

#include <cstdio>
#include <string>

namespace rmgr {

// "<dir>\<name>", or "<dir>/<name>" when dir is a host path.
std::string join_path(const std::string &dir, const char *name);
// fopen of a Windows or host path with mode; null with errno set when it
// cannot be opened (ENAMETOOLONG for a path too long for the host, EINVAL
// for one the host layer cannot translate).
FILE *open_path(const std::string &path, const char *mode);

}  // namespace rmgr
