/*
 * Applies one registry change to a key tree, and turns such a change into bytes and back. apply_op
 * reaches its key through walk and the Key methods, and reports separately whether the call
 * succeeded and whether the tree changed. encode_op and decode_op must keep the same field order:
 * kind, root, path count, path parts, name, type, data. Integers are copied in the host's byte
 * order.
 */
#include "registry_ops.h"

#include <cstring>

namespace winhost::reg {

namespace {

// Follows the first `levels` parts of path from the root; null when the index has no root or a
// part is missing. levels must not exceed path.size(); 0 gives the root itself.
Key *walk(Tree &tree, uint32_t root, const std::vector<std::string> &path, size_t levels) {
    if (root >= static_cast<uint32_t>(kRootCount) || !root_name(static_cast<int>(root))) return nullptr;
    Key *k = &tree.roots[root];
    for (size_t i = 0; k && i < levels; ++i) k = k->find_subkey(path[i]);
    return k;
}

struct Writer {
    uint8_t *out;
    size_t cap, at = 0;
    bool put(const void *p, size_t n) {
        // at never passes cap, so this subtraction cannot wrap.
        if (n > cap - at) return false;
        std::memcpy(out + at, p, n);
        at += n;
        return true;
    }
    bool u32(uint32_t v) { return put(&v, 4); }
    bool text(const std::string &s) { return u32(static_cast<uint32_t>(s.size())) && put(s.data(), s.size()); }
};

struct Reader {
    const uint8_t *in;
    size_t size, at = 0;
    bool u32(uint32_t &v) {
        if (size - at < 4) return false;
        std::memcpy(&v, in + at, 4);
        at += 4;
        return true;
    }
    bool text(std::string &s) {
        uint32_t n;
        if (!u32(n) || n > size - at) return false;
        s.assign(reinterpret_cast<const char *>(in + at), n);
        at += n;
        return true;
    }
};

}  // namespace

LONG apply_op(Tree &tree, const Op &op, bool &changed, Key **key) {
    changed = false;
    if (op.path.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
    if (op.kind == Op::kDeleteKey) {
        if (op.path.empty()) return ERROR_INVALID_PARAMETER;
        Key *parent = walk(tree, op.root, op.path, op.path.size() - 1);
        if (!parent) return ERROR_FILE_NOT_FOUND;
        auto it = parent->subkeys.find(op.path.back());
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is refused; a key's own values go with it.
        if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    }
    // With 0 levels this checks only the root, so a bad root and a missing key get different
    // errors.
    Key *k = walk(tree, op.root, op.path, 0);
    if (!k) return ERROR_INVALID_HANDLE;
    for (const auto &p : op.path) {
        if (op.kind == Op::kCreateKey) {
            bool made;
            // Missing parents are made too: with only A present, A\B\C makes B and C.
            k = k->make_subkey(p, made);
            changed |= made;
        } else if (!(k = k->find_subkey(p))) {
            return ERROR_KEY_DELETED;
        }
    }
    if (key) *key = k;
    switch (op.kind) {
        case Op::kSetValue:
            // Setting the same type and bytes again succeeds with changed false.
            changed = k->set_value(op.name, op.type, op.data);
            return ERROR_SUCCESS;
        case Op::kDeleteValue:
            changed = k->erase_value(op.name);
            return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        default:
            return ERROR_SUCCESS;
    }
}

bool encode_op(const Op &op, uint8_t *out, size_t cap, uint32_t &used) {
    Writer w{out, cap};
    bool ok = w.u32(op.kind) && w.u32(op.root) && w.u32(static_cast<uint32_t>(op.path.size()));
    for (size_t i = 0; ok && i < op.path.size(); ++i) ok = w.text(op.path[i]);
    ok = ok && w.text(op.name) && w.u32(op.type) && w.text(op.data);
    used = static_cast<uint32_t>(w.at);
    return ok;
}

bool decode_op(const uint8_t *in, uint32_t used, Op &op) {
    Reader r{in, used};
    uint32_t kind, levels;
    // The count is bounded before path is resized by it. On false, op may be partly filled.
    if (!r.u32(kind) || kind < Op::kCreateKey || kind > Op::kDeleteKey || !r.u32(op.root) || !r.u32(levels) ||
        levels > kMaxDepth)
        return false;
    op.kind = static_cast<Op::Kind>(kind);
    op.path.resize(levels);
    for (auto &p : op.path)
        if (!r.text(p)) return false;
    // Bytes left over after the last field make the record invalid.
    return r.text(op.name) && r.u32(op.type) && r.text(op.data) && r.at == used;
}

}  // namespace winhost::reg
