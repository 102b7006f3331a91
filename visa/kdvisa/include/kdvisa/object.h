// The root of every object a VISA handle can name.
#pragma once

#include "visa.h"

class DumpDev;

// Kinds that objectType() answers.
enum ObjectKind : ViUInt16 {
    KIND_SESSION = 0,
    KIND_FIND = 1,
    KIND_RSRCMGR = 2,
    KIND_RESOURCE = 3,
    KIND_CONTEXT = 4,
};

// Values every object answers.
inline constexpr ViUInt32 KD_IMPL_VERSION = 0x47020100u;
inline constexpr ViUInt32 KD_SPEC_VERSION = 0x00100100u;
inline constexpr const char KD_MANF_NAME[] = "Korvane-Dulcett";

class Object {
  public:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    // Leaves the handle table.
    virtual ~Object();
    virtual ViUInt16 objectType() = 0;
    virtual void dump(DumpDev *dev);
    // Fallible set-up, after construction.
    virtual ViStatus initObject();
    // Enters the object into the handle table and keeps the handle.
    virtual ViStatus addToViTable(ViSession *out, ViUInt32 indexHint);
    virtual ViStatus enterFunc() = 0;
    virtual ViStatus exitFunc() = 0;
    virtual ViStatus enterClose() = 0;
    virtual ViStatus setAttribute(ViAttr attribute, ViAttrState value);
    virtual ViStatus getAttribute(ViAttr attribute, void *value);

    ViSession getHandle() const { return handle; }
    // Takes the object out of the handle table ahead of its deletion; it
    // keeps its handle number.  Calls on the handle fail from then on.
    void leaveViTable();

  protected:
    ViSession handle = 0;
};
