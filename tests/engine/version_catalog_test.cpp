/*
 * Checks that a backup folder can be read back as a list of items, each with its current copy and
 * its archived versions, from the folder tree alone. The fixture writes a small tree with raw
 * helpers, and the tests read it through the Linux file system or through a wrapper that makes
 * chosen calls fail. Most results are compared as text made by describe(). The large test builds
 * its own tree and works out the expected versions from the file names.
 */
#include "engine/version_catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "engine/archive_layout.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::rawFile;
using testing::rawFolder;
using testing::rawLink;

constexpr std::int64_t kTime = 1'700'000'000;
// The stamps lie 1000 seconds apart, so kS1 is the older archive and kS2 the newer one.
const std::string kS1 = ArchiveLayout::stamp(kTime + 1000);
const std::string kS2 = ArchiveLayout::stamp(kTime + 2000);

// A backup folder as a run leaves it, built with plain POSIX calls.
class VersionCatalogTest : public ::testing::Test {
  public:
    // Besides real items the tree holds names that must not be listed: a temporary file inside
    // docs, the .Harborline folder, and an archive folder whose name is no stamp. docs/old and
    // gone-pair exist in the archive alone. The "v22" text is one byte longer than "v1" and "v3",
    // so its size tells that version apart.
    VersionCatalogTest() {
        testing::makeRawFolder(root);
        testing::writeRawTree(root, {
            {"docs/report.odt", rawFile("v3", kTime + 2500)},
            {"docs/link", rawLink("report.odt", kTime + 100)},
            {"docs/Photos/a.jpg", rawFile("A", kTime + 50)},
            {"docs/.harborline-tmp-0F0F", rawFile("half", kTime)},
            {"music/song.ogg", rawFile("la", kTime)},
            {".Harborline/manifest-X.json", rawFile("{}")},
            {".Harborline-Archive/" + kS1 + "/docs/report.odt", rawFile("v1", kTime + 10)},
            {".Harborline-Archive/" + kS1 + "/docs/old/x.txt", rawFile("x1", kTime + 20)},
            {".Harborline-Archive/" + kS1 + "/gone-pair/f", rawFile("f", kTime)},
            {".Harborline-Archive/" + kS2 + "/docs/report.odt", rawFile("v22", kTime + 1500)},
            {".Harborline-Archive/not-a-stamp/docs/report.odt", rawFile("?", kTime)},
        });
    }

    testing::TemporaryFolder temp;
    // Members are initialised in the order of declaration, so temp must stay above root. Both are
    // ready before the constructor body writes the tree.
    std::string root = temp.path() + "/Backup";
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
};

// Writes one line per item, with its versions as stamp/kind/size in the order they were returned,
// so a wrong order fails the comparison too. Modification times are left out and need their own
// check.
std::string describe(const std::vector<VersionedItem>& items) {
    std::string text;
    for (const auto& item : items) {
        text += item.path.spelling() + ":";
        for (const auto& version : item.versions) {
            text += " " + version.archived.value_or("current") + "/" +
                    std::string(rawValue(version.kind)) + "/" + std::to_string(version.size);
        }
        text += item.isDeleted() ? " (deleted)\n" : "\n";
    }
    return text;
}

TEST_F(VersionCatalogTest, ListsEveryItemWithItsVersionsNewestFirstAndSortedByPath) {
    auto items = VersionCatalog::read(*fileSystem, root, "docs");
    ASSERT_TRUE(items) << items.error().description;
    // Capitals sort before small letters, hence Photos first. The link has size 10, the length of
    // its target "report.odt", which shows that it is not followed to the 2-byte file.
    EXPECT_EQ(describe(*items),
              "Photos: current/directory/0\n"
              "Photos/a.jpg: current/file/1\n"
              "link: current/symlink/10\n"
              "old: " + kS1 + "/directory/0 (deleted)\n"
              "old/x.txt: " + kS1 + "/file/2 (deleted)\n"
              "report.odt: current/file/2 " + kS2 + "/file/3 " + kS1 + "/file/2\n");
    // Relies on report.odt being the last item in path order.
    const auto& report = items->back().versions;
    const RelativePath reportPath("report.odt");
    EXPECT_EQ(VersionCatalog::location(root, "docs", reportPath, report[0]),
              root + "/docs/report.odt");
    EXPECT_EQ(VersionCatalog::location(root, "docs", reportPath, report[1]),
              root + "/.Harborline-Archive/" + kS2 + "/docs/report.odt");
    EXPECT_EQ(report[1].modified, kTime + 1500);
}

TEST_F(VersionCatalogTest, ReadsOnePathAndWhatIsBelowIt) {
    auto file = VersionCatalog::read(*fileSystem, root, "docs", RelativePath("report.odt"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 1U);
    EXPECT_EQ(file->front().versions.size(), 3U);

    // A folder brings its own item along, and the paths stay relative to the pair, not to the
    // folder asked for.
    auto folder = VersionCatalog::read(*fileSystem, root, "docs", RelativePath("old"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(describe(*folder), "old: " + kS1 + "/directory/0 (deleted)\nold/x.txt: " + kS1 +
                                     "/file/2 (deleted)\n");

    // A path that no tree holds is an empty success, unlike an unknown pair, which is an error.
    auto missing = VersionCatalog::read(*fileSystem, root, "docs", RelativePath("nothing"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST_F(VersionCatalogTest, PairsAreTheFoldersBelowTheBackupFolderAndInItsArchive) {
    // No settings at all: a backup folder from another machine lists its pairs.
    auto pairs = VersionCatalog::pairs(*fileSystem, root);
    ASSERT_TRUE(pairs);
    // docs lies in both the backup folder and the archive but is listed once. The folders starting
    // with a dot are not pairs.
    EXPECT_EQ(*pairs, (std::vector<std::string>{"docs", "gone-pair", "music"}));
    auto stamps = VersionCatalog::stamps(*fileSystem, root);
    ASSERT_TRUE(stamps);
    // Stamps come oldest first, the reverse of the versions within an item.
    EXPECT_EQ(*stamps, (std::vector<std::string>{kS1, kS2}));

    // A pair without a current folder can still be read as long as an archive holds it.
    auto gone = VersionCatalog::read(*fileSystem, root, "gone-pair");
    ASSERT_TRUE(gone);
    EXPECT_EQ(describe(*gone), "f: " + kS1 + "/file/1 (deleted)\n");
}

// A pair large enough to be merged in several ranges side by side: whatever the cuts, every path
// is one item holding all its versions, and the items stay sorted by path ("d-" sorts between
// "d" and "d/").
TEST(VersionCatalogLargePairTest, EveryPathIsOneItemInOrderHoweverTheWorkIsSplit) {
    testing::TemporaryFolder temp;
    const std::string root = temp.path() + "/Backup";
    const std::string current = root + "/docs";
    const std::string older = root + "/.Harborline-Archive/" + kS1 + "/docs";
    const std::string newer = root + "/.Harborline-Archive/" + kS2 + "/docs";
    // Parents come before their children. Cutting 5 characters takes "/docs" off the path and
    // leaves the stamp folder.
    for (const std::string& folder :
         {root, current, root + "/.Harborline-Archive", older.substr(0, older.size() - 5), older,
          newer.substr(0, newer.size() - 5), newer}) {
        testing::makeRawFolder(folder);
    }
    constexpr int kFolders = 120;
    constexpr int kFiles = 100;
    // Current copies hold 1 byte, those archived at the earlier stamp 2, at the later one 3.
    for (const auto& [base, every, content] :
         {std::tuple{current, 1, "1"}, std::tuple{older, 2, "22"}, std::tuple{newer, 3, "333"}}) {
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string name = base + "/d" + std::to_string(folder);
            testing::makeRawFolder(name);
            for (int file = 0; file < kFiles; file += every) {
                testing::writeRawFile(name + "/f" + std::to_string(file), content);
            }
        }
        testing::makeRawFolder(base + "/d-");
    }
    // Since "-" sorts before "/", this file belongs between the folder d7 and d7/f0. Listing a
    // folder's contents straight after the folder would put it in the wrong place.
    testing::writeRawFile(newer + "/d7-gone", "333");

    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    auto items = VersionCatalog::read(*fileSystem, root, "docs");
    ASSERT_TRUE(items) << items.error().description;
    std::size_t versions = 0;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const VersionedItem& item = (*items)[i];
        if (i > 0) {
            // The strict comparison also catches a path that appears as two items, for example one
            // split across two ranges.
            ASSERT_LT((*items)[i - 1].path, item.path) << item.path.spelling();
        }
        versions += item.versions.size();
        // Which trees hold it follows from its name; they come current first, then latest stamp.
        const std::string& path = item.path.spelling();
        const auto slash = path.find('/');
        // Skips "/f", so "d12/f34" gives 34. Folders have no slash and count as 0, which is
        // divisible by 2 and 3, so they are expected in all three trees. d7-gone gets 0 as well
        // and needs the exceptions below.
        const int file = slash == std::string::npos ? 0 : std::stoi(path.substr(slash + 2));
        std::vector<std::optional<std::string>> expected;
        if (path != "d7-gone") {
            // An empty optional stands for the current copy.
            expected.emplace_back();
        }
        if (file % 3 == 0) {
            expected.emplace_back(kS2);
        }
        if (file % 2 == 0 && path != "d7-gone") {
            expected.emplace_back(kS1);
        }
        std::vector<std::optional<std::string>> found;
        for (const auto& version : item.versions) {
            found.push_back(version.archived);
            if (version.kind == FileKind::file) {
                EXPECT_EQ(version.size, !version.archived ? 1 : *version.archived == kS1 ? 2 : 3);
            }
        }
        EXPECT_EQ(found, expected) << path;
    }
    const std::size_t folders = kFolders + 1;  // and "d-"
    // 121 folders, 12'000 files and d7-gone make 12'122 items.
    EXPECT_EQ(items->size(), folders + kFolders * kFiles + 1);
    // Folders have three versions each. Of 100 files per folder, 50 have even numbers and 34 are
    // multiples of 3, counting 0, hence the rounding up. That makes 363 + 120 * 184 + 1 = 22'444.
    EXPECT_EQ(versions, 3 * folders + kFolders * (kFiles + kFiles / 2 + (kFiles + 2) / 3) + 1);
}

TEST_F(VersionCatalogTest, ReadingChangesNothingOnTheDrive) {
    const auto before = testing::readRawTree(root);
    // Both reads must succeed, or the comparison would prove nothing.
    ASSERT_TRUE(VersionCatalog::read(*fileSystem, root, "docs"));
    ASSERT_TRUE(VersionCatalog::pairs(*fileSystem, root));
    EXPECT_EQ(testing::readRawTree(root), before);
}

TEST_F(VersionCatalogTest, AnUnknownPairOrAnUnreadableFolderIsAnError) {
    auto unknown = VersionCatalog::read(*fileSystem, root, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::notFound);
    EXPECT_NE(unknown.error().description.find("nope"), std::string::npos);

    EXPECT_FALSE(VersionCatalog::pairs(*fileSystem, temp.path() + "/missing"));

    testing::FaultyFileSystem faulty(*fileSystem);
    // A current folder that exists but cannot be opened must fail the read. Taken as empty, it
    // would make its files look deleted.
    faulty.failOn(testing::Operation::openDirectory, testing::PathMatch::exactly(root + "/docs"),
                  EACCES);
    auto refused = VersionCatalog::read(faulty, root, "docs");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::permissionDenied);

    // An archive folder that cannot be read only loses its own versions.
    testing::FaultyFileSystem archiveFaulty(*fileSystem);
    archiveFaulty.failOn(testing::Operation::openDirectory,
                         testing::PathMatch::below(root + "/.Harborline-Archive/" + kS2), EIO);
    auto partial = VersionCatalog::read(archiveFaulty, root, "docs");
    ASSERT_TRUE(partial);
    // The last item is report.odt, left with its current copy and the one from kS1.
    EXPECT_EQ(partial->back().versions.size(), 2U);
}

}  // namespace
}  // namespace harborline
