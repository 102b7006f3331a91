// The base of the resources whose sessions are carried by TOVL sessions:
// the resource's TOVL names and the resource-name parser every resource
// class uses.
#pragma once

#include "kdvisa/resource.h"

class TovlRsrc : public Resource {
  public:
    // Resource names longer than this are refused by parseAddr.
    static constexpr int MAX_NAME = 167;
    // The TOVL interface name parseAddr writes holds at most this many
    // characters; the caller's buffer holds one more.
    static constexpr int MAX_TOVL_INTF = 80;

    TovlRsrc(const char *name, RsrcMgr *mgr) : Resource(name, mgr) {}
    ~TovlRsrc() override;

    // Resource::initObject; a negative result is returned, any other
    // result is VI_SUCCESS.
    ViStatus initObject() override;
    // The resource lines, then the TOVL names.
    void dump(DumpDev *dev) override;

    // Replace the text by a copy (VI_ERROR_ALLOC when none can be made,
    // nothing changed).  setTovlName also sets the interface instance name
    // while none is set.
    ViStatus setTovlName(const char *text);
    ViStatus setTovlIntfName(const char *text);
    ViStatus setAttrIntfInstName(const char *text);

    // The TOVL address of the resource's device session; null or empty
    // when the resource has none.
    const char *getTovlName() const { return tovlName; }
    const char *getTovlIntfName() const { return tovlIntfName; }
    const char *getIntfInstName() const { return intfInstName; }

    // Parses the VISA resource name `name`, a working copy that is cut
    // with zero bytes, for the resource type `typeName` (compared exactly).
    // Every output is optional (null: not wanted).  network: the network
    // name, or the empty text.  tovlIntf (MAX_TOVL_INTF + 1 bytes): the TOVL
    // name of the interface from its configuration entry.  primary: the
    // primary address.  secondary: the secondary address, -1 when absent.
    // visaIntf: the VISA interface name.  VI_ERROR_INV_RSRC_NAME (logged
    // with the reason) when the name does not parse.
    ViStatus parseAddr(char *name, char **network, char *tovlIntf, int *primary, int *secondary,
                       const char *typeName, char **visaIntf);

  protected:
    char *tovlName = nullptr;
    char *tovlIntfName = nullptr;
    char *intfInstName = nullptr;
};
