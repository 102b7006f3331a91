// The database file: its paths, its line rules and the entries of its
// records, read from fixtures under the test's root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_list.h"
#include "devfile.h"
#include "winhost/paths.h"

namespace {

using namespace zrdb;

// Writes a file at a Windows path under the root.
void write_file(const std::string &winpath, const std::string &text) {
    const std::string dir = winpath.substr(0, winpath.rfind('\\'));
    ASSERT_EQ(kdh_make_dirs(dir.c_str()), 0);
    char host[4096];
    ASSERT_EQ(kdh_host_path(winpath.c_str(), host, sizeof host), 0);
    FILE *f = std::fopen(host, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Every call overwrites the same fixture file, so a Parse shows the text of its own call. The
// caller brings the arena because the records hold its blocks until release.
Parse parse_text(const std::string &text, RecordArena &arena, bool *ok = nullptr) {
    write_file("C:\\FIXTURE\\DB\\RESRCMGR", text);
    Parse p;
    const bool read = read_database("C:\\FIXTURE\\DB\\RESRCMGR", arena, p);
    if (ok) *ok = read;
    return p;
}

// Fills the entry only when the line gives exactly one record; otherwise the caller's expectations
// meet an Entry that fill_entry never touched.
Entry entry_of(const std::string &line) {
    RecordArena arena;
    Parse p = parse_text(line + "\n", arena);
    Entry e;
    if (p.records.size() == 1) fill_entry(p.records[0], e);
    return e;
}

TEST(ZrdbFile, PathsJoinTheFolderAndFitTheBuffer) {
    EXPECT_EQ(database_path("C:\\PKG"), "C:\\PKG\\DB\\RESRCMGR");
    EXPECT_EQ(database_path("C:\\PKG\\"), "C:\\PKG\\DB\\RESRCMGR");
    EXPECT_EQ(database_path("C:/PKG/"), "C:/PKG/DB\\RESRCMGR");
    EXPECT_EQ(database_path(nullptr), "C:\\DRAVMONT\\DB\\RESRCMGR");
    EXPECT_EQ(database_path(std::string(256, 'x').c_str()), "C:\\DRAVMONT\\DB\\RESRCMGR");
    // Mend: longer than the 128-character buffer: a file that does not open.
    EXPECT_EQ(database_path(("C:\\" + std::string(120, 'x')).c_str()), "");
    RecordArena arena;
    Parse p;
    // An overlong folder ends up here as the empty path: 123 characters of folder and 12 of
    // \DB\RESRCMGR make 135. Reading it must fail.
    EXPECT_FALSE(read_database("", arena, p));
    setenv("PLOVDIR", "C:\\ONE", 1);
    unsetenv("DRAVMONTE");
    EXPECT_EQ(database_paths(), (std::vector<std::string>{"C:\\ONE\\DB\\RESRCMGR", "C:\\DRAVMONT\\DB\\RESRCMGR"}));
    // The environment belongs to the whole process, so later tests would see the value.
    unsetenv("PLOVDIR");
}

TEST(ZrdbFile, LineRules) {
    RecordArena arena;
    const Parse p = parse_text(
        "# a comment, name=ignored, media=VXI\n"
        "   \t \n"
        "NAME = one , Media=vxi, make=\"Velkorn, Inc.\", model=a\\,b, bare, =x, , slot=3\n"
        "name=two,\\\n"
        "  media=GPIB,\\\n"
        "  primary=5\n"
        "name=\xC1\xE2\xE3\n",
        arena);
    // The comment line, though it holds name= and media=, and the blank line give no record.
    ASSERT_EQ(p.records.size(), 3u);
    const Record &one = p.records[0];
    ASSERT_NE(one.find("name"), nullptr);
    EXPECT_EQ(one.find("Name")->value, "one");
    EXPECT_EQ(one.find("media")->value, "vxi");
    EXPECT_EQ(one.find("make")->value, "Velkorn, Inc.");  // the quoted comma stays
    EXPECT_EQ(one.find("model")->value, "a,b");           // an escaped comma too
    ASSERT_NE(one.find("bare"), nullptr);
    EXPECT_FALSE(one.find("bare")->has_value);
    // The six are name, media, make, model, bare and slot; =x has no key, and the piece between
    // the two commas holds just a blank.
    EXPECT_EQ(one.assignments.size(), 6u) << "empty pieces are skipped";
    // Three lines with trailing backslashes are one record.
    EXPECT_EQ(p.records[1].find("primary")->value, "5");
    // The top bit of each byte is cleared: 0xC1 becomes 0x41, the letter A.
    EXPECT_EQ(p.records[2].find("name")->value, "Abc");  // 7-bit text
    EXPECT_GT(arena.free_bytes(), 0u);
    Parse q = p;
    release(arena, q);
}

TEST(ZrdbFile, BadContinuationsFailTheRead) {
    RecordArena arena;
    bool ok = true;
    parse_text("name=a, media=VXI\\\n", arena, &ok);
    EXPECT_FALSE(ok) << "the file ends after a continuation";
    // Either half fits a line by itself; the 1200 characters joined do not, and the read fails
    // instead of cutting the record short.
    parse_text(std::string(600, 'a') + "\\\n" + std::string(600, 'b') + "\n", arena, &ok);
    EXPECT_FALSE(ok) << "the continued line does not fit";
    EXPECT_EQ(arena.free_bytes(), RecordArena::kSize - RecordArena::kHeader) << "a failed read gives its blocks back";
    // A physical line of 1023 characters or more is split there.
    Parse p = parse_text("name=" + std::string(1100, 'n') + "\n", arena, &ok);
    ASSERT_TRUE(ok);
    // The line has 1105 characters, and its tail of bare n's, with no name= before it, still
    // counts as a record.
    EXPECT_EQ(p.records.size(), 2u);
    release(arena, p);
}

TEST(ZrdbFile, EntriesKeepTheirMediasKeys) {
    Entry e = entry_of("name=dmm1, media=VXI, ula=24, slot=3, handlermap=1234567");
    EXPECT_EQ(e.media, kVxi);
    EXPECT_EQ(e.ula, 24);
    EXPECT_EQ(e.slot, 3);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(e.handlers[i], i + 1);
    for (uint8_t line : e.interrupters) EXPECT_EQ(line, 255);
    e = entry_of("name=dmm2, media=vxi, handlermap=12, slot=13, ula=256, read_protocol_response=0x8FFF");
    EXPECT_EQ(e.handlers[0], 1);
    EXPECT_EQ(e.handlers[1], 2);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(e.handlers[i], 255);
    // Out-of-range numbers do not fail the line: slot 13 and logical address 256 both become -1
    // while the other keys are kept.
    EXPECT_EQ(e.slot, -1);
    EXPECT_EQ(e.ula, -1);
    // 0x8FFF is above the largest int16_t, 0x7FFF, so its bits are kept as the negative number
    // -28673.
    EXPECT_EQ(e.read_protocol, static_cast<int16_t>(0x8FFF));
    EXPECT_EQ(e.bus, -1);
    e = entry_of("name=m, media=VXI, mxi_bus, slot=4");
    EXPECT_EQ(e.bus_kind, 1);
    EXPECT_EQ(e.slot, -1) << "no slot behind MXI";
    e = entry_of("name=g, media=GPIB, primary=31, secondary=2");
    EXPECT_EQ(e.media, kGpib);
    // GPIB primary addresses end at 30, so 31 is dropped, and the secondary address is still kept.
    EXPECT_EQ(e.primary, -1);
    EXPECT_EQ(e.secondary, 2);
    e = entry_of("name=n, media=NET, address=10.0.0.5");
    EXPECT_EQ(e.address, "10.0.0.5");
    e = entry_of("name=u, media=serial");
    EXPECT_EQ(e.media, kUnknown);
}

}  // namespace
