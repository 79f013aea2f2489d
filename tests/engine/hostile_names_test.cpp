// Names that break naive code, in the source and planted on the drive: every byte value but "/"
// and NUL, 255-byte names, paths deeper than PATH_MAX, canonically equivalent twins, line feeds,
// leading dashes, and names that look like the engine's own (temporary files, the metadata and
// archive folders). A sync round trip must lose nothing: the pair folder equals the source byte for
// byte, and everything planted on the drive ends up in the archive.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "platform/file_system.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::PairSync;
using testing::rawFile;
using testing::rawFolder;
using testing::rawLink;
using testing::RawTree;
using testing::readRawTree;
using testing::TemporaryFolder;
using testing::writeRawTree;

constexpr std::int64_t kSourceTime = 1'600'000'000;

const std::string kCafeComposed = "caf\xC3\xA9";
const std::string kCafeDecomposed = "cafe\xCC\x81";
const std::string kNaiveComposed = "na\xC3\xAFve";
const std::string kNaiveDecomposed = "nai\xCC\x88ve";
const std::string kEteComposed = "\xC3\x89t\xC3\xA9";
const std::string kEteDecomposed = "E\xCC\x81te\xCC\x81";

// A path of folders with long names whose whole length exceeds PATH_MAX.
std::string deepPath(const std::string& top, char letter) {
    std::string path = top;
    while (path.size() <= PATH_MAX + 100) {
        path += "/" + std::string(240, letter++);
    }
    return path;
}

// Adds `path` and every folder above it.
void addWithFolders(RawTree& tree, const std::string& path, const testing::RawItem& item) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        tree.emplace(path.substr(0, slash), rawFolder());
    }
    tree[path] = item;
}

RawTree hostileSource() {
    RawTree tree;
    std::int64_t time = kSourceTime;
    const auto file = [&](const std::string& path) {
        addWithFolders(tree, path, rawFile("content of " + path, time++));
    };
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '/') {
            continue;
        }
        const std::string c(1, static_cast<char>(byte));
        file("bytes/" + c + "x");
        file("bytes/x" + c);
        if (byte != '.') {
            file("lone/" + c);
        }
    }
    file(std::string(NAME_MAX, 'n'));
    std::string accented;
    while (accented.size() + 2 < NAME_MAX) {
        accented += "\xC3\xA9";
    }
    file(accented + "z");
    file(std::string(NAME_MAX, 'F') + "/" + std::string(NAME_MAX, 'f'));
    const std::string deep = deepPath("deep", 'a');
    file(deep + "/bottom.txt");
    addWithFolders(tree, deep + "/link", rawLink(deep.substr(0, 300), time++));
    file(kCafeComposed);
    file(kCafeDecomposed);
    file("\xC3\x85ngstr\xC3\xB6m/x.txt");
    file("A\xCC\x8Angstro\xCC\x88m/x.txt");
    file(kNaiveComposed);
    file(kEteComposed + "/x.txt");
    file("line\nfeed");
    file("\n");
    file("ends with\n");
    file("cr\r\nlf");
    file("-");
    file("-rf");
    file("--help");
    file("-d/-x");
    file(".Harborline/manifest-00000000-0000-0000-0000-000000000000.json");
    file(".Harborline-Archive/2020-01-01_000000");
    file("bytes\xFF/\xFE\xFF");
    addWithFolders(tree, "link\nname", rawLink("target\nwith\xFF bytes", time++));
    addWithFolders(tree, "-link", rawLink("-rf", time++));
    return tree;
}

// Source entries the engine leaves alone by design: temporary names of its own copies.
RawTree excludedSourceItems() {
    return {{".harborline-tmp-", rawFile("not a copy", kSourceTime)},
            {".harborline-tmp-6F9619FF-8B86-D011-B42D-00C04FC964FF", rawFile("x", kSourceTime)}};
}

// Planted in the pair's folder on the drive before the first sync; none of it is in the source
// except the differing "bytes/x\n" and the other spelling of "naïve".
RawTree plantedOnDrive() {
    RawTree tree;
    std::int64_t time = kSourceTime + 5000;
    const auto file = [&](const std::string& path) {
        addWithFolders(tree, path, rawFile("planted " + path, time++));
    };
    file("planted\nname");
    file(std::string(NAME_MAX, 'p'));
    file("\xFF\xFE");
    file("bytes/x\n");
    file(kNaiveDecomposed);
    file("-rf-planted/--");
    file(".Harborline/foreign.json");
    file(deepPath("plantdeep", 'k') + "/bottom");
    return tree;
}

const RawTree kLeftoverTemporaryFile{{".harborline-tmp-leftover", rawFile("leftover", 1)}};

// What the pair's folder must hold after a sync of `source` over the planted items: the source,
// with the planted spelling of "naïve" kept. The planted temporary file, an earlier run's
// leftover, is cleared away by the run that holds the pair's lock.
RawTree expectedPairFolder(const RawTree& source) {
    RawTree expected = source;
    expected[kNaiveDecomposed] = expected.at(kNaiveComposed);
    expected.erase(kNaiveComposed);
    return expected;
}

std::size_t fileCount(const RawTree& tree) {
    std::size_t count = 0;
    for (const auto& [path, item] : tree) {
        count += item.kind == testing::RawItem::Kind::file ? 1 : 0;
    }
    return count;
}

TEST(HostileNamesTest, RoundTripLosesNothingAndArchivesWhatWasPlanted) {
    const TemporaryFolder folder;
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    const std::string backups = folder / "backups";
    testing::makeRawFolder(source);
    testing::makeRawFolder(backups);
    PairSync pair{source, backups, "-Pair\n\xFF"};
    testing::makeRawFolder(pair.pairFolder());

    RawTree tree = hostileSource();
    writeRawTree(source, tree);
    writeRawTree(source, excludedSourceItems());
    const RawTree planted = plantedOnDrive();
    writeRawTree(pair.pairFolder(), planted);
    writeRawTree(pair.pairFolder(), kLeftoverTemporaryFile);

    const SyncReport first = pair.run(*fileSystem);
    EXPECT_EQ(first.outcome, SyncOutcome::completed) << toJson(first);
    EXPECT_EQ(readRawTree(pair.pairFolder()), expectedPairFolder(tree));
    EXPECT_EQ(readRawTree(pair.archiveFolder()), planted);

    // Every file changes in the source: the manifest must know every hostile name again, or the
    // copies would be archived first.
    RawTree changed;
    for (auto& [path, item] : tree) {
        if (item.kind == testing::RawItem::Kind::file) {
            item.content += " v2";
            item.modifiedSeconds += 100;
            changed[path] = item;
        }
    }
    writeRawTree(source, changed);
    pair.runDate += 60;
    const SyncReport second = pair.run(*fileSystem);
    EXPECT_EQ(second.outcome, SyncOutcome::completed) << toJson(second);
    EXPECT_EQ(second.archived, 0) << toJson(second);
    EXPECT_EQ(static_cast<std::size_t>(second.copied), fileCount(tree));
    EXPECT_EQ(readRawTree(pair.pairFolder()), expectedPairFolder(tree));

    pair.runDate += 60;
    const SyncReport third = pair.run(*fileSystem);
    EXPECT_EQ(third.outcome, SyncOutcome::completed) << toJson(third);
    EXPECT_FALSE(third.changedAnything()) << toJson(third);
}

// A twin that appears next to a name the drive already holds in the other form is backed up
// beside it, never onto it.
TEST(HostileNamesTest, TwinAddedLaterIsCopiedBesideTheNameTheDriveHolds) {
    const TemporaryFolder folder;
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    const std::string backups = folder / "backups";
    testing::makeRawFolder(source);
    testing::makeRawFolder(backups);
    PairSync pair{source, backups};

    RawTree tree{{kCafeComposed, rawFile("composed", kSourceTime)},
                 {kEteComposed, rawFolder()},
                 {kEteComposed + "/x.txt", rawFile("composed folder", kSourceTime)}};
    writeRawTree(source, tree);
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);

    const RawTree twins{{kCafeDecomposed, rawFile("decomposed twin", kSourceTime + 1)},
                        {kEteDecomposed, rawFolder()},
                        {kEteDecomposed + "/x.txt", rawFile("twin folder", kSourceTime + 1)}};
    writeRawTree(source, twins);
    tree.insert(twins.begin(), twins.end());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pair.runDate += 60;
        const SyncReport report = pair.run(*fileSystem);
        EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
        EXPECT_EQ(report.archived, 0) << toJson(report);
        EXPECT_EQ(readRawTree(pair.pairFolder()), tree);
    }
}

}  // namespace
}  // namespace harborline
