/*
 * Compiles a search expression, collects the names of the resources that match it and hands them
 * out one by one. The constructor builds the parse tree, checkAndInsertEntry tests one resource at
 * a time while the list is filling, and done ends the filling and gives the count and the first
 * name. After that findNext continues from the cursor in the match list. The names live in blocks
 * that the Find owns until it is destroyed.
 */
#include "kdvisa/find.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "find_expr.h"
#include "kdvisa/errlog.h"
#include "kdvisa/resource.h"
#include "kdvisa/rsrcmgr.h"

namespace {
char *copyOf(const char *text) {
    size_t n = std::strlen(text) + 1;
    char *c = new (std::nothrow) char[n];
    if (c) std::memcpy(c, text, n);
    return c;
}

void copyName(char *description, const char *name) { std::snprintf(description, VI_FIND_BUFLEN, "%s", name); }

// Bytes of names per block; a longer name gets a block of its own.
constexpr size_t NAME_BLOCK = 4096;
}  // namespace

struct Find::NameBlock {
    NameBlock *next;
    size_t used;
    size_t size;
    char *text() { return reinterpret_cast<char *>(this + 1); }
};

// With 4090 of 4096 bytes used, a name of 9 characters needs 10 bytes and starts a new block; the
// 6 bytes left over stay unused. A copy never moves, so the match list can hold plain pointers.
char *Find::keepName(const char *name) {
    size_t n = std::strlen(name) + 1;
    if (!names || names->size - names->used < n) {
        size_t size = n > NAME_BLOCK ? n : NAME_BLOCK;
        void *m = ::operator new(sizeof(NameBlock) + size, std::nothrow);
        if (!m) return nullptr;
        names = new (m) NameBlock{names, 0, size};
    }
    char *copy = names->text() + names->used;
    std::memcpy(copy, name, n);
    names->used += n;
    return copy;
}

Find::Find(const char *expr) {
    expression = copyOf(expr);
    if (!expression) {
        constructionStatus =
            errLog(VI_ERROR_ALLOC, "Find::Find, Can't allocate memory for expression '%s'", expr);
        return;
    }
    // Changed in place before compiling, so logs and dumps show the upper-case form too. The cast
    // matters because toupper is undefined for negative values.
    for (char *c = expression; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    kdvisa::FindTree compiled;
    constructionStatus = kdvisa::compileFindExpr(expression, &compiled);
    tree = compiled.first;
    memoNodes = compiled.memoNodes;
    nodes = compiled.nodes;
}

Find::~Find() {
    if (parent) parent->findLists().Delete(this);
    while (names) {
        // Read first, because the link lies inside the block being freed.
        NameBlock *next = names->next;
        ::operator delete(names);
        names = next;
    }
    kdvisa::deleteSequence(tree);
    delete[] expression;
}

ViStatus Find::checkAndInsertEntry(Resource *resource) {
    if (!filling) return errLog(VI_ERROR_SYSTEM_ERROR, "Find::CheckAndInsertEntry, Called at incorrect time");
    if (constructionStatus != VI_SUCCESS) return constructionStatus;
    kdvisa::FindTree compiled{tree, memoNodes, nodes};
    kdvisa::MatchRun run(compiled, resource->getName(), resource, memo);
    if (!run.matches()) return VI_SUCCESS;
    char *copy = keepName(resource->getName());
    if (!copy || matches.Insert(copy) != 0)
        return errLog(VI_ERROR_ALLOC, "Find::CheckAndInsertEntry, can't allocate space for copy of string '%s'",
                      resource->getName());
    return VI_SUCCESS;
}

ViStatus Find::done(ViUInt32 *count, char *description) {
    // Filling ends even when nothing matched, so later inserts are refused.
    filling = 0;
    *count = matches.count();
    if (*count == 0)
        return errLog(VI_ERROR_RSRC_NFOUND, "Find::Done, No matching resources found for '%s'",
                      expression ? expression : "");
    matches.reset();
    // This consumes the first name, so findNext starts with the second.
    copyName(description, static_cast<const char *>(matches.next()));
    return VI_SUCCESS;
}

ViStatus Find::findNext(char *description) {
    if (filling) return errLog(VI_ERROR_SYSTEM_ERROR, "Find::findNext, Called at incorrect time");
    const char *name = static_cast<const char *>(matches.next());
    if (!name)
        return errLog(VI_ERROR_RSRC_NFOUND, "Find::findNext, No more matching resources found for '%s'",
                      expression ? expression : "");
    copyName(description, name);
    return VI_SUCCESS;
}
