// The per-process handle table: a handle is an index that names an object
// and the process that made the entry.
#pragma once

#include "visa.h"

class DumpDev;
class Object;

class ViTable {
  public:
    // Index 0 is never used; 1 to 255 are taken only by hint.
    static constexpr ViUInt32 FIRST_GENERAL = 256;

    explicit ViTable(ViUInt32 maxSessions);
    ~ViTable();
    ViTable(const ViTable &) = delete;
    ViTable &operator=(const ViTable &) = delete;

    // The table size that a configured maximum number of sessions gives.
    static ViUInt32 sizeFor(ViUInt32 maxSessions);

    ViStatus add(Object *object, ViSession *out, ViUInt32 hint);
    ViStatus lookup(ViSession handle, Object **out);
    ViStatus remove(ViSession handle);
    // Empties the entry when it holds that object; an entry that holds
    // another one (the handle was given anew) is left alone.
    void removeIf(ViSession handle, const Object *object);
    // Like lookup, without a log: the handle names an object of this process.
    bool check(ViSession handle, Object **out);

    // The size, the next index and every entry's object.
    void dump(DumpDev *dev) const;

    ViUInt32 getSize() const { return size; }
    ViUInt32 getNextIndex() const { return nextIndex; }

  private:
    Object **objects = nullptr;
    ViUInt32 *owners = nullptr;
    ViUInt32 nextIndex = FIRST_GENERAL;
    ViUInt32 size = 0;
};

// The process's table, made on first use; none when it cannot be made.
ViTable *getViTable();
// The table if it exists, without making one.
ViTable *currentViTable();
// Deletes the process's table; the next getViTable makes a fresh one.
void deleteViTable();
