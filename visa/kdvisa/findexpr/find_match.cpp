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
      steps_(parent ? parent->steps_ : &ownSteps_) {}

void MatchRun::countStep() { ++*steps_; }

bool MatchRun::matches() { return matchesWhole(tree_.first); }

bool MatchRun::matchesWhole(const FrNode *first) {
    memo_.assign(static_cast<size_t>(tree_.memoNodes) * static_cast<size_t>(length_ + 1), UNKNOWN);
    return sequence(first, 0) == length_;
}

int prepareSequence(FrNode *first) {
    std::vector<FrNode *> nodes;
    for (FrNode *n = first; n; n = n->next) nodes.push_back(n);
    // From the last node back: the fewest characters the sequence from
    // each node on consumes.  An alternative that matches ends where its
    // left side ends.
    constexpr int CAP = 1 << 28;
    int rest = 0;
    for (size_t i = nodes.size(); i-- > 0;) {
        FrNode *n = nodes[i];
        int own = 0;
        switch (n->nodeKind()) {
        case NODE_STR: own = static_cast<StrNode *>(n)->length; break;
        case NODE_ANY:
        case NODE_BRACKET: own = 1; break;
        case NODE_REPEAT: {
            RepeatNode *r = static_cast<RepeatNode *>(n);
            r->restMin = rest;
            int element = prepareSequence(r->element);
            own = r->oneOrMore ? element : 0;
            break;
        }
        case NODE_PAREN: own = prepareSequence(static_cast<ParenNode *>(n)->inner); break;
        case NODE_OR: {
            int left = prepareSequence(static_cast<OrNode *>(n)->left);
            rest = left < rest ? left : rest;
            continue;
        }
        case NODE_ATTR_AND_OR: {
            AttrAndOrNode *a = static_cast<AttrAndOrNode *>(n);
            int left = prepareSequence(a->left);
            if (a->isAnd) own = left;
            else {
                rest = left < rest ? left : rest;
                continue;
            }
            break;
        }
        case NODE_ATTR_COMPARE: prepareSequence(static_cast<AttrCompareNode *>(n)->pattern); break;
        }
        rest = own + rest > CAP ? CAP : own + rest;
    }
    return rest;
}

int MatchRun::sequence(const FrNode *n, int pos) {
    while (n) {
        countStep();
        if (n->memoSlot < 0) {  // a simple node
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
    if (length == 0) return pos;
    const char *at = run.text() + pos;
    if (at[0] != text[0]) return -1;
    return std::memcmp(at + 1, text + 1, static_cast<size_t>(length - 1)) == 0 ? pos + length : -1;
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

// Greedy: of the positions that one more repetition at a time reaches,
// the last from which the nodes after the repeat match is where they
// resume; "+" needs one beyond the start.
int RepeatNode::matchRest(MatchRun &run, int pos) const {
    bool oneCharacter = element->isSimple() && !element->next &&
                        (element->nodeKind() != NODE_STR || static_cast<const StrNode *>(element)->length == 1);
    if (oneCharacter) {
        // The positions reached run from pos to where the element first
        // fails, and the last one is sought from the far end.
        int end = pos;
        if (element->nodeKind() == NODE_ANY) {
            run.countStep();
            end = run.length();
        }
        while (end < run.length()) {
            run.countStep();
            if (element->consume(run, end) < 0) break;
            ++end;
        }
        if (end > run.length() - restMin) end = run.length() - restMin;
        for (int p = end; p >= pos; --p) {
            int r = run.sequence(next, p);
            if (r >= 0) return oneOrMore && p == pos ? -1 : r;
        }
        return -1;
    }
    int p = pos, last = -1, result = -1;
    for (;;) {
        int r = run.sequence(next, p);
        if (r >= 0) {
            last = p;
            result = r;
        }
        if (p >= run.length()) break;
        int q = run.sequence(element, p);
        // An element that consumed nothing would reach the same position
        // for ever.
        if (q <= p) break;
        p = q;
    }
    return last < 0 || (oneOrMore && last == pos) ? -1 : result;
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

// Numbers are read as 8, 16 or 32 bits by the size's magnitude and
// compared unsigned: an 8- or 16-bit value is masked to its width, a
// signed one too, so a logical address of -1 compares equal to 0xFFFF.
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
        v = b;
    } else if (bits <= 16) {
        ViUInt16 h;
        std::memcpy(&h, buf, sizeof h);
        v = h;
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
