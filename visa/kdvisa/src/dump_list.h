// The engine's dumps of the objects a list holds.
#pragma once

#include "kdvisa/dumpdev.h"
#include "kdvisa/list.h"

namespace kdvisa {

// Writes the dump of every element of the list through a copy of the
// list, so that its cursor does not move.  T: the class of the elements.
template <class T>
void dumpEach(DumpDev *dev, const List &list) {
    List copy(list);
    copy.reset();
    while (void *e = copy.next()) static_cast<T *>(e)->dump(dev);
}

}  // namespace kdvisa
