// The default versions of the seven configuration files, as an
// installation lays them out in <BaseDir>\defaults and copies them into a
// link interface's data directory: comments naming each file's fields,
// no entries.
#pragma once

namespace rmgr {

struct CfDefault {
    const char *name;
    const char *text;
};

constexpr int kCfFiles = 7;
extern const CfDefault kCfDefaults[kCfFiles];

}  // namespace rmgr
