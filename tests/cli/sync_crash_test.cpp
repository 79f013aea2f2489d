// A sync killed at any moment must leave a drive from which the next run finishes the mirror:
// nothing half-written under a final name, nothing the drive held lost, and after one more run
// the pair's folder equals the source. The killed process is the real harborline-sync.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/exclusion_matcher.h"
#include "engine/sync_engine.h"
#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/folder_contents.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tree_generator.h"

namespace harborline {
namespace {

using testing::ChildProcess;
using testing::FolderContents;
using testing::FolderItem;

const std::string kProgram = HARBORLINE_SYNC_PROGRAM;
const std::string kPairID = "0C4D7E2A-9B1F-4C36-8E5D-2A7B9C1D3E4F";
constexpr int kTrialsAfterProgressLines = 50;
constexpr int kTrialsAfterADelay = 14;
constexpr int kTrialsAtOnce = 4;

// The trials work in memory where the machine offers a memory file system. Every completed run
// flushes its drive's whole file system, which on a disk shared with other work makes a trial's
// time depend on everything written meanwhile; and a killed process, unlike a machine that loses
// power, leaves the same files behind on any file system.
std::unique_ptr<testing::TemporaryFolder> trialsFolder() {
    struct statfs memory {};
    if (::statfs("/dev/shm", &memory) == 0 && memory.f_type == TMPFS_MAGIC &&
        ::access("/dev/shm", W_OK) == 0) {
        return std::make_unique<testing::TemporaryFolder>("/dev/shm");
    }
    return std::make_unique<testing::TemporaryFolder>();
}

bool isTemporaryName(const std::string& name) {
    return name.starts_with(ExclusionMatcher::tempFilePrefix);
}

FolderContents withoutTemporaryFiles(const std::string& folder) {
    return testing::readFolderContents(
        folder, [](const std::string&, const std::string& name) { return isTemporaryName(name); });
}

// What the archive holds, by the path the item had in the pair's folder: run folder and pair
// folder dropped, and the " (2)" a taken name gets removed again.
std::multimap<std::string, FolderItem> archivedItems(const std::string& root) {
    static const std::regex counter(R"(^(.*) \(\d+\)$)");
    std::multimap<std::string, FolderItem> items;
    for (const auto& [path, item] : testing::readFolderContents(root + "/.Harborline-Archive")) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', start)) {
            parts.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        parts.push_back(path.substr(start));
        if (parts.size() < 3) {
            continue;  // a run folder or a pair folder
        }
        std::string original;
        for (std::size_t i = 2; i < parts.size(); ++i) {
            std::smatch match;
            const std::string name =
                std::regex_match(parts[i], match, counter) ? match[1].str() : parts[i];
            original += (original.empty() ? "" : "/") + name;
        }
        items.emplace(original, item);
    }
    return items;
}

bool sameContent(const FolderItem& a, const FolderItem& b) {
    return a.kind == b.kind && a.bytes == b.bytes;
}

class SyncCrashTest : public ::testing::Test {
  public:
    SyncCrashTest() {
        top = std::filesystem::canonical(temp->path()).string();
        source = top + "/source";
        templateRoot = top + "/template";
    }

    // Version 1 of the source, synced onto the template drive; then version 2 of the source and
    // a drive that was changed by hand meanwhile. Every trial starts from a copy of that drive.
    void prepare() {
        testing::TreeSummary summary;
        std::string error;
        ASSERT_TRUE(testing::generateTree(source,
                                          {.files = 60,
                                           .folders = 8,
                                           .depth = 3,
                                           .minimumSize = 0,
                                           .maximumSize = 20000,
                                           .seed = 11},
                                          summary, error))
            << error;
        for (int i = 0; i < 3; ++i) {
            const std::string path = source + "/large-" + std::to_string(i) + ".bin";
            testing::writeRawFile(path, std::string(200 * 1024, static_cast<char>('a' + i)));
            testing::setRawModified(path, 1600000000 + i, 0);
        }
        for (int i = 0; i < 4; ++i) {
            const std::string path = source + "/link-" + std::to_string(i);
            testing::makeRawLink("target-" + std::to_string(i), path);
            testing::setRawModified(path, 1600000100 + i, 0);
        }
        testing::makeRawFolder(templateRoot);
        const SyncReport first = syncInProcess(templateRoot);
        ASSERT_EQ(first.outcome, SyncOutcome::completed);

        const std::string pair = templateRoot + "/Pair";
        std::vector<std::string> files;
        for (const auto& [path, item] : testing::readFolderContents(source)) {
            if (item.kind == FolderItem::Kind::file) {
                files.push_back(path);
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& path = files[i];
            if (i % 7 == 3) {
                ASSERT_EQ(::unlink((source + "/" + path).c_str()), 0);
            } else if (i % 4 == 1) {
                testing::writeRawFile(source + "/" + path, "version 2 of " + path);
                testing::setRawModified(source + "/" + path, 1700000000, static_cast<long>(i));
                // The drive holds this system's untouched copy: the new version replaces it.
                mayBeOverwritten.insert(path);
            }
            if (i % 9 == 5) {
                testing::writeRawFile(pair + "/" + path, "edited on the drive: " + path);
                testing::setRawModified(pair + "/" + path, 1750000000, 0);
                mayBeOverwritten.erase(path);
            }
        }
        // A file of the source becomes a folder.
        const std::string& becomesFolder = files.front();
        ASSERT_EQ(::unlink((source + "/" + becomesFolder).c_str()), 0);
        mayBeOverwritten.erase(becomesFolder);
        testing::makeRawFolder(source + "/" + becomesFolder);
        testing::writeRawFile(source + "/" + becomesFolder + "/inner.txt", "inner");
        // New files and folders, a changed link, and strangers on the drive.
        testing::makeRawFolder(source + "/added");
        testing::makeRawFolder(source + "/added/sub");
        for (int i = 0; i < 12; ++i) {
            testing::writeRawFile(
                source + "/added/" + (i % 3 == 0 ? "sub/" : "") + "new-" + std::to_string(i),
                std::string(static_cast<std::size_t>(i) * 997, 'n'));
        }
        ASSERT_EQ(::unlink((source + "/link-1").c_str()), 0);
        testing::makeRawLink("another target", source + "/link-1");
        testing::setRawModified(source + "/link-1", 1700000500, 0);
        mayBeOverwritten.insert("link-1");
        testing::writeRawFile(pair + "/stray.txt", "stray");
        testing::makeRawFolder(pair + "/strays");
        testing::writeRawFile(pair + "/strays/x", "x");
        testing::writeRawFile(pair + "/strays/y", "y");

        sourceContents = testing::readFolderContents(source);
        before = testing::readFolderContents(pair);
    }

    SyncReport syncInProcess(const std::string& root) const {
        auto fileSystem = platform::makeLinuxFileSystem();
        SyncEngine engine(*fileSystem);
        const SyncJob job(*Uuid::parse(kPairID), source, root, "Pair", ExclusionMatcher({}, true),
                          false, currentTimestamp(), [] { return true; });
        return engine.run(job, [](const SyncProgress&) {});
    }

    std::vector<std::string> runArguments(const std::string& root, bool verify) const {
        std::vector<std::string> arguments{"run",  source,      root,   "--name",
                                           "Pair", "--pair-id", kPairID};
        if (verify) {
            arguments.push_back("--verify");
        }
        return arguments;
    }

    // What the drive may hold at any moment: under a final name, only the source's version or
    // the one the drive held before; in the archive, only what the drive held before.
    void checkDriveAfterTheKill(const std::string& root, std::vector<std::string>& problems) const {
        for (const auto& [path, item] : withoutTemporaryFiles(root + "/Pair")) {
            if (item.kind == FolderItem::Kind::folder) {
                continue;
            }
            const auto fromSource = sourceContents.find(path);
            const auto fromBefore = before.find(path);
            const bool sourceVersion =
                fromSource != sourceContents.end() && sameContent(fromSource->second, item);
            const bool earlierVersion =
                fromBefore != before.end() && sameContent(fromBefore->second, item);
            if (!sourceVersion && !earlierVersion) {
                problems.push_back(path + " holds neither the source's version nor the drive's");
            }
        }
        for (const auto& [path, item] : archivedItems(root)) {
            if (item.kind == FolderItem::Kind::folder) {
                continue;
            }
            const auto fromBefore = before.find(path);
            if (fromBefore == before.end() || !sameContent(fromBefore->second, item)) {
                problems.push_back("the archive's " + path + " is not what the drive held");
            }
        }
    }

    // After the next run: the mirror is faithful and every item the drive held is in place, in
    // the archive, or an untouched copy replaced by the source's new version.
    void checkDriveAfterTheNextRun(const std::string& root,
                                   std::vector<std::string>& problems) const {
        const FolderContents mirror = withoutTemporaryFiles(root + "/Pair");
        for (const auto& difference : testing::mirrorDifferences(sourceContents, mirror)) {
            problems.push_back("mirror: " + difference);
        }
        const auto archive = archivedItems(root);
        for (const auto& [path, item] : before) {
            if (item.kind == FolderItem::Kind::folder || mayBeOverwritten.contains(path)) {
                continue;
            }
            const auto inPlace = mirror.find(path);
            if (inPlace != mirror.end() && sameContent(inPlace->second, item)) {
                continue;
            }
            const auto [first, last] = archive.equal_range(path);
            if (std::none_of(first, last, [&expected = item](const auto& archived) {
                    return sameContent(archived.second, expected);
                })) {
                problems.push_back(path + " is neither in place nor in the archive");
            }
        }
    }

    struct Trial {
        int number = 0;
        int afterProgressLines = 0;  // 0: after the delay instead
        std::chrono::microseconds delay{0};
        bool verify = false;
    };
    struct TrialResult {
        bool killedWhileRunning = false;
        std::vector<std::string> problems;
    };

    TrialResult runTrial(const Trial& trial) const {
        TrialResult result;
        const std::string root = top + "/drive-" + std::to_string(trial.number);
        testing::copyRawTree(templateRoot, root);
        {
            ChildProcess child(
                kProgram, runArguments(root, trial.verify),
                {.workingFolder = "", .terminalErrors = trial.afterProgressLines > 0});
            if (trial.afterProgressLines > 0) {
                // Each progress line starts by clearing the terminal's line.
                child.waitForTerminalText("\x1b[K", trial.afterProgressLines);
                const auto until = std::chrono::steady_clock::now() + trial.delay;
                while (std::chrono::steady_clock::now() < until) {
                }
            } else {
                std::this_thread::sleep_for(trial.delay);
            }
            child.signal(SIGKILL);
            result.killedWhileRunning = child.wait().signal == SIGKILL;
        }
        checkDriveAfterTheKill(root, result.problems);
        const SyncReport next = syncInProcess(root);
        if (next.outcome != SyncOutcome::completed) {
            result.problems.push_back("the next run ended " + std::string(rawValue(next.outcome)));
            for (const auto& issue : next.issues) {
                result.problems.push_back("  " + issue.path + ": " + issue.message);
            }
        }
        checkDriveAfterTheNextRun(root, result.problems);
        testing::removeTreeForcibly(root);
        return result;
    }

    std::unique_ptr<testing::TemporaryFolder> temp = trialsFolder();
    std::string top;
    std::string source;
    std::string templateRoot;
    FolderContents sourceContents;
    FolderContents before;
    std::set<std::string> mayBeOverwritten;
};

TEST_F(SyncCrashTest, AKilledRunLeavesADriveTheNextRunCompletes) {
    prepare();
    if (HasFatalFailure()) {
        return;
    }
    // One undisturbed run gives the number of progress lines and how long a run takes.
    const std::string probe = top + "/probe";
    testing::copyRawTree(templateRoot, probe);
    const auto started = std::chrono::steady_clock::now();
    const auto whole = testing::runToEnd(kProgram, runArguments(probe, false),
                                         {.workingFolder = "", .terminalErrors = true});
    const auto duration = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.exitCode(), 0) << whole.output << whole.errors;
    std::size_t lines = 0;
    for (auto at = whole.errors.find("\x1b[K"); at != std::string::npos;
         at = whole.errors.find("\x1b[K", at + 1)) {
        ++lines;
    }
    ASSERT_GT(lines, 40u) << "too few actions to spread the kills over";
    std::vector<std::string> problems;
    checkDriveAfterTheNextRun(probe, problems);
    ASSERT_EQ(problems, std::vector<std::string>{}) << "an undisturbed run is already wrong";

    std::vector<Trial> trials;
    for (int i = 0; i < kTrialsAfterProgressLines; ++i) {
        // From the first line to the last one (after which the manifest is written), with a
        // few microseconds more now and then.
        trials.push_back(Trial{
            .number = static_cast<int>(trials.size()),
            .afterProgressLines = 1 + static_cast<int>((lines - 1) * static_cast<std::size_t>(i) /
                                                       (kTrialsAfterProgressLines - 1)),
            .delay = std::chrono::microseconds((i % 5) * 40),
            .verify = i % 2 == 1});
    }
    for (int i = 0; i < kTrialsAfterADelay; ++i) {
        // From the program's start-up to the end of the undisturbed run's time.
        trials.push_back(Trial{.number = static_cast<int>(trials.size()),
                               .afterProgressLines = 0,
                               .delay = std::chrono::duration_cast<std::chrono::microseconds>(
                                   duration * i / kTrialsAfterADelay),
                               .verify = i % 2 == 0});
    }

    int killed = 0;
    for (std::size_t next = 0; next < trials.size(); next += kTrialsAtOnce) {
        std::vector<std::future<TrialResult>> running;
        for (std::size_t i = next; i < std::min(trials.size(), next + kTrialsAtOnce); ++i) {
            running.push_back(
                std::async(std::launch::async, [this, &trials, i] { return runTrial(trials[i]); }));
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            const Trial& trial = trials[next + i];
            const TrialResult result = running[i].get();
            killed += result.killedWhileRunning ? 1 : 0;
            EXPECT_EQ(result.problems, std::vector<std::string>{})
                << "trial " << trial.number << ": killed "
                << (trial.afterProgressLines > 0
                        ? "after progress line " + std::to_string(trial.afterProgressLines) +
                              " and " + std::to_string(trial.delay.count()) + " µs"
                        : "after " + std::to_string(trial.delay.count()) + " µs")
                << (trial.verify ? ", verifying" : "");
        }
    }
    RecordProperty("killedWhileRunning", killed);
    EXPECT_GE(killed, 50) << "of " << trials.size() << " trials";
}

}  // namespace
}  // namespace harborline
