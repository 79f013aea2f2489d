/*
 * Puts the engine through whole runs and previews on real temporary folders and checks the report,
 * the order of the progress steps, what lies on the drive and the stored manifest. A test prepares
 * both sides with raw file calls, sets faults, hooks or the availability flag, and then calls the
 * fixture's run(), which forgets what the previous run recorded and returns when the engine is
 * done. The checks read the disk past the fault-injecting layer, so a planned fault cannot disturb
 * them. Parameterised groups and the mass-change tests extend the same fixture.
 */
#include "engine/sync_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/exclusion_matcher.h"
#include "engine/manifest.h"
#include "engine/sync_error.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/folder_contents.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of SyncProgress and not in the unnamed one below. A failed comparison then shows steps such as
// (1, 4, first-b), with "none" where no path is under way. The byte figures are left out because
// the compared steps have them set to zero.
void PrintTo(const SyncProgress& progress, std::ostream* out) {
    *out << "(" << progress.completed << ", " << progress.total << ", "
         << progress.currentPath.value_or("none") << ")";
}

namespace {

using namespace std::chrono_literals;
using testing::FaultyFileSystem;
using testing::Operation;
using testing::PathMatch;
using testing::TemporaryFolder;

// kRunDate and kRunStamp are one moment in two forms: the engine gets the first, and the fixture's
// archived() looks for the folder named after the second. They have to be changed together. Every
// run through job() carries this same date, so several runs of one test archive into the same
// folder.
constexpr Timestamp kRunDate = 1709647629.0;  // 2024-03-05 14:07:09 UTC
constexpr const char* kRunStamp = "2024-03-05_140709";
// The modification time files get unless a test says otherwise. Two files written with the
// defaults therefore agree in time, and an edit is made visible by an offset such as kTime + 10,
// well past a two-second tolerance.
constexpr std::int64_t kTime = 1700000000;

using Progress = std::vector<SyncProgress>;

// Builds an expected step without naming the byte figures, which fits the zeroes that run() puts
// into the steps it keeps in `progress`.
SyncProgress step(std::int64_t completed, std::int64_t total, std::optional<std::string> path) {
    return SyncProgress{completed, total, std::move(path)};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A source folder, a drive (the destination root) and a folder outside the drive, all on the
// real file system behind the fault-injecting one. The engine's grace wait is recorded instead of
// spent; availability is a flag the test sets.
class SyncEngineTest : public ::testing::Test {
  public:
    // The members are initialised before this body runs, so the paths and the engine already exist
    // here. The sleeper notes the length and the stop token of each wait and returns at once, so
    // no test spends real time. onWait comes after the noting and lets a test make something
    // happen in the middle of the wait, such as a stop or the loss of the drive.
    SyncEngineTest() {
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
        testing::makeRawFolder(outside);
        engine.setSleeper(
            [this](std::chrono::steady_clock::duration duration, std::stop_token token) {
                waits.push_back(duration);
                waitTokens.push_back(token);
                if (onWait) {
                    onWait(token);
                }
            });
    }

    // The job for the fixture's folders, with neither the mass-change guard nor the keeping of
    // previous versions set; tests that need those change the returned job. The last argument is
    // the engine's question whether the destination is there: it counts each asking, so tests can
    // pin how often and when the engine looks.
    SyncJob job(std::string name = "Pair", bool verify = false) {
        return SyncJob(pairID, source, root, std::move(name), ExclusionMatcher({}, true), verify,
                       kRunDate, [this] {
                           ++questions;
                           return available.load();
                       });
    }

    // Clears the records so that the checks after a call concern that run alone. The hooks, the
    // injected faults, the availability flag and the call counts of `fs` are not touched: they
    // stay in force for a second run in the same test until the test resets them.
    SyncReport run(const SyncJob& syncJob, std::stop_token token) {
        progress.clear();
        byteFigures.clear();
        waits.clear();
        waitTokens.clear();
        questions = 0;
        return engine.run(
            syncJob,
            [this](const SyncProgress& reported) {
                // Steps are compared without their byte figures, which have tests of their own.
                SyncProgress step = reported;
                step.bytesCompleted = 0;
                step.bytesTotal = 0;
                progress.push_back(std::move(step));
                // Keeps the untouched report beside the stripped one, at the same index in both
                // lists, so a step and its byte figures can be matched. The test's own hook comes
                // last and sees the report with its figures.
                byteFigures.push_back(reported);
                if (onProgress) {
                    onProgress(reported);
                }
            },
            std::move(token));
    }
    // The token is fetched at the call. A test that has already stopped once must assign a new
    // std::stop_source to `stop` before running again, since a requested stop cannot be taken
    // back.
    SyncReport run(const SyncJob& syncJob) { return run(syncJob, stop.get_token()); }
    SyncReport run() { return run(job()); }

    std::string inSource(const std::string& path) const { return source + "/" + path; }
    // This path and the helpers below for the pair's folder and the archive hold for the default
    // job name "Pair" only; archived() also depends on the fixed run date. For example,
    // archived("f") is .Harborline-Archive/2024-03-05_140709/Pair/f under the drive.
    std::string onDrive(const std::string& path) const { return root + "/Pair/" + path; }
    std::string pairFolder() const { return root + "/Pair"; }
    std::string archived(const std::string& path) const {
        return root + "/.Harborline-Archive/" + kRunStamp + "/Pair/" + path;
    }
    std::string manifestPath() const { return ArchiveLayout::manifestURL(root, pairID); }

    // The time is set after the content, because writing would move it to the present. With the
    // default time, equal content written on both sides counts as in sync.
    static void writeFile(const std::string& path, const std::string& content,
                          std::int64_t seconds = kTime, std::int64_t nanoseconds = 0,
                          mode_t mode = 0644) {
        testing::writeRawFile(path, content, mode);
        testing::setRawModified(path, seconds, nanoseconds);
    }

    bool manifestStored() const { return testing::rawStatus(manifestPath()).exists; }
    // The paths the manifest on the drive has entries for, sorted.
    std::vector<std::string> manifestPaths() const {
        // Loads through the real file system, so neither the injected faults nor the call counts
        // are affected by the check. Sorting by spelling keeps the comparisons independent of the
        // order in which the manifest holds its entries.
        std::vector<std::string> paths;
        for (const auto& [path, entry] : Manifest::load(*real, manifestPath()).entries) {
            paths.push_back(path.spelling());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The number of calls that change anything on a file system.
    int writes() const {
        // Adds up the calls seen by the fault-injecting layer since its counts were last reset.
        // Raw helpers and calls through `real` do not pass it, so a test's own preparations are
        // not counted. Flushing the drive is not in the list either.
        int count = 0;
        for (const Operation operation :
             {Operation::createDirectory, Operation::copyItem, Operation::moveItem,
              Operation::removeItem, Operation::rename, Operation::writeFileAtomically}) {
            count += fs.callCount(operation);
        }
        return count;
    }

    // The order of these members matters: the three paths are made from `temp`, `fs` wraps *real
    // and `engine` works on `fs`. Destruction goes the other way round, so the engine is gone
    // before the file systems it uses, and the temporary folder goes last.
    TemporaryFolder temp;
    std::string source = temp / "source";
    std::string root = temp / "drive";
    std::string outside = temp / "outside";
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    FaultyFileSystem fs{*real};
    SyncEngine engine{fs};
    // Fixed, because the manifest's file name is derived from it: a second run in a test must find
    // the manifest the first one left.
    Uuid pairID = *Uuid::parse("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
    std::stop_source stop;

    // Atomic because copies can be made ahead of their turn on other threads, and a hook that runs
    // before such a file operation may change the flag while the run reads it.
    std::atomic<bool> available{true};
    std::atomic<int> questions{0};
    Progress progress;
    Progress byteFigures;  // every report as it came, byte figures included
    std::function<void(const SyncProgress&)> onProgress;
    std::vector<std::chrono::steady_clock::duration> waits;
    std::vector<std::stop_token> waitTokens;
    std::function<void(std::stop_token)> onWait;
};

// --- Checks -----------------------------------------------------------------------------------

TEST_F(SyncEngineTest, InvalidPairFolderNameEndsAtOnceWithoutAskingAnything) {
    // The source holds a file, so a run that got past the check of the name would have something
    // to do. The names cover the dot folders, empty and blank text, separators and the two folders
    // the engine keeps for itself on the drive.
    writeFile(inSource("a"), "a");
    for (const std::string name :
         {".", "..", "", "   ", "a/b", "a:b", ".Harborline", ".Harborline-Archive"}) {
        SCOPED_TRACE("name '" + name + "'");
        fs.resetCounts();

        const SyncReport report = run(job(name));

        EXPECT_EQ(report.outcome, SyncOutcome::failed);
        EXPECT_EQ(report.issues,
                  (std::vector<SyncIssue>{
                      {"", SyncError::invalidPairFolderName(name).errorDescription()}}));
        ASSERT_TRUE(report.finished);
        EXPECT_GE(*report.finished, report.started);
        EXPECT_FALSE(report.changedAnything());
        EXPECT_EQ(report.bytesCopied, 0);
        // The name is checked before the engine even asks whether the drive is there, and so
        // before any wait or progress report.
        EXPECT_EQ(questions, 0);
        EXPECT_TRUE(progress.empty());
        EXPECT_TRUE(waits.empty());
        // Adds up every kind of call, reads included, which writes() would miss. The cast relies
        // on the values of Operation running from 0 to kOperationCount - 1.
        int calls = 0;
        for (std::size_t i = 0; i < testing::kOperationCount; ++i) {
            calls += fs.callCount(static_cast<Operation>(i));
        }
        EXPECT_EQ(calls, 0);
    }
    // The loop takes its expected message from the same function as the engine and so proves only
    // that the two agree. This line pins the wording itself.
    EXPECT_EQ(SyncError::invalidPairFolderName(".").errorDescription(),
              "\".\" can't be used as a backup folder name.");
    EXPECT_TRUE(testing::rawNames(root).empty());
}

// A drive that is away is no fault of the run: the outcome is interrupted, with no issue to show,
// while a finishing time is still set. The file in the source shows that the run ended because of
// the drive and not for lack of work.
TEST_F(SyncEngineTest, UnavailableDestinationInterruptsWithoutWritingAnything) {
    writeFile(inSource("a"), "a");
    available = false;

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::interrupted);
    EXPECT_TRUE(report.issues.empty());
    EXPECT_TRUE(report.finished);
    EXPECT_FALSE(report.changedAnything());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(testing::rawNames(root).empty());
}

TEST_F(SyncEngineTest, MissingDestinationRootFailsAfterTheGraceWait) {
    writeFile(inSource("a"), "a");
    // rmdir removes only an empty folder, which the drive still is at this point. The drive counts
    // as available all the same, so the engine has to tell a missing folder from a missing drive.
    ASSERT_EQ(::rmdir(root.c_str()), 0);

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::failed);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, "");
    EXPECT_TRUE(contains(report.issues[0].message, root)) << report.issues[0].message;
    EXPECT_TRUE(contains(report.issues[0].message, std::strerror(ENOENT)));
    // Asked at the start, before the wait and after it; the wait ignores the run's cancellation.
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{750ms}));
    EXPECT_FALSE(waitTokens[0].stop_possible());
    EXPECT_FALSE(testing::rawStatus(root).exists);
}

// The same missing root as above, but the flag drops while the engine waits. The question asked
// after the wait then gets "no", which turns the failure into an interruption and leaves no issue
// behind.
TEST_F(SyncEngineTest, MissingDestinationRootThatGoesAwayDuringTheWaitInterrupts) {
    ASSERT_EQ(::rmdir(root.c_str()), 0);
    onWait = [this](std::stop_token) { available = false; };

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::interrupted);
    EXPECT_TRUE(report.issues.empty());
    EXPECT_EQ(waits.size(), 1u);
}

// --- Failures of the whole run ------------------------------------------------------------------

enum class Loss { none, atTheFailure, duringTheWait };

// One way in which a run can break as a whole. `where` is a function and not a path because the
// parameters are listed before any fixture exists, and the temporary folders get their names only
// with the fixture.
struct RunFailure {
    const char* name;
    Operation operation;
    std::function<PathMatch(const SyncEngineTest&)> where;
    bool afterTheActions;  // the failure comes when every action is done
};

// Without a printer of its own, GoogleTest would show this parameter as raw bytes.
void PrintTo(const RunFailure& failure, std::ostream* out) { *out << failure.name; }

// Each test gets one failure and one moment at which the drive is lost, on a fixture of its own.
class SyncEngineRunFailureTest
    : public SyncEngineTest,
      public ::testing::WithParamInterface<std::tuple<RunFailure, Loss>> {};

TEST_P(SyncEngineRunFailureTest, FailsOrIsInterruptedWithoutWritingTheManifest) {
    const auto& [failure, loss] = GetParam();
    writeFile(inSource("a"), "alpha");
    const PathMatch where = failure.where(*this);
    // The two losses differ in when the engine can notice them. The hook before the failing call
    // makes the drive absent by the time the engine looks into the error; the other flips the flag
    // only once the grace wait has begun. The same I/O error follows in either case, and with
    // Loss::none the drive stays present throughout.
    if (loss == Loss::atTheFailure) {
        fs.runBefore(failure.operation, where, [this] { available = false; });
    } else if (loss == Loss::duringTheWait) {
        onWait = [this](std::stop_token) { available = false; };
    }
    fs.failOn(failure.operation, where, EIO);

    const SyncReport report = run();

    if (loss == Loss::none) {
        EXPECT_EQ(report.outcome, SyncOutcome::failed);
        ASSERT_EQ(report.issues.size(), 1u);
        EXPECT_EQ(report.issues[0].path, "");
        EXPECT_TRUE(contains(report.issues[0].message, std::strerror(EIO)))
            << report.issues[0].message;
    } else {
        EXPECT_EQ(report.outcome, SyncOutcome::interrupted);
        EXPECT_TRUE(report.issues.empty());
    }
    // When the drive is already gone at the failure there is nothing to wait for. Otherwise the
    // engine waits once, to find out whether the error was the first sign of a drive going away.
    EXPECT_EQ(waits.size(), loss == Loss::atTheFailure ? 0u : 1u);
    EXPECT_FALSE(manifestStored());
    if (failure.afterTheActions) {
        // The counters keep what the actions did.
        EXPECT_EQ(report.copied, 1);
        EXPECT_EQ(report.bytesCopied, 5);
        // The closing step, 1 of 1 with no path, comes before the drive is flushed and the
        // manifest is saved. It therefore tells that the actions are done, not that the run
        // succeeded.
        EXPECT_EQ(progress, (Progress{step(0, 1, "a"), step(1, 1, std::nullopt)}));
    } else {
        EXPECT_FALSE(report.changedAnything());
        EXPECT_TRUE(progress.empty());
    }
}

// Joins the failure's name and a suffix chosen by the Loss value, so the array must keep the order
// of that enum. The flush failure with a loss in the wait becomes
// DriveCannotBeFlushedDestinationLostDuringTheWait. GoogleTest needs the names to be unique and
// accepts only letters, digits and underscores.
std::string runFailureName(
    const ::testing::TestParamInfo<SyncEngineRunFailureTest::ParamType>& param) {
    const char* losses[] = {"", "DestinationLost", "DestinationLostDuringTheWait"};
    return std::string(std::get<0>(param.param).name) +
           losses[static_cast<int>(std::get<1>(param.param))];
}

// Five failures with three kinds of loss make fifteen tests. The first three failures strike while
// the run is still scanning or making the pair's folder, the last two when the copy is already in
// place, which is what the flag at the end of each entry says.
INSTANTIATE_TEST_SUITE_P(
    Failures, SyncEngineRunFailureTest,
    ::testing::Combine(
        ::testing::Values(RunFailure{"SourceCannotBeListed", Operation::openDirectory,
                                     [](const SyncEngineTest& fixture) {
                                         return PathMatch::exactly(fixture.source);
                                     },
                                     false},
                          RunFailure{"PairFolderCannotBeCreated", Operation::createDirectory,
                                     [](const SyncEngineTest& fixture) {
                                         return PathMatch::exactly(fixture.pairFolder());
                                     },
                                     false},
                          RunFailure{"PairFolderCannotBeListed", Operation::openDirectory,
                                     [](const SyncEngineTest& fixture) {
                                         return PathMatch::exactly(fixture.pairFolder());
                                     },
                                     false},
                          RunFailure{"DriveCannotBeFlushed", Operation::syncFileSystem,
                                     [](const SyncEngineTest&) { return PathMatch::any(); }, true},
                          RunFailure{"ManifestCannotBeSaved", Operation::writeFileAtomically,
                                     [](const SyncEngineTest& fixture) {
                                         return PathMatch::exactly(fixture.manifestPath());
                                     },
                                     true}),
        ::testing::Values(Loss::none, Loss::atTheFailure, Loss::duringTheWait)),
    runFailureName);

// If the pair's folder were made before the source was read, an unreadable source would still
// leave traces on the drive. The report is ignored here because the parameterised test above
// checks it for the same failure.
TEST_F(SyncEngineTest, NothingIsWrittenBeforeTheSourceIsScanned) {
    writeFile(inSource("a"), "alpha");
    fs.failOn(Operation::openDirectory, PathMatch::exactly(source), EIO);

    run();

    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(testing::rawNames(root).empty());
}

// --- Cancellation -------------------------------------------------------------------------------

TEST_F(SyncEngineTest, CancellationDuringAScanEndsTheRunWithoutWritingTheManifest) {
    // The first round stops the run while it lists the source, the second while it lists the
    // pair's folder, which must exist beforehand to be listed at all. The subfolder gives the scan
    // more than one folder to go through.
    for (const bool duringTheDriveScan : {false, true}) {
        SCOPED_TRACE(duringTheDriveScan ? "drive scan" : "source scan");
        const std::string folder = duringTheDriveScan ? pairFolder() : source;
        if (duringTheDriveScan) {
            testing::makeRawFolder(folder);
        }
        testing::makeRawFolder(folder + "/sub");
        writeFile(folder + "/sub/one", "1");
        writeFile(folder + "/sub/two", "2");
        const auto driveBefore = testing::readFolderContents(root);
        stop = std::stop_source();
        fs.runBefore(Operation::directoryList, PathMatch::below(folder),
                     [this] { stop.request_stop(); });

        const SyncReport report = run();

        EXPECT_EQ(report.outcome, SyncOutcome::cancelled);
        EXPECT_TRUE(report.issues.empty());
        EXPECT_TRUE(progress.empty());
        EXPECT_TRUE(waits.empty());
        // A stop before the plan exists leaves no manifest, unlike a stop among the actions, which
        // saves what was done so far.
        EXPECT_FALSE(manifestStored());
        if (duringTheDriveScan) {
            // The pair's lock file (and the metadata folder holding it) may be new: it was taken
            // before the scan and records nothing of the backup.
            auto driveAfter = testing::readFolderContents(root);
            // Forgives only items that were not there before and that carry the names of the
            // metadata folder or a pair's lock file. A changed or removed item, or a new one of
            // another name, still makes the comparison fail.
            std::erase_if(driveAfter, [&driveBefore](const auto& item) {
                return !driveBefore.contains(item.first) &&
                       (item.first == ".Harborline" ||
                        (item.first.starts_with(".Harborline/pair-") &&
                         item.first.ends_with(".lock")));
            });
            EXPECT_EQ(driveAfter, driveBefore);
        }
    }
}

// Copies are made and put in place ahead of the run's turn: a stop ends the run at the next
// action, and the copies already made ahead of it are whole and recorded, so that the report and
// the manifest tell exactly what the drive holds.
TEST_F(SyncEngineTest, CancellationBeforeAnActionSavesTheManifestOfWhatWasDone) {
    // Carries the paths saved in the first round into the second, where the refused save must
    // leave exactly that manifest in place.
    std::vector<std::string> savedBefore;
    for (const bool saveFails : {false, true}) {
        SCOPED_TRACE(saveFails ? "the save fails" : "the save succeeds");
        // Names of its own give each round four new files to copy. What the first round copied is
        // in sync by then and adds no action, so both rounds count to 4.
        const std::string prefix = saveFails ? "second-" : "first-";
        for (const char* name : {"a", "b", "c", "d"}) {
            writeFile(inSource(prefix + name), name);
        }
        if (saveFails) {
            fs.failOn(Operation::writeFileAtomically, PathMatch::any(), EIO);
        }
        stop = std::stop_source();
        onProgress = [this](const SyncProgress& reported) {
            // The report with one action completed is the one that announces the second action, so
            // the stop falls between the two.
            if (reported.completed == 1) {
                stop.request_stop();
            }
        };

        const SyncReport report = run();

        // The stop came as the second action was announced: it is not begun.
        EXPECT_EQ(report.outcome, SyncOutcome::cancelled);
        EXPECT_TRUE(report.issues.empty());
        EXPECT_EQ(progress, (Progress{step(0, 4, prefix + "a"), step(1, 4, prefix + "b")}));
        std::vector<std::string> copied;
        for (const char* name : {"a", "b", "c", "d"}) {
            if (testing::rawStatus(onDrive(prefix + name)).exists) {
                EXPECT_EQ(testing::readRawFile(onDrive(prefix + name)), name);
                copied.push_back(prefix + name);
            }
        }
        ASSERT_FALSE(copied.empty());
        // Between one and four files may be on the drive, depending on how far the copying ahead
        // got; "a" is certain, as its step was completed. If "b" was ready too, the report must
        // say 2 and the manifest must list both, even though the step for "b" was only announced.
        EXPECT_EQ(copied.front(), prefix + "a");
        EXPECT_EQ(report.copied, static_cast<std::int64_t>(copied.size()));
        // The first round saved what it had copied; the second round's save was refused, so
        // the first round's manifest is still there, and the cancellation added no issue.
        if (!saveFails) {
            savedBefore = copied;
        }
        EXPECT_EQ(manifestPaths(), savedBefore);
        // The next round starts from this state: the files not yet copied.
        for (const char* name : {"b", "c", "d"}) {
            if (std::find(copied.begin(), copied.end(), prefix + name) == copied.end()) {
                ::unlink(inSource(prefix + name).c_str());
            }
        }
    }
}

TEST_F(SyncEngineTest, CancellationDuringTheGraceWaitStopsBeforeTheNextAction) {
    for (const char* name : {"a", "b", "c"}) {
        writeFile(inSource(name), name);
    }
    fs.failOn(Operation::copyItem, PathMatch::exactly(inSource("a")), EIO);
    // The stop comes from inside the wait, and the check of the token shows that the engine handed
    // the wait one tied to the run's own cancellation. A real wait would thus end early.
    onWait = [this](std::stop_token token) {
        stop.request_stop();
        EXPECT_TRUE(token.stop_requested());
    };

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::cancelled);
    // The cancellation does not hide the failure that came before it: "a" keeps its issue. "b" was
    // never announced, so the single step 0 of 3 is all the progress there is.
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, "a");
    EXPECT_EQ(progress, (Progress{step(0, 3, "a")}));
    // What was copied ahead of the run's turn is recorded, and nothing else.
    std::vector<std::string> copied;
    // Collected in alphabetical order, so the list can be compared directly with the sorted paths
    // of the manifest. It may be empty, hold one name or hold both.
    for (const char* name : {"b", "c"}) {
        if (testing::rawStatus(onDrive(name)).exists) {
            copied.push_back(name);
        }
    }
    EXPECT_EQ(report.copied, static_cast<std::int64_t>(copied.size()));
    EXPECT_TRUE(manifestStored());
    EXPECT_EQ(manifestPaths(), copied);
}

// A stop that comes while a file is being copied ends the copy, which is no failure of that
// file: the run is cancelled with no issue and no grace wait, and leaves no part of the file.
TEST_F(SyncEngineTest, CancellationDuringACopyAbandonsItWithoutAnIssue) {
    // Three MiB of content, with the stop requested right before the copy starts. The copy is
    // therefore begun with a stop already pending and has to notice it by itself.
    writeFile(inSource("film"), std::string(3 << 20, 'f'));
    fs.runBefore(Operation::copyItem, PathMatch::exactly(inSource("film")),
                 [this] { stop.request_stop(); });

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::cancelled);
    // The streamed message is evaluated only if the expectation fails, and then there is a first
    // issue to read.
    EXPECT_TRUE(report.issues.empty()) << report.issues[0].message;
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(report.copied, 0);
    // The pair's folder exists but is empty: neither the file nor a temporary copy stays behind.
    // The manifest is saved all the same, with no entries, because the stop came after the scans.
    EXPECT_EQ(testing::rawNames(pairFolder()), std::vector<std::string>{});
    EXPECT_TRUE(manifestStored());
    EXPECT_TRUE(manifestPaths().empty());
}

TEST(SleepUnlessStoppedTest, ReturnsWhenTheTimeIsUpOrAtOnceWhenStopped) {
    // Each call runs beside the test, which gives it far longer than it may take; a sleeper that
    // ignored the stop would still be waiting for its hour.
    auto finishes = [](std::function<void()> call) {
        // The call gets a thread of its own, so the test can put a limit on it. Ten seconds lie
        // far above the 20 ms after which the stop comes and far below the hour a sleeper would
        // take if it missed the stop.
        auto done = std::async(std::launch::async, std::move(call));
        return done.wait_for(10s) == std::future_status::ready;
    };
    // Here the stop is older than the call. A sleeper that only listened for a new stop would not
    // be woken by it.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(finishes([&] { sleepUnlessStopped(1h, stopped.get_token()); }));

    // Here the stop arrives while the sleeper is most likely already waiting. The stop source is
    // declared before the thread that uses it, so the thread is joined first when the test ends.
    std::stop_source later;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        later.request_stop();
    });
    EXPECT_TRUE(finishes([&] { sleepUnlessStopped(1h, later.get_token()); }));

    // A default token can never be stopped, so only the time itself can end this call.
    EXPECT_TRUE(finishes([] { sleepUnlessStopped(1ms, std::stop_token()); }));
    // Pins the constant to the 750 ms that the other tests expect in the recorded waits.
    EXPECT_EQ(SyncEngine::kGraceWait, 750ms);
}

// --- Failed actions -----------------------------------------------------------------------------

TEST_F(SyncEngineTest, AFailedActionBecomesAnIssueAndTheRunGoesOn) {
    for (const char* name : {"a", "b", "c"}) {
        writeFile(inSource(name), name);
    }
    fs.failOn(Operation::copyItem, PathMatch::exactly(inSource("b")), EACCES);

    const SyncReport report = run();

    // A failed action counts as completed for the progress: "c" is announced with 2 of 3 although
    // "b" was not copied. The count thus reaches its total even when actions fail.
    EXPECT_EQ(progress, (Progress{step(0, 3, "a"), step(1, 3, "b"), step(2, 3, "c"),
                                  step(3, 3, std::nullopt)}));
    EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, "b");
    // The whole sentence is compared, because a missing permission is explained in words the user
    // can act on, together with the path of the source file.
    EXPECT_EQ(report.issues[0].message, "Could not copy \xE2\x80\x9C" + inSource("b") +
                                            "\xE2\x80\x9D: you do not have permission to read it.");
    // Each file holds its own one-letter name, so two copies are two bytes.
    EXPECT_EQ(report.copied, 2);
    EXPECT_EQ(report.bytesCopied, 2);
    // Asked at the start, then before and after the wait, which the run's cancellation can cut.
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{750ms}));
    // The wait for a missing destination root gets a token that cannot be stopped; after a failed
    // action the wait belongs to the run and ends with its cancellation.
    EXPECT_TRUE(waitTokens[0].stop_possible());
    // "b" has no entry, so the manifest claims nothing about a file that never reached the drive.
    EXPECT_EQ(manifestPaths(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(SyncEngineTest, DestinationLostDuringTheThirdOfFiveActionsInterrupts) {
    for (const bool duringTheWait : {false, true}) {
        SCOPED_TRACE(duringTheWait ? "lost during the wait" : "lost at the failure");
        // The second round must first undo the first: without clearing the faults and bringing the
        // drive back, the run below could not work. That run also archives the copies the first
        // round left on the drive, since their source files were unlinked, so the next plan holds
        // just the five new files.
        fs.clearFaults();
        available = true;
        const std::string prefix = duringTheWait ? "second-" : "first-";
        writeFile(inSource("z"), "zz");
        run();
        // The file "z" is there so that a completed run leaves a manifest to compare with after
        // the interrupted one.
        const std::string manifestBefore = testing::readRawFile(manifestPath());
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            writeFile(inSource(prefix + name), name);
        }
        // The drive goes away as the third copy is put in place: from then on every change
        // fails. (Copies may be written ahead of their turn; what counts is the moment a copy
        // takes its name.)
        fs.runBefore(Operation::moveItem, PathMatch::exactly(onDrive(prefix + "c")), [&] {
            // The faults are set inside the hook and not before the run, because a refusal from
            // the start would already stop "a" and "b". From this moment everything that changes
            // the drive fails, a save of the manifest included.
            for (const Operation operation :
                 {Operation::createDirectory, Operation::copyItem, Operation::moveItem,
                  Operation::rename, Operation::writeFileAtomically, Operation::syncFileSystem}) {
                fs.failOn(operation, PathMatch::below(root), EIO);
            }
            if (!duringTheWait) {
                available = false;
            }
        });
        // Counts only in the round where the drive is still present at the failure. In the other
        // round the engine finds the drive gone at once and never waits.
        onWait = [&](std::stop_token) { available = false; };

        const SyncReport report = run();

        EXPECT_EQ(report.outcome, SyncOutcome::interrupted);
        EXPECT_TRUE(report.issues.empty());
        // "a" and "b" were in place before the loss and stay counted, although the run is
        // interrupted. The manifest nevertheless keeps every byte it had, because an interrupted
        // run does not write it.
        EXPECT_EQ(report.copied, 2);
        EXPECT_EQ(progress, (Progress{step(0, 5, prefix + "a"), step(1, 5, prefix + "b"),
                                      step(2, 5, prefix + "c")}));
        EXPECT_EQ(waits.size(), duringTheWait ? 1u : 0u);
        EXPECT_TRUE(testing::rawStatus(onDrive(prefix + "b")).exists);
        EXPECT_FALSE(testing::rawStatus(onDrive(prefix + "d")).exists);
        EXPECT_FALSE(testing::rawStatus(onDrive(prefix + "e")).exists);
        EXPECT_EQ(testing::readRawFile(manifestPath()), manifestBefore);
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            ::unlink(inSource(prefix + name).c_str());
        }
    }
}

TEST_F(SyncEngineTest, AnArchiveAndReplaceWhoseCopyFailsCountsOnlyTheArchiving) {
    writeFile(inSource("f"), "source version");
    testing::makeRawFolder(pairFolder());
    // The drive's file differs from the source and no manifest says that the engine wrote it, so
    // it is treated as an edit that must be kept. The plan then has one action with two halves:
    // move the file to the archive, then copy the source's version.
    writeFile(onDrive("f"), "edited on the drive", kTime + 100);
    fs.failOn(Operation::copyItem, PathMatch::exactly(inSource("f")), EIO);

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
    // The halves are counted separately. The move succeeded and counts as archived; `replaced`
    // waits for the copy and stays 0. The pair's folder is left without "f", but its content is in
    // the archive.
    EXPECT_EQ(report.archived, 1);
    EXPECT_EQ(report.replaced, 0);
    EXPECT_EQ(report.copied, 0);
    EXPECT_EQ(report.bytesCopied, 0);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, "f");
    EXPECT_EQ(testing::readRawFile(archived("f")), "edited on the drive");
    EXPECT_FALSE(testing::rawStatus(onDrive("f")).exists);
}

TEST_F(SyncEngineTest, SourceFileGoneSinceTheScanIsAnIssueForItsPath) {
    writeFile(inSource("a"), "alpha");
    writeFile(inSource("b"), "beta");
    // The hook removes the file right before the first status call for its path. The plan already
    // holds the copy by then: the file gets an issue instead of silently dropping out of the run.
    fs.runBefore(Operation::status, PathMatch::exactly(inSource("a")),
                 [this] { ::unlink(inSource("a").c_str()); });

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, "a");
    EXPECT_TRUE(contains(report.issues[0].message, inSource("a"))) << report.issues[0].message;
    EXPECT_EQ(report.copied, 1);
    // Only "b" is there, so the failed copy left neither an empty file nor a temporary one under
    // the pair's folder.
    EXPECT_EQ(testing::rawNames(pairFolder()), (std::vector<std::string>{"b"}));
}

// --- The manifest -------------------------------------------------------------------------------

TEST_F(SyncEngineTest, APlanWithoutActionsStillReportsProgressAndRecordsWhatIsInSync) {
    // Both sides already agree and no manifest exists, as when a user copied the files by hand.
    // There is nothing to do, yet the run records the file so that later changes on the drive can
    // be recognised.
    writeFile(inSource("a"), "alpha", kTime, 250000000);
    testing::makeRawFolder(pairFolder());
    writeFile(onDrive("a"), "alpha", kTime, 250000000);

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::completed);
    // An empty plan gives exactly one report, 0 of 0 with no path, so a listener always gets a
    // closing step from a completed run.
    EXPECT_EQ(progress, (Progress{step(0, 0, std::nullopt)}));
    const Manifest stored = Manifest::load(*real, manifestPath());
    ASSERT_EQ(stored.entries.size(), 1u);
    const ManifestEntry& entry = stored.entries.at(RelativePath("a"));
    EXPECT_EQ(entry.size, 5);
    // The entry holds the time in seconds as a double: 250,000,000 nanoseconds become 0.25. Near
    // 1.7 billion neighbouring doubles lie about 0.00000024 apart, so the margin allows a few of
    // those steps.
    EXPECT_NEAR(entry.modified, static_cast<double>(kTime) + 0.25, 1e-6);
    EXPECT_EQ(entry.sha256, std::nullopt);
}

TEST_F(SyncEngineTest, ADigestIsKeptOnlyWhileTheFileStillMatchesItsEntry) {
    // One old entry for the same file with its time shifted. Size and content agree in every case,
    // so the time alone decides whether the digest may stay.
    struct Case {
        double offset;            // of the old entry's time from the file's
        std::int64_t granularity;  // of the drive's times (the source's keep nanoseconds)
        bool keeps;
    };
    const std::string digest(64, 'c');
    // The coarser clock of the two sides sets the tolerance. With two-second times an entry 1.5 s
    // off in either direction still matches and 2.5 s does not; with whole seconds 0.5 s matches
    // and 1.5 s does not; with exact times even 0.01 s is too much.
    for (const Case c : {Case{1.5, platform::kTwoSecondTimes, true},
                         Case{-1.5, platform::kTwoSecondTimes, true},
                         Case{2.5, platform::kTwoSecondTimes, false},
                         Case{0.5, platform::kWholeSecondTimes, true},
                         Case{1.5, platform::kWholeSecondTimes, false},
                         Case{0.0, platform::kExactTimes, true},
                         Case{0.01, platform::kExactTimes, false}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " at " + std::to_string(c.granularity) + " ns");
        fs.setTimeGranularity(c.granularity);
        writeFile(inSource("f"), "12345");
        testing::makeRawFolder(pairFolder());
        writeFile(onDrive("f"), "12345");
        Manifest old;
        old.entries.emplace(RelativePath("f"),
                            ManifestEntry(5, static_cast<double>(kTime) + c.offset, digest));
        // An entry for a path that is on neither side; the expected manifest below no longer has
        // it.
        old.entries.emplace(RelativePath("gone"), ManifestEntry(1, 1.0, digest));
        ASSERT_TRUE(old.save(*real, manifestPath()));

        const SyncReport report = run();

        EXPECT_EQ(report.outcome, SyncOutcome::completed);
        const Manifest stored = Manifest::load(*real, manifestPath());
        // The time in the entry becomes the file's own in every case, also where the digest is
        // kept. A tolerated difference is therefore not carried from run to run.
        EXPECT_EQ(stored.entries,
                  (ManifestEntries{{RelativePath("f"), ManifestEntry(5, static_cast<double>(kTime),
                                                                     c.keeps ? std::optional(digest)
                                                                             : std::nullopt)}}));
        testing::removeTreeForcibly(root);
        testing::makeRawFolder(root);
    }
}

TEST_F(SyncEngineTest, TheManifestIsWrittenOnlyWhenTheRunChangesIt) {
    const std::string digest(64, 'd');
    // An entry for a file at kTime. The offset makes its time disagree with the file on disk.
    const auto entry = [](std::int64_t size, double offset = 0,
                          std::optional<std::string> sha256 = std::nullopt) {
        return ManifestEntry(size, static_cast<double>(kTime) + offset, std::move(sha256));
    };
    // A manifest as the run finds it, whether the run has to write it anew, and the entries that
    // must be stored afterwards.
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // the manifest file before the run; none: no file
        bool written;
        ManifestEntries after;
    };
    // Encodes the entries and, for another version, swaps the number in the text: for version 7
    // the last ":1}" becomes ":7}". This relies on the version being the last value in the encoded
    // text and on the current version being 1.
    const auto file = [](std::int64_t version, ManifestEntries entries) {
        Manifest manifest(std::move(entries));
        std::string text = manifest.encode();
        if (version != Manifest::currentVersion) {
            text.replace(text.rfind(":1}"), 3, ":" + std::to_string(version) + "}");
        }
        return text;
    };
    const ManifestEntries inSync{{"a", entry(5)}, {"d/b", entry(4)}};
    const ManifestEntries withDigest{{"a", entry(5, 0, digest)}, {"d/b", entry(4)}};
    // Only the first two manifests are left alone, because they already say what the run would
    // write. All others end as inSync: times are set to the file's own, a digest that no longer
    // matches is dropped, missing entries are added and surplus ones removed, and an absent,
    // damaged or differently versioned file is replaced.
    const std::vector<Case> cases{
        {"AsTheRunLeavesIt", file(1, inSync), false, inSync},
        {"WithADigestThatStillMatches", file(1, withDigest), false, withDigest},
        {"OfAnotherVersion", file(7, inSync), true, inSync},
        {"WithATimeWithinTheTolerance", file(1, {{"a", entry(5, 1.0)}, {"d/b", entry(4)}}), true,
         inSync},
        {"WithADigestThatNoLongerMatches",
         file(1, {{"a", entry(5, 2.5, digest)}, {"d/b", entry(4)}}), true, inSync},
        {"WithoutAnEntryForAFileInSync", file(1, {{"a", entry(5)}}), true, inSync},
        {"WithAnEntryForAPathOnNeitherSide",
         file(1, {{"a", entry(5)}, {"d/b", entry(4)}, {"gone", entry(1)}}), true, inSync},
        {"Missing", std::nullopt, true, inSync},
        {"Damaged", std::string("{\"entries\":"), true, inSync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::removeTreeForcibly(source);
        testing::makeRawFolder(source);
        writeFile(inSource("a"), "alpha");
        testing::makeRawFolder(inSource("d"));
        writeFile(inSource("d/b"), "beta");
        testing::makeRawFolder(pairFolder());
        testing::makeRawFolder(onDrive("d"));
        writeFile(onDrive("a"), "alpha");
        writeFile(onDrive("d/b"), "beta");
        if (c.stored) {
            // The metadata folder is normally made by a run, so it has to be made here before a
            // manifest can be put into it. Both calls go through `real` and do not count as writes
            // of the engine.
            ASSERT_TRUE(
                real->createDirectory(root + "/" + std::string(ArchiveLayout::metadataFolderName)));
            ASSERT_TRUE(real->writeFileAtomically(manifestPath(), *c.stored));
        }
        // The counter runs on over all the cases, so each case looks at the difference.
        const int before = fs.callCount(Operation::writeFileAtomically);

        const SyncReport report = run();

        EXPECT_EQ(report.outcome, SyncOutcome::completed);
        EXPECT_FALSE(report.changedAnything());
        EXPECT_EQ(fs.callCount(Operation::writeFileAtomically) - before, c.written ? 1 : 0);
        EXPECT_EQ(Manifest::load(*real, manifestPath()), Manifest(c.after));
        testing::removeTreeForcibly(root);
        testing::makeRawFolder(root);
    }
}

// --- A whole pair
// ---------------------------------------------------------------------------------

TEST_F(SyncEngineTest, RunMirrorsTheSourceAndArchivesWhatItMustNotOverwrite) {
    // The tree holds what a mirror has to carry over: nested files with differing modes and
    // nanoseconds, an empty folder and a symbolic link with a time of its own.
    testing::makeRawFolder(inSource("docs"));
    testing::makeRawFolder(inSource("empty"));
    writeFile(inSource("docs/a.txt"), "first a", kTime, 111, 0600);
    writeFile(inSource("docs/b.txt"), "bee", kTime + 1, 222, 0755);
    writeFile(inSource("keep.txt"), "keep me", kTime + 2, 333);
    testing::makeRawLink("docs/a.txt", inSource("link"));
    testing::setRawModified(inSource("link"), kTime + 3, 444);

    const SyncReport first = run(job("Pair", true));

    EXPECT_EQ(first.outcome, SyncOutcome::completed);
    // Folders come first, so that every copy finds its parent in place; files and links follow in
    // the order of their paths.
    EXPECT_EQ(progress, (Progress{step(0, 6, "docs"), step(1, 6, "empty"), step(2, 6, "docs/a.txt"),
                                  step(3, 6, "docs/b.txt"), step(4, 6, "keep.txt"),
                                  step(5, 6, "link"), step(6, 6, std::nullopt)}));
    EXPECT_EQ(first.directoriesCreated, 2);
    EXPECT_EQ(first.copied, 4);
    // The contents have 7, 3 and 7 bytes, and the link counts with the 10 characters of its target
    // "docs/a.txt".
    EXPECT_EQ(first.bytesCopied, 7 + 3 + 7 + 10);
    EXPECT_TRUE(first.issues.empty());
    EXPECT_EQ(testing::mirrorDifferences(testing::readFolderContents(source),
                                         testing::readFolderContents(pairFolder())),
              std::vector<std::string>{});
    // The manifest lists files and links only: "docs" and "empty" were created but have no
    // entries.
    EXPECT_EQ(manifestPaths(),
              (std::vector<std::string>{"docs/a.txt", "docs/b.txt", "keep.txt", "link"}));

    // The source changes one file, loses one and gains a folder; on the drive one file is
    // edited and a stranger appears.
    writeFile(inSource("docs/a.txt"), "second a", kTime + 10);
    ASSERT_EQ(::unlink(inSource("docs/b.txt").c_str()), 0);
    testing::makeRawFolder(inSource("new"));
    writeFile(inSource("new/n.txt"), "n");
    writeFile(onDrive("keep.txt"), "edited on the drive", kTime + 20);
    writeFile(onDrive("stray.txt"), "stray");
    // Planned before the run on the same state, so the run's steps can be compared with the plan
    // below. The preview changes nothing, so the run still finds all the work.
    const auto planned = engine.preview(job());
    ASSERT_TRUE(planned);

    const SyncReport second = run();

    EXPECT_EQ(second.outcome, SyncOutcome::completed);
    // Archiving comes first, then new folders, then the copies. "keep.txt" stands among the
    // copies, as archiving the edited version and replacing it are one action.
    EXPECT_EQ(progress,
              (Progress{step(0, 6, "docs/b.txt"), step(1, 6, "stray.txt"), step(2, 6, "new"),
                        step(3, 6, "docs/a.txt"), step(4, 6, "keep.txt"), step(5, 6, "new/n.txt"),
                        step(6, 6, std::nullopt)}));
    ASSERT_EQ(planned->actions.size(), 6u);
    // The progress has one report more than the plan has actions, the closing one without a path,
    // so the loop runs over the actions.
    for (std::size_t i = 0; i < planned->actions.size(); ++i) {
        EXPECT_EQ(progress[i].currentPath, planned->actions[i].path.spelling());
    }
    // Archived are the file deleted in the source, the stray file and the edited "keep.txt", which
    // alone also counts as replaced. The two copies are "docs/a.txt" and "new/n.txt". The drive's
    // old "docs/a.txt" is not archived, because nobody had touched it since the first run wrote
    // it.
    EXPECT_EQ(second.archived, 3);
    EXPECT_EQ(second.replaced, 1);
    EXPECT_EQ(second.copied, 2);
    EXPECT_EQ(second.directoriesCreated, 1);
    // "second a" has 8 bytes, "keep me" 7 and "n" 1.
    EXPECT_EQ(second.bytesCopied, 8 + 7 + 1);
    EXPECT_EQ(testing::mirrorDifferences(testing::readFolderContents(source),
                                         testing::readFolderContents(pairFolder())),
              std::vector<std::string>{});
    EXPECT_EQ(testing::readRawFile(archived("docs/b.txt")), "bee");
    EXPECT_EQ(testing::readRawFile(archived("stray.txt")), "stray");
    EXPECT_EQ(testing::readRawFile(archived("keep.txt")), "edited on the drive");
    EXPECT_EQ(testing::rawNames(root + "/.Harborline-Archive"),
              (std::vector<std::string>{kRunStamp}));

    // A third run with nothing changed must find nothing to do. If times or the manifest were
    // stored with a loss, it would show here as repeated copies.
    const SyncReport third = run();

    EXPECT_EQ(third.outcome, SyncOutcome::completed);
    EXPECT_EQ(progress, (Progress{step(0, 0, std::nullopt)}));
    EXPECT_FALSE(third.changedAnything());
}

// --- Preview ------------------------------------------------------------------------------------

TEST_F(SyncEngineTest, PreviewPlansWithoutWritingOrAskingForTheDestination) {
    writeFile(inSource("a"), "alpha");
    testing::makeRawFolder(inSource("d"));
    writeFile(inSource("d/x"), "x");

    const auto plan = engine.preview(job());

    ASSERT_TRUE(plan) << plan.error().description;
    EXPECT_EQ(plan->actions,
              (std::vector<SyncAction>{SyncAction::createDirectory("d"),
                                       SyncAction::copy("a", CopyReason::newItem),
                                       SyncAction::copy("d/x", CopyReason::newItem)}));
    // Five bytes of "alpha" and one of "x"; the folder adds none.
    EXPECT_EQ(plan->bytesToCopy, 6);
    // A preview neither asks for the drive nor creates the pair's folder: a missing one is simply
    // planned as if it were empty.
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(testing::rawNames(root).empty());
}

TEST_F(SyncEngineTest, PreviewComparesWithTheDriveAndItsManifest) {
    writeFile(inSource("a"), "alpha");
    writeFile(inSource("b"), "beta");
    run();
    writeFile(inSource("a"), "alpha 2", kTime + 10);
    fs.resetCounts();

    const auto plan = engine.preview(job());

    ASSERT_TRUE(plan) << plan.error().description;
    // The manifest shows that the drive's "a" is still the copy the engine wrote. That makes the
    // action a plain copy with the reason sourceChanged and not an archiving of the old version.
    EXPECT_EQ(plan->actions,
              (std::vector<SyncAction>{SyncAction::copy("a", CopyReason::sourceChanged)}));
    EXPECT_EQ(plan->inSync.size(), 1u);
    EXPECT_TRUE(plan->inSync.contains(RelativePath("b")));
    EXPECT_EQ(writes(), 0);
}

TEST_F(SyncEngineTest, PreviewFailsWithTheReasonItCannotPlan) {
    writeFile(inSource("a"), "alpha");
    // Three reasons in turn: a name that cannot be used, a stop requested before the call, and a
    // source that cannot be read. Each must come back as an error with its own kind or text and
    // never as an empty plan, which would look like "all in sync".
    const auto invalid = engine.preview(job(".Harborline"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().description,
              SyncError::invalidPairFolderName(".Harborline").errorDescription());

    std::stop_source stopped;
    stopped.request_stop();
    const auto cancelled = engine.preview(job(), stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);

    fs.failOn(Operation::openDirectory, PathMatch::exactly(source), EIO);
    const auto unreadable = engine.preview(job());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ErrorKind::io);
    EXPECT_EQ(unreadable.error().path, source);
    EXPECT_EQ(writes(), 0);
}

// A preview refuses what the run refuses, instead of planning for another folder than the one
// the run would write to.
TEST_F(SyncEngineTest, PreviewRefusesWhatTheRunRefuses) {
    writeFile(inSource("a.txt"), "alpha");
    writeFile(outside + "/theirs.txt", "someone else's");
    // `prepare` brings the drive into the state that must be refused. It runs after the loop has
    // rebuilt an empty drive, so the cases do not depend on each other.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string refused;  // the path both name
    };
    const std::vector<Case> cases = {
        {"the pair's folder is a link to another folder",
         [&] { testing::makeRawLink(outside, pairFolder()); }, pairFolder()},
        {"the destination root does not exist", [&] { testing::removeTreeForcibly(root); }, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::removeTreeForcibly(root);
        testing::makeRawFolder(root);
        c.prepare();

        const auto plan = engine.preview(job());
        const SyncReport report = run();

        ASSERT_FALSE(plan) << plan->actions.size() << " actions planned";
        // Both answers must name the same path, so that the user is sent to the same place by the
        // preview and by the run.
        EXPECT_EQ(plan.error().path, c.refused);
        EXPECT_TRUE(contains(plan.error().description, c.refused)) << plan.error().description;
        EXPECT_EQ(report.outcome, SyncOutcome::failed);
        ASSERT_EQ(report.issues.size(), 1u);
        EXPECT_TRUE(contains(report.issues[0].message, c.refused)) << report.issues[0].message;
        // The first case points the pair's folder at `outside`. A run that followed the link would
        // have taken this file for a stray one and archived it.
        EXPECT_EQ(testing::readRawFile(outside + "/theirs.txt"), "someone else's");
    }
}

// --- Links planted on the drive
// -------------------------------------------------------------------

struct PlantedLink {
    const char* name;
    // Changes the source after a first completed run, so that the second plan holds the one action
    // whose execution is disturbed.
    std::function<void(SyncEngineTest&)> changeSource;  // makes the plan hold the action
    Operation swapBefore;                               // the call the swap comes right before
    std::string swapAt;                                 // below the pair's folder
    std::string issuePath;
};

void PrintTo(const PlantedLink& planted, std::ostream* out) { *out << planted.name; }

class SyncEnginePlantedLinkTest : public SyncEngineTest,
                                  public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(SyncEnginePlantedLinkTest, NothingIsWrittenOutsideAndTheActionFails) {
    const PlantedLink& planted = GetParam();
    testing::makeRawFolder(inSource("docs"));
    writeFile(inSource("docs/a.txt"), "first a");
    writeFile(inSource("docs/old.txt"), "old");
    // The first run puts a real "docs" folder on the drive, which the hook can then exchange for a
    // link in the middle of the second run.
    ASSERT_EQ(run().outcome, SyncOutcome::completed);
    // Outside the drive, a folder that looks like the pair's: what a redirected write would hit.
    writeFile(outside + "/a.txt", "outside a");
    writeFile(outside + "/old.txt", "outside old");
    testing::makeRawFolder(outside + "/sub");
    const auto outsideBefore = testing::readFolderContents(outside);
    planted.changeSource(*this);
    bool swapped = false;
    // Goes off right before the chosen call, after the scans and the planning have seen a real
    // folder. The folder is moved out of the pair's folder and a link to `outside` takes its
    // place. An engine that checked its paths only once and then used them by name would now write
    // through the link.
    fs.runBefore(planted.swapBefore, PathMatch::below(onDrive(planted.swapAt)), [&] {
        swapped = true;
        ASSERT_EQ(::rename(onDrive("docs").c_str(), (root + "/moved-docs").c_str()), 0);
        testing::makeRawLink(outside, onDrive("docs"));
    });

    const SyncReport report = run();

    // Without this check the test would also pass if the chosen call never came and nothing had
    // been exchanged.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(testing::readFolderContents(outside), outsideBefore);
    EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].path, planted.issuePath);
    // The engine leaves the link where it is: it neither follows it nor clears it away, and
    // reports the action as failed.
    EXPECT_TRUE(testing::rawStatus(onDrive("docs")).isLink);
}

std::string plantedLinkName(const ::testing::TestParamInfo<PlantedLink>& param) {
    return param.param.name;
}

// The first three cases make the same edit and differ only in the step the exchange precedes:
// making the parent folder, writing the temporary copy and renaming it into place. The last two
// cover a move into the archive and a new folder. Every step thus has to check the folder itself
// and cannot rely on the step before it.
INSTANTIATE_TEST_SUITE_P(
    Swaps, SyncEnginePlantedLinkTest,
    ::testing::Values(PlantedLink{"BeforeTheCopysFolderIsMade",
                                  [](SyncEngineTest& fixture) {
                                      SyncEngineTest::writeFile(fixture.inSource("docs/a.txt"),
                                                                "second a", kTime + 10);
                                  },
                                  Operation::createDirectory, "docs", "docs/a.txt"},
                      PlantedLink{"BeforeTheTemporaryCopyIsWritten",
                                  [](SyncEngineTest& fixture) {
                                      SyncEngineTest::writeFile(fixture.inSource("docs/a.txt"),
                                                                "second a", kTime + 10);
                                  },
                                  Operation::copyItem, "docs", "docs/a.txt"},
                      PlantedLink{"BeforeTheCopyIsRenamedIntoPlace",
                                  [](SyncEngineTest& fixture) {
                                      SyncEngineTest::writeFile(fixture.inSource("docs/a.txt"),
                                                                "second a", kTime + 10);
                                  },
                                  Operation::rename, "docs", "docs/a.txt"},
                      PlantedLink{"BeforeAFileIsMovedIntoTheArchive",
                                  [](SyncEngineTest& fixture) {
                                      ::unlink(fixture.inSource("docs/old.txt").c_str());
                                  },
                                  Operation::moveItem, "docs", "docs/old.txt"},
                      PlantedLink{"BeforeAFolderIsCreated",
                                  [](SyncEngineTest& fixture) {
                                      testing::makeRawFolder(fixture.inSource("docs/sub"));
                                  },
                                  Operation::createDirectory, "docs/sub", "docs/sub"}),
    plantedLinkName);

TEST_F(SyncEngineTest, FoldersOfTheDestinationPlantedAsLinksLeadNoWriteOutside) {
    // A link that stands on the drive before the run begins, in place of one of the three folders
    // the engine uses there.
    struct Case {
        const char* name;
        std::string link;  // below the destination root
        SyncOutcome outcome;
        std::string issuePath;
    };
    // The pair's folder and the metadata folder are needed by every run, so a link there fails the
    // run as a whole, with an empty issue path. The archive folder is needed only by the action
    // that archives "stray.txt", so only that action fails.
    const std::vector<Case> cases = {
        {"the pair's folder", "Pair", SyncOutcome::failed, ""},
        {"the metadata folder", ".Harborline", SyncOutcome::failed, ""},
        {"the archive folder", ".Harborline-Archive", SyncOutcome::completedWithErrors,
         "stray.txt"},
    };
    writeFile(inSource("a.txt"), "alpha");
    writeFile(outside + "/a.txt", "outside a");
    const auto outsideBefore = testing::readFolderContents(outside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::removeTreeForcibly(root);
        testing::makeRawFolder(root);
        // With a real pair folder, the stray file gives the run something to archive; without it
        // the archive folder would not be touched. In the first case the pair's folder is the link
        // itself and must not be made beforehand.
        if (c.link != "Pair") {
            testing::makeRawFolder(pairFolder());
            writeFile(onDrive("stray.txt"), "stray");
        }
        testing::makeRawLink(outside, root + "/" + c.link);

        const SyncReport report = run();

        EXPECT_EQ(report.outcome, c.outcome);
        ASSERT_FALSE(report.issues.empty());
        EXPECT_EQ(report.issues.back().path, c.issuePath);
        EXPECT_EQ(testing::readFolderContents(outside), outsideBefore);
    }
}

}  // namespace
}  // namespace harborline

namespace harborline {
namespace {

// --- Guards before a run changes anything ----------------------------------------------------------

bool hasMessage(const SyncReport& report, const std::string& part) {
    // Looks through all issues, so it also fits a report in which the sentence is not the first
    // one.
    return std::any_of(report.issues.begin(), report.issues.end(),
                       [&](const SyncIssue& issue) { return contains(issue.message, part); });
}

TEST_F(SyncEngineTest, ASourceHoldingItsBackupOrLyingInItIsRefusedWithoutWriting) {
    writeFile(inSource("a"), "a");
    testing::makeRawFolder(pairFolder());
    testing::makeRawFolder(onDrive("inside"));
    writeFile(onDrive("inside/b"), "b");
    struct Nesting {
        const char* name;
        std::string sourceFolder;
        const char* sentence;
    };
    // Nesting in either direction would make a backup copy itself or archive its own source. The
    // temporary folder and the drive both contain the pair's folder, while "inside" lies within
    // it, so the sentence changes with the direction.
    const Nesting cases[] = {
        {"the drive's parent", temp.path(), "lies inside the source folder"},
        {"the backup folder itself", root, "lies inside the source folder"},
        {"a folder in the pair's copy", onDrive("inside"), "lies inside its backup folder"},
    };
    for (const Nesting& nesting : cases) {
        SCOPED_TRACE(nesting.name);
        fs.resetCounts();
        SyncJob nested = job();
        // job() fills in the fixture's source, so the folder under test is put in afterwards.
        nested.sourceFolder = nesting.sourceFolder;

        const SyncReport report = run(nested);

        EXPECT_EQ(report.outcome, SyncOutcome::failed);
        ASSERT_EQ(report.issues.size(), 1u);
        EXPECT_TRUE(contains(report.issues[0].message, nesting.sentence))
            << report.issues[0].message;
        EXPECT_EQ(writes(), 0);
        EXPECT_TRUE(progress.empty());
    }
    // Only the folder made by the test is there, so the refusal came before the metadata folder or
    // an archive was created.
    EXPECT_EQ(testing::rawNames(root), std::vector<std::string>{"Pair"});
    EXPECT_EQ(testing::rawNames(pairFolder()), std::vector<std::string>{"inside"});
}

TEST_F(SyncEngineTest, AMissingSourceSaysWhereItWasExpectedAndArchivesNothing) {
    writeFile(inSource("a"), "a");
    ASSERT_EQ(run().outcome, SyncOutcome::completed);
    // The folder is moved away after a good backup. A run that took a missing source for an empty
    // one would archive everything the drive holds.
    ASSERT_EQ(::rename(source.c_str(), (temp / "moved").c_str()), 0);
    fs.resetCounts();

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::failed);
    EXPECT_EQ(report.issues,
              (std::vector<SyncIssue>{
                  {"", "The source folder is missing: it was expected at “" + source + "”."}}));
    EXPECT_EQ(report.archived, 0);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(testing::readRawFile(onDrive("a")), "a");
}

class SyncEngineGuardTest : public SyncEngineTest {
  protected:
    // `count` files "f0" ... in the source, synced once.
    void backUp(int count) {
        // Writes the same content and time at every call, so a second backUp() in one test also
        // resets files that were changed in between. The run has no guard and is therefore never
        // held.
        for (int i = 0; i < count; ++i) {
            writeFile(inSource("f" + std::to_string(i)), "file " + std::to_string(i));
        }
        ASSERT_EQ(run().outcome, SyncOutcome::completed);
        // The state a held run must leave as it is. The counts are reset last, so writes() covers
        // only what comes after the backup.
        before = testing::readFolderContents(pairFolder());
        manifestBefore = testing::readRawFile(manifestPath());
        fs.resetCounts();
    }
    // The fixture's job with the guard at its default threshold. The tests below pin that
    // threshold by its effects: 19 of 40 files pass and 20 of 40 are held.
    SyncJob guarded() {
        SyncJob guardedJob = job();
        guardedJob.massChangeGuard = MassChangeThreshold{};
        return guardedJob;
    }
    // Nothing on the drive changed; creating the pair's folder that is already there is no
    // change.
    void expectNothingChanged() {
        EXPECT_EQ(writes() - fs.callCount(Operation::createDirectory), 0);
        EXPECT_EQ(testing::readFolderContents(pairFolder()), before);
        EXPECT_EQ(testing::readRawFile(manifestPath()), manifestBefore);
        // Holds only while no earlier run of the same test has archived anything, as an archive
        // folder stays once it is made.
        EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
    }

    testing::FolderContents before;
    std::string manifestBefore;
};

TEST_F(SyncEngineGuardTest, ArchivingHalfOfTheBackupIsHeldAndChangesNothing) {
    backUp(40);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::unlink(inSource("f" + std::to_string(i)).c_str()), 0);
    }

    const SyncReport held = run(guarded());

    EXPECT_EQ(held.outcome, SyncOutcome::failed);
    // The figures are the files that would be archived or overwritten, the files backed up, and
    // whether the source was found empty.
    EXPECT_EQ(held.held, (MassChange{20, 40, false}));
    EXPECT_EQ(held.issues,
              (std::vector<SyncIssue>{{"", "Pair: 20 of 40 backed-up files would be archived or "
                                           "overwritten. Nothing was changed."}}));
    EXPECT_FALSE(held.changedAnything());
    // The plan is weighed before its first step is announced, so a held run shows no progress at
    // all.
    EXPECT_TRUE(progress.empty());
    expectNothingChanged();

    // Without the guard (or once the user said so) the same run goes ahead.
    const SyncReport allowed = run();
    EXPECT_EQ(allowed.outcome, SyncOutcome::completed);
    EXPECT_EQ(allowed.archived, 20);
    EXPECT_EQ(allowed.held, std::nullopt);
}

TEST_F(SyncEngineGuardTest, OverwritingMostOfTheBackupIsHeldAndFewerChangesAreNot) {
    backUp(40);
    // Nineteen of forty stay just below the limit and are copied. The second part restores the
    // forty files and changes one more, which is enough to be held. Overwriting thus counts like
    // archiving, although no file disappears from the source.
    for (int i = 0; i < 19; ++i) {
        writeFile(inSource("f" + std::to_string(i)), "changed " + std::to_string(i), kTime + 60);
    }
    const SyncReport fewer = run(guarded());
    EXPECT_EQ(fewer.outcome, SyncOutcome::completed);
    EXPECT_EQ(fewer.copied, 19);

    backUp(40);
    for (int i = 0; i < 20; ++i) {
        writeFile(inSource("f" + std::to_string(i)), "encrypted " + std::to_string(i),
                  kTime + 120);
    }
    const SyncReport held = run(guarded());
    EXPECT_EQ(held.held, (MassChange{20, 40, false}));
    expectNothingChanged();
}

TEST_F(SyncEngineGuardTest, AnEmptiedSourceIsHeldWhateverTheCount) {
    backUp(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::unlink(inSource("f" + std::to_string(i)).c_str()), 0);
    }

    const SyncReport held = run(guarded());

    // Three files are far fewer than in the tests above, but an empty source is held for that
    // reason alone. The last figure is true, and the message names the cause.
    EXPECT_EQ(held.held, (MassChange{3, 3, true}));
    EXPECT_TRUE(hasMessage(held, "because its source folder is empty")) << toJson(held);
    expectNothingChanged();
}

TEST_F(SyncEngineGuardTest, KeptVersionsCountForTheGuard) {
    backUp(40);
    for (int i = 0; i < 20; ++i) {
        writeFile(inSource("f" + std::to_string(i)), "new " + std::to_string(i), kTime + 60);
    }
    SyncJob keeping = guarded();
    // With this setting the old copies would go to the archive and nothing would be lost. The
    // guard counts them all the same: 20 of 40 is a mass change whether or not the old versions
    // are kept.
    keeping.keepPreviousVersions = true;

    const SyncReport held = run(keeping);

    EXPECT_EQ(held.held, (MassChange{20, 40, false}));
    expectNothingChanged();
}

TEST_F(SyncEngineTest, PlanThatCannotFitTheDriveFailsBeforeCopyingAnything) {
    testing::makeRawFolder(inSource("folder"));
    for (int i = 0; i < 3; ++i) {
        writeFile(inSource("folder/f" + std::to_string(i)), std::string(5000, 'x'));
    }
    testing::makeRawFolder(pairFolder());
    // A file the plan would archive. It must still be in its place afterwards, which shows that
    // the space is checked before any action and not only before the copies.
    writeFile(onDrive("stray"), "stray");
    // Three files of two blocks each and a folder: 28,672 bytes.
    fs.setAvailableCapacity(20'000);

    const SyncReport report = run();

    EXPECT_EQ(report.outcome, SyncOutcome::failed);
    // 5,000 bytes fill two blocks of 4,096, so three files take 24,576 bytes and the folder one
    // block more, 28,672 in all. The message rounds this to 29 KB in units of 1,000.
    EXPECT_EQ(report.issues,
              (std::vector<SyncIssue>{{"", "This sync needs 29 KB on the drive but only 20 KB is "
                                           "free, so nothing was copied (the archive is empty)."}}));
    EXPECT_FALSE(report.changedAnything());
    EXPECT_EQ(fs.callCount(Operation::copyItem), 0);
    EXPECT_EQ(testing::rawNames(pairFolder()), std::vector<std::string>{"stray"});
    EXPECT_FALSE(manifestStored());

    // Exactly the bytes needed are enough: the plan is refused only when it needs more than there
    // is.
    fs.setAvailableCapacity(28'672);
    const SyncReport fits = run();
    EXPECT_EQ(fits.outcome, SyncOutcome::completed);
    EXPECT_EQ(fits.copied, 3);
}

TEST_F(SyncEngineTest, KeepingPreviousVersionsArchivesTheOldCopyBeforeReplacingIt) {
    writeFile(inSource("a.txt"), "first", kTime);
    writeFile(inSource("b.txt"), "bee", kTime);
    ASSERT_EQ(run().outcome, SyncOutcome::completed);
    writeFile(inSource("a.txt"), "second", kTime + 60);

    SyncJob keeping = job();
    keeping.keepPreviousVersions = true;
    const auto planned = engine.preview(keeping);
    ASSERT_TRUE(planned);
    // The drive's copy was not edited, so without the setting this would be a plain copy. The
    // setting turns it into the same action that protects edits made on the drive.
    EXPECT_EQ(planned->actions, std::vector<SyncAction>{SyncAction::archiveAndReplace("a.txt")});

    const SyncReport kept = run(keeping);

    EXPECT_EQ(kept.outcome, SyncOutcome::completed);
    EXPECT_EQ(kept.archived, 1);
    EXPECT_EQ(kept.replaced, 1);
    EXPECT_EQ(testing::readRawFile(onDrive("a.txt")), "second");
    EXPECT_EQ(testing::readRawFile(archived("a.txt")), "first");

    // Without the setting the previous version is overwritten, as before.
    writeFile(inSource("a.txt"), "third", kTime + 120);
    // "second" is gone for good after this run, as it is neither on the drive nor in the archive.
    // The archive still holds "first", although both runs carry the same date and so share one
    // archive folder.
    const SyncReport overwritten = run();
    EXPECT_EQ(overwritten.copied, 1);
    EXPECT_EQ(overwritten.archived, 0);
    EXPECT_EQ(testing::readRawFile(onDrive("a.txt")), "third");
    EXPECT_EQ(testing::readRawFile(archived("a.txt")), "first");
}

TEST_F(SyncEngineTest, FolderModesAndTimesAreKeptOnceTheirContentIsInPlace) {
    testing::makeRawFolder(inSource("private"));
    testing::makeRawFolder(inSource("private/deep"));
    testing::makeRawFolder(inSource("shared"));
    testing::makeRawFolder(inSource("readonly"));
    writeFile(inSource("private/deep/a"), "a");
    writeFile(inSource("shared/b"), "b");
    writeFile(inSource("readonly/c"), "c");
    // Used only when a folder's content is complete: adding or removing an entry moves the
    // folder's time, and a folder with mode 0555 takes no new files from an ordinary user. The
    // engine faces the same order on the drive.
    const auto setFolder = [](const std::string& path, mode_t mode, std::int64_t seconds) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        testing::setRawModified(path, seconds, 123'456'789);
    };
    setFolder(inSource("private/deep"), 0750, kTime - 300);
    setFolder(inSource("private"), 0700, kTime - 200);
    setFolder(inSource("shared"), 0775, kTime - 100);
    setFolder(inSource("readonly"), 0555, kTime - 50);
    // The source folder itself is part of the mirror; its mode and time are looked up below under
    // the empty path, which is the pair's folder.
    setFolder(source, 0710, kTime - 10);

    ASSERT_EQ(run().outcome, SyncOutcome::completed);

    struct Expected {
        std::string folder;
        mode_t mode;
        std::int64_t seconds;
    };
    const auto check = [&](const std::vector<Expected>& folders) {
        for (const Expected& expected : folders) {
            SCOPED_TRACE(expected.folder);
            const auto status = testing::rawStatus(onDrive(expected.folder));
            // For "readonly" the source's 0555 becomes 0755 on the drive, the owner's write bit
            // added; the other modes arrive unchanged.
            EXPECT_EQ(status.permissions, expected.mode);
            EXPECT_EQ(status.modifiedSeconds, expected.seconds);
            EXPECT_EQ(status.modifiedNanoseconds, 123'456'789);
        }
    };
    // A folder the owner could not write into stays writable for the owner on the drive.
    check({{"private/deep", 0750, kTime - 300},
           {"private", 0700, kTime - 200},
           {"shared", 0775, kTime - 100},
           {"readonly", 0755, kTime - 50},
           {"", 0710, kTime - 10}});

    // A new file and an archived one move the drive's folder times; the run puts them back.
    writeFile(inSource("private/deep/new"), "new");
    // Removing the file moves the time of "shared", so the folder's time is set again afterwards.
    // On the drive the archiving moves it as well, at a moment the engine has to correct at the
    // end.
    ASSERT_EQ(::unlink(inSource("shared/b").c_str()), 0);
    setFolder(inSource("private/deep"), 0750, kTime - 30);
    setFolder(inSource("shared"), 0775, kTime - 20);
    const SyncReport second = run();
    EXPECT_EQ(second.outcome, SyncOutcome::completed);
    check({{"private/deep", 0750, kTime - 30},
           {"private", 0700, kTime - 200},
           {"shared", 0775, kTime - 20}});
}

// On a network drive every examination is a round trip: a run takes the folders' modes and
// times from its scans, and examines again only the drive folders it wrote into, whose times
// moved. A folder whose time was changed on the drive still gets its source's time back.
TEST_F(SyncEngineTest, FolderAttributesComeFromTheScansExceptWhereTheRunWroteInto) {
    // Three folders that start alike: one will get a changed file, one stays as it is, and one has
    // its mode and time altered on the drive.
    for (const char* folder : {"written", "untouched", "edited"}) {
        testing::makeRawFolder(inSource(folder));
        writeFile(inSource(std::string(folder) + "/file"), "content");
        ASSERT_EQ(::chmod(inSource(folder).c_str(), 0750), 0);
        testing::setRawModified(inSource(folder), kTime - 100, 5);
    }
    ASSERT_EQ(run().outcome, SyncOutcome::completed);
    // A changed file leaves its source folder's time as it was, but its copy moves the drive's.
    writeFile(inSource("written/file"), "changed", kTime + 10);
    testing::setRawModified(inSource("written"), kTime - 100, 5);
    testing::setRawModified(onDrive("edited"), kTime + 500, 0);
    ASSERT_EQ(::chmod(onDrive("edited").c_str(), 0777), 0);

    // Guards the set because the hooks may be called from several threads when files are copied
    // ahead of their turn.
    std::mutex mutex;
    std::set<std::string> examined;
    for (const char* folder : {"written", "untouched", "edited"}) {
        for (const std::string& path : {inSource(folder), onDrive(folder)}) {
            fs.runBefore(
                Operation::status, PathMatch::exactly(path),
                [&, path] {
                    std::lock_guard lock(mutex);
                    examined.insert(path);
                },
                false);
        }
    }
    ASSERT_EQ(run().outcome, SyncOutcome::completed);

    // The scan of the drive had already shown the altered mode and time of "edited", so they are
    // corrected without another look. For "written" the scan is out of date, as putting the new
    // copy in place moved the folder's time.
    EXPECT_EQ(examined, std::set<std::string>{onDrive("written")});
    for (const char* folder : {"written", "untouched", "edited"}) {
        SCOPED_TRACE(folder);
        const auto status = testing::rawStatus(onDrive(folder));
        EXPECT_EQ(status.permissions, 0750U);
        EXPECT_EQ(status.modifiedSeconds, kTime - 100);
        EXPECT_EQ(status.modifiedNanoseconds, 5);
    }
}

// A file of several chunks: the byte figures move while the one copy is written, never go back,
// and end at the plan's total; small files around it count at the steps.
TEST_F(SyncEngineTest, ProgressCountsBytesWhileOneLargeFileIsCopied) {
    // One copy alone is made on the run's own thread, never ahead of its turn, so the figures
    // inside the file come while its step is under way whatever the machine's speed.
    const std::int64_t large = (std::int64_t{20} << 20) + 17;
    writeFile(inSource("large.bin"), std::string(static_cast<std::size_t>(large), 'x'));

    const SyncReport report = run();

    ASSERT_EQ(report.outcome, SyncOutcome::completed);
    // Reports between steps repeat the step they fall in.
    Progress steps = progress;
    // The stripped steps of reports from inside the file are equal to the step they fall in, so
    // removing neighbouring duplicates leaves just the two real steps.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps, (Progress{step(0, 1, "large.bin"), step(1, 1, std::nullopt)}));
    ASSERT_FALSE(byteFigures.empty());
    std::int64_t insideTheFile = 0;
    for (std::size_t i = 0; i < byteFigures.size(); ++i) {
        EXPECT_EQ(byteFigures[i].bytesTotal, large);
        EXPECT_LE(byteFigures[i].bytesCompleted, large);
        if (i > 0) {
            EXPECT_GE(byteFigures[i].bytesCompleted, byteFigures[i - 1].bytesCompleted);
            EXPECT_GE(byteFigures[i].completed, byteFigures[i - 1].completed);
        }
        // Counts only reports from inside the file; the figures 0 and the full size would also
        // come from an engine that reports at the steps alone.
        if (byteFigures[i].bytesCompleted > 0 && byteFigures[i].bytesCompleted < large) {
            ++insideTheFile;
        }
    }
    EXPECT_GE(insideTheFile, 2);
    EXPECT_EQ(byteFigures.back().bytesCompleted, large);
}

}  // namespace
}  // namespace harborline
