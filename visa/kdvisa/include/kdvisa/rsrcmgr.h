// The default resource manager: it creates every configured resource when
// the first resource-manager session of the process is opened, and goes
// away with them, the handle table and the libraries it loaded when the
// last one is closed.
#pragma once

#include "kdvisa/resource.h"
#include "kdvisa/session.h"

class RegVISAIntfConfig;

class RsrcMgr : public Resource {
  public:
    RsrcMgr();
    ~RsrcMgr() override;

    ViUInt16 objectType() override { return KIND_RSRCMGR; }
    ViStatus initObject() override;
    // The resource lines and every resource.
    void dump(DumpDev *dev) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // Lists only sessions opened by the application, not those a resource
    // class opens while the manager is being configured.
    ViStatus addSession(Session *session) override;
    // The last listed session gone, the default manager destroys itself.
    ViStatus deleteSession(Session *session) override;

    // A new resource-manager session on the process's default manager,
    // and the handle table it is entered in.  Under the VISA lock; while
    // a manager ends (on another thread, with the lock left) the next one
    // is made only after its end, waited for at most 60 s.
    static ViStatus openDefaultRM(Session **out);
    // The process's default manager, or none; under the VISA lock.
    static RsrcMgr *defaultManager();
    // Whether a default manager may be made: while one exists, VI_SUCCESS
    // without a look (*looked false); else *looked is set and the root must
    // hold a store file, or this fails with VI_ERROR_SYSTEM_ERROR, saying so
    // in the log and, once per process, on standard error.  It makes
    // nothing, so it comes before anything the first open makes under the
    // root (the VISA lock, the handle table, the manager's named objects).
    static ViStatus checkInstallation(bool *looked);
    // The resource of a name, after the resource-name rules.
    ViStatus getRsrcByName(const char *name, Resource **out);
    // The resources in the order they were created (a copy sharing the
    // list, with a cursor of its own).
    List resourceList() const { return resources; }

  private:
    // Reads the configuration and creates every resource it lists.
    ViStatus loadConfiguredRsrcs();
    void doRsrcList(RegVISAIntfConfig *intf);
    void doRsrcAutoConfig(RegVISAIntfConfig *intf);
    // Creates one resource through <prefix>_newRsrc of the driver's
    // library; *out stays empty when the entry made none.
    ViStatus makeRsrc(const char *rsrcName, const char *driver, const char *prefix, Resource **out);
    // Initialises a made resource and lists it; deletes it on failure.
    ViStatus addRsrc(Resource *resource);
    ViStatus createRsrc(const char *rsrcName, const char *driver, const char *prefix);

    List resources;
    bool beingDestroyed = false;
};

class RsrcMgrSession : public Session {
  public:
    explicit RsrcMgrSession(RsrcMgr *manager) : Session(manager) {}
    // Closes every session and find list opened through this one.
    ~RsrcMgrSession() override;

    ViStatus intrOn() override { return VI_SUCCESS; }
    ViStatus intrOff() override { return VI_SUCCESS; }
    // The session lines, the sessions and the find lists opened through it.
    void dump(DumpDev *dev) override;
    // Also waits for the calls on the sessions opened through this one,
    // and for other threads' closes of them, since the destructor deletes
    // them.
    ViStatus enterClose() override;
    ViStatus open(ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, Session **out) override;
    // Searches the manager's resources; the find list made is listed here.
    ViStatus findRsrc(ViConstString expression, Find **out, ViUInt32 *count, char *description) override;

    // The find lists created through this session; a find list leaves it
    // when it is deleted.
    List &findLists() { return finds; }
    // A session opened through this one leaves the list when deleted.
    void forgetSession(Session *session) { sessions.Delete(session); }

  private:
    List sessions;
    List finds;
};
