// A find list: the resources whose names matched one search expression,
// handed out one by one.  It has a handle of its own and lives until it is
// closed or the resource-manager session that made it is closed.
#pragma once

#include <vector>

#include "kdvisa/list.h"
#include "kdvisa/object.h"

class Resource;
class RsrcMgrSession;
namespace kdvisa {
class FrNode;
}

class Find : public Object {
  public:
    // Copies the expression in upper case and compiles it; a failure is
    // logged and kept as the construction status.
    explicit Find(const char *expression);
    // Frees the names and the expression and leaves the parent's find lists.
    ~Find() override;

    ViUInt16 objectType() override { return KIND_FIND; }
    // The expression, the parse tree and the matching names, the next one
    // marked.
    void dump(DumpDev *dev) override;
    ViStatus enterFunc() override { return VI_SUCCESS; }
    ViStatus exitFunc() override { return VI_SUCCESS; }
    ViStatus enterClose() override { return VI_SUCCESS; }

    // While filling: the construction status, or VI_SUCCESS after listing a
    // copy of the resource's name when it matches.
    ViStatus checkAndInsertEntry(Resource *resource);
    // Ends filling: *count matches; the first name goes to description
    // (VI_FIND_BUFLEN bytes); none is VI_ERROR_RSRC_NFOUND.
    ViStatus done(ViUInt32 *count, char *description);
    // The next name into description (VI_FIND_BUFLEN bytes).
    virtual ViStatus findNext(char *description);

    void setParent(RsrcMgrSession *session) { parent = session; }

  private:
    // Copies of the matching names, packed into blocks.
    struct NameBlock;
    // A copy of the name in the blocks; null when there is no memory.
    char *keepName(const char *name);

    NameBlock *names = nullptr;
    List matches;
    ViUInt16 filling = 1;
    char *expression = nullptr;
    ViStatus constructionStatus = VI_SUCCESS;
    kdvisa::FrNode *tree = nullptr;
    int memoNodes = 0;
    int nodes = 0;
    RsrcMgrSession *parent = nullptr;
    // The matcher's memo table, kept from name to name.
    std::vector<int> memo;
};
