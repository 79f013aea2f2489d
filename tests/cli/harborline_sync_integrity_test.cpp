// harborline-sync where runs meet: two processes backing up into one pair folder, two sources
// given one folder name, a killed run's lock; and where its arguments are bad: empty paths, a
// backup folder that is missing or a file, an archive folder swapped for a link.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/pair_lock.h"
#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tree_generator.h"

namespace harborline {
namespace {

using testing::ChildProcess;
using testing::ToolRun;

// The path comes from a macro, so the tests start the program as a process of its own and judge it
// by its output, exit status and files.
const std::string kProgram = HARBORLINE_SYNC_PROGRAM;
// The UTF-8 bytes of the curly quotes that messages put round a path. As constants of their own
// they can stand before any path: a hex escape takes in every hex digit that follows it in the
// same literal.
const std::string kOpen = "\xE2\x80\x9C";
const std::string kClose = "\xE2\x80\x9D";

class HarborlineSyncIntegrityTest : public ::testing::Test {
  public:
    HarborlineSyncIntegrityTest() {
        // Expected messages are built from this path, so links in the temporary folder's own path
        // are resolved first and cannot make two spellings of it.
        top = std::filesystem::canonical(temp.path()).string();
        source = top + "/photos";
        root = top + "/drive";
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
        testing::writeRawFile(source + "/a.txt", "alpha");
    }

    static ToolRun tool(const std::vector<std::string>& arguments) {
        return testing::runToEnd(kProgram, arguments);
    }
    // The one line the program wrote to standard error, with its prefix.
    static std::string oneSentence(const ToolRun& run) {
        // The first newline must also be the last character, which rules out a second line. With
        // no output at all, find gives npos and size() - 1 wraps to the same value, so this check
        // passes; the two below then fail instead.
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
        EXPECT_TRUE(run.errors.starts_with("harborline-sync: ")) << run.errors;
        EXPECT_TRUE(run.errors.ends_with(".\n")) << run.errors;
        return run.errors;
    }

    testing::TemporaryFolder temp;
    std::string top;
    std::string source;
    std::string root;
    std::unique_ptr<platform::FileSystem> fs = platform::makeLinuxFileSystem();
};

TEST_F(HarborlineSyncIntegrityTest, EmptyOrUnusablePathsExitWithTwoAndOneSentence) {
    testing::writeRawFile(top + "/file", "not a folder");
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Most entries give only the start of the message. The last two give it to the full stop, so
    // that the path and its quotes are checked as well.
    const std::vector<Case> cases = {
        {{"run", "", root}, "The source folder is empty"},
        {{"run", source, ""}, "The destination folder is empty"},
        {{"preview", "", root}, "The source folder is empty"},
        {{"preview", source, ""}, "The destination folder is empty"},
        {{"prune", "", "--days", "3"}, "The backup folder is empty"},
        {{"prune", top + "/missing", "--days", "3"},
         "The backup folder " + kOpen + top + "/missing" + kClose + " does not exist."},
        {{"prune", top + "/file", "--days", "3"},
         kOpen + top + "/file" + kClose + " is not a folder."},
    };
    for (const Case& c : cases) {
        // Reads the second argument, so each case needs at least two.
        SCOPED_TRACE(c.arguments[0] + " '" + c.arguments[1] + "'");
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(oneSentence(run).find(c.says), std::string::npos) << run.errors;
    }
    // The bad source cases name a usable destination, which must stay empty: no pair folder and no
    // metadata folder.
    EXPECT_TRUE(testing::rawNames(root).empty());
    EXPECT_EQ(testing::rawNames(top), (std::vector<std::string>{"drive", "file", "photos"}));
}

TEST_F(HarborlineSyncIntegrityTest, PruneNeverFollowsAnArchiveFolderThatIsALink) {
    const std::string elsewhere = top + "/elsewhere";
    testing::makeRawFolder(elsewhere);
    // A stamp far older than the one day allowed below, so this folder would be deleted if prune
    // went through the link.
    testing::makeRawFolder(elsewhere + "/2000-01-01_000000");
    testing::writeRawFile(elsewhere + "/2000-01-01_000000/keep.txt", "someone else's");
    testing::makeRawLink(elsewhere, root + "/.Harborline-Archive");

    const ToolRun run = tool({"prune", root, "--days", "1"});

    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_NE(oneSentence(run).find("is not a folder (it may be a link)"), std::string::npos);
    EXPECT_EQ(testing::readRawFile(elsewhere + "/2000-01-01_000000/keep.txt"), "someone else's");
}

TEST_F(HarborlineSyncIntegrityTest, ASecondRunOfThePairStopsAtOnceOrWaitsWithWait) {
    // This test's process holds the pair's lock, as a first run would.
    testing::makeRawFolder(root + "/.Harborline");
    // The path is taken from PairLock itself, for the pair name the program derives from the
    // source folder. A lock on another file would hold nobody up.
    auto held = fs->lockFile(PairLock::lockPath(root, "photos"), true);
    ASSERT_TRUE(held.hasValue()) << held.error().description;

    const ToolRun refused = tool({"run", source, root});
    EXPECT_EQ(refused.exitCode(), 2);
    // The refusal is a line of the run's report on standard output, unlike bad arguments, which
    // are reported on standard error.
    EXPECT_NE(refused.output.find("(whole run): Another backup into " + kOpen + root + "/photos" +
                                  kClose + " is running; try again when it has finished."),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(testing::rawStatus(root + "/photos").exists);

    ChildProcess waiting(kProgram, {"run", source, root, "--wait"});
    // Gives the child time to start and reach the lock. A run that ignored the lock would be
    // making the pair folder meanwhile, which the next check looks for.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(testing::rawStatus(root + "/photos").exists) << "the run did not wait";
    // The lock has to go before wait() is called: the child waits for this lock and the test would
    // wait for the child, so neither would end.
    held->reset();
    const auto ending = waiting.wait();
    EXPECT_EQ(ending.exitCode, 0) << waiting.output() << waiting.errors();
    EXPECT_EQ(testing::readRawFile(root + "/photos/a.txt"), "alpha");
}

TEST_F(HarborlineSyncIntegrityTest, AKilledRunLeavesNoLockBehind) {
    testing::TreeSummary summary;
    std::string error;
    // Enough files that the run is still busy when the second progress line appears.
    ASSERT_TRUE(testing::generateTree(
        source + "/many",
        {.files = 400, .folders = 20, .depth = 2, .minimumSize = 0, .maximumSize = 64, .seed = 5},
        summary, error))
        << error;
    // Standard error is a terminal here because progress is shown only on one, and the test needs
    // progress to know when to kill.
    ChildProcess killed(kProgram, {"run", source, root},
                        {.workingFolder = "", .terminalErrors = true});
    ASSERT_TRUE(killed.waitForTerminalText("\x1b[K", 2));
    killed.signal(SIGKILL);
    // An ending by SIGKILL proves that the run was cut off and had not finished first, so it had
    // no chance to clean up.
    EXPECT_EQ(killed.wait().signal, SIGKILL);

    // Without --wait, a lock still held would end this run with 2, as in the test above.
    const ToolRun next = tool({"run", source, root});
    EXPECT_EQ(next.exitCode(), 0) << next.output;
}

TEST_F(HarborlineSyncIntegrityTest, AnotherSourceGivenTheSameFolderNameIsRefused) {
    for (const std::string side : {"x", "y"}) {
        testing::makeRawFolder(top + "/" + side);
        testing::makeRawFolder(top + "/" + side + "/Docs");
        // The file is named after its side, so the names in the backup tell which source they came
        // from.
        testing::writeRawFile(top + "/" + side + "/Docs/" + side + ".txt", side);
    }
    ASSERT_EQ(tool({"run", top + "/x/Docs", root}).exitCode(), 0);

    const ToolRun clash = tool({"run", top + "/y/Docs", root});

    EXPECT_EQ(clash.exitCode(), 2);
    // The message names the first source, so the backup folder's owner must have been recorded by
    // the first run.
    EXPECT_NE(clash.output.find("(whole run): The backup folder " + kOpen + root + "/Docs" +
                                kClose + " holds the backup of " + kOpen + top + "/x/Docs" +
                                kClose + ", not of " + kOpen + top + "/y/Docs" + kClose +
                                "; give this pair another folder name."),
              std::string::npos)
        << clash.output;
    // Mirroring y here would have added y.txt and archived x.txt. The single name and the absent
    // archive folder show that neither was begun.
    EXPECT_EQ(testing::rawNames(root + "/Docs"), std::vector<std::string>{"x.txt"});
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
    // Under a name of its own, the second source is backed up beside the first.
    EXPECT_EQ(tool({"run", top + "/y/Docs", root, "--name", "Docs from y"}).exitCode(), 0);
    // The first still runs as before.
    EXPECT_EQ(tool({"run", top + "/x/Docs", root}).exitCode(), 0);
}

}  // namespace
}  // namespace harborline
