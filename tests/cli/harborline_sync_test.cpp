// harborline-sync from the outside: what each command prints, its exit status, how it names a
// pair and its manifest, and how it stops on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/byte_count.h"
#include "engine/json_reader.h"
#include "engine/name_based_uuid.h"
#include "engine/sync_report.h"
#include "engine/timestamp.h"
#include "tests/support/child_process.h"
#include "tests/support/folder_contents.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tree_generator.h"

namespace harborline {
namespace {

using testing::ChildProcess;
using testing::ToolRun;

const std::string kProgram = HARBORLINE_SYNC_PROGRAM;
// One fixed modification time for files written without another. A test that wants a file to look
// changed passes a later one, such as kTime + 60.
constexpr std::int64_t kTime = 1700000000;

void writeFile(const std::string& path, const std::string& content, std::int64_t seconds = kTime) {
    testing::writeRawFile(path, content);
    testing::setRawModified(path, seconds, 0);
}

// Splits at newlines without keeping them. A final newline adds no empty line, so "a\nb" and
// "a\nb\n" both give two lines, while "a\n\n" gives "a" and an empty one. Empty text gives no
// lines, so a size of 1 also proves that something was printed.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

class HarborlineSyncTest : public ::testing::Test {
  public:
    HarborlineSyncTest() {
        // The path is resolved because defaultPairID hashes it and the messages quote it. A link
        // in the temporary folder's path would otherwise give another spelling, and with it
        // another pair ID.
        top = std::filesystem::canonical(temp.path()).string();
        source = top + "/photos";
        root = top + "/drive";
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
    }

    static ToolRun tool(const std::vector<std::string>& arguments,
                        const std::string& workingFolder = "") {
        // Standard error is no terminal here, so runs through this helper print no progress. Tests
        // that need progress call runToEnd or ChildProcess themselves.
        return testing::runToEnd(kProgram, arguments,
                                 {.workingFolder = workingFolder, .terminalErrors = false});
    }

    // The manifests in the metadata folder (which holds the pairs' lock files too).
    std::vector<std::string> manifests() const { return manifestsIn(root); }
    static std::vector<std::string> manifestsIn(const std::string& drive) {
        std::vector<std::string> names = testing::rawNames(drive + "/.Harborline");
        // Keeps only manifests, so the counts in the tests do not depend on how many lock files
        // lie beside them.
        std::erase_if(names, [](const std::string& name) { return !name.starts_with("manifest-"); });
        return names;
    }
    static std::string manifestName(const Uuid& pairID) {
        return "manifest-" + pairID.text() + ".json";
    }
    // The ID expected when --pair-id is not given. It depends on the source path and the folder
    // name, not on the drive: the same source and name give the same ID on every drive, and
    // another name gives another. The program has to use the same text, newline included, or its
    // manifest would have another name than the one looked for here.
    Uuid defaultPairID(const std::string& name) const {
        return nameBasedUuid(harborlineNamespace(), source + "\n" + name);
    }

    testing::TemporaryFolder temp;
    std::string top;
    std::string source;
    std::string root;
};

// --- run
// ------------------------------------------------------------------------------------------

TEST_F(HarborlineSyncTest, RunPrintsASummaryAndNothingElseWithoutATerminal) {
    writeFile(source + "/a.txt", "alpha");
    testing::makeRawFolder(source + "/sub");
    writeFile(source + "/sub/b.txt", "bee");

    const ToolRun run = tool({"run", source, root});

    EXPECT_EQ(run.exitCode(), 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // "alpha" and "bee" make 5 + 3 = 8 bytes. The one folder counted is sub; the pair's own folder
    // photos is not in the count. Only the time taken may vary.
    const std::regex summary("Completed: 2 copied, 0 replaced, 0 archived, 1 folders created, " +
                             byteCountText(8) + " copied in [0-9]+\\.[0-9]{2} s\\.\n");
    // regex_match has to cover the whole output, so any further line fails the test.
    EXPECT_TRUE(std::regex_match(run.output, summary)) << run.output;
    EXPECT_EQ(testing::readRawFile(root + "/photos/sub/b.txt"), "bee");
}

TEST_F(HarborlineSyncTest, RunWithJsonPrintsTheReportWithThePairID) {
    writeFile(source + "/a.txt", "alpha");

    const ToolRun run = tool({"run", source, root, "--json"});

    EXPECT_EQ(run.exitCode(), 0) << run.errors;
    auto document = JsonDocument::parse(run.output);
    // Stops here on unreadable JSON, as the lines below go through the parsed document.
    ASSERT_TRUE(document) << run.output;
    const auto report = readSyncReport(document->root());
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->outcome, SyncOutcome::completed);
    EXPECT_EQ(report->copied, 1);
    EXPECT_EQ(report->bytesCopied, 5);
    EXPECT_TRUE(report->issues.empty());
    // The report as read back is checked above; the pair ID is taken from the document directly
    // and must be the one derived from source and name.
    EXPECT_EQ(document->root().field("pairID").text(), defaultPairID("photos").text());
    // Dates count from 2001, as in the history file.
    const auto started = document->root().field("started").number();
    ASSERT_TRUE(started);
    // An hour either way allows for a slow machine, while a date counted from 1970 would be off by
    // 31 years.
    EXPECT_NEAR(*started, currentTimestamp() - kSecondsFrom1970To2001, 3600);
}

TEST_F(HarborlineSyncTest, RepeatedRunsOfOnePairFindOneManifest) {
    writeFile(source + "/a.txt", "alpha");
    writeFile(source + "/b.txt", "beta");
    const std::string copiedNothing = "Completed: 0 copied,";

    ASSERT_EQ(tool({"run", source, root}).exitCode(), 0);
    // The same folder named otherwise: relative to the working folder, with a trailing slash, as
    // the working folder itself.
    const ToolRun relative = tool({"run", "photos", "drive"}, top);
    // Each of these spellings must lead to the same absolute path before the pair ID is made. If
    // one were hashed as typed, it would get an ID and a manifest of its own, and the check for a
    // single manifest below would fail.
    const ToolRun slashed = tool({"run", source + "/", root + "/"});
    const ToolRun here = tool({"run", ".", root}, source);

    EXPECT_TRUE(relative.output.starts_with(copiedNothing)) << relative.output;
    EXPECT_TRUE(slashed.output.starts_with(copiedNothing)) << slashed.output;
    EXPECT_TRUE(here.output.starts_with(copiedNothing)) << here.output;
    EXPECT_EQ(manifests(), (std::vector<std::string>{manifestName(defaultPairID("photos"))}));
    // The exact list also shows that no spelling made a second pair folder on the drive.
    EXPECT_EQ(testing::rawNames(root), (std::vector<std::string>{".Harborline", "photos"}));

    // Another name is another pair, with its own folder and manifest.
    const ToolRun renamed = tool({"run", source, root, "--name", "Pictures"});
    EXPECT_TRUE(renamed.output.starts_with("Completed: 2 copied,")) << renamed.output;
    EXPECT_EQ(testing::readRawFile(root + "/Pictures/b.txt"), "beta");
    // The manifest of photos stays beside the new one, since a manifest belongs to a pair and not
    // to the drive.
    EXPECT_EQ(manifests().size(), 2u);
    EXPECT_TRUE(testing::rawStatus(root + "/.Harborline/" + manifestName(defaultPairID("Pictures")))
                    .exists);

    // A pair identity given outright names the manifest.
    const std::string given = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    // Source and folder name are those of the run before, so only the given ID can account for the
    // new manifest. Its letters are expected in upper case, as given.
    ASSERT_EQ(tool({"run", source, root, "--name", "Pictures", "--pair-id", given}).exitCode(), 0);
    EXPECT_TRUE(testing::rawStatus(root + "/.Harborline/manifest-" + given + ".json").exists);
}

TEST_F(HarborlineSyncTest, ProgressGoesToATerminalOnly) {
    writeFile(source + "/a", "1");
    writeFile(source + "/b", "22");
    writeFile(source + "/c", "333");

    // The same command as in the other tests, but with a terminal on standard error, which is what
    // turns progress on.
    const ToolRun run = testing::runToEnd(kProgram, {"run", source, root},
                                          {.workingFolder = "", .terminalErrors = true});

    EXPECT_EQ(run.exitCode(), 0);
    // One line per action, rewritten in place, with the bytes written of the plan's total and
    // the path, then the final count on a line of its own.
    for (const std::string expected : {"[0/3] ", "[1/3] ", "[2/3] ", "[3/3] "}) {
        // The number is the count of actions finished: [0/3] is shown while the first one runs,
        // and [3/3] only at the end.
        EXPECT_NE(run.errors.find("\x1b[K" + expected), std::string::npos) << expected;
    }
    // When c starts, a and b have already written 1 + 2 = 3 bytes, and c adds 3 more, hence 3 to 6
    // of 6. Speed and time left are optional because a run this short may not show them.
    const std::regex third("\x1b\\[K\\[2/3\\] [3-6] bytes of 6 bytes(, [^ ]+ [^ ]+/s)?(, about "
                           "[^\r]+ left)?  c");
    EXPECT_TRUE(std::regex_search(run.errors, third)) << run.errors;
    // Takes everything from the last erase sequence on. The newline found in it keeps later
    // terminal output from landing on the progress line.
    const std::string last = run.errors.substr(run.errors.rfind("\x1b[K"));
    EXPECT_TRUE(last.starts_with("\x1b[K[3/3] 6 bytes of 6 bytes")) << last;
    EXPECT_NE(last.find('\n'), std::string::npos);
    EXPECT_TRUE(run.output.starts_with("Completed: 3 copied,"));

    // No progress with JSON: standard output is being read by a program.
    const ToolRun json = testing::runToEnd(kProgram, {"run", source, root, "--json"},
                                           {.workingFolder = "", .terminalErrors = true});
    EXPECT_EQ(json.exitCode(), 0);
    // Looks for the erase sequence that starts each progress line, as standard error is a terminal
    // in this run too.
    EXPECT_EQ(json.errors.find("\x1b[K"), std::string::npos) << json.errors;
}

// --- Exit status
// ----------------------------------------------------------------------------------

TEST_F(HarborlineSyncTest, BadUsageExitsWithTwoAndTouchesNothing) {
    // Covers missing arguments, an unknown command, unknown options, values that do not parse, an
    // option that belongs to another command (--verify with preview) and an option that prune
    // requires (--days). Apart from what each case gets wrong, its paths are good, so the error
    // cannot come from elsewhere.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"run"},
        {"run", source},
        {"sync", source, root},
        {"run", source, root, "--fast"},
        {"run", top + "/missing", root},
        {"run", source, root, "--pair-id", "not-a-uuid"},
        {"preview", source, root, "--verify"},
        {"prune", root},
        {"prune", root, "--days", "many"},
    };
    for (const auto& arguments : cases) {
        // Joins the arguments for the failure message. The case without arguments gives an empty
        // trace.
        std::string line;
        for (const auto& argument : arguments) {
            line += argument + " ";
        }
        SCOPED_TRACE(line);
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors, "");
    }
    // Checked after all the cases: none of them may have created even the metadata folder.
    EXPECT_TRUE(testing::rawNames(root).empty());
    EXPECT_FALSE(testing::rawStatus(top + "/missing").exists);
}

TEST_F(HarborlineSyncTest, OwnErrorsAreOneSentenceOnStandardError) {
    const ToolRun missing = tool({"run", top + "/missing", root});
    // Comparing the whole list of lines also fails if a usage text or a second message follows the
    // sentence.
    EXPECT_EQ(
        linesOf(missing.errors),
        (std::vector<std::string>{"harborline-sync: The source folder \xE2\x80\x9C" + top +
                                  "/missing\xE2\x80\x9D does not exist or is not a folder."}));
    const ToolRun notAUuid = tool({"preview", source, root, "--pair-id", "nope"});
    // A hex escape takes in every hex digit after it, so the text that follows \x9C in the same
    // literal must not begin with 0 to 9 or a to f. The n of nope is fine; a word such as "bad"
    // would need a literal of its own.
    EXPECT_EQ(
        linesOf(notAUuid.errors),
        (std::vector<std::string>{"harborline-sync: \xE2\x80\x9Cnope\xE2\x80\x9D is not a UUID."}));
}

TEST_F(HarborlineSyncTest, AFailedRunExitsWithTwoAndSaysWhy) {
    // With a file to copy, "0 copied" means that the run stopped before its first action.
    writeFile(source + "/a.txt", "alpha");
    // An empty name given outright is refused like any other that cannot name a folder.
    for (const std::string name : {".", "", ".Harborline"}) {
        SCOPED_TRACE("name '" + name + "'");
        // The arguments themselves parse, so the failure comes out as a run report on standard
        // output, while bad arguments leave standard output empty.
        const ToolRun run = tool({"run", source, root, "--name", name});

        EXPECT_EQ(run.exitCode(), 2);
        const auto lines = linesOf(run.output);
        ASSERT_EQ(lines.size(), 2u) << run.output;
        EXPECT_TRUE(lines[0].starts_with("Failed: 0 copied,")) << lines[0];
        // The second line is the issue. "(whole run)" stands where an issue of a single file has
        // its path.
        EXPECT_EQ(lines[1],
                  "  (whole run): \"" + name + "\" can't be used as a backup folder name.");
    }
    // "." would mean the drive itself and ".Harborline" the metadata folder. Nothing may be
    // written for either, nor the metadata folder for the run.
    EXPECT_TRUE(testing::rawNames(root).empty());
}

TEST_F(HarborlineSyncTest, FoldersThatOverlapTheirBackupAreRefused) {
    writeFile(source + "/a.txt", "alpha");
    // The name photos2 begins with the text photos. A test for overlap that compared only the text
    // would take it to lie inside the source; the last case shows that whole path components are
    // what counts.
    testing::makeRawFolder(source + "2");
    testing::makeRawFolder(root + "/Pictures");
    testing::makeRawFolder(root + "/Pictures/inner");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;  // empty: accepted
    };
    // The first destination does not exist, yet the expected message is about the overlap, so that
    // check has to come before the one for a missing folder. In the third case the name defaults
    // to the source's own, Pictures, and the backup folder becomes the source itself.
    const std::vector<Case> cases = {
        {{"run", source, source + "/backup"},
         "The destination folder \xE2\x80\x9C" + source +
             "/backup\xE2\x80\x9D lies inside the source folder \xE2\x80\x9C" + source +
             "\xE2\x80\x9D."},
        {{"preview", source, source}, "lies inside the source folder"},
        {{"run", root + "/Pictures", root},
         "The source folder \xE2\x80\x9C" + root +
             "/Pictures\xE2\x80\x9D lies inside its backup folder \xE2\x80\x9C" + root +
             "/Pictures\xE2\x80\x9D."},
        {{"run", root + "/Pictures/inner", root, "--name", "Pictures"},
         "lies inside its backup folder"},
        // Beside each other is fine.
        {{"run", root + "/Pictures/inner", root, "--name", "Inner"}, ""},
        {{"preview", source, source + "2"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " -> " + c.arguments[2]);
        // Taken anew for each case, because an accepted run does change the tree: the one named
        // Inner makes its own folder on the drive.
        const auto before = testing::readFolderContents(top);

        const ToolRun run = tool(c.arguments);

        if (c.error.empty()) {
            EXPECT_EQ(run.exitCode(), 0) << run.errors;
            continue;
        }
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
        EXPECT_EQ(linesOf(run.errors).size(), 1u);
        // Covers the whole tree, source as well as drive, so a refused command may leave no trace
        // on either side.
        EXPECT_EQ(testing::readFolderContents(top), before);
    }
}

// A run that would archive or overwrite most of the backup, or archive anything because the
// source is empty, changes nothing and exits with 5 unless it is allowed.
TEST_F(HarborlineSyncTest, AMassChangeIsHeldWithFiveUnlessAllowed) {
    for (int i = 0; i < 40; ++i) {
        writeFile(source + "/f" + std::to_string(i), "file " + std::to_string(i));
    }
    ASSERT_EQ(tool({"run", source, root}).exitCode(), 0);
    const testing::FolderContents backedUp = testing::readFolderContents(root + "/photos");
    // Leaves f20 to f39: 20 of the 40 files in the backup would have to be archived, which is half
    // of it.
    for (int i = 0; i < 20; ++i) {
        std::filesystem::remove(source + "/f" + std::to_string(i));
    }

    const ToolRun held = tool({"run", source, root});
    EXPECT_EQ(held.exitCode(), 5) << held.output << held.errors;
    EXPECT_EQ(held.output,
              "Held: photos: 20 of 40 backed-up files would be archived or overwritten, so "
              "nothing was changed (--allow-mass-change syncs anyway).\n");
    EXPECT_EQ(testing::readFolderContents(root + "/photos"), backedUp);
    // The files being unchanged is not enough: an archive folder would show that the run had begun
    // to act.
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);

    // Being held must not use itself up. The same command is held again, this time with the
    // figures as fields of the JSON report.
    const ToolRun json = tool({"run", source, root, "--json"});
    EXPECT_EQ(json.exitCode(), 5);
    auto document = JsonDocument::parse(json.output);
    ASSERT_TRUE(document) << json.output;
    EXPECT_EQ(document->root().field("outcome").text(), "held");
    EXPECT_EQ(document->root().field("held").field("affected").integer(), 20);
    EXPECT_EQ(document->root().field("held").field("total").integer(), 40);
    // The 20 affected files are only what would have happened, so the count of archived files
    // stays 0.
    EXPECT_EQ(document->root().field("archived").integer(), 0);
    EXPECT_EQ(testing::readFolderContents(root + "/photos"), backedUp);

    // Now the 20 files do leave the backup, which holds f20 to f39 from here on. The next message
    // therefore counts 20 of 20.
    const ToolRun allowed = tool({"run", source, root, "--allow-mass-change"});
    EXPECT_EQ(allowed.exitCode(), 0) << allowed.output;
    EXPECT_TRUE(allowed.output.starts_with("Completed: 0 copied, 0 replaced, 20 archived,"))
        << allowed.output;

    // An emptied source is held whatever the count.
    for (int i = 12; i < 40; ++i) {
        // f12 to f19 are gone already. For a missing path std::filesystem::remove only returns
        // false, so the loop can pass over them.
        std::filesystem::remove(source + "/f" + std::to_string(i));
    }
    const ToolRun emptied = tool({"run", source, root});
    EXPECT_EQ(emptied.exitCode(), 5);
    // The wording differs from the first hold: here the empty source folder is given as the
    // reason.
    EXPECT_EQ(emptied.output,
              "Held: photos: 20 of 20 backed-up files would be archived or overwritten because "
              "its source folder is empty, so nothing was changed (--allow-mass-change syncs "
              "anyway).\n");
}

TEST_F(HarborlineSyncTest, KeepVersionsArchivesThePreviousCopyOfAChangedFile) {
    writeFile(source + "/a.txt", "first");
    ASSERT_EQ(tool({"run", source, root}).exitCode(), 0);
    // Both the size, 5 bytes to 6, and the time differ, so the file counts as changed.
    writeFile(source + "/a.txt", "second", kTime + 60);

    const ToolRun kept = tool({"run", source, root, "--keep-versions"});

    EXPECT_EQ(kept.exitCode(), 0) << kept.output << kept.errors;
    // One file gives both a replaced and an archived count, since its old copy is moved away
    // before the new one takes its place.
    EXPECT_TRUE(kept.output.starts_with("Completed: 0 copied, 1 replaced, 1 archived,"))
        << kept.output;
    EXPECT_EQ(testing::readRawFile(root + "/photos/a.txt"), "second");
    const auto stamps = testing::rawNames(root + "/.Harborline-Archive");
    // Has to stop the test when it fails, because stamps[0] is read next.
    ASSERT_EQ(stamps.size(), 1u);
    // An archived file lies under the run's stamp, then the pair's folder name, then its path
    // within the pair.
    EXPECT_EQ(testing::readRawFile(root + "/.Harborline-Archive/" + stamps[0] + "/photos/a.txt"),
              "first");
}

TEST_F(HarborlineSyncTest, AMissingSourceFolderIsNamedWithWhereItWasExpected) {
    writeFile(source + "/a.txt", "alpha");
    ASSERT_EQ(tool({"run", source, root}).exitCode(), 0);
    // A renamed source stands for one that is not mounted or was moved, after a backup has been
    // made of it.
    std::filesystem::rename(source, top + "/elsewhere");

    const ToolRun run = tool({"run", source, root});

    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_EQ(run.errors, "harborline-sync: The source folder “" + source +
                              "” does not exist or is not a folder.\n");
    // A source that is missing must not be treated as an empty one, whose files would then be
    // archived from the backup.
    EXPECT_EQ(testing::readRawFile(root + "/photos/a.txt"), "alpha");
}

TEST_F(HarborlineSyncTest, AnActionThatFailsExitsWithOne) {
    writeFile(source + "/a.txt", "alpha");
    writeFile(source + "/gone.txt", "soon gone");
    ASSERT_EQ(tool({"run", source, root}).exitCode(), 0);
    // One of the two backed-up files is to be archived, which is half, yet the run is expected to
    // go on and not be held with 5. A change of so few files does not count as a mass change.
    ASSERT_EQ(::unlink((source + "/gone.txt").c_str()), 0);
    // A file where the archive folder belongs: nothing can be archived.
    writeFile(root + "/.Harborline-Archive", "in the way");

    const ToolRun run = tool({"run", source, root});

    EXPECT_EQ(run.exitCode(), 1) << run.output;
    const auto lines = linesOf(run.output);
    // The summary and one issue. An issue of a single action starts with that file's path.
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_TRUE(lines[0].starts_with("Completed with errors: 0 copied,")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("  gone.txt: ")) << lines[1];
    // When a file cannot be archived it has to stay in the backup; it must not be deleted instead.
    EXPECT_EQ(testing::readRawFile(root + "/photos/gone.txt"), "soon gone");
}

// A destination that is not there when the command starts is a bad argument, for a preview as
// for a run; one that goes away during the run interrupts it.
TEST_F(HarborlineSyncTest, ADestinationThatDoesNotExistIsABadArgument) {
    writeFile(source + "/a.txt", "alpha");
    writeFile(top + "/a-file", "not a folder");
    for (const std::string command : {"run", "preview"}) {
        // Together with the commands this gives four cases: a path that does not exist and one
        // that is a file, each for run and for preview.
        for (const std::string& destination : {top + "/unplugged", top + "/a-file"}) {
            SCOPED_TRACE(command + " " + destination);

            const ToolRun run = tool({command, source, destination});

            EXPECT_EQ(run.exitCode(), 2);
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(linesOf(run.errors),
                      (std::vector<std::string>{
                          "harborline-sync: The destination folder \xE2\x80\x9C" + destination +
                          "\xE2\x80\x9D does not exist or is not a folder."}));
        }
    }
    // The missing destination must not be created: it may be the mount point of a drive that is
    // not plugged in, and files written there would land on the wrong disk.
    EXPECT_FALSE(testing::rawStatus(top + "/unplugged").exists);
    EXPECT_EQ(testing::readRawFile(top + "/a-file"), "not a folder");
}

TEST_F(HarborlineSyncTest, ADestinationThatGoesAwayDuringTheRunInterruptsWithThree) {
    testing::TreeSummary summary;
    std::string error;
    ASSERT_TRUE(testing::generateTree(
        source + "/" + std::string(120, 'p'),
        {.files = 400, .folders = 20, .depth = 2, .minimumSize = 0, .maximumSize = 64, .seed = 5},
        summary, error))
        << error;
    ChildProcess child(kProgram, {"run", source, root},
                       {.workingFolder = "", .terminalErrors = true});
    // As for a signal: the program waits for its terminal once the test stops reading.
    ASSERT_TRUE(child.waitForTerminalText("\x1b[K", 2));
    // Renaming takes the whole drive folder away at once while the run is partway through, and
    // leaves nothing at the old path.
    ASSERT_EQ(::rename(root.c_str(), (top + "/unplugged").c_str()), 0);
    const auto ending = child.wait();

    // A status of its own, apart from 1 for failed actions and 2 for a run that could not be done.
    EXPECT_EQ(ending.exitCode, 3);
    EXPECT_TRUE(child.output().starts_with("Interrupted: the destination is no longer available"))
        << child.output();
}

TEST_F(HarborlineSyncTest, ASignalCancelsTheRunWithFourAndKeepsWhatWasDone) {
    testing::TreeSummary summary;
    std::string error;
    // Long paths make long progress lines, which fill the terminal's buffer after a hundred.
    ASSERT_TRUE(testing::generateTree(
        source + "/" + std::string(120, 'p'),
        {.files = 400, .folders = 20, .depth = 2, .minimumSize = 0, .maximumSize = 64, .seed = 3},
        summary, error))
        << error;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // Each signal gets an empty drive of its own, or the second run would find the files of
        // the first and have too little left to do.
        const std::string drive = top + "/drive-" + std::to_string(signal);
        testing::makeRawFolder(drive);
        ChildProcess child(kProgram, {"run", source, drive},
                           {.workingFolder = "", .terminalErrors = true});
        // The second progress line comes as the second action starts. The test reads no more
        // until the signal is sent, so the program soon waits for its terminal and cannot have
        // finished by then.
        ASSERT_TRUE(child.waitForTerminalText("\x1b[K", 2));
        child.signal(signal);
        const auto ending = child.wait();

        // The program must catch the signal and end by itself. Were it killed by the signal, there
        // would be no exit status of 4 and no summary to read.
        EXPECT_EQ(ending.exitCode, 4);
        EXPECT_TRUE(child.output().starts_with("Cancelled: ")) << child.output();
        const auto copied = testing::readFolderContents(drive + "/photos");
        // A finished copy would have at least the 400 files, so fewer entries show that the run
        // stopped early.
        EXPECT_LT(copied.size(), 400u);
        // What was done is recorded, so the next run goes on from there.
        EXPECT_EQ(manifestsIn(drive).size(), 1u);
        // Run without a terminal, so nothing holds it up and it can finish the work the signal cut
        // short.
        const ToolRun next = tool({"run", source, drive});
        EXPECT_EQ(next.exitCode(), 0);
        // An empty list of differences means that the interrupted run and the one after it
        // together made a full mirror, with no half-written file left over.
        EXPECT_EQ(testing::mirrorDifferences(testing::readFolderContents(source),
                                             testing::readFolderContents(drive + "/photos")),
                  std::vector<std::string>{});
    }
}

// --- preview
// --------------------------------------------------------------------------------------

class HarborlinePreviewTest : public HarborlineSyncTest {
  public:
    // A pair synced once, then changed on both sides: every kind of action is planned.
    HarborlinePreviewTest() {
        writeFile(source + "/a.txt", "unchanged");
        writeFile(source + "/b.txt", "bee");
        writeFile(source + "/c.txt", "sea");
        writeFile(source + "/gone.txt", "gone");
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(tool({"run", source, root}).exitCode(), 0);
        // After these changes a.txt is in sync, b.txt is newer in the source, c.txt was altered in
        // the backup, gone.txt exists only in the backup, and n/x.txt is new along with its
        // folder.
        writeFile(source + "/b.txt", "bee, changed", kTime + 10);
        writeFile(root + "/photos/c.txt", "edited on the drive", kTime + 20);
        ::unlink((source + "/gone.txt").c_str());
        testing::makeRawFolder(source + "/n");
        writeFile(source + "/n/x.txt", "new");
    }
};

TEST_F(HarborlinePreviewTest, PrintsOneLinePerActionAndASummaryAndChangesNothing) {
    const auto before = testing::readFolderContents(root);

    const ToolRun preview = tool({"preview", source, root});

    EXPECT_EQ(preview.exitCode(), 0) << preview.errors;
    // The order is part of the check: archiving first, then folders, then copies by path, so that
    // n exists before n/x.txt is copied. The bytes are 12 for "bee, changed", 3 for "sea" and 3
    // for "new". c.txt counts both as a copy and as an archive, which is why 3 and 2 go with only
    // 5 actions, one of them the new folder.
    EXPECT_EQ(
        linesOf(preview.output),
        (std::vector<std::string>{
            "archive gone.txt", "createDirectory n", "copy sourceChanged b.txt",
            "archiveAndReplace c.txt", "copy new n/x.txt",
            "5 actions: 3 to copy (" + byteCountText(12 + 3 + 3) + "), 2 to archive, 1 in sync."}));
    // Reads the whole drive, metadata folder included, so a preview may not write a manifest
    // either.
    EXPECT_EQ(testing::readFolderContents(root), before);
}

TEST_F(HarborlinePreviewTest, JsonListsTheActionsTheBytesAndWhatIsInSync) {
    const ToolRun preview = tool({"preview", source, root, "--json"});

    EXPECT_EQ(preview.exitCode(), 0) << preview.errors;
    auto document = JsonDocument::parse(preview.output);
    ASSERT_TRUE(document) << preview.output;
    const JsonValue plan = document->root();
    // Counting the keys makes a new top-level key fail the test, since programs read this output.
    EXPECT_EQ(plan.count(), 3u);
    EXPECT_EQ(plan.field("bytesToCopy").integer(), 18);
    EXPECT_EQ(plan.field("inSyncCount").integer(), 1);
    std::vector<std::string> actions;
    ASSERT_TRUE(plan.field("actions").forEachElement([&](const JsonValue& action) {
        // A missing or unreadable field becomes "?", so it shows up in the comparison below and
        // does not stop the loop.
        std::string line = std::string(action.field("action").rawString().value_or("?")) + " " +
                           action.field("path").text().value_or("?");
        if (action.field("reason").exists()) {
            line += " " + std::string(action.field("reason").rawString().value_or("?"));
        }
        // The key count catches keys that the test does not read. Copies have three because they
        // carry a reason; the other actions have two.
        actions.push_back(line + " (" + std::to_string(action.count().value_or(0)) + " keys)");
        return true;
    }));
    // The same actions in the same order as in the printed preview, but with the reason after the
    // path, as this test puts the line together itself.
    EXPECT_EQ(actions, (std::vector<std::string>{
                           "archive gone.txt (2 keys)", "createDirectory n (2 keys)",
                           "copy b.txt sourceChanged (3 keys)", "archiveAndReplace c.txt (2 keys)",
                           "copy n/x.txt new (3 keys)"}));
}

// The pair's folder on the drive replaced by a link to another folder: a run refuses to write
// through it, and a preview refuses to plan for the other folder's files (it would archive them).
TEST_F(HarborlineSyncTest, PreviewRefusesAPairFolderThatIsALinkAsTheRunDoes) {
    writeFile(source + "/a.txt", "alpha");
    const std::string elsewhere = top + "/elsewhere";
    testing::makeRawFolder(elsewhere);
    writeFile(elsewhere + "/theirs.txt", "someone else's");
    testing::makeRawLink(elsewhere, root + "/photos");
    const auto elsewhereBefore = testing::readFolderContents(elsewhere);

    // The preview goes first, so its refusal cannot be owed to anything the run left behind.
    const ToolRun preview = tool({"preview", source, root});
    const ToolRun run = tool({"run", source, root});

    EXPECT_EQ(run.exitCode(), 2);
    // The run reports its refusal on standard output as a failed run; the preview, which has no
    // report, uses standard error. Both exit with 2.
    EXPECT_NE(run.output.find("a folder on the way is a symbolic link"), std::string::npos)
        << run.output;
    EXPECT_EQ(preview.exitCode(), 2);
    EXPECT_EQ(preview.output, "");
    EXPECT_EQ(linesOf(preview.errors).size(), 1u) << preview.errors;
    EXPECT_NE(preview.errors.find(root + "/photos"), std::string::npos) << preview.errors;
    EXPECT_EQ(testing::readFolderContents(elsewhere), elsewhereBefore);
    // The link itself has to stay too. Replacing it with a real folder would also leave the other
    // folder untouched, but would undo what the user set up.
    EXPECT_TRUE(testing::rawStatus(root + "/photos").isLink);
}

TEST_F(HarborlineSyncTest, ExclusionsAddToTheBuiltInOnes) {
    writeFile(source + "/a.txt", "a");
    writeFile(source + "/b.log", "b");
    writeFile(source + "/.DS_Store", "finder");
    testing::makeRawFolder(source + "/cache");
    writeFile(source + "/cache/x", "x");
    testing::makeRawFolder(source + "/deep");
    writeFile(source + "/deep/c.log", "c");
    // One pattern for file names and one plain name for a folder. No --exclude names .DS_Store, so
    // only the built-in exclusions can keep it out.
    const std::vector<std::string> exclusions = {"--exclude", "*.log", "--exclude", "cache"};

    auto preview = std::vector<std::string>{"preview", source, root};
    preview.insert(preview.end(), exclusions.begin(), exclusions.end());
    // Only a.txt, 1 byte, is left to copy. The pattern *.log also applies below the top, to
    // deep/c.log, and excluding cache takes x inside it along. The folder deep is still created,
    // although its one file is excluded.
    EXPECT_EQ(linesOf(tool(preview).output),
              (std::vector<std::string>{
                  "createDirectory deep", "copy new a.txt",
                  "2 actions: 1 to copy (" + byteCountText(1) + "), 0 to archive, 0 in sync."}));
    auto run = std::vector<std::string>{"run", source, root};
    // The run gets the same exclusions as the preview, so the folders checked below have to match
    // what was planned.
    run.insert(run.end(), exclusions.begin(), exclusions.end());
    ASSERT_EQ(tool(run).exitCode(), 0);

    EXPECT_EQ(testing::rawNames(root + "/photos"), (std::vector<std::string>{"a.txt", "deep"}));
    EXPECT_TRUE(testing::rawNames(root + "/photos/deep").empty());
}

// --- prune
// ----------------------------------------------------------------------------------------

TEST_F(HarborlineSyncTest, PruneRemovesExpiredRunFoldersAndNamesThem) {
    const std::string base = root + "/.Harborline-Archive";
    // A day is 86400 seconds, so this stamp is well inside the 30 days whenever the test is run. A
    // fixed date would expire one day.
    const std::string recent = ArchiveLayout::stamp(currentTimestamp() - 86400);
    testing::makeRawFolder(base);
    for (const std::string& name :
         std::vector<std::string>{"2000-01-01_000000", "2001-06-30_120000", recent, "notes"}) {
        testing::makeRawFolder(base + "/" + name);
        // All four folders are made just now and hold a file of the same age, so only their names
        // can tell prune which have expired. The file also makes prune delete folders that are not
        // empty.
        writeFile(base + "/" + name + "/kept.txt", name);
    }

    // Zero days means that archives are kept for ever, not that all have expired. This goes first,
    // while there are still old folders that a wrong reading would delete.
    const ToolRun keepForEver = tool({"prune", root, "--days", "0"});
    EXPECT_EQ(keepForEver.exitCode(), 0);
    EXPECT_EQ(keepForEver.output, "");
    const ToolRun prune = tool({"prune", root, "--days", "30"});

    EXPECT_EQ(prune.exitCode(), 0) << prune.errors;
    // One name per line, oldest first, and nothing else: no summary and no mention of what was
    // kept.
    EXPECT_EQ(prune.output, "2000-01-01_000000\n2001-06-30_120000\n");
    // The folder notes stays although it has no date, because a name that is not a stamp is not
    // taken for a run folder.
    EXPECT_EQ(testing::rawNames(base), (std::vector<std::string>{recent, "notes"}));
}

TEST_F(HarborlineSyncTest, PruneWithoutAnArchiveDoesNothingAndAnUnreadableOneFails) {
    // The drive has never been archived to, which is normal for a new backup and so no error.
    const ToolRun empty = tool({"prune", root, "--days", "30"});
    EXPECT_EQ(empty.exitCode(), 0);
    EXPECT_EQ(empty.output, "");

    // A file in the archive's place is different from no archive: prune cannot tell what has
    // expired and has to say so.
    writeFile(root + "/.Harborline-Archive", "not a folder");
    const ToolRun unreadable = tool({"prune", root, "--days", "30"});
    EXPECT_EQ(unreadable.exitCode(), 2);
    EXPECT_EQ(unreadable.output, "");
    const auto lines = linesOf(unreadable.errors);
    ASSERT_EQ(lines.size(), 1u) << unreadable.errors;
    EXPECT_TRUE(lines[0].starts_with("harborline-sync: ")) << lines[0];
    // The file in the way is not prune's to delete, so it must still be there.
    EXPECT_TRUE(testing::rawStatus(root + "/.Harborline-Archive").exists);
}

}  // namespace
}  // namespace harborline
