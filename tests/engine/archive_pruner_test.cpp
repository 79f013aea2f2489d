/*
 * Checks which run folders count as expired for a given retention, and that pruning removes just
 * those from the archive on disk. The expiry cases pass lists of names to the pure selection step
 * with a fixed current time. The prune tests build run folders in a temporary folder and inject
 * failures to see what is left when a listing or a removal is refused.
 */
#include "engine/archive_pruner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "engine/archive_layout.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

constexpr Timestamp k20240331_120000 = 1711886400.0;  // 2024-03-31 12:00:00 UTC

using Names = std::vector<std::string>;

// One call of the selection: the names found, the days to keep and the names that must come back,
// in that order.
struct ExpiryCase {
    const char* name;
    Names listed;
    std::int64_t retentionDays;
    Names expected;
};

class ArchiveExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ArchiveExpiryTest, ExpiresStampsStrictlyBeforeTheCutoffOldestFirst) {
    EXPECT_EQ(ArchivePruner::expired(GetParam().listed, GetParam().retentionDays, k20240331_120000),
              GetParam().expected);
}

// The cutoff is the current time minus the days times 86400 seconds, and a stamp equal to it is
// kept: with 30 days, 1711886400 - 2592000 = 1709294400, so 2024-03-01_120000 stays and 115959
// goes. A stamp with a counter behind it, such as 2020-01-01_000000 (2), is no stamp and stays,
// however old.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveExpiryTest,
    ::testing::Values(
        // 30 days back from 2024-03-31 12:00:00 is 2024-03-01 12:00:00.
        ExpiryCase{"Boundary", {"2024-03-01_120000", "2024-03-01_115959"}, 30, {"2024-03-01_115959"}},
        ExpiryCase{"NonStampsKept",
                   {".DS_Store", "notes", "2024-03-01", "2020-01-01_000000 (2)", "2020-01-01_000000"},
                   30,
                   {"2020-01-01_000000"}},
        ExpiryCase{"OldestFirstWhateverTheListing",
                   {"2024-01-01_000000", "2024-03-31_120000", "2023-12-31_235959"},
                   1,
                   {"2023-12-31_235959", "2024-01-01_000000"}},
        ExpiryCase{"DaysAreExactly86400Seconds", {"2024-03-30_120000", "2024-03-30_115959"}, 1,
                   {"2024-03-30_115959"}},
        ExpiryCase{"ZeroKeepsForEver", {"1999-01-01_000000"}, 0, {}},
        ExpiryCase{"NegativeKeepsForEver", {"1999-01-01_000000"}, -5, {}},
        ExpiryCase{"NothingListed", {}, 30, {}}),
    [](const auto& test) { return std::string(test.param.name); });

class ArchivePruneTest : public ::testing::Test {
protected:
    // Must stand before fileSystem, which is built on it.
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    testing::FaultyFileSystem fileSystem{*real};
    testing::TemporaryFolder root;
    // Just a path; the folder exists only after makeRunFolders, which lets a test leave it out or
    // put a link in its place.
    std::string base = ArchiveLayout::archiveBase(root.path());

    // Each run folder holds a pair folder with a file, so removing it has to work on a folder that
    // is not empty.
    void makeRunFolders(const Names& names) {
        for (const auto& name : names) {
            ASSERT_TRUE(fileSystem.createDirectory(base + "/" + name + "/Photos").hasValue());
            ASSERT_TRUE(
                fileSystem.writeFileAtomically(base + "/" + name + "/Photos/a.txt", "x").hasValue());
        }
    }
    // Sorted, so that tests need not rely on the listing's order; a failed listing gives an empty
    // list.
    Names remaining() {
        auto names = fileSystem.listDirectory(base).valueOr(Names{});
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The result names the removed folders oldest first, whatever order they were created in. The
// folder 2024-03-01 stays because its name lacks the time, not because of its date.
TEST_F(ArchivePruneTest, RemovesExpiredRunFoldersWholeAndKeepsTheRest) {
    makeRunFolders({"2024-03-01_115959", "2024-03-01_120000", "2023-12-31_235959", "notes",
                    "2024-03-01"});
    ASSERT_TRUE(fileSystem.writeFileAtomically(base + "/.DS_Store", "").hasValue());

    const auto removed = ArchivePruner::prune(fileSystem, root.path(), 30, k20240331_120000);

    ASSERT_TRUE(removed.hasValue());
    EXPECT_EQ(*removed, (Names{"2023-12-31_235959", "2024-03-01_115959"}));
    EXPECT_EQ(remaining(), (Names{".DS_Store", "2024-03-01", "2024-03-01_120000", "notes"}));
}

// The backup folder is there but holds no archive: that is a success with nothing removed, unlike
// a missing backup folder, which is an error.
TEST_F(ArchivePruneTest, NoArchiveMeansNothingToDo) {
    const auto removed = ArchivePruner::prune(fileSystem, root.path(), 30, k20240331_120000);
    ASSERT_TRUE(removed.hasValue());
    EXPECT_TRUE(removed->empty());
}

TEST_F(ArchivePruneTest, RetentionBelowOneRemovesNothingButStillNeedsAListing) {
    makeRunFolders({"2000-01-01_000000"});
    const auto kept = ArchivePruner::prune(fileSystem, root.path(), 0, k20240331_120000);
    ASSERT_TRUE(kept.hasValue());
    EXPECT_TRUE(kept->empty());
    EXPECT_EQ(remaining(), Names{"2000-01-01_000000"});

    // With retention 0 nothing could expire, yet the refused listing must still reach the caller
    // as an error instead of passing for an empty result.
    fileSystem.failOn(testing::Operation::listDirectory, testing::PathMatch::exactly(base), EACCES);
    const auto unlisted = ArchivePruner::prune(fileSystem, root.path(), 0, k20240331_120000);
    ASSERT_FALSE(unlisted.hasValue());
    EXPECT_EQ(unlisted.error().kind, ErrorKind::permissionDenied);
    EXPECT_EQ(fileSystem.callCount(testing::Operation::removeItem), 0);
}

TEST_F(ArchivePruneTest, StaysBelowTheBackupFolderAndSaysWhenItIsNotThere) {
    testing::TemporaryFolder elsewhere;
    ASSERT_TRUE(fileSystem.createDirectory(elsewhere / "2000-01-01_000000").hasValue());
    // The archive's name is now a link to a folder outside the backup, holding a stamp old enough
    // to expire. Following the link would delete that folder, so prune must refuse with
    // notDirectory.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), base.c_str()), 0);

    const auto linked = ArchivePruner::prune(fileSystem, root.path(), 1, k20240331_120000);
    ASSERT_FALSE(linked.hasValue());
    EXPECT_EQ(linked.error().kind, ErrorKind::notDirectory);
    EXPECT_TRUE(fileSystem.exists(elsewhere / "2000-01-01_000000"));
    EXPECT_EQ(fileSystem.callCount(testing::Operation::removeItem), 0);

    const auto missing =
        ArchivePruner::prune(fileSystem, root / "missing", 1, k20240331_120000);
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
    // The escapes are the UTF-8 bytes of curly quotation marks. The slash binds tighter than the
    // plus, so the path is joined before the text is put together.
    EXPECT_EQ(missing.error().description,
              "The backup folder \xE2\x80\x9C" + root / "missing" + "\xE2\x80\x9D does not exist.");
}

// All three have expired. The oldest is removed, the second fails with EBUSY, and the third is
// left although it could be removed. The caller gets the error, not the list of what was already
// removed.
TEST_F(ArchivePruneTest, StopsAtTheFirstFolderThatCannotBeRemoved) {
    makeRunFolders({"2024-01-01_000000", "2024-01-02_000000", "2024-01-03_000000"});
    fileSystem.failOn(testing::Operation::removeItem,
                      testing::PathMatch::exactly(base + "/2024-01-02_000000"), EBUSY);

    const auto removed = ArchivePruner::prune(fileSystem, root.path(), 30, k20240331_120000);

    ASSERT_FALSE(removed.hasValue());
    EXPECT_FALSE(removed.error().description.empty());
    EXPECT_EQ(remaining(), (Names{"2024-01-02_000000", "2024-01-03_000000"}));
}

}  // namespace
}  // namespace harborline
