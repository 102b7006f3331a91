// A find list: the matches of one search, handed out one by one.
#pragma once

#include "kdvisa/object.h"

class Find : public Object {
  public:
    ViUInt16 objectType() override { return KIND_FIND; }
    ViStatus enterFunc() override { return VI_SUCCESS; }
    ViStatus exitFunc() override { return VI_SUCCESS; }
    ViStatus enterClose() override { return VI_SUCCESS; }
    virtual ViStatus findNext(char *description) = 0;
};
