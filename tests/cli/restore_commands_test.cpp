// harborline-sync versions and restore from the outside: what they print, what they put back and
// their exit status, on a backup folder made by real runs of harborline-sync.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/json_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::ToolRun;

// Tests start this program as a separate process and judge it by its exit status, its two output
// streams and the files it leaves behind.
const std::string kProgram = HARBORLINE_SYNC_PROGRAM;
// In UTC this is 2023-11-14 22:13:20. The text listing and the --at argument further down spell
// out that same moment, so changing the number means changing those strings too.
constexpr std::int64_t kTime = 1'700'000'000;

// GoogleTest builds a new fixture for every test, so each one starts from the same state:
// report.odt and latest have a current copy in the backup, while Photos and Photos/a.jpg exist
// only in the archive, under stamp. Tests are free to write into source, drive and target without
// affecting one another.
class RestoreCommandsTest : public ::testing::Test {
  public:
    // The checks in here are EXPECT ones because GoogleTest's fatal ASSERT macros cannot be used
    // in a constructor. A failed setup therefore marks the test as failed but does not stop its
    // body from running.
    RestoreCommandsTest() {
        // Symbolic links in the temporary path are resolved first, since a path printed by the
        // program is later compared as text with one built from top.
        top = std::filesystem::canonical(temp.path()).string();
        source = top + "/docs";
        drive = top + "/drive";
        target = top + "/back";
        testing::makeRawFolder(source);
        testing::makeRawFolder(drive);
        testing::makeRawFolder(target);
        write(source + "/report.odt", "first report");
        testing::makeRawFolder(source + "/Photos");
        write(source + "/Photos/a.jpg", "AAAA");
        // The link's text is 10 characters long, which is the size the versions listing is
        // expected to show for it.
        testing::makeRawLink("report.odt", source + "/latest");
        EXPECT_EQ(tool({"run", source, drive}).exitCode(), 0);
        // The photos are deleted from the source; the next run moves them into the archive.
        std::filesystem::remove_all(source + "/Photos");
        // This second run has to follow the deletion: it turns the current copies of the photos
        // into archived ones.
        EXPECT_EQ(tool({"run", source, drive}).exitCode(), 0);
        // One entry is expected because the first run had nothing to archive and the second makes
        // a single folder for all it moves.
        const auto stamps = testing::rawNames(drive + "/.Harborline-Archive");
        EXPECT_EQ(stamps.size(), 1U);
        // The size check above does not stop execution, and front() on an empty vector is
        // undefined, hence the fallback.
        stamp = stamps.empty() ? "" : stamps.front();
    }

    // The time is set after the content, because writing would move it to the present again.
    static void write(const std::string& path, const std::string& content) {
        testing::writeRawFile(path, content);
        testing::setRawModified(path, kTime, 0);
    }

    // Standard error is not a terminal here. The test of the progress line calls runToEnd itself
    // to get one.
    static ToolRun tool(const std::vector<std::string>& arguments) {
        return testing::runToEnd(kProgram, arguments, {.workingFolder = "", .terminalErrors = false});
    }

    testing::TemporaryFolder temp;
    std::string top;
    std::string source;
    std::string drive;
    std::string target;
    // Name of the archive folder made by the second run. It serves both as the value for
    // --archived and as text expected in the listings.
    std::string stamp;
};

TEST_F(RestoreCommandsTest, VersionsJsonListsEveryItemSortedWithCurrentAndArchivedVersions) {
    const ToolRun run = tool({"versions", drive, "docs", "--json"});
    ASSERT_EQ(run.exitCode(), 0) << run.errors;
    auto document = JsonDocument::parse(run.output);
    ASSERT_TRUE(document) << run.output;
    EXPECT_EQ(document->root().field("pair").text(), "docs");
    std::string seen;
    // Each item is flattened to one line, such as "report.odt: current/file/12", so a single
    // comparison covers order, paths, versions, kinds and sizes. A null "archived" field marks the
    // current version.
    document->root().field("items").forEachElement([&](JsonValue item) {
        seen += *item.field("path").text() + ":";
        item.field("versions").forEachElement([&](JsonValue version) {
            seen += " ";
            seen += version.field("archived").isNull() ? "current"
                                                       : *version.field("archived").text();
            seen += "/" + *version.field("kind").text() + "/" +
                    std::to_string(*version.field("size").integer());
            // Only the files were given a fixed time by write(); the folder and the link carry
            // whatever time the setup left them.
            if (*version.field("kind").text() == "file") {
                EXPECT_EQ(version.field("modified").number(), kTime);
            }
            return true;
        });
        seen += "\n";
        return true;
    });
    // The order is by character code, so the capital P of Photos comes before the lower-case
    // names, and a folder comes before what it holds.
    EXPECT_EQ(seen, "Photos: " + stamp + "/directory/0\nPhotos/a.jpg: " + stamp +
                        "/file/4\nlatest: current/symlink/10\nreport.odt: current/file/12\n");
}

TEST_F(RestoreCommandsTest, VersionsPrintsOneLinePerVersionAndChangesNothing) {
    const auto before = testing::readRawTree(drive);
    const ToolRun run = tool({"versions", drive, "docs", "Photos"});
    ASSERT_EQ(run.exitCode(), 0) << run.errors;
    // The comparison stops before the folder's time, which depends on when the test runs.
    const std::string folderLine = "Photos  archived " + stamp + "  directory  modified ";
    EXPECT_EQ(run.output.substr(0, folderLine.size()), folderLine) << run.output;
    // The leading line break proves that the file's entry starts a line of its own; together with
    // the count of two breaks, it leaves room for no other line.
    const std::string fileLine = "\nPhotos/a.jpg  archived " + stamp +
                                 "  file  4 bytes  modified 2023-11-14 22:13:20 UTC\n";
    EXPECT_TRUE(run.output.ends_with(fileLine)) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2);
    EXPECT_EQ(testing::readRawTree(drive), before);
}

// A pair's text is made a few thousand items at a time and on several threads: it comes out
// whole, once, in order, as one document.
TEST_F(RestoreCommandsTest, VersionsOfAPairOfManyItemsArePrintedWholeAndInOrder) {
    constexpr int kItems = 9000;
    const std::string many = drive + "/many";
    // The folder is put on the drive directly, without a run, and versions is expected to list it
    // as a pair all the same.
    testing::makeRawFolder(many);
    std::vector<std::string> names;
    for (int i = 0; i < kItems; ++i) {
        char name[16];
        // Zero padding makes the order of the names equal the order of the numbers: f00009 sorts
        // before f00010, whereas f9 would sort after f10.
        std::snprintf(name, sizeof name, "f%05d", i);
        names.emplace_back(name);
        testing::writeRawFile(many + "/" + name, "x");
    }

    const ToolRun json = tool({"versions", drive, "many", "--json"});
    ASSERT_EQ(json.exitCode(), 0) << json.errors;
    auto document = JsonDocument::parse(json.output);
    ASSERT_TRUE(document) << json.output.substr(0, 200);
    std::vector<std::string> listed;
    document->root().field("items").forEachElement([&](JsonValue item) {
        listed.push_back(*item.field("path").text());
        return true;
    });
    EXPECT_EQ(listed, names);

    const ToolRun text = tool({"versions", drive, "many"});
    ASSERT_EQ(text.exitCode(), 0) << text.errors;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each line is cut at its first space, which leaves the item's name. After the loop, start is
    // one past the last line break, so it equals the output's size only if no unfinished line
    // follows.
    for (std::size_t end; (end = text.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.output.substr(start, text.output.find(' ', start) - start));
    }
    EXPECT_EQ(start, text.output.size()) << "the text ends with a whole line";
    EXPECT_EQ(lines, names);
}

TEST_F(RestoreCommandsTest, RestoresADeletedFolderAndNeverOverwrites) {
    const ToolRun first = tool({"restore", drive, "docs", "Photos", "--to", source});
    EXPECT_EQ(first.exitCode(), 2) << "the folder has no current copy";
    EXPECT_NE(first.errors, "");

    const ToolRun restored =
        tool({"restore", drive, "docs", "Photos", "--to", source, "--archived", stamp});
    ASSERT_EQ(restored.exitCode(), 0) << restored.errors;
    EXPECT_EQ(testing::readRawFile(source + "/Photos/a.jpg"), "AAAA");
    EXPECT_EQ(testing::rawStatus(source + "/Photos/a.jpg").modifiedSeconds, kTime);

    // The moment lies after the photos were archived, so no version counts as present then,
    // although an archived one exists.
    const ToolRun again = tool(
        {"restore", drive, "docs", "Photos", "--to", source, "--at", "2100-01-01T00:00:00Z"});
    EXPECT_EQ(again.exitCode(), 2) << "the drive held no photos after they were archived";

    // The moment equals the file's own modified time to the second, and it is written in the form
    // of an archive stamp. The name is already taken by the restore above, so the copy gets "
    // (restored)" before its extension.
    const ToolRun json = tool({"restore", drive, "docs", "Photos/a.jpg", "--to",
                               source + "/Photos", "--at", "2023-11-14_221320", "--json"});
    ASSERT_EQ(json.exitCode(), 0) << json.errors;
    auto document = JsonDocument::parse(json.output);
    ASSERT_TRUE(document) << json.output;
    EXPECT_EQ(document->root().field("outcome").text(), "restored");
    EXPECT_EQ(document->root().field("restoredAs").text(), source + "/Photos/a (restored).jpg");
    EXPECT_EQ(document->root().field("items").integer(), 1);
    EXPECT_EQ(document->root().field("bytes").integer(), 4);
    EXPECT_EQ(testing::readRawFile(source + "/Photos/a (restored).jpg"), "AAAA");
    EXPECT_EQ(testing::readRawFile(source + "/Photos/a.jpg"), "AAAA");

    const ToolRun link = tool({"restore", drive, "docs", "latest", "--to", target});
    ASSERT_EQ(link.exitCode(), 0) << link.errors;
    EXPECT_EQ(testing::rawLinkTarget(target + "/latest"), "report.odt");
}

// On a terminal a restore keeps one live line of items and bytes on standard error, ending
// with a line break; with JSON nothing of it is written.
TEST_F(RestoreCommandsTest, ARestoreOnATerminalShowsItsProgressLine) {
    const ToolRun run = testing::runToEnd(
        kProgram, {"restore", drive, "docs", "Photos", "--to", target, "--archived", stamp},
        {.workingFolder = "", .terminalErrors = true});
    ASSERT_EQ(run.exitCode(), 0) << run.errors;
    // Progress is redrawn in place, each time after clearing the line, so the last clearing
    // sequence starts the final state: two items, the folder and its photo, and 4 bytes.
    const std::size_t last = run.errors.rfind("\x1b[K");
    ASSERT_NE(last, std::string::npos) << run.errors;
    EXPECT_TRUE(run.errors.substr(last).starts_with("\x1b[K[2/2] 4 bytes of 4 bytes"))
        << run.errors.substr(last);
    EXPECT_NE(run.errors.find('\n', last), std::string::npos);

    const ToolRun json = testing::runToEnd(
        kProgram, {"restore", drive, "docs", "report.odt", "--to", target, "--json"},
        {.workingFolder = "", .terminalErrors = true});
    ASSERT_EQ(json.exitCode(), 0) << json.errors;
    EXPECT_EQ(json.errors.find("\x1b[K"), std::string::npos) << json.errors;
}

TEST_F(RestoreCommandsTest, AnItemThatCannotBeRestoredExitsWithOneAndIsNamed) {
    // The target holds the name, and the name has no room for " (restored)".
    const std::string longName(250, 'n');
    // With the 11 characters of " (restored)" the name would reach 261 bytes, beyond the 255 that
    // common Linux file systems allow.
    write(source + "/" + longName, "long");
    ASSERT_EQ(tool({"run", source, drive}).exitCode(), 0);
    write(target + "/" + longName, "mine");

    const ToolRun run = tool({"restore", drive, "docs", longName, "--to", target});
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.errors.find(longName), std::string::npos) << run.errors;
    // Finding just the one name shows that the failed attempt left no partial or temporary file
    // behind.
    EXPECT_EQ(testing::rawNames(target), std::vector<std::string>{longName});
    EXPECT_EQ(testing::readRawFile(target + "/" + longName), "mine");
}

TEST_F(RestoreCommandsTest, BadArgumentsOrNothingMatchingExitWithTwoAndWriteNothing) {
    // Among these are a well-formed stamp that matches no archive folder, a time without a zone, a
    // moment before the file's modified time, and --archived combined with --at.
    const std::vector<std::vector<std::string>> cases = {
        {"versions"},
        {"versions", drive},
        {"versions", top + "/missing", "docs"},
        {"versions", drive, "nope"},
        {"versions", drive, "docs", "nothing-here"},
        {"versions", drive, "docs", "../docs"},
        {"restore", drive, "docs", "report.odt"},
        {"restore", drive, "docs", "--to", target},
        {"restore", drive, "docs", "report.odt", "--to", top + "/missing"},
        {"restore", drive, "docs", "report.odt", "--to", source + "/report.odt"},
        {"restore", drive, "docs", "nothing-here", "--to", target},
        {"restore", drive, "docs", "/", "--to", target},
        {"restore", drive, "nope", "report.odt", "--to", target},
        {"restore", drive, "docs", "report.odt", "--to", target, "--archived", "yesterday"},
        {"restore", drive, "docs", "report.odt", "--to", target, "--archived", "2001-01-01_000000"},
        {"restore", drive, "docs", "report.odt", "--to", target, "--at", "2024-03-05T14:07:09"},
        {"restore", drive, "docs", "report.odt", "--to", target, "--at", "2000-01-01T00:00:00Z"},
        {"restore", drive, "docs", "report.odt", "--to", target, "--archived", stamp, "--at",
         stamp},
    };
    for (const auto& arguments : cases) {
        std::string line;
        for (const auto& argument : arguments) {
            line += argument + " ";
        }
        // Adds the arguments to any failure message, which would otherwise not tell which case
        // failed.
        SCOPED_TRACE(line);
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors, "");
        // The target is shared by all cases, so a file written by one would also fail those after
        // it.
        EXPECT_TRUE(testing::rawNames(target).empty());
    }
}

TEST_F(RestoreCommandsTest, EachCommandHasHelp) {
    for (const char* command : {"versions", "restore"}) {
        const ToolRun run = tool({command, "--help"});
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_NE(run.output.find("BACKUP_FOLDER"), std::string::npos) << run.output;
    }
    EXPECT_NE(tool({"restore", "--help"}).output.find("--archived"), std::string::npos);
}

}  // namespace
}  // namespace harborline
