// The link driver's reader of the resource manager's database
// "etc\vxi7\rsrcmgr.out" and of the name tables vximanuf.cf and
// vximodel.cf: the input gives a logical address, a buffer size, both
// tables and the database.  A read either fails with one of its errors
// (a database too short for the record: I_ERR_OS) or gives the record of
// that address with terminated names and a known memory width; a lookup
// either fails with its error or gives a name terminated within the buffer.
#include <cstring>
#include <string>

#include "fwlink/rm_database.h"
#include "ierrno.h"
#include "rmshow_util.h"

namespace {

using kdio::fuzz::Input;

std::string take(Input &in, size_t n) {
    std::string s;
    while (n-- && !in.empty()) s.push_back(static_cast<char>(in.byte()));
    return s;
}

bool terminated(const char *s, size_t size) { return std::memchr(s, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string etc = kdio::fuzz::rmshow_etc();
    Input in(data, size);
    const int la = in.byte();
    const int buffer = 1 + in.byte() % 64;
    const size_t manuf = in.value<uint16_t>() % 1024, model = in.value<uint16_t>() % 1024;
    kdio::fuzz::put_text(etc + "/vximanuf.cf", take(in, manuf));
    kdio::fuzz::put_text(etc + "/vximodel.cf", take(in, model));
    const std::string db = take(in, in.left());
    kdio::fuzz::put_text(etc + "/vxi7/rsrcmgr.out", db);

    fwlink::RmRecord r{};
    const int rc = fwlink::readRmRecord(la, 7, &r);
    const bool whole = db.size() >= static_cast<size_t>(la + 1) * fwlink::kRmRecordSize;
    FUZZ_CHECK(whole || rc == I_ERR_OS, "a database of %zu bytes gives %d for %d", db.size(), rc, la);
    FUZZ_CHECK(rc == I_ERR_NOERROR || rc == I_ERR_OS || rc == I_ERR_NODEV || rc == I_ERR_INTERNAL, "error %d", rc);
    if (rc == I_ERR_NOERROR) {
        FUZZ_CHECK(r.la == la, "record of %d for %d", r.la, la);
        FUZZ_CHECK(terminated(r.devName, sizeof r.devName) && terminated(r.manufName, sizeof r.manufName) &&
                       terminated(r.modelName, sizeof r.modelName),
                   "a name without its end");
        FUZZ_CHECK(r.addrWidth == 0 || r.addrWidth == 24 || r.addrWidth == 32, "width %u", r.addrWidth);
        FUZZ_CHECK(r.passed <= 1, "passed %u", r.passed);
    }
    char name[64];
    std::memset(name, 'x', sizeof name);
    const int found = fwlink::lookupModelName(r.manufId, r.modelCode, name, buffer);
    FUZZ_CHECK(found == I_ERR_NOERROR || found == I_ERR_PARAM, "model lookup %d", found);
    if (found == I_ERR_NOERROR) FUZZ_CHECK(terminated(name, static_cast<size_t>(buffer)), "a cut name without its end");
    for (size_t i = static_cast<size_t>(buffer); i < sizeof name; ++i)
        FUZZ_CHECK(name[i] == 'x', "a lookup of %d bytes writes byte %zu", buffer, i);
    return 0;
}
