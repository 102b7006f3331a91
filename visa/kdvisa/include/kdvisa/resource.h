// The base of every resource: a named thing sessions are opened on.  The
// resource classes of other libraries derive from it; the order of the
// virtual operations is part of the interface to them.
#pragma once

#include "kdvisa/list.h"
#include "kdvisa/object.h"
#include "kdvisa/resource_lock.h"

class RsrcMgr;
class Session;

class Resource : public Object {
  public:
    // Copies the name; a copy that cannot be made fails initObject.
    Resource(const char *name, RsrcMgr *parent);
    ~Resource() override;

    ViUInt16 objectType() override { return KIND_RESOURCE; }
    // Attaches to the resource's lock objects.
    ViStatus initObject() override;
    // The name, the object, the manager, the lock counts and the sessions.
    void dump(DumpDev *dev) override;
    ViStatus enterFunc() override { return VI_SUCCESS; }
    ViStatus exitFunc() override { return VI_SUCCESS; }
    ViStatus enterClose() override { return VI_SUCCESS; }
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;

    // Each resource class makes its own session class here.
    virtual ViStatus newSession(Session **out) = 0;
    // 0, or 1 when the list cannot take it.
    virtual ViStatus addSession(Session *session);
    // 0, or 1 when the session is not listed.
    virtual ViStatus deleteSession(Session *session);

    const char *getName() const { return name ? name : ""; }
    RsrcMgr *getParent() const { return parent; }
    ResourceLock &lockObjects() { return locks; }

  protected:
    char *name;
    RsrcMgr *parent;
    ResourceLock locks;
    List sessions;
};
