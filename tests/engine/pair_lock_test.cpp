/*
 * Checks the lock that keeps two runs from writing into one backup folder, and the note in it that
 * says whose backup the folder holds. A run first calls acquire, which takes an existing lock or
 * stays pending if there is none yet, and then claim, which writes the note and refuses a folder
 * that belongs to another source. The tests use real lock files in a temporary folder but replace
 * the waiting with a counter and a hook, so that contention and stopping are played through
 * without delay.
 */
#include "engine/pair_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/json_reader.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::TemporaryFolder;

class PairLockTest : public ::testing::Test {
  protected:
    SyncJob job(const std::string& source, const Uuid& pairID, const std::string& name = "Docs") {
        return SyncJob(pairID, source, root, name, ExclusionMatcher({}, true), false, 0,
                       [] { return true; });
    }
    // The drive as a run sees it: confined to the backup folder.
    std::unique_ptr<platform::FileSystem> drive() {
        auto confined = real->confinedTo(root);
        EXPECT_TRUE(confined.hasValue());
        return std::move(*confined);
    }
    Result<PairLock> acquire(platform::FileSystem& view, const SyncJob& syncJob,
                             bool wait = false) {
        return PairLock::acquire(view, syncJob, wait, sleeper, stop.get_token());
    }
    // Takes both steps of a run. The lock lasts as long as the returned result, so a test that
    // only checks hasValue() on the temporary has released it again by the end of that statement.
    Result<PairLock> acquireAndClaim(platform::FileSystem& view, const SyncJob& syncJob) {
        auto lock = acquire(view, syncJob);
        if (!lock) {
            return lock;
        }
        if (auto claimed = lock->claim(view, syncJob, false, sleeper, stop.get_token()); !claimed) {
            return fail(claimed.error());
        }
        return lock;
    }

    TemporaryFolder temp;
    // Must stay below temp, because members are initialised in the order of declaration and this
    // one reads temp's path.
    std::string root = temp.path();
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    Uuid firstID = Uuid::random();
    Uuid secondID = Uuid::random();
    std::stop_source stop;
    int sleeps = 0;
    std::function<void()> onSleep;
    // Returns at once where a real sleeper would wait. onSleep runs between two attempts and is
    // the place where a test can free the lock or ask for a stop.
    PairLock::Sleeper sleeper = [this](std::chrono::steady_clock::duration duration,
                                       std::stop_token) {
        EXPECT_EQ(duration, PairLock::kRetryInterval);
        ++sleeps;
        if (onSleep) {
            onSleep();
        }
    };
};

TEST_F(PairLockTest, TheFirstRunWritesNothingUntilItClaimsTheFolder) {
    const auto view = drive();
    auto lock = acquire(*view, job("/home/u/Docs", firstID));
    ASSERT_TRUE(lock.hasValue()) << lock.error().description;
    EXPECT_TRUE(lock->pending());
    EXPECT_FALSE(lock->held());
    // A run that ends before claiming leaves no trace: not even the metadata folder exists at this
    // point.
    EXPECT_TRUE(testing::rawNames(root).empty());

    ASSERT_TRUE(lock->claim(*view, job("/home/u/Docs", firstID), false, sleeper, {}).hasValue());
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(lock->pending());
    const std::string path = PairLock::lockPath(root, "Docs");
    EXPECT_TRUE(path.starts_with(root + "/.Harborline/pair-")) << path;
    const auto record = JsonDocument::parse(testing::readRawFile(path));
    ASSERT_TRUE(record.hasValue());
    EXPECT_EQ(record->root().field("pairID").text(), firstID.text());
    EXPECT_EQ(record->root().field("sourceFolder").text(), "/home/u/Docs");
    EXPECT_EQ(record->root().field("pairFolderName").text(), "Docs");
}

TEST_F(PairLockTest, ASecondRunStopsAtOnceOrWaitsUntilTheFirstEnds) {
    const auto view = drive();
    auto first = acquireAndClaim(*view, job("/home/u/Docs", firstID));
    ASSERT_TRUE(first.hasValue());

    // acquire alone is enough to be refused, before any claim. Without wait the sleeper is never
    // called, which the count of 0 confirms.
    const auto refused = acquire(*view, job("/home/u/Docs", firstID));
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().kind, ErrorKind::busy);
    EXPECT_EQ(refused.error().description,
              "Another backup into \xE2\x80\x9C" + root +
                  "/Docs\xE2\x80\x9D is running; try again when it has finished.");
    EXPECT_EQ(sleeps, 0);

    // Another folder name is another lock.
    EXPECT_TRUE(acquireAndClaim(*view, job("/home/u/Docs", firstID, "Other")).hasValue());

    onSleep = [&] {
        // The counter is raised before the hook runs, so the lock is given up during the third
        // wait and the next attempt succeeds. Assigning an empty PairLock releases it while the
        // variable stays in scope.
        if (sleeps == 3) {
            *first = PairLock();
        }
    };
    const auto waited = acquire(*view, job("/home/u/Docs", firstID), true);
    ASSERT_TRUE(waited.hasValue());
    EXPECT_TRUE(waited->held());
    EXPECT_EQ(sleeps, 3);
}

TEST_F(PairLockTest, WaitingEndsWhenTheRunIsStopped) {
    const auto view = drive();
    auto first = acquireAndClaim(*view, job("/home/u/Docs", firstID));
    ASSERT_TRUE(first.hasValue());
    // The stop arrives during the first wait. It has to be noticed before a second one begins,
    // hence one sleep and the error kind cancelled, not busy.
    onSleep = [&] { stop.request_stop(); };

    const auto waited = acquire(*view, job("/home/u/Docs", firstID), true);

    ASSERT_FALSE(waited.hasValue());
    EXPECT_EQ(waited.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(sleeps, 1);
}

TEST_F(PairLockTest, AFolderOfAnotherSourceIsRefusedWhileItIsThere) {
    const auto view = drive();
    // The folder has to exist, because an earlier note counts only as long as the backup it
    // describes is there.
    testing::makeRawFolder(root + "/Docs");
    ASSERT_TRUE(acquireAndClaim(*view, job("/home/u/x/Docs", firstID)).hasValue());

    struct Case {
        const char* name;
        std::string source;
        Uuid pairID;
        bool accepted;
    };
    // The order matters, as each accepted claim rewrites the note. The refused one leaves x with
    // firstID; the second matches by pair and records z; the third then matches by source z,
    // though its pair is new. Either match is enough.
    for (const Case& c : {Case{"another source and pair", "/home/u/y/Docs", secondID, false},
                          Case{"the same pair, its source moved", "/home/u/z/Docs", firstID, true},
                          Case{"the same source, a new pair", "/home/u/z/Docs", secondID, true}}) {
        SCOPED_TRACE(c.name);
        const auto claimed = acquireAndClaim(*view, job(c.source, c.pairID));
        EXPECT_EQ(claimed.hasValue(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(claimed.error().kind, ErrorKind::alreadyExists);
            EXPECT_EQ(claimed.error().description,
                      "The backup folder \xE2\x80\x9C" + root +
                          "/Docs\xE2\x80\x9D holds the backup of \xE2\x80\x9C/home/u/x/"
                          "Docs\xE2\x80\x9D, not of \xE2\x80\x9C/home/u/y/Docs\xE2\x80\x9D; give "
                          "this pair another folder name.");
        }
    }
    // The folder gone, it belongs to nobody: the next pair claims it.
    testing::removeTreeForcibly(root + "/Docs");
    // The note now names z and secondID, so neither source nor pair matches, and only the missing
    // folder lets this claim through.
    EXPECT_TRUE(acquireAndClaim(*view, job("/home/u/y/Docs", firstID)).hasValue());
}

TEST_F(PairLockTest, ANoteThatCannotBeReadBelongsToNobody) {
    const auto view = drive();
    testing::makeRawFolder(root + "/Docs");
    testing::makeRawFolder(root + "/.Harborline");
    // An empty note, one cut off in the middle, and valid JSON whose values have the wrong type. A
    // random pair each time rules out acceptance because the pair matches.
    for (const std::string note : {"", "{\"pairID\":", "{\"pairID\":1,\"sourceFolder\":2}"}) {
        SCOPED_TRACE(note);
        testing::writeRawFile(PairLock::lockPath(root, "Docs"), note);
        EXPECT_TRUE(acquireAndClaim(*view, job("/home/u/Docs", Uuid::random())).hasValue());
    }
}

// A drive whose file system cannot lock (some network shares).
class UnlockableDrive final : public testing::FileSystemWrapper {
  public:
    using FileSystemWrapper::FileSystemWrapper;
    Result<std::unique_ptr<platform::FileLock>> lockFile(const std::string& path,
                                                         bool /*createMissing*/) override {
        // The kind unsupported sets this apart from a lock held by another run, which is refused
        // as busy.
        return fail(Error{ErrorKind::unsupported, ENOLCK, path, "No locks here."});
    }
};

TEST_F(PairLockTest, ADriveThatCannotLockLetsTheRunGoOnWithoutTheLock) {
    const auto view = drive();
    UnlockableDrive unlockable(*view);

    auto lock = acquireAndClaim(unlockable, job("/home/u/Docs", firstID));

    ASSERT_TRUE(lock.hasValue()) << lock.error().description;
    // The run has no lock and none to come, so held and pending are both false although acquiring
    // and claiming succeeded. Callers cannot take success as proof of exclusive access.
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(lock->pending());
}

}  // namespace
}  // namespace harborline
