// Matching a compiled find expression against a text.
//
// A node that matches advances past what it consumed and then requires the
// nodes after it to match; a sequence matches a text when it ends at the
// text's end.  Every memoised node is evaluated at most once per text
// position, and a repeat tries at most one start per position, so a match
// takes a number of steps polynomial in the lengths of text and expression.
#include <cstring>

#include "find_nodes.h"
#include "kdvisa/resource.h"

namespace kdvisa {

namespace {
constexpr int UNKNOWN = -2;
}

MatchRun::MatchRun(const FindTree &tree, const char *text, Resource *resource, std::vector<int> &memo,
                   MatchRun *parent)
    : tree_(tree), text_(text), length_(static_cast<int>(std::strlen(text))), resource_(resource), memo_(memo),
      parent_(parent) {}

void MatchRun::countStep() {
    for (MatchRun *r = this; r; r = r->parent_) ++r->steps_;
}

bool MatchRun::matches() { return matchesWhole(tree_.first); }

bool MatchRun::matchesWhole(const FrNode *first) {
    memo_.assign(static_cast<size_t>(tree_.memoNodes) * static_cast<size_t>(length_ + 1), UNKNOWN);
    return sequence(first, 0) == length_;
}

int MatchRun::sequence(const FrNode *n, int pos) {
    while (n) {
        countStep();
        if (n->isSimple()) {
            pos = n->consume(*this, pos);
            if (pos < 0) return -1;
            n = n->next;
            continue;
        }
        size_t at = static_cast<size_t>(n->memoSlot) * static_cast<size_t>(length_ + 1) + static_cast<size_t>(pos);
        if (memo_[at] == UNKNOWN) memo_[at] = n->matchRest(*this, pos);
        return memo_[at];
    }
    return pos;
}

int StrNode::consume(const MatchRun &run, int pos) const {
    if (length > run.length() - pos) return -1;
    return std::memcmp(run.text() + pos, text, static_cast<size_t>(length)) == 0 ? pos + length : -1;
}

int AnyCharNode::consume(const MatchRun &run, int pos) const { return pos < run.length() ? pos + 1 : -1; }

int BracketNode::consume(const MatchRun &run, int pos) const {
    if (pos >= run.length()) return -1;
    unsigned char c = static_cast<unsigned char>(run.text()[pos]);
    bool member = false;
    for (int i = 0; i < length && !member;) {
        unsigned char lo = static_cast<unsigned char>(set[i]);
        if (i + 2 < length && set[i + 1] == '-') {
            member = c >= lo && c <= static_cast<unsigned char>(set[i + 2]);
            i += 3;
        } else {
            member = c == lo;
            i += 1;
        }
    }
    return member != negated ? pos + 1 : -1;
}

// Greedy: notes each position, one more repetition at a time, from which
// the nodes after the repeat match, and resumes at the last one.
int RepeatNode::matchRest(MatchRun &run, int pos) const {
    int p = pos, last = -1;
    for (;;) {
        if (run.sequence(next, p) >= 0) last = p;
        if (p >= run.length()) break;
        int q = run.sequence(element, p);
        // An element that consumed nothing would note the same position for
        // ever.
        if (q <= p) break;
        p = q;
    }
    if (last < 0 || last == pos) {
        if (oneOrMore) return -1;
        last = pos;
    }
    return run.sequence(next, last);
}

// The left side matching, the node matches where the left side ends: the
// nodes after the "|" are the other alternative.
int OrNode::matchRest(MatchRun &run, int pos) const {
    int q = run.sequence(left, pos);
    return q >= 0 ? q : run.sequence(next, pos);
}

int ParenNode::matchRest(MatchRun &run, int pos) const {
    int q = run.sequence(inner, pos);
    return q >= 0 ? run.sequence(next, q) : -1;
}

int AttrAndOrNode::matchRest(MatchRun &run, int pos) const {
    int q = run.sequence(left, pos);
    if (isAnd) return q >= 0 ? run.sequence(next, q) : -1;
    return q >= 0 ? q : run.sequence(next, pos);
}

int AttrCompareNode::matchRest(MatchRun &run, int pos) const {
    if (pos != run.length() || !run.resource() || !compare(run)) return -1;
    return run.sequence(next, pos);
}

// Numbers are read as 8, 16 or 32 bits by the size; signed ones are
// widened with their sign, so that -1 compares equal to VI_UNKNOWN_LA.
// Text is read into VI_FIND_BUFLEN bytes and matched whole.
bool AttrCompareNode::compare(MatchRun &run) const {
    // Room for a 64-bit number too (the bus address and size attributes).
    alignas(8) char buf[VI_FIND_BUFLEN] = {};
    if (run.resource()->getAttribute(attr->attribute, buf) != VI_SUCCESS) return false;
    if (attr->size == 0) {
        buf[sizeof buf - 1] = '\0';
        std::vector<int> memo;
        MatchRun text(run.tree(), buf, nullptr, memo, &run);
        bool m = text.matchesWhole(pattern);
        return op == CMP_EQ ? m : !m;
    }
    int bits = attr->size < 0 ? -attr->size : attr->size;
    ViUInt32 v;
    if (bits <= 8) {
        ViUInt8 b;
        std::memcpy(&b, buf, sizeof b);
        v = attr->size < 0 ? static_cast<ViUInt32>(static_cast<ViInt8>(b)) : b;
    } else if (bits <= 16) {
        ViUInt16 h;
        std::memcpy(&h, buf, sizeof h);
        v = attr->size < 0 ? static_cast<ViUInt32>(static_cast<ViInt16>(h)) : h;
    } else {
        std::memcpy(&v, buf, sizeof v);
    }
    switch (op) {
    case CMP_EQ: return v == value;
    case CMP_NE: return v != value;
    case CMP_LT: return v < value;
    case CMP_LE: return v <= value;
    case CMP_GT: return v > value;
    case CMP_GE: return v >= value;
    }
    return false;
}

}  // namespace kdvisa
