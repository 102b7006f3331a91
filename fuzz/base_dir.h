// A root whose store names BaseDir C:\KDIO, for harnesses of files the
// installation keeps under BaseDir\etc.
#pragma once

#include <string>

#include "config_store.h"
#include "fuzz_util.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace kdio::fuzz {

// The host folder of C:\KDIO\etc in a fresh root (made once per process).
inline const std::string &base_etc() {
    static const std::string etc = [] {
        const std::string root = fresh_root();
        HKEY key = nullptr;
        static const char kBase[] = "C:\\KDIO";
        bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr) == ERROR_SUCCESS;
        ok = ok && RegSetValueExA(key, "BaseDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(kBase), sizeof kBase) ==
                       ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        ok = ok && kdh_make_dirs("C:\\KDIO\\etc") == 0;
        FUZZ_CHECK(ok, "root");
        return root + "/c/KDIO/etc";
    }();
    return etc;
}

}  // namespace kdio::fuzz
