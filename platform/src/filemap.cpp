// Blocks of shared memory and their views.
#include <map>
#include <mutex>
#include <sys/mman.h>

#include "segment.h"
#include "winhost/filemap.h"

namespace winhost {
namespace {

// View offsets must be multiples of this: 65536 and 131072 pass, 4096 is refused although mmap
// might take it.
constexpr uint64_t kGranularity = 65536;

// What a mapping handle names. Write permission belongs to the handle, so two handles on one block
// may differ in it.
struct Mapping : Object {
    Mapping(std::shared_ptr<Segment> s, bool w) : Object(Kind::Mapping), seg(std::move(s)), writable(w) {}
    std::shared_ptr<Segment> seg;
    const bool writable;  // false for a handle made with PAGE_READONLY
};

// A view keeps its block alive after the mapping handle is closed.
struct View {
    size_t length;
    std::shared_ptr<Segment> seg;
};

struct Views {
    std::mutex mu;
    // Keyed by the address mmap returned; an address inside a view finds nothing.
    std::map<const void *, View> map;
};

Views &views() {
    // Not destroyed at exit, so static destructors may still unmap their views.
    static Views *v = new Views;
    return *v;
}

HANDLE fail(DWORD err) {
    SetLastError(err);
    return nullptr;
}

HANDLE add_mapping(std::shared_ptr<Segment> seg, bool writable, bool existed) {
    HANDLE h = add_handle(std::make_shared<Mapping>(std::move(seg), writable));
    // The last error is written on success too: it is how a caller tells a block that was already
    // there from a new one. When add_handle fails, its own error stays.
    if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCSTR name) {
    // Blocks are memory only; a handle to a real file is refused.
    if (file != INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
    if (protect != PAGE_READWRITE && protect != PAGE_READONLY) return fail(ERROR_INVALID_PARAMETER);
    // A high part of 1 and a low part of 0 make 4 GiB; the limit below is 1 TiB inclusive.
    uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    if (size == 0 || size > (uint64_t{1} << 40)) return fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Segment> seg;
    if (!name || !*name) {
        if (LONG err = new_private_segment(Kind::Mapping, size, nullptr, nullptr, seg))
            return fail(static_cast<DWORD>(err));
        return add_mapping(seg, protect == PAGE_READWRITE, false);
    }
    std::string esc;
    bool created = false;
    LONG err = escape_object_name(name, esc);
    if (!err) err = open_segment(esc, Kind::Mapping, true, size, nullptr, nullptr, seg, created);
    if (err) return fail(static_cast<DWORD>(err));
    return add_mapping(seg, protect == PAGE_READWRITE, !created);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
    std::string esc;
    std::shared_ptr<Segment> seg;
    bool created = false;
    LONG err = name && *name ? escape_object_name(name, esc) : ERROR_INVALID_PARAMETER;
    if (!err) err = open_segment(esc, Kind::Mapping, false, 0, nullptr, nullptr, seg, created);
    if (err) return fail(static_cast<DWORD>(err));
    return add_mapping(seg, true, false);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
    auto m = find_as<Mapping>(mapping, Kind::Mapping);
    if (!m) return nullptr;
    uint64_t off = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    uint64_t size = m->seg->data_size();
    // The offset is checked before the subtraction, which therefore cannot wrap. With a size of
    // 100000 and an offset of 65536, up to 34464 bytes may be asked for.
    if (off % kGranularity || off >= size || bytes > size - off) return fail(ERROR_INVALID_PARAMETER);
    if ((access & FILE_MAP_WRITE) && !m->writable) return fail(ERROR_ACCESS_DENIED);
    // Zero bytes means everything from the offset to the end of the block.
    size_t len = bytes ? bytes : static_cast<size_t>(size - off);
    int prot = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) ? PROT_READ | PROT_WRITE : PROT_READ;
    // Copy access alone gives a private view whose writes stay out of the block; write access wins
    // when both are asked for.
    int flags = (access & FILE_MAP_COPY) && !(access & FILE_MAP_WRITE) ? MAP_PRIVATE : MAP_SHARED;
    void *p = ::mmap(nullptr, len, prot, flags, m->seg->fd(), static_cast<off_t>(kDataOffset + off));
    if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
    Views &v = views();
    std::lock_guard<std::mutex> lock(v.mu);
    v.map[p] = View{len, m->seg};
    return p;
}

// The entry leaves the table before munmap: once the range is free, another thread's mmap may
// return the same address and enter it, and a later erase would remove that new view.
BOOL UnmapViewOfFile(LPCVOID base) {
    // Declared outside the lock, so the view's hold on the segment ends after the unmapping and
    // with the mutex free.
    View gone;
    {
        Views &v = views();
        std::lock_guard<std::mutex> lock(v.mu);
        auto it = v.map.find(base);
        if (it == v.map.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        gone = std::move(it->second);
        v.map.erase(it);
    }
    ::munmap(const_cast<void *>(base), gone.length);
    return TRUE;
}

}  // extern "C"
