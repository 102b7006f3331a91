// The dump writer, the dump entries, the engine's dump lines and the value
// texts.
#include <atomic>
#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "dump_fixture.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/find.h"
#include "kdvisa/valuetext.h"
#include "rsrc_lib.h"
#include "visa.h"
#include "visa_fixture.h"

using namespace visatest;

namespace {

// Compares whole texts, so a missing newline or prefix counts as a miss. recorded() below looks
// for a part instead.
bool loggedMessage(const std::string &message) {
    for (const std::string &m : messages())
        if (m == message) return true;
    return false;
}

bool recorded(const std::string &part) {
    for (const std::string &r : records())
        if (r.find(part) != std::string::npos) return true;
    return false;
}

// "Dump Time:  " and the 15 characters of the month, day and time.
bool isTimeLine(const std::string &line) {
    // The heading has 12 characters, so a time line is 27 long. The length is tested first, which
    // keeps the fixed indexes into the stamp below in range.
    const std::string head = "Dump Time:  ";
    if (line.size() != head.size() + 15 || line.compare(0, head.size(), head) != 0) return false;
    const std::string stamp = line.substr(head.size());
    // For a stamp such as "Jan  2 03:04:05" the capital is at 0, the blank after the month at 3
    // and the colons at 9 and 12. The cast is needed because isupper is undefined for negative
    // char values.
    return std::isupper(static_cast<unsigned char>(stamp[0])) && stamp[3] == ' ' && stamp[9] == ':' &&
           stamp[12] == ':';
}

// The lines of one object's dump, after the time line.
std::vector<std::string> objectDump(Object *object) {
    // Writes through a DumpDev of its own, not through opendump, so neither the heading nor the
    // title line gets into the file. The inner block ends the writer's life before the file is
    // read back.
    emptyStore();
    makeDrive();
    {
        DumpDev dev(DUMP_PATH);
        object->dump(&dev);
    }
    std::vector<std::string> lines = fileLines(DUMP_PATH);
    // Erasing from an empty vector is undefined, so a file that was never written stays an empty
    // result and the caller's comparison fails instead.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

}  // namespace

TEST(Dump, WithoutManagerTitleAndNoDefaultRMOnly) {
    useLogging("TOVL");
    std::vector<std::string> lines = dumpLines("prog");
    // Four lines are the whole file: time, heading, title and the note about the manager. The
    // "Beginning" and "Completed" texts checked below therefore belong to the log and not to the
    // dump file.
    ASSERT_EQ(lines.size(), 4u) << joined(lines);
    EXPECT_TRUE(isTimeLine(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], "WXL Data Structures Dump File");
    EXPECT_EQ(lines[2], "prog: Dump of all WXL Data Structures");
    EXPECT_EQ(lines[3], "   No DefaultRM exists");
    EXPECT_TRUE(recorded("Beginning dump of defaultRM, et.al."));
    EXPECT_TRUE(recorded("Completed dump"));
}

TEST(Dump, WithoutWriterLogsNoOpenDumpfile) {
    useLogging("TOVL");
    makeDrive();
    dumpall("x");
    EXPECT_TRUE(loggedMessage("No open dumpfile"));
    opendump(DUMP_PATH);
    closedump();
    // The first "No open dumpfile" stays in the list, so looking for the text again would prove
    // nothing. The count must grow by exactly one, which shows that closedump leaves no writer
    // behind for dumpall.
    size_t before = messages().size();
    dumpall("x");
    EXPECT_EQ(messages().size(), before + 1);
    EXPECT_FALSE(recorded("Beginning dump"));
    // The two lines are the time and the heading, which an opendump and closedump pair writes by
    // itself. The title line would come from dumpall, which had no writer in this test.
    EXPECT_EQ(fileLines(DUMP_PATH).size(), 2u);
}

TEST(Dump, FileThatCannotBeOpenedIsLoggedAndWritesNothing) {
    useLogging("TOVL");
    // The folder is never made, so opening the file fails. The doubled backslashes are C++
    // escapes; the logged path has single ones.
    const char *path = "C:\\no such folder\\dump.txt";
    opendump(path);
    EXPECT_TRUE(loggedMessage("Can't open dump file 'C:\\no such folder\\dump.txt' for writing"));
    dumpall("x");
    // A writer whose file failed to open still counts as open: dumpall takes it and writes
    // nowhere, and does not report that there is none.
    EXPECT_FALSE(loggedMessage("No open dumpfile"));
    closedump();
    EXPECT_TRUE(fileLines(path).empty());
}

TEST(Dump, SecondOpendumpReplacesTheWriterAndItsFile) {
    emptyStore();
    makeDrive();
    opendump("C:\\first.txt");
    dumpall("one");
    // There is no closedump before this call, so replacing the writer must itself finish the first
    // file. The four lines expected of it below would fall short if text were lost.
    opendump(DUMP_PATH);
    dumpall("two");
    closedump();
    std::vector<std::string> first = fileLines("C:\\first.txt"), second = fileLines(DUMP_PATH);
    ASSERT_EQ(first.size(), 4u) << joined(first);
    EXPECT_EQ(first[2], "one: Dump of all WXL Data Structures");
    ASSERT_EQ(second.size(), 4u) << joined(second);
    EXPECT_EQ(second[2], "two: Dump of all WXL Data Structures");
    // The file is replaced, not appended to.
    opendump(DUMP_PATH);
    closedump();
    EXPECT_EQ(fileLines(DUMP_PATH).size(), 2u);
}

TEST(DumpDev, IndentsBySpacesUpTo40ThenMarks) {
    emptyStore();
    makeDrive();
    {
        DumpDev dev(DUMP_PATH);
        // The steps add up to 3, 39, 40, 50 and -50. At 39 the text still gets plain blanks; from
        // 40 on it gets 40 blanks and the mark " ###", however deep it is. A total below zero puts
        // the text at the left edge.
        const int steps[] = {3, 36, 1, 10, -100};
        const char *texts[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i) {
            dev.indent(steps[i]);
            // The texts have no newline, yet each one comes back as a line of its own, so printf
            // ends the line itself.
            dev.printf("%s", texts[i]);
        }
    }
    std::vector<std::string> lines = fileLines(DUMP_PATH);
    const std::string forty(40, ' ');
    std::vector<std::string> want = {"   a", std::string(39, ' ') + "b", forty + " ###c", forty + " ###d", "e"};
    // Six is the time line and the five texts. A DumpDev used directly writes no heading, which is
    // also why objectDump drops just one line.
    ASSERT_EQ(lines.size(), 6u) << joined(lines);
    EXPECT_TRUE(isTimeLine(lines[0]));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), want);
}

TEST(Dump, ParseTreeOfEveryNodeKind) {
    // Each operator becomes a node that holds its operand one step deeper: "[0-9]+" is a One or
    // More node around a Multiple Match. The letters come back in upper case, even in "[^x]" and
    // "0x10". The number attribute is compared as a value, while the name attribute gets a regular
    // expression with its own subtree.
    Find find("g[0-9]+::(A|b)?*[^x]*::INSTR(VI_ATTR_INTF_NUM!=0x10&&VI_ATTR_RSRC_MANF_NAME==K?*)");
    std::vector<std::string> lines = objectDump(&find);
    char address[64];
    // The address changes from run to run, so the wanted line is built from the object itself. The
    // "(nil)" wanted for the parent is what glibc prints for a null pointer with %p.
    std::snprintf(address, sizeof address, "   Address:  %p", static_cast<void *>(&find));
    // The find list's own lines, then the tree: each node after the
    // other, nested ones indented.
    std::vector<std::string> want = {
        "#Find: \"G[0-9]+::(A|B)?*[^X]*::INSTR(VI_ATTR_INTF_NUM!=0X10&&VI_ATTR_RSRC_MANF_NAME==K?*)\" (Filling)",
        address,
        "   Parent Session: (nil)",
        "   Parse Tree:",
        "      String: \"G\"",
        "      One or More Matches (+) consisting of:",
        "         Multiple Match: [0-9]",
        "      String: \"::\"",
        "      Parenthetical Expression:",
        "         One or the other (|):",
        "               String: \"A\"",
        "            OR:",
        "               String: \"B\"",
        "      Zero or More Matches (*) consisting of:",
        "         Compare: '?'",
        "      Zero or More Matches (*) consisting of:",
        "         Multiple NOT-Match: [^X]",
        "      String: \"::INSTR\"",
        "      Parenthetical Expression:",
        "         Both Attributes (&&):",
        "               Attribute Compare: VI_ATTR_INTF_NUM != 0x10 (size=2)",
        "            AND:",
        "               Attribute Compare: VI_ATTR_RSRC_MANF_NAME == <regular expression>",
        "                  Regular Expression:",
        "                     String: \"K\"",
        "                     Zero or More Matches (*) consisting of:",
        "                        Compare: '?'",
        "   Matching Resources",
    };
    // Comparing the whole list checks order, indentation and the absence of extra lines at once.
    // Nothing may follow "Matching Resources", since this list was never filled.
    EXPECT_EQ(lines, want) << joined(lines);
}

TEST(Dump, ConstructionErrorOfABadExpression) {
    // The set is opened and not closed. The constructor still returns, and the dump shows the
    // stored status as a signed decimal number.
    Find find("[");
    std::vector<std::string> lines = objectDump(&find);
    EXPECT_GE(findLine(lines, "   Constructor Error:  " + std::to_string(VI_ERROR_INV_EXPR)), 0) << joined(lines);
}

TEST(Dump, ManagerResourcesSessionsFindsAndHandleTable) {
    standardStore();
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    // The lock is taken so that two counts differ from zero: the one of the resource and the one
    // of the session that holds it.
    ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viFindRsrc(rm, "GPIB0::?*", &list, &count, desc), VI_SUCCESS);
    ASSERT_GE(count, 3u);
    // viFindRsrc has already put the first name into desc, so the loop starts at 1 and asks count
    // - 1 times. One call more would run past the end of the list.
    std::vector<std::string> names = {desc};
    for (ViUInt32 i = 1; i < count; ++i) {
        ASSERT_EQ(viFindNext(list, desc), VI_SUCCESS);
        names.push_back(desc);
    }
    // The dump is taken while everything is open. After the close only the saved text and the
    // number in vi are used; under VISA, closing the manager session also closes vi and list.
    std::vector<std::string> lines = dumpLines();
    ASSERT_EQ(viClose(rm), VI_SUCCESS);

    // Order and nesting: the manager, its sessions, its resources with
    // theirs; the find list below the manager session that made it.
    int at = findLine(lines, "   #Default RsrcMgr");
    // Each index found is the start of the next search, so the searches check the order as well.
    // The assertions must stay ahead of the indexing, because -1 would reach outside the vector.
    ASSERT_GE(at, 0) << joined(lines);
    EXPECT_EQ(lines[at + 1], "      Name: ");
    int mgrSession = findLine(lines, "         #Session (defaultRM)", at);
    ASSERT_GT(mgrSession, at) << joined(lines);
    // The lines of the manager session after the session's own.
    int find = findLine(lines, "            #Find: \"GPIB0::?*\"", mgrSession);
    ASSERT_GT(find, mgrSession) << joined(lines);
    EXPECT_GT(findLine(lines, "               Parse Tree:", find), find);
    // findNext has given every name: none is marked next.
    int match = findLine(lines, "               Matching Resources", find);
    ASSERT_GT(match, find);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(lines[match + 1 + i], "                  \"" + names[i] + "\"");
    int list_ = findLine(lines, "      Resource List:", match);
    ASSERT_GT(list_, match) << joined(lines);
    int rsrc = findLine(lines, "         Name: GPIB0::22::INSTR", list_);
    ASSERT_GT(rsrc, list_) << joined(lines);
    EXPECT_EQ(lines[rsrc + 3], "         Exclusive lock count = 1");
    EXPECT_EQ(lines[rsrc + 4], "         Shared lock count = 0");
    EXPECT_EQ(lines[rsrc + 5], "         Access lock count = 0");
    EXPECT_EQ(lines[rsrc + 6], "         Open Sessions:");
    EXPECT_EQ(lines[rsrc + 7], "            #Session (GPIB0::22::INSTR)");
    EXPECT_EQ(lines[rsrc + 8], "               ViSession: " + std::to_string(vi));
    // Starting at the session's handle line skips the resource's own count at offset 3. The search
    // text has no indentation; the comparison of the whole line then checks that.
    int sessionLocks = findLine(lines, "Exclusive lock count = 1", rsrc + 8);
    EXPECT_EQ(lines[sessionLocks], "               Exclusive lock count = 1");
    // The length shows as RW because no event has been enabled on this session. After
    // viEnableEvent the same line ends in RO, as a later test expects.
    EXPECT_GE(findLine(lines, "                  Max Queue Length: 50 (RW)", rsrc), 0) << joined(lines);
    EXPECT_GE(findLine(lines, "               Number of Contexts = 0", rsrc), 0);
    // No access key is written.
    EXPECT_EQ(findLine(lines, "ccess key"), -1);
    int table = findLine(lines, "   #Vi Table:", rsrc);
    ASSERT_GT(table, rsrc) << joined(lines);
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // size itself open.
    EXPECT_EQ(lines[table + 1].rfind("      Table Size = ", 0), 0u);
    EXPECT_GE(findLine(lines, "      --- Index=" + std::to_string(vi) + ", TaskID=0x", table), 0);
    EXPECT_GE(findLine(lines, ": my task", table), 0);
    EXPECT_EQ(findLine(lines, "another task"), -1);
}

TEST(Dump, NextNameMarkedAndFillingShown) {
    standardStore();
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char first[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viFindRsrc(rm, "?*", &list, &count, first), VI_SUCCESS);
    ASSERT_GE(count, 3u);
    std::vector<std::string> lines = dumpLines();
    int match = findLine(lines, "Matching Resources");
    ASSERT_GE(match, 0) << joined(lines);
    // The first name was handed out by viFindRsrc; the second comes next.
    const std::string in(lines[match].find('M'), ' ');
    // The mark " ->" is as wide as the three blanks of an unmarked name, so the quotes stay in one
    // column. Only the second name may carry it.
    EXPECT_EQ(lines[match + 1], in + "   \"" + first + "\"");
    EXPECT_EQ(lines[match + 2].rfind(in + " ->\"", 0), 0u) << joined(lines);
    EXPECT_EQ(lines[match + 3].rfind(in + "   \"", 0), 0u) << joined(lines);
    // The list is complete once viFindRsrc has returned, unlike the bare Find in the parse tree
    // test, which still shows "(Filling)".
    EXPECT_EQ(findLine(lines, "(Filling)"), -1);
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(Dump, MaxQueueLengthFixedAndDeliveredContexts) {
    standardStore();
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 77), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, RMTEST_ATTR_RAISE, 1 | RMTEST_RAISE_AT_ONCE), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = 0;
    // The event is taken but not closed, which makes it a delivered context. It has to stay open
    // until the dump is done, or the count of 1 below would be lost.
    ASSERT_EQ(viWaitOnEvent(vi, RMTEST_EVENT, 5000, &type, &event), VI_SUCCESS);
    std::vector<std::string> lines = dumpLines();
    int s = findLine(lines, "#Session (GPIB0::22::INSTR)");
    ASSERT_GE(s, 0) << joined(lines);
    // A session's own lines stand three columns right of its '#'. With the '#' at column 12, the
    // prefix is 15 blanks.
    const std::string in(lines[s].find('#') + 3, ' ');
    EXPECT_GE(findLine(lines, in + "   User data:      77", s), 0) << joined(lines);
    EXPECT_GE(findLine(lines, in + "   Max Queue Length: 50 (RO)", s), 0);
    int delivered = findLine(lines, in + "Delivered Contexts (that have not been closed):", s);
    ASSERT_GT(delivered, s);
    EXPECT_EQ(lines[delivered + 1], in + "   Number of Contexts = 1");
    EXPECT_EQ(lines[delivered + 2], in + "   ViSession: " + std::to_string(event));
    EXPECT_EQ(lines[delivered + 4].rfind(in + "   Parent = 0x", 0), 0u) << lines[delivered + 4];
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, RMTEST_ATTR_SETTLE, 0), VI_SUCCESS);
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
}

// Dumps while one thread raises events, another takes them and a third
// opens and closes sessions: every dump ends, and (under the sanitizers)
// reads nothing freed.
TEST(Dump, WhileOtherThreadsRaiseOpenAndClose) {
    standardStore();
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, RMTEST_EVENT, VI_QUEUE, VI_NULL), VI_SUCCESS);
    std::atomic<bool> stop{false};
    ASSERT_EQ(viSetAttribute(vi, RMTEST_ATTR_RAISE, 400), VI_SUCCESS);
    std::thread taker([&] {
        // Four slots keep up to four taken events open while the dumps run. Round 5, for example,
        // uses slot 1 and first closes the event from round 1.
        ViEvent held[4] = {};
        for (int i = 0; !stop; ++i) {
            ViEventType type = 0;
            ViEvent &slot = held[i % 4];
            if (slot) viClose(slot);
            // Cleared before the wait, so that a wait that ends without an event can't leave an
            // old handle to be closed a second time.
            slot = 0;
            // The wait is limited to 20 milliseconds, so the thread soon sees the stop flag even
            // when no event arrives.
            viWaitOnEvent(vi, RMTEST_EVENT, 20, &type, &slot);
        }
        for (ViEvent e : held)
            if (e) viClose(e);
    });
    std::thread opener([&] {
        while (!stop) {
            ViSession other = 0, find = 0;
            ViUInt32 n = 0;
            char desc[VI_FIND_BUFLEN];
            // Failures are passed over here; the status only decides whether there is a handle to
            // close.
            if (viOpen(rm, "GPIB0::3::INSTR", VI_NULL, 0, &other) == VI_SUCCESS) viClose(other);
            if (viFindRsrc(rm, "GPIB?*", &find, &n, desc) == VI_SUCCESS) viClose(find);
        }
    });
    for (int i = 0; i < 30; ++i) {
        std::vector<std::string> lines = dumpLines();
        // The whole dump: the manager first, the handle table last.
        ASSERT_GE(findLine(lines, "#Default RsrcMgr"), 0) << joined(lines);
        ASSERT_GE(findLine(lines, "#Vi Table:"), 0) << joined(lines);
    }
    // Both loops run until this is set, so it must come before the joins. The joins in turn come
    // before the manager is closed, because the threads still use rm and vi.
    stop = true;
    opener.join();
    taker.join();
    EXPECT_EQ(viSetAttribute(vi, RMTEST_ATTR_SETTLE, 0), VI_SUCCESS);
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(ValueTexts, NamesAndDefaults) {
    // The array is filled before the first comparison, so each returned text must survive the
    // calls after it; a shared static buffer would fail. The trigger ids -1 and 0xFFFF give one
    // text, as their low 16 bits are equal.
    const struct {
        const char *got;
        const char *want;
    } rows[] = {
        {ioProtToString(4), "VI_FHS"},
        {ioProtToString(1), "VI_NORMAL"},
        {ioProtToString(0x10003), "VI_HS488"},  // the low 16 bits
        {ioProtToString(9), "<Invalid I/O protocol>"},
        {memSpaceToString(VI_A24_SPACE), "VI_A24_SPACE"},
        {memSpaceToString(0), "<Invalid memory space>"},
        {trigIdToString(0xFFFF), "VI_TRIG_SW"},
        {trigIdToString(-1), "VI_TRIG_SW"},
        {trigIdToString(VI_TRIG_TTL7), "VI_TRIG_TTL7"},
        {trigIdToString(VI_TRIG_ECL1), "VI_TRIG_ECL1"},
        {trigIdToString(VI_TRIG_ECL2), "<Invalid trigger ID>"},
        {bufModeToString(VI_FLUSH_DISABLE), "VI_FLUSH_DISABLE"},
        {bufModeToString(0), "<Invalid buffer mode>"},
        {winAccessToString(VI_DEREF_ADDR), "VI_DEREF_ADDR"},
        {winAccessToString(0), "<Invalid map access mode>"},
        {tmoUnitToString(4), "VI_MILLI_SEC"},
        {tmoUnitToString(6), "<Invalid timeout unit parameter>"},
        {viBoolToString(VI_TRUE), "VI_TRUE"},
        {viBoolToString(VI_FALSE), "VI_FALSE"},
        {viBoolToString(2), "<Invalid ViBoolean>"},
        {viBusTypeToString(8), "VI_LOCAL_BUS"},
        {viBusTypeToString(0), "<Invalid Bus Type>"},
        {returnModeToString(3), "VI_PARAMETERS"},
        {returnModeToString(4), "VI_COMBINED"},
        {returnModeToString(5), "<Invalid return mode Type>"},
        {byteOrderToString(VI_LITTLE_ENDIAN), "VI_LITTLE_ENDIAN"},
        {byteOrderToString(7), "<Invalid Bus Type>"},
        {accessPrivToString(VI_D64_NPRIV), "VI_D64_NPRIV"},
        {accessPrivToString(99), "<Invalid Bus Type>"},
    };
    for (const auto &r : rows) EXPECT_STREQ(r.got, r.want);
}

TEST(ValueTexts, TermCharTimeoutAndWidths) {
    char buf[KD_TMO_TEXT];
    EXPECT_STREQ(termCharToString(0x0A, buf), "'\\n'");
    // The four characters are quote, backslash, n and quote. A raw line feed between the quotes
    // would give three.
    EXPECT_EQ(std::string(termCharToString(0x0A, buf)).size(), 4u);
    EXPECT_STREQ(termCharToString(0x0D, buf), "'\\r'");
    EXPECT_STREQ(termCharToString(0x07, buf), "'.' (0x7)");
    // Where char is signed this value is negative. The text must still show one byte, 0xff, and
    // not the widened 0xffffffff.
    EXPECT_STREQ(termCharToString(static_cast<char>(0xFF), buf), "'.' (0xff)");
    EXPECT_STREQ(termCharToString('A', buf), "'A'");
    // For a plain number the result is the caller's buffer itself, so the next check may read buf.
    // The next call overwrites it.
    EXPECT_EQ(tmoToString(2000, buf), buf);
    EXPECT_STREQ(buf, "2000");
    EXPECT_STREQ(tmoToString(0, buf), "VI_TMO_IMMEDIATE");
    EXPECT_STREQ(tmoToString(0xFFFFFFFFu, buf), "VI_TMO_INFINITE");
    // One below the infinite value is an ordinary number again, printed as unsigned; a signed
    // format would give -2.
    EXPECT_STREQ(tmoToString(0xFFFFFFFEu, buf), "4294967294");
    // Each row holds the input, the bytes and the bits. Only 1, 2, 4 and 8 are widths, with bits
    // eight times the bytes; 0, 3 and 16 give 0 from both functions.
    const int widths[][3] = {{1, 1, 8}, {2, 2, 16}, {3, 0, 0}, {4, 4, 32}, {8, 8, 64}, {0, 0, 0}, {16, 0, 0}};
    for (const auto &w : widths) {
        EXPECT_EQ(byteWidth(w[0]), w[1]) << w[0];
        EXPECT_EQ(bitWidth(w[0]), w[2]) << w[0];
    }
}
