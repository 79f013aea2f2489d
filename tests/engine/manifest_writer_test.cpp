#include "engine/manifest_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

const std::string kDigest(64, 'c');

// The text as the writer hands it over, piece by piece.
std::vector<std::string> piecesOf(const Manifest& manifest) {
    std::vector<std::string> pieces;
    const auto written = writeManifestText(manifest, [&](std::string_view piece) -> Result<void> {
        pieces.emplace_back(piece);
        return success();
    });
    EXPECT_TRUE(written.hasValue());
    return pieces;
}

// The file written while it is made holds exactly the bytes of the whole text put together at
// once, for names and values of every awkward kind and for trees that take many pieces.
TEST(ManifestWriterTest, WritesExactlyTheBytesOfTheWholeText) {
    struct Case {
        const char* name;
        Manifest manifest;
        std::size_t minimumPieces;  // the head, the batches of entries, the tail
    };
    const std::string composed = "caf\xC3\xA9";
    ManifestEntries hostile;
    for (const std::string& spelling :
         {std::string("line\nfeed"), std::string("quote\"and\\backslash"),
          std::string("bad\xFF\xFEname"), std::string("dir\x80/100%.txt"), std::string("%41"),
          std::string("ctl\x01\x1F"), std::string("emoji \xF0\x9F\x98\x80"),
          std::string("cafe\xCC\x81"), std::string("\xC3"), std::string("a/b"), std::string("a!"),
          std::string("a.txt"), std::string("a")}) {
        hostile.emplace(RelativePath(spelling),
                        ManifestEntry(static_cast<std::int64_t>(spelling.size()), -1.5));
    }
    hostile.emplace(RelativePath(composed).parent().childTwin(composed),
                    ManifestEntry(7, 1704067200.000001, std::string("\0x%zz\xC3\xBF", 7)));
    ManifestEntries big;
    ManifestEntries shuffled;
    for (int i = 0; i < 120'000; ++i) {
        const int scattered = (i * 7919) % 120'000;
        std::string path = "f" + std::to_string(scattered % 389) + "/n" + std::to_string(scattered);
        if (scattered % 1000 == 0) {
            path += "-\xFF";  // not UTF-8: written in its lossless form, ahead of the rest
        }
        const ManifestEntry entry(scattered, 1.7e9 + scattered / 8.0,
                                  scattered % 3 == 0 ? std::optional(kDigest) : std::nullopt);
        shuffled.emplace(RelativePath(path), entry);
        if (i % 5 != 0) {
            big.emplace(RelativePath(path), entry);
        }
    }
    const std::vector<Case> cases{
        {"Empty", Manifest(), 2},
        {"OneEntryWithDigest", Manifest({{"d/b", ManifestEntry(0, 1704067200, kDigest)}}), 3},
        {"HostileNames", Manifest(hostile), 3},
        {"BigTreeInScatteredOrder", Manifest(shuffled), 5},
        {"BigTreeWithGaps", Manifest(big), 4},
    };
    for (const Case& test : cases) {
        const std::string expected = test.manifest.encode();
        const std::vector<std::string> pieces = piecesOf(test.manifest);
        std::string joined;
        for (const std::string& piece : pieces) {
            joined += piece;
        }
        EXPECT_EQ(joined, expected) << test.name;
        EXPECT_GE(pieces.size(), test.minimumPieces) << test.name;

        testing::TemporaryFolder folder;
        const auto fileSystem = platform::makeLinuxFileSystem();
        const std::string path = folder / ".Harborline/manifest.json";
        ASSERT_TRUE(test.manifest.save(*fileSystem, path).hasValue()) << test.name;
        EXPECT_EQ(fileSystem->readFile(path).value(), expected) << test.name;
    }
}

// A piece that cannot be written ends the writing: nothing more is handed over, and the error is
// the writer's.
TEST(ManifestWriterTest, StopsAtTheFirstPieceThatCannotBeWritten) {
    ManifestEntries entries;
    for (int i = 0; i < 100'000; ++i) {
        entries.emplace(RelativePath("n" + std::to_string(i)), ManifestEntry(i, i));
    }
    const Manifest manifest(std::move(entries));
    for (const int failing : {1, 2, 3}) {
        int calls = 0;
        const auto written = writeManifestText(manifest, [&](std::string_view) -> Result<void> {
            if (++calls == failing) {
                return fail(Error{ErrorKind::noSpace, ENOSPC, "/drive", "The drive is full."});
            }
            return success();
        });
        ASSERT_FALSE(written.hasValue());
        EXPECT_EQ(written.error().code, ENOSPC);
        EXPECT_EQ(calls, failing);
    }
}

}  // namespace
}  // namespace harborline
