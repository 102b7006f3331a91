// The Fast Data Channel wrapper: the outside FDC library (_FDC32, loaded
// by name once per process) and one FDC channel per VXI or GPIB-VXI INSTR
// session, opened on first use.
//
// Every call runs under the VISA lock, as the session's operations do; the
// FDC library is called with the lock held, since it is no TOVL call.
#pragma once

#include "kdvisa/object.h"

class Fdc {
  public:
    // The channel of that session: the library opens its VISA handle.
    explicit Fdc(const Object *owner) : owner(owner) {}
    // Closes the channel when one is open.
    virtual ~Fdc();
    Fdc(const Fdc &) = delete;
    Fdc &operator=(const Fdc &) = delete;

    // Opens the channel (the library loaded first): VI_SUCCESS when one is
    // open; VI_ERROR_NSUP_ATTR when the library cannot be loaded; else the
    // library's failure.
    ViStatus open();
    // Each opens the channel first; a failure of the open or of the call
    // is logged and returned.
    ViStatus read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount);
    ViStatus setAttribute(ViAttr attribute, ViAttrState value);
    ViStatus getAttribute(ViAttr attribute, void *value);

    bool isOpen() const { return handle != 0; }
    // Whether the library's six entries are bound in this process.
    static bool isLoaded();
    // Binds the library's entries; at most one attempt per process, later
    // calls return at once.
    static void loadDll();

  private:
    const Object *owner;
    ViUInt32 handle = 0;
};
