/*
 * Checks that a date becomes the name of a run folder and can be read back from it, and that
 * archiving an item moves it from the pair folder into that run folder and drops its manifest
 * entries. The stamp and path tests work on values alone. The item tests share a fixture that
 * works in a temporary folder on the real file system, through a wrapper that can make a chosen
 * operation fail, so the failure cases can check that neither the item nor the manifest changed.
 */
#include "engine/archive_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

constexpr Timestamp k20240305_140709 = 1709647629.0;  // 2024-03-05 14:07:09 UTC

struct StampCase {
    Timestamp date;
    const char* stamp;
};

class ArchiveStampTest : public ::testing::TestWithParam<StampCase> {};

// The fraction is dropped by rounding down, also before 1970: -0.5 becomes second -1, is written
// 1969-12-31_235959 and reads back as -1.0. Cutting toward zero would give 1970-01-01_000000
// instead.
TEST_P(ArchiveStampTest, WritesUtcWithoutFractionsAndReadsBackTheWholeSecond) {
    EXPECT_EQ(ArchiveLayout::stamp(GetParam().date), GetParam().stamp);
    EXPECT_EQ(ArchiveLayout::date(GetParam().stamp), std::floor(GetParam().date));
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ArchiveStampTest,
    ::testing::Values(StampCase{k20240305_140709 + 0.8, "2024-03-05_140709"},
                      StampCase{k20240305_140709, "2024-03-05_140709"},
                      StampCase{0.0, "1970-01-01_000000"},
                      StampCase{-0.5, "1969-12-31_235959"},
                      StampCase{1709251199.999, "2024-02-29_235959"},  // leap day
                      StampCase{946684800.0, "2000-01-01_000000"},
                      StampCase{253402300799.0, "9999-12-31_235959"}));

// The right length is not enough: a sign, a leading space, a one-digit month or a trailing letter
// in a text of 17 characters is refused too, and so is a day the calendar lacks, such as 29
// February 2023.
TEST(ArchiveStampTest, ParsesExactlyTheStampFormAndNothingElse) {
    const char* const rejected[] = {
        "",
        ".DS_Store",
        "notes",
        "2024-03-01",
        "2024-03-05_14070",     // 16 characters
        "2024-03-05_1407090",   // 18
        "2024-03-05 140709",
        "2024-03-05T140709",
        "2024_03-05_140709",
        "2024-13-05_140709",
        "2024-00-05_140709",
        "2024-02-30_140709",
        "2023-02-29_000000",
        "2024-03-00_000000",
        "2024-03-05_240000",
        "2024-03-05_146000",
        "2024-03-05_140760",
        "+024-03-05_140709",
        "2024-03-05_14070a",
        "2024-3-05_1407099",
        " 2024-03-05_14070",
    };
    for (const char* text : rejected) {
        EXPECT_EQ(ArchiveLayout::date(text), std::nullopt) << text;
    }
    // 2024 is a leap year, so this day exists: its midnight is 1709164800, and noon is 43200
    // seconds later.
    EXPECT_EQ(ArchiveLayout::date("2024-02-29_120000"), 1709208000.0);
    // Stamps of the same length sort as text in time order.
    EXPECT_LT(ArchiveLayout::stamp(1704067199.0), ArchiveLayout::stamp(1704067200.0));
}

TEST(ArchiveLayoutTest, RunFolderNamesThePairBelowTheStampedFolder) {
    EXPECT_EQ(ArchiveLayout::archiveBase("/media/drive/Backup"),
              "/media/drive/Backup/.Harborline-Archive");
    // The half second does not show in the path, so dates within the same second share one run
    // folder.
    EXPECT_EQ(ArchiveLayout::archiveFolder("/media/drive/Backup", k20240305_140709 + 0.5, "Photos"),
              "/media/drive/Backup/.Harborline-Archive/2024-03-05_140709/Photos");
}

// A pair folder with its archive folder and manifest, on the real file system.
class ArchiveItemTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration and destroyed in reverse, so real must stand
    // before the wrapper that is built on it, and root before the paths made from it.
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    testing::FaultyFileSystem fileSystem{*real};
    testing::TemporaryFolder root;
    std::string pairFolder = root / "Photos";
    // Only a path so far: the folder does not exist until a test or archiveItem creates it.
    std::string archive = ArchiveLayout::archiveFolder(root.path(), k20240305_140709, "Photos");
    Manifest manifest;

    // Creates the parent folder first, so path must contain a slash. A failed ASSERT leaves only
    // this helper; the calling test runs on with the failure recorded.
    void makeFile(const std::string& path, const std::string& content = "x") {
        const auto slash = path.find_last_of('/');
        ASSERT_TRUE(fileSystem.createDirectory(path.substr(0, slash)).hasValue());
        ASSERT_TRUE(fileSystem.writeFileAtomically(path, content).hasValue());
    }

    // Sorted because a directory listing promises no order. A folder that cannot be listed comes
    // back as an empty list.
    std::vector<std::string> namesIn(const std::string& folder) {
        auto names = fileSystem.listDirectory(folder).valueOr(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ArchiveItemTest, MovesTheItemAndDropsItsManifestEntry) {
    makeFile(pairFolder + "/docs/a.txt", "mine");
    manifest.entries = {{"docs/a.txt", ManifestEntry(4, 1.0)}, {"docs/b.txt", ManifestEntry(1, 1.0)}};

    // The archive has no docs folder yet, so the call must create it before the move can succeed.
    ASSERT_TRUE(
        ArchiveLayout::archiveItem(fileSystem, "docs/a.txt", pairFolder, archive, manifest).hasValue());

    EXPECT_FALSE(fileSystem.exists(pairFolder + "/docs/a.txt"));
    EXPECT_EQ(fileSystem.readFile(archive + "/docs/a.txt").valueOr(""), "mine");
    EXPECT_EQ(manifest.entries, (ManifestEntries{{"docs/b.txt", ManifestEntry(1, 1.0)}}));
}

// With a.txt and a.txt (2) taken, the item becomes a.txt (3), the counter standing after the
// extension. The differing contents show that the earlier copy was not overwritten.
TEST_F(ArchiveItemTest, TakenNamesGetACounterAfterTheWholeName) {
    makeFile(pairFolder + "/docs/a.txt", "third");
    makeFile(archive + "/docs/a.txt", "first");
    makeFile(archive + "/docs/a.txt (2)", "second");

    ASSERT_TRUE(
        ArchiveLayout::archiveItem(fileSystem, "docs/a.txt", pairFolder, archive, manifest).hasValue());

    EXPECT_EQ(namesIn(archive + "/docs"),
              (std::vector<std::string>{"a.txt", "a.txt (2)", "a.txt (3)"}));
    EXPECT_EQ(fileSystem.readFile(archive + "/docs/a.txt (3)").valueOr(""), "third");
    EXPECT_EQ(fileSystem.readFile(archive + "/docs/a.txt").valueOr(""), "first");
}

// The link's target does not exist, so a check that follows links would call the name free
// although an entry holds it. The item must go to report.pdf (2) and the link must stay a link.
TEST_F(ArchiveItemTest, ADanglingLinkTakesTheName) {
    makeFile(pairFolder + "/report.pdf");
    ASSERT_TRUE(fileSystem.createDirectory(archive).hasValue());
    ASSERT_EQ(::symlink("/nonexistent/target", (archive + "/report.pdf").c_str()), 0);

    ASSERT_TRUE(
        ArchiveLayout::archiveItem(fileSystem, "report.pdf", pairFolder, archive, manifest).hasValue());

    EXPECT_EQ(namesIn(archive), (std::vector<std::string>{"report.pdf", "report.pdf (2)"}));
    EXPECT_EQ((*fileSystem.status(archive + "/report.pdf")).type, platform::EntryType::symlink);
}

// An entry goes along when its key is the folder's path itself or starts with that path and a
// slash. Archiving docs therefore drops docs/sub/b.txt but keeps docs2, docsx/a.txt and docs.txt,
// which merely begin with the same letters.
TEST_F(ArchiveItemTest, AFolderTakesTheEntriesInsideItAlong) {
    // Spelled as e plus the combining accent U+0301, while the manifest key below uses the single
    // character U+00E9. The entry must be found although the bytes differ.
    const std::string nfd = "cafe\xCC\x81";
    makeFile(pairFolder + "/docs/a.txt");
    makeFile(pairFolder + "/docs/sub/b.txt");
    makeFile(pairFolder + "/" + nfd + "/c.txt");
    manifest.entries = {{"docs", ManifestEntry(0, 1.0)},
                        {"docs/a.txt", ManifestEntry(1, 1.0)},
                        {"docs/sub/b.txt", ManifestEntry(1, 1.0)},
                        {"docs2", ManifestEntry(1, 1.0)},
                        {"docsx/a.txt", ManifestEntry(1, 1.0)},
                        {"docs.txt", ManifestEntry(1, 1.0)},
                        {"caf\xC3\xA9/c.txt", ManifestEntry(1, 1.0)}};  // the same key, NFC

    ASSERT_TRUE(ArchiveLayout::archiveItem(fileSystem, "docs", pairFolder, archive, manifest).hasValue());
    ASSERT_TRUE(ArchiveLayout::archiveItem(fileSystem, RelativePath(nfd), pairFolder, archive, manifest)
                    .hasValue());

    EXPECT_EQ(manifest.entries, (ManifestEntries{{"docs2", ManifestEntry(1, 1.0)},
                                                 {"docsx/a.txt", ManifestEntry(1, 1.0)},
                                                 {"docs.txt", ManifestEntry(1, 1.0)}}));
    EXPECT_TRUE(fileSystem.exists(archive + "/docs/sub/b.txt"));
    EXPECT_TRUE(fileSystem.exists(archive + "/" + nfd + "/c.txt"));  // moved under the drive's bytes
    // The folders themselves have moved, not just the files in them.
    EXPECT_EQ(namesIn(pairFolder), std::vector<std::string>{});
}

TEST_F(ArchiveItemTest, UsesTheJobsFoldersForItsPair) {
    makeFile(pairFolder + "/a.txt");
    // The item is taken from Photos below the backup folder, not from /home/u/Photos, and the
    // job's date supplies the stamp in the expected path.
    const SyncJob job(Uuid::random(), "/home/u/Photos", root.path(), "Photos", ExclusionMatcher(),
                      false, k20240305_140709, [] { return true; });
    ASSERT_TRUE(ArchiveLayout::archiveItem(fileSystem, "a.txt", job, manifest).hasValue());
    EXPECT_TRUE(fileSystem.exists(root / ".Harborline-Archive/2024-03-05_140709/Photos/a.txt"));
}

struct FailureCase {
    const char* name;
    // Without a value, no operation is made to fail.
    std::optional<testing::Operation> fault;  // on everything below the archive folder
    // When false the file is never created, so the archiving fails on its own, with the manifest
    // entry still present.
    bool itemExists;
};

// ArchiveItemTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class ArchiveItemFailureTest : public ArchiveItemTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ArchiveItemFailureTest, LeavesItemAndManifestAsTheyWere) {
    if (GetParam().itemExists) {
        makeFile(pairFolder + "/docs/a.txt");
    }
    if (GetParam().fault) {
        fileSystem.failOn(*GetParam().fault, testing::PathMatch::below(archive), EACCES);
    }
    manifest.entries = {{"docs/a.txt", ManifestEntry(1, 1.0)}};
    // A copy to compare with, because archiveItem edits the manifest it is given.
    const Manifest before = manifest;

    const auto archived =
        ArchiveLayout::archiveItem(fileSystem, "docs/a.txt", pairFolder, archive, manifest);

    ASSERT_FALSE(archived.hasValue());
    EXPECT_FALSE(archived.error().description.empty());
    // The entry may go only once the move has succeeded; otherwise the manifest would lose track
    // of an item that is still in the pair folder.
    EXPECT_EQ(manifest, before);
    EXPECT_EQ(fileSystem.exists(pairFolder + "/docs/a.txt"), GetParam().itemExists);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveItemFailureTest,
    ::testing::Values(FailureCase{"FolderCannotBeCreated", testing::Operation::createDirectory, true},
                      FailureCase{"MoveRefused", testing::Operation::moveItem, true},
                      FailureCase{"ItemVanished", std::nullopt, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace harborline
