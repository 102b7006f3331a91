// Blocks of shared memory behind the layer's objects.
//
// A named object is one POSIX shared-memory object
//   /kdio.<root id>.<escaped name>
// where the root id is a hash of the installation's root folder, so two
// installations never meet, and the name is escaped to letters, digits,
// '_', '-' and %XX.  Its first page holds a header (kind, size) and the
// object's state; a file mapping's data follows from kDataOffset.
//
// Lifetime: every process that holds the object keeps a shared file lock
// on <root>/run/objects/<escaped name>.hold; the host drops it when the
// process ends, however it ends.  Opening and the last close run under the
// exclusive lock <root>/run/objects/.guard.  An opener that can take the
// hold file exclusively knows no process holds the object, so it makes it
// afresh (zero-filled) even over the remains of killed holders; the last
// closer removes it.  An ending process leaves its holds to the host:
// threads and static destructors may use the objects to the very end, so
// nothing is unmapped or removed at exit, and the next opener of a name
// that nobody holds clears what is left.  Names that are never opened
// again (those that carry a process id) are cleared by the next creation
// of an object of their kind, which removes every object of the kind that
// no process holds.  Within one process all handles of a name share one
// Segment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "handles.h"

namespace winhost {

constexpr size_t kHeaderSize = 4096;
constexpr size_t kDataOffset = kHeaderSize;
constexpr size_t kStateOffset = 64;

struct SegmentHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t data_size;
};

class Segment {
public:
    ~Segment();
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;

    Kind kind() const { return static_cast<Kind>(header()->kind); }
    uint64_t data_size() const { return header()->data_size; }
    // The object's state area in the header page (kHeaderSize - kStateOffset
    // bytes).
    void *state() const { return static_cast<char *>(base_) + kStateOffset; }
    // The descriptor to map data from (offset kDataOffset); -1 for a segment
    // without data.
    int fd() const { return fd_; }
    bool named() const { return !key_.empty(); }
    // The root folder the named object belongs to.
    const std::string &root() const { return root_; }
    // Leaves the state page mapped for the rest of the process when the
    // segment goes (its hold is still dropped).
    void keep_mapped() { keep_mapped_.store(true); }

private:
    Segment() = default;
    // Removes the object when no other process holds it, and drops this
    // process's hold.
    void release_if_last();
    SegmentHeader *header() const { return static_cast<SegmentHeader *>(base_); }
    friend struct SegmentOps;

    void unmap_header();

    void *base_ = nullptr;  // the header page
    std::atomic<bool> keep_mapped_{false};
    int fd_ = -1;
    int hold_fd_ = -1;
    std::string key_, shm_name_, hold_path_, dir_, root_;
};

// Escapes an object name for the host: 0 and the escaped text, or
// ERROR_INVALID_NAME / ERROR_FILENAME_EXCED_RANGE.
LONG escape_object_name(const char *name, std::string &out);

// Opens the named object `escaped` of the current root, making it when
// `create` and no process holds it.  `init` runs on a freshly made state
// area.  0 with `created`, or ERROR_FILE_NOT_FOUND (not there and not
// `create`), ERROR_INVALID_HANDLE (another kind holds the name), or an
// error of the host.
LONG open_segment(const std::string &escaped, Kind kind, bool create, uint64_t data_size,
                  void (*init)(void *state, void *ctx), void *ctx, std::shared_ptr<Segment> &out,
                  bool &created);

// A segment private to the process (anonymous memory; with data it has a
// descriptor so that several views show the same bytes).
LONG new_private_segment(Kind kind, uint64_t data_size, void (*init)(void *state, void *ctx), void *ctx,
                         std::shared_ptr<Segment> &out);

}  // namespace winhost
