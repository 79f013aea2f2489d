/*
 * Checks that paths are compared, hashed and sorted by a key in Unicode NFC, while the spelling
 * keeps the bytes found on disk. Most tests feed in the same name in two encodings and expect one
 * key. The exceptions are bytes that aren't valid UTF-8, which stay as they are, and twins, which
 * keep a key of their own.
 */
#include "engine/relative_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace harborline {
namespace {

const std::string kCafeNfc = "caf\xC3\xA9";     // "café" with a precomposed é
const std::string kCafeNfd = "cafe\xCC\x81";    // "cafe" + combining acute accent

TEST(RelativePathTest, CanonicallyEquivalentSpellingsAreOneKey) {
    const RelativePath composed(kCafeNfc + "/notes.txt");
    const RelativePath decomposed(kCafeNfd + "/notes.txt");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(RelativePathHash{}(composed), RelativePathHash{}(decomposed));
    EXPECT_EQ(decomposed.spelling(), kCafeNfd + "/notes.txt");  // the disk's bytes are kept
    EXPECT_EQ(decomposed.key(), kCafeNfc + "/notes.txt");
}

TEST(RelativePathTest, InvalidUtf8IsKeptAsBytes) {
    const std::string name = "bad\xFF\xFEname";
    const RelativePath path(name);
    EXPECT_EQ(path.spelling(), name);
    EXPECT_EQ(path.key(), name);
    // EF BF BD is U+FFFD, the replacement character. If bad bytes were turned into it, different
    // names would collapse into one key.
    EXPECT_NE(path, RelativePath("bad\xEF\xBF\xBDname"));
}

TEST(RelativePathTest, ChildBuildsTheSameKeyAsTheWholePath) {
    // The empty path is the root, and a child of it gets no leading slash.
    const RelativePath built = RelativePath().child(kCafeNfd).child("x").child(kCafeNfd);
    EXPECT_EQ(built.spelling(), kCafeNfd + "/x/" + kCafeNfd);
    EXPECT_EQ(built, RelativePath(kCafeNfc + "/x/" + kCafeNfc));
    EXPECT_EQ(built.parent(), RelativePath(kCafeNfc + "/x"));
    EXPECT_EQ(built.name(), kCafeNfd);
}

TEST(RelativePathTest, TwinKeepsItsOwnKey) {
    const RelativePath folder("docs");
    const RelativePath first = folder.child(kCafeNfc);
    // Two entries of one folder can differ only in normalization. Made with child, the second
    // would equal the first and one of them would be lost.
    const RelativePath twin = folder.childTwin(kCafeNfd);
    EXPECT_NE(first, twin);
    EXPECT_EQ(twin.spelling(), "docs/" + kCafeNfd);
    // The twin's distinct key carries down to its content, so the two folders' children don't mix.
    EXPECT_TRUE(twin.child("inner").isInside(twin));
    EXPECT_FALSE(twin.child("inner").isInside(first));
}

TEST(RelativePathTest, SortsByScalarValuesOfNfcWithFoldersFirst) {
    std::vector<RelativePath> paths{RelativePath("b"), RelativePath(kCafeNfd + "/z"),
                                    RelativePath("a-b"), RelativePath("a/b"), RelativePath("a"),
                                    RelativePath(kCafeNfc), RelativePath("Z")};
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> keys;
    for (const auto& path : paths) {
        keys.push_back(path.key());
    }
    // By value, "Z" (5A) precedes "a" (61), and "a-b" precedes "a/b" because "-" is 2D and "/" is
    // 2F. A folder is a prefix of its content, so it sorts first.
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "a-b", "a/b", "b", kCafeNfc,
                                              kCafeNfc + "/z"}));
}

TEST(RelativePathTest, IsInsideComparesWholeNames) {
    EXPECT_TRUE(RelativePath("a/b").isInside(RelativePath("a")));
    // A bare prefix test would wrongly accept this, since "ab" starts with "a".
    EXPECT_FALSE(RelativePath("ab").isInside(RelativePath("a")));
    EXPECT_FALSE(RelativePath("a").isInside(RelativePath("a")));
    EXPECT_TRUE(RelativePath("a").isInside(RelativePath()));
}

}  // namespace
}  // namespace harborline
