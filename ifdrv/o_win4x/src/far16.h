// The 16:16 stand-ins of the shim's calls: a flat pointer gets a selector
// of a table for the length of one call (the mapping and unmapping around
// a call into the 16-bit driver), and the 16-bit driver reaches the memory
// through map_sl while the selector lasts.
#pragma once

#include "o_win4x/thunk16.h"

namespace kdpili {

// A selector for flat (offset 0); 0 for null, and 0 when every selector
// is in use.  Thread safe.
kdpili_far map_ls(const void *flat);
// Frees the selector of far (0 is ignored).
void unmap_ls(kdpili_far far);
// The flat address of far while its selector lasts, else null.
void *map_sl(kdpili_far far);

// The 16:16 arguments of one call, mapped while the object lives (at most
// kMax: open's five and the record's 16 texts).
class FarArgs {
public:
    static constexpr int kMax = 21;
    FarArgs() = default;
    ~FarArgs() {
        for (int i = 0; i < count_; ++i) unmap_ls(far_[i]);
    }
    FarArgs(const FarArgs &) = delete;
    FarArgs &operator=(const FarArgs &) = delete;
    // Maps flat for the call; 0 for null.
    kdpili_far add(const void *flat) {
        kdpili_far f = map_ls(flat);
        if (flat && !f) failed_ = true;
        far_[count_++] = f;
        return f;
    }
    // The table had no selector left for one of them: the call is not made.
    bool failed() const { return failed_; }

private:
    kdpili_far far_[kMax] = {};
    int count_ = 0;
    bool failed_ = false;
};

}  // namespace kdpili
