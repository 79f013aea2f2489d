/*
 * Checks sha256Hex in both its forms, one reading a file through the file system and one taking
 * the content from memory, against known digests and against each other. The remaining tests make
 * sure that a requested stop and a missing file come back as errors of their own kind rather than
 * as a digest.
 */
#include "engine/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

struct DigestCase {
    std::string content;
    std::string digest;
};

// FIPS 180-4 example vectors, plus content that spans several read chunks.
TEST(Sha256Test, FileDigestsMatchKnownVectors) {
    const std::vector<DigestCase> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    testing::TemporaryFolder folder;
    auto fileSystem = platform::makeLinuxFileSystem();
    for (const auto& testCase : cases) {
        const std::string path = folder / "file";
        // The unnamed stream is closed at the end of this statement, so the content is on disk
        // before it is read back. Truncating lets all cases share one path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << testCase.content;
        auto digest = sha256Hex(*fileSystem, path);
        ASSERT_TRUE(digest) << digest.error().description;
        EXPECT_EQ(*digest, testCase.digest);
        EXPECT_EQ(sha256Hex(testCase.content), testCase.digest);
    }
}

TEST(Sha256Test, ChunkBoundariesDoNotChangeTheDigest) {
    testing::TemporaryFolder folder;
    auto fileSystem = platform::makeLinuxFileSystem();
    // Two full chunks and a last one of 17 bytes, so both whole and short reads take part.
    std::string content(kDigestChunkBytes * 2 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The pattern repeats only every 251 bytes, a prime, so chunks that were swapped or read
        // twice would normally change the digest.
        content[i] = static_cast<char>(i * 31 % 251);
    }
    std::ofstream(folder / "big", std::ios::binary) << content;
    auto digest = sha256Hex(*fileSystem, folder / "big");
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256Hex(content));
}

TEST(Sha256Test, AStopEndsTheDigestWithTheCancellation) {
    testing::TemporaryFolder folder;
    auto fileSystem = platform::makeLinuxFileSystem();
    std::ofstream(folder / "big", std::ios::binary) << std::string(kDigestChunkBytes * 3, 'x');
    std::stop_source stop;
    stop.request_stop();
    auto digest = sha256Hex(*fileSystem, folder / "big", stop.get_token());
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind, ErrorKind::cancelled);
}

TEST(Sha256Test, MissingFileFails) {
    testing::TemporaryFolder folder;
    auto fileSystem = platform::makeLinuxFileSystem();
    auto digest = sha256Hex(*fileSystem, folder / "absent");
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind, ErrorKind::notFound);
}

}  // namespace
}  // namespace harborline
