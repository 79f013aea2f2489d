/*
 * Checks how many bytes a plan is charged for and how a lack of room is worded. A small helper
 * turns paths and sizes into a source snapshot; the first test prices a hand-written plan against
 * it, and the second sets a needed figure against a free one and pins the error that results.
 */
#include "engine/space_check.h"

#include <gtest/gtest.h>

namespace harborline {
namespace {

Snapshot sourceOf(std::vector<std::pair<std::string, std::int64_t>> files) {
    Snapshot snapshot;
    for (const auto& [path, size] : files) {
        snapshot.entries.emplace(RelativePath(path),
                                 FileInfo{FileKind::file, size, 1'700'000'000.0, false});
    }
    return snapshot;
}

TEST(SpaceCheckTest, CopiesCountInWholeBlocksAndFoldersAsOneBlock) {
    const Snapshot source = sourceOf({{"a", 1}, {"b", 4096}, {"c", 4097}, {"d", 0}, {"e", 9}});
    const std::vector<SyncAction> actions{
        SyncAction::archive("gone"),
        SyncAction::createDirectory("folder"),
        SyncAction::copy("a", CopyReason::newItem),
        SyncAction::copy("b", CopyReason::sourceChanged),
        SyncAction::archiveAndReplace("c"),
        SyncAction::copy("d", CopyReason::newItem),
    };
    // The terms follow the plan: folder 4096, a 4096, b 4096, c with 4097 bytes rounded up to
    // 8192, and the empty d nothing. Archiving adds no term, and e is not in the plan.
    EXPECT_EQ(SpaceCheck::bytesNeeded(actions, source), 4096 + 4096 + 4096 + 8192 + 0);
    EXPECT_EQ(SpaceCheck::bytesNeeded({}, source), 0);
}

TEST(SpaceCheckTest, AShortageSaysWhatIsNeededWhatIsFreeAndWhatTheArchiveHolds) {
    // Needing exactly what is free is no shortage.
    EXPECT_FALSE(SpaceCheck::shortage(8'000'000, 8'000'000, 0, "/d").has_value());
    const auto full = SpaceCheck::shortage(12'600'000, 7'300'000, 2'500'000, "/d");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->kind, ErrorKind::noSpace);
    EXPECT_EQ(full->path, "/d");
    EXPECT_EQ(full->description,
              "This sync needs 12.6 MB on the drive but only 7.3 MB is free, so nothing was "
              "copied (the archive holds 2.5 MB).");
    EXPECT_EQ(SpaceCheck::shortage(2, 1, 0, "/d")->description,
              "This sync needs 2 bytes on the drive but only 1 byte is free, so nothing was "
              "copied (the archive is empty).");
}

}  // namespace
}  // namespace harborline
