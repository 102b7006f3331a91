// Changes of the registry store's tree, as the writers make them and as
// other processes replay them from the writers' log instead of parsing the
// whole file again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry_tree.h"

namespace winhost::reg {

struct Op {
    enum Kind : uint32_t { kCreateKey = 1, kSetValue, kDeleteValue, kDeleteKey };
    Kind kind = kCreateKey;
    uint32_t root = 0;
    std::vector<std::string> path;  // the key, from its root (kDeleteKey: the key to delete)
    std::string name;               // the value's name
    uint32_t type = 0;              // kSetValue: the value's type and bytes
    std::string data;
};

// Applies op to the tree: the registry call's answer; changed tells whether
// the tree changed, key (when not null) gets the op's key afterwards.
LONG apply_op(Tree &tree, const Op &op, bool &changed, Key **key);

// op as bytes into out (cap bytes); false when it does not fit.
bool encode_op(const Op &op, uint8_t *out, size_t cap, uint32_t &used);
bool decode_op(const uint8_t *in, uint32_t used, Op &op);

}  // namespace winhost::reg
