// The store shared by several processes at once.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

#include "reg_helpers.h"
#include "test_root.h"

using namespace regtest;

namespace {

constexpr int kWrites = 60;

// The tag keeps the two writers' names apart, a0 to a59 and b0 to b59, so neither can hide a loss
// by writing the other's value. Each value's data is its own name, which lets the parent check it
// without a table.
int writer(void *arg) {
    const char *tag = static_cast<const char *>(arg);
    HKEY k = create("SOFTWARE\\Shared");
    if (!k) return 1;
    for (int i = 0; i < kWrites; ++i) {
        std::string n = std::string(tag) + std::to_string(i);
        if (set_sz(k, n.c_str(), n) != ERROR_SUCCESS) return 2;
    }
    RegCloseKey(k);
    return 0;
}

int reader(void *) {
    // Every read during the writes sees a whole store.
    for (int i = 0; i < 400; ++i) {
        HKEY k = nullptr;
        LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k);
        // The reader may get here before either writer has made the key. Not found is then a right
        // answer, and it uses up one of the 400 rounds.
        if (r == ERROR_FILE_NOT_FOUND) continue;
        if (r != ERROR_SUCCESS) return 3;
        DWORD values = 0;
        // The count itself is not judged, since it depends on how far the writers are. Only an
        // error code would show a store that could not be read whole.
        r = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return 4;
    }
    return 0;
}

}  // namespace

TEST(RegistryProcesses, ConcurrentWritersLoseNothingAndReadersNeverSeeATornFile) {
    // Arrays and not literals, because spawn's argument is passed on as a plain void pointer.
    char a[] = "a", b[] = "b";
    int pa = kdio::test::spawn(writer, a);
    int pb = kdio::test::spawn(writer, b);
    int pr = kdio::test::spawn(reader, nullptr);
    EXPECT_EQ(kdio::test::wait_child(pa), 0);
    EXPECT_EQ(kdio::test::wait_child(pb), 0);
    EXPECT_EQ(kdio::test::wait_child(pr), 0);

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    for (const char *tag : {"a", "b"})
        for (int i = 0; i < kWrites; ++i) {
            std::string n = std::string(tag) + std::to_string(i);
            EXPECT_EQ(get_sz(k, n.c_str()), n);
        }
    RegCloseKey(k);
}

TEST(RegistryProcesses, TwoRootsNeverShareAStore) {
    HKEY k = create("SOFTWARE\\Mine");
    ASSERT_NE(k, nullptr);
    RegCloseKey(k);
    std::string other = kdio::test::make_root();
    kdio::test::use_root(other);
    // EXPECT and not ASSERT: a failure here must not return before the first root is set again
    // below.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // Going back also shows that the key was hidden by the other root and not lost.
    kdio::test::use_root(kdio::test::root());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

namespace {

// Makes nested keys, sets a value, deletes a value and deletes a key, all from another process.
// The parent must have written "x" and "Gone" first, or the deletes fail and the child exits with
// 2.
int small_changes(void *) {
    HKEY k = create("SOFTWARE\\Log\\A\\B");
    if (!k || set_sz(k, "v", "new") != ERROR_SUCCESS) return 1;
    RegCloseKey(k);
    k = create("SOFTWARE\\Log");
    if (RegDeleteValueA(k, "x") != ERROR_SUCCESS || RegDeleteKeyA(k, "Gone") != ERROR_SUCCESS) return 2;
    RegCloseKey(k);
    return 0;
}

// One value set in a child.
struct SetValue {
    const char *key, *name;
    std::string value;
};

int set_value(void *arg) {
    const auto *v = static_cast<const SetValue *>(arg);
    HKEY k = create(v->key);
    if (!k || set_sz(k, v->name, v->value) != ERROR_SUCCESS) return 1;
    RegCloseKey(k);
    return 0;
}

}  // namespace

// The parent keeps its handles open while children change the store, first in small steps and then
// with one large value. After each child ends, the same handles must give the new state.
TEST(RegistryProcesses, EveryKindOfChangeIsSeenByAReaderThatHeldAParse) {
    HKEY log = create("SOFTWARE\\Log");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(set_sz(log, "x", "old"), ERROR_SUCCESS);
    HKEY gone = create("SOFTWARE\\Log\\Gone");
    ASSERT_NE(gone, nullptr);
    // This read comes before the child starts, so that the parent has old content in hand which it
    // must then give up.
    EXPECT_EQ(get_sz(log, "x"), "old");
    EXPECT_EQ(kdio::test::wait_child(kdio::test::spawn(small_changes, nullptr)), 0);
    LONG err = 0;
    get_sz(log, "x", &err);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    // The key was deleted by another process, yet the handle opened before that must still learn
    // of it.
    EXPECT_EQ(set_sz(gone, "y", "z"), ERROR_KEY_DELETED);
    // "Gone" has left the list and "A" has come in. "B" is not listed because only direct subkeys
    // are.
    EXPECT_EQ(subkey_names(log), std::vector<std::string>{"A"});
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExA(log, "A\\B", 0, KEY_READ, &b), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(b, "v"), "new");
    // A change too big for the writers' log: the reader reads the file.
    SetValue big{"SOFTWARE\\Log", "big", std::string(4000, 'b')};
    EXPECT_EQ(kdio::test::wait_child(kdio::test::spawn(set_value, &big)), 0);
    EXPECT_EQ(get_sz(log, "big").size(), 0u);  // longer than get_sz's buffer
    DWORD size = 0;
    // With no data buffer the call only tells the size: 4000 characters and the NUL make 4001.
    ASSERT_EQ(RegQueryValueExA(log, "big", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4001u);
    // The handle b was opened before the large write and must still find its key after it.
    EXPECT_EQ(get_sz(b, "v"), "new");
    for (HKEY k : {b, gone, log}) RegCloseKey(k);
}

namespace {

struct Lost {
    std::string other;  // a second root holding a copy of the store
};

// Writes a value the way a writer killed after its rename leaves it: the
// store file is replaced, the writers' counter never moves.
int uncounted_write(void *arg) {
    const auto *l = static_cast<const Lost *>(arg);
    // The store is copied to a second root, changed there through the normal calls, and the result
    // is renamed over the first store. Working in the second root is what leaves the first root's
    // counter alone.
    std::string store = kdio::test::root() + "/registry.reg";
    std::ifstream in(store, std::ios::binary);
    std::ofstream out(l->other + "/registry.reg", std::ios::binary);
    out << in.rdbuf();
    // Closing flushes the copy, so a failed write shows in the test of the stream that follows.
    out.close();
    if (!out) return 1;
    kdio::test::use_root(l->other);
    HKEY k = create("SOFTWARE\\Lost");
    if (!k || set_sz(k, "kept", "1") != ERROR_SUCCESS) return 2;
    RegCloseKey(k);
    return std::rename((l->other + "/registry.reg").c_str(), store.c_str()) == 0 ? 0 : 3;
}

}  // namespace

// Three states follow each other: the parent has read the store, one child replaces the file
// unannounced, and a second child writes in the normal way. Only after the second child is the
// parent asked for the value that the first one left.
TEST(RegistryProcesses, AReaderSeesAFileReplacedOutsideTheCounterOnceTheNextWriterCounts) {
    HKEY k = create("SOFTWARE\\Lost");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(set_sz(k, "first", "0"), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(k, "first"), "0");  // this process holds a parse
    Lost l{kdio::test::make_root()};
    ASSERT_EQ(kdio::test::wait_child(kdio::test::spawn(uncounted_write, &l)), 0);
    // This writer runs in the first root, so it starts from the replaced file and its write is
    // counted.
    SetValue next{"SOFTWARE\\Lost", "next", "2"};
    ASSERT_EQ(kdio::test::wait_child(kdio::test::spawn(set_value, &next)), 0);
    // Finding "kept" shows that the parent took in the replaced file. Adding only the counted
    // change to its old content would give "next" alone.
    EXPECT_EQ(get_sz(k, "kept"), "1");
    EXPECT_EQ(get_sz(k, "next"), "2");
    // Nor does this process's next write drop it from the file.
    ASSERT_EQ(set_sz(k, "last", "3"), ERROR_SUCCESS);
    RegCloseKey(k);
    // The file is read directly, because a registry call could answer from what this process holds
    // in memory.
    std::ifstream in(kdio::test::root() + "/registry.reg", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"kept\""), std::string::npos) << text;
}
