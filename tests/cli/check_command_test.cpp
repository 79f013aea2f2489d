// `harborline-sync check` from the outside: a pair backed up with `run`, then damaged on the
// drive as a failing drive does it (a byte flipped, size and time kept) or a copy removed; what
// the check prints, its exit status, and what --repair leaves on the drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/json_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::ToolRun;

// The macro has to be defined as a string when this file is compiled; it names the tool that every
// test here starts.
const std::string kProgram = HARBORLINE_SYNC_PROGRAM;
constexpr std::int64_t kTime = 1700000000;

// Gives every source file the same fixed modification time, so the times do not depend on when the
// test runs.
void writeFile(const std::string& path, const std::string& content) {
    testing::writeRawFile(path, content);
    testing::setRawModified(path, kTime, 0);
}

// The status is read before the write, because writing changes the modification time that is
// restored at the end. One byte is replaced in place, so the size stays too; flipping the lowest
// bit turns 'b' (0x62) into 'c' (0x63). The offset must lie within the file, as it is not checked.
void flipByteKeepingTime(const std::string& path, std::size_t offset) {
    const auto before = testing::rawStatus(path);
    std::string content = testing::readRawFile(path);
    content[offset] = static_cast<char>(content[offset] ^ 0x01);
    testing::writeRawFile(path, content);
    testing::setRawModified(path, before.modifiedSeconds, before.modifiedNanoseconds);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CheckCommandTest : public ::testing::Test {
  public:
    CheckCommandTest() {
        // Resolves symbolic links in the temporary path, so the tool is given the real location.
        top = std::filesystem::canonical(temp.path()).string();
        source = top + "/photos";
        root = top + "/drive";
        testing::makeRawFolder(source);
        testing::makeRawFolder(source + "/trip");
        testing::makeRawFolder(root);
        // The three files hold 5000, 7000 and 5 bytes. The expected counts and totals in the tests
        // below depend on these sizes.
        writeFile(source + "/a.jpg", std::string(5000, 'a'));
        writeFile(source + "/trip/b.jpg", std::string(7000, 'b'));
        writeFile(source + "/c.txt", "notes");
    }

    // With terminal set, the child's error stream is a terminal, which is what decides whether a
    // progress line is shown.
    static ToolRun tool(const std::vector<std::string>& arguments, bool terminal = false) {
        return testing::runToEnd(kProgram, arguments,
                                 {.workingFolder = "", .terminalErrors = terminal});
    }
    // Backs up to whatever root holds at the time of the call, so tests that use another drive
    // must set it first. With verify the later check has digests to compare with; without them it
    // compares against the source.
    void backUp(bool verify) {
        std::vector<std::string> arguments = {"run", source, root};
        if (verify) {
            arguments.push_back("--verify");
        }
        const ToolRun run = tool(arguments);
        ASSERT_EQ(run.exitCode(), 0) << run.output << run.errors;
    }

    testing::TemporaryFolder temp;
    std::string top;
    std::string source;
    std::string root;
};

TEST_F(CheckCommandTest, ASoundBackupExitsWithZero) {
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "with digests" : "against the source");
        // A drive of its own for each: a later run keeps the digests of an earlier one.
        root = top + (verify ? "/drive-verified" : "/drive-plain");
        testing::makeRawFolder(root);
        backUp(verify);
        const ToolRun check = tool({"check", source, root});
        EXPECT_EQ(check.exitCode(), 0) << check.output << check.errors;
        EXPECT_EQ(check.errors, "");
        EXPECT_TRUE(check.output.starts_with("Checked 3 copies (")) << check.output;
        EXPECT_TRUE(contains(check.output, "all sound")) << check.output;
    }
}

// Each damaged or missing copy is named; nothing changes on the drive.
TEST_F(CheckCommandTest, DamagedAndMissingCopiesAreNamedAndExitWithOne) {
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "with digests" : "against the source");
        // A drive of its own for each: a later run keeps the digests of an earlier one.
        root = top + (verify ? "/drive-verified" : "/drive-plain");
        testing::makeRawFolder(root);
        backUp(verify);
        // Offset 3500 is the middle of the 7000-byte copy. Size and time are unchanged, so only
        // reading the content can reveal the damage.
        flipByteKeepingTime(root + "/photos/trip/b.jpg", 3500);
        std::filesystem::remove(root + "/photos/c.txt");

        const ToolRun check = tool({"check", source, root});

        EXPECT_EQ(check.exitCode(), 1) << check.output << check.errors;
        EXPECT_TRUE(contains(check.output, "damaged trip/b.jpg: ")) << check.output;
        EXPECT_TRUE(contains(check.output, "missing c.txt: ")) << check.output;
        // The sound copy must not be named in the output; only copies with a problem are.
        EXPECT_FALSE(contains(check.output, "a.jpg")) << check.output;
        EXPECT_TRUE(contains(check.output, "1 damaged, 1 missing")) << check.output;
        EXPECT_FALSE(testing::rawStatus(root + "/photos/c.txt").exists);
        // The archive is where --repair keeps a damaged copy, so its absence shows that a plain
        // check moved nothing there.
        EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
        // The next run copies the missing file again; the damaged one it cannot see.
        backUp(verify);
    }
}

TEST_F(CheckCommandTest, JsonListsTheFindingsWithThePairID) {
    backUp(true);
    flipByteKeepingTime(root + "/photos/a.jpg", 0);

    const ToolRun check = tool({"check", source, root, "--json"}, true);

    EXPECT_EQ(check.exitCode(), 1);
    EXPECT_EQ(check.errors, "");  // no progress line with JSON, even on a terminal
    auto document = JsonDocument::parse(check.output);
    ASSERT_TRUE(document) << check.output;
    const JsonValue report = document->root();
    EXPECT_EQ(report.field("outcome").rawString(), "damaged");
    EXPECT_EQ(report.field("checked").integer(), 3);
    // 5000 + 7000 + 5: the damaged copy was read in full, so its bytes count as well.
    EXPECT_EQ(report.field("bytesChecked").integer(), 12005);
    // The test does not know the value beforehand, so it asks only that there is one.
    EXPECT_TRUE(report.field("pairID").rawString().has_value());
    std::vector<std::string> findings;
    ASSERT_TRUE(report.field("findings").forEachElement([&](const JsonValue& finding) {
        // A missing field turns into "?", which then fails the comparison below with a readable
        // text.
        findings.push_back(finding.field("path").text().value_or("?") + " " +
                           std::string(finding.field("problem").rawString().value_or("?")));
        return true;
    }));
    EXPECT_EQ(findings, std::vector<std::string>{"a.jpg damaged"});
}

TEST_F(CheckCommandTest, RepairKeepsTheDamagedCopyInTheArchiveAndCopiesTheSourceAgain) {
    backUp(false);
    flipByteKeepingTime(root + "/photos/trip/b.jpg", 10);
    std::filesystem::remove(root + "/photos/c.txt");

    const ToolRun repair = tool({"check", source, root, "--repair"});

    // Damage was found, but since all of it was repaired the exit status is 0, not 1.
    EXPECT_EQ(repair.exitCode(), 0) << repair.output << repair.errors;
    EXPECT_TRUE(contains(repair.output, "2 repaired")) << repair.output;
    EXPECT_EQ(testing::readRawFile(root + "/photos/trip/b.jpg"), std::string(7000, 'b'));
    EXPECT_EQ(testing::readRawFile(root + "/photos/c.txt"), "notes");
    const auto runs = testing::rawNames(root + "/.Harborline-Archive");
    // The archive has a folder for the run, whose name the test does not know; it must be the only
    // one before runs[0] is used.
    ASSERT_EQ(runs.size(), 1u);
    std::string kept =
        testing::readRawFile(root + "/.Harborline-Archive/" + runs[0] + "/photos/trip/b.jpg");
    ASSERT_EQ(kept.size(), 7000u);
    // The archived file is the damaged version as it was: 'b' with its lowest bit flipped is 'c'.
    EXPECT_EQ(kept[10], 'b' ^ 0x01);

    // A second check without --repair confirms that the repaired drive now passes.
    const ToolRun again = tool({"check", source, root});
    EXPECT_EQ(again.exitCode(), 0) << again.output;
}

TEST_F(CheckCommandTest, ProgressGoesToATerminal) {
    backUp(true);
    const ToolRun check = tool({"check", source, root}, true);
    EXPECT_EQ(check.exitCode(), 0);
    // Each update of the progress line begins with the control sequence that erases to the end of
    // the line. Searching from the back picks out the final update, in which 12005 bytes are shown
    // as 12 KB.
    const std::string last = check.errors.substr(check.errors.rfind("\x1b[K"));
    EXPECT_TRUE(last.starts_with("\x1b[K[3/3] 12 KB of 12 KB")) << check.errors;
    // The same check without a terminal must leave the error stream empty.
    EXPECT_TRUE(tool({"check", source, root}).errors.empty());
}

// Status 2 means that no check took place, as distinct from 1 for damage that was found. Each case
// must also explain itself on the error stream.
TEST_F(CheckCommandTest, BadUsageOrNoBackupExitsWithTwo) {
    backUp(false);
    // The cases cover missing arguments, folders that do not exist, unusable option values and an
    // unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"check"},
        {"check", source},
        {"check", top + "/nowhere", root},
        {"check", source, top + "/nowhere"},
        {"check", source, root, "--name", ""},
        {"check", source, root, "--pair-id", "not-a-uuid"},
        {"check", source, root, "--name", "Other"},  // no record of such a pair
        {"check", source, root, "--bogus"},
    };
    for (const auto& arguments : cases) {
        // Joins the arguments only to show in a failure message which case went wrong.
        std::string line;
        for (const auto& argument : arguments) {
            line += argument + " ";
        }
        const ToolRun check = tool(arguments);
        EXPECT_EQ(check.exitCode(), 2) << line << check.output;
        EXPECT_FALSE(check.errors.empty()) << line;
    }
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
}

}  // namespace
}  // namespace harborline
