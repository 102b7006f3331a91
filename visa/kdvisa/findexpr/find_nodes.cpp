// The nodes' construction, destruction and checks.
#include <cstring>
#include <new>

#include "find_nodes.h"
#include "kdvisa/errlog.h"

namespace kdvisa {

namespace {
// A zero-terminated copy of n characters; null when there is no memory.
char *copyText(const char *text, int n) {
    // The extra byte holds the terminator, so n == 0 still gives an empty text rather than null.
    char *c = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (!c) return nullptr;
    std::memcpy(c, text, static_cast<size_t>(n));
    c[n] = '\0';
    return c;
}
}  // namespace

void deleteSequence(FrNode *first) {
    while (first) {
        // Read before the delete, which destroys the node holding the link. Siblings are handled
        // by this loop and children by the node destructors, so recursion goes as deep as the tree
        // nests, not as long as a sequence runs.
        FrNode *next = first->next;
        delete first;
        first = next;
    }
}

// An empty sequence passes, so a node that needs a child has to test for null itself, as
// RepeatNode and OrNode do.
ViStatus verifySequence(const FrNode *first) {
    for (const FrNode *n = first; n; n = n->next) {
        ViStatus s = n->verifySelf();
        if (s != VI_SUCCESS) return s;
    }
    return VI_SUCCESS;
}

StrNode::StrNode(const char *from, int n) : text(nullptr), length(0) {
    // Sized for text without backslashes. The four characters AB\C store three, and length ends as
    // 3.
    text = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (!text) return;
    for (int i = 0; i < n; ++i)
        if (from[i] != '\\') text[length++] = from[i];
    text[length] = '\0';
}

StrNode::~StrNode() { delete[] text; }

ViStatus StrNode::verifySelf() const {
    if (!text) return errLog(VI_ERROR_ALLOC, "StrNode::verify");
    if (length < 0) return errLog(VI_ERROR_INV_EXPR, "StrNode::verify");
    return VI_SUCCESS;
}

BracketNode::BracketNode(const char *from, int n, bool neg) : set(copyText(from, n)), length(n), negated(neg) {}

BracketNode::~BracketNode() { delete[] set; }

ViStatus BracketNode::verifySelf() const {
    if (!set) return errLog(VI_ERROR_ALLOC, "BracketNode::verify");
    if (length <= 0) return errLog(VI_ERROR_INV_EXPR, "BracketNode::verify");
    // A dash at either end would be a range with one end missing: "A-" from "[A-]" is refused,
    // "A-Z" passes.
    if (set[0] == '-') return errLog(VI_ERROR_INV_EXPR, "BracketNode::verify: [-xxx]");
    if (set[length - 1] == '-') return errLog(VI_ERROR_INV_EXPR, "BracketNode::verify: [xxx-]");
    return VI_SUCCESS;
}

// Frees the child only; the nodes linked through next are deleted by whoever deletes the enclosing
// sequence.
RepeatNode::~RepeatNode() { deleteSequence(element); }

ViStatus RepeatNode::verifySelf() const {
    if (!element) return errLog(VI_ERROR_INV_EXPR, "RepeatNode::verify");
    ViStatus s = verifySequence(element);
    if (s != VI_SUCCESS) return s;
    // "A**" arrives here as a repeat whose element is a repeat. "(A*)*" passes, because the
    // element is then a ParenNode.
    if (element->nodeKind() == NODE_REPEAT) return errLog(VI_ERROR_INV_EXPR, "RepeatNode::verify -- Nested * or +");
    return VI_SUCCESS;
}

OrNode::~OrNode() { deleteSequence(left); }

ViStatus OrNode::verifySelf() const {
    if (!left) return errLog(VI_ERROR_INV_EXPR, "OrNode::verify, lhs");
    // "A|" ends the sequence at this node, which leaves next null.
    if (!next) return errLog(VI_ERROR_INV_EXPR, "OrNode::verify, rhs");
    // The right side is the rest of this sequence, checked after this node.
    return verifySequence(left);
}

ParenNode::~ParenNode() { deleteSequence(inner); }

ViStatus ParenNode::verifySelf() const { return verifySequence(inner); }

AttrCompareNode::~AttrCompareNode() { deleteSequence(pattern); }

ViStatus AttrCompareNode::verifySelf() const {
    // "VI_ATTR_SLOT==3ABC" reads the 3 and leaves ABC as a following node, refused here. Before &&
    // or || the parser moves the comparison into AttrAndOrNode::left, so its next is null there.
    if (next)
        return errLog(VI_ERROR_INV_EXPR,
                      "AttrCompareNode::verify: non-attribute expression following attribute expression");
    if (attr->size != 0) {
        if (pattern) return errLog(VI_ERROR_INV_EXPR, "AttrCompareNode::verify: Didn't expect a string");
        return VI_SUCCESS;
    }
    // The parser leaves this null when nothing follows the operator.
    if (!pattern) return errLog(VI_ERROR_INV_EXPR, "AttrCompareNode::verify: Expected a string");
    if (op != CMP_EQ && op != CMP_NE)
        return errLog(VI_ERROR_INV_EXPR, "AttrCompareNode::verify: Specified invalid comparison for string");
    return verifySequence(pattern);
}

AttrAndOrNode::~AttrAndOrNode() { deleteSequence(left); }

ViStatus AttrAndOrNode::verifySelf() const {
    if (!left) return errLog(VI_ERROR_INV_EXPR, "AttrAndOrNode::verify, lhs");
    if (!next) return errLog(VI_ERROR_INV_EXPR, "AttrAndOrNode::verify, rhs");
    // The right side is not descended into here: the verifySequence walk that called this goes on
    // to next.
    return verifySequence(left);
}

}  // namespace kdvisa
