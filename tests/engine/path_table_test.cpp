/*
 * Checks a table that maps relative paths to ints over a tree of nodes, one node for each name on
 * a path. A path is looked up by its key, which is the same for canonically equivalent spellings,
 * while the node also remembers the spelling it was stored with. Nodes may exist without a value,
 * as folders made on the way to a deeper entry, so the tests tell apart the table's own find,
 * which passes over such nodes, and the base tree's find, which returns them. Building,
 * respelling, erasing, sorting, merging, copying and moving are each followed by lookups that read
 * the values, spellings or keys back.
 */
#include "engine/path_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace harborline {
namespace {

using Node = PathTree::Node;
using Table = PathTable<int>;

// A RelativePath built from either form gets the composed key and keeps its own bytes as its
// spelling. Only childTwin gives the decomposed form a key of its own.
const std::string kNfc = "caf\xC3\xA9";   // "café", precomposed
const std::string kNfd = "cafe\xCC\x81";  // "café", e + combining accent
// The bytes 0xFF and 0xFE never occur in UTF-8, so this name has no valid decoding to normalize.
const std::string kNotUtf8 = "bad\xFF\xFEname";

// Paths whose names, spellings and keys exercise every way two full keys can compare.
std::vector<RelativePath> trickyPaths() {
    // The order matters. "a/b/c" comes before "a/b", so "a/b" is given its value on a node that
    // already exists, and the first test refers to the ninth entry as paths[8]. The bytes "-" and
    // "." sort just below "/" and "0" just above it, so "a-b", "a.b" and "a0" show whether the
    // separator is weighed correctly against the characters of a name.
    return {
        RelativePath("a"),
        RelativePath("a-b"),
        RelativePath("a/x"),
        RelativePath("a/b/c"),
        RelativePath("a.b"),
        RelativePath("ab"),
        RelativePath("a/b"),
        RelativePath("a0"),
        RelativePath("b/" + kNfd),
        RelativePath("b/" + kNfd + "/inside"),
        RelativePath("b").childTwin(kNfd),
        RelativePath("b").childTwin(kNfd).child("deeper"),
        RelativePath("b/" + kNotUtf8),
        RelativePath("b/z"),
        RelativePath("b/\x7F"),
        RelativePath("b/ "),
        RelativePath(kNfc),
        RelativePath(kNfc + "/x"),
        // Empty names, as a damaged manifest may list them.
        RelativePath("/lead"),
        RelativePath("a//b"),
    };
}

TEST(PathTableTest, FindsWhatWasInsertedAndGivesItsSpellingAndKeyBack) {
    Table table;
    const std::vector<RelativePath> paths = trickyPaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto [node, made] = table.emplace(paths[i], static_cast<int>(i));
        EXPECT_TRUE(made) << paths[i].spelling();
        EXPECT_EQ(table.find(paths[i]), node);
    }
    EXPECT_EQ(table.size(), paths.size());
    // A second pass, once everything is in: later insertions must not have moved or hidden an
    // earlier entry.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Node node = table.find(paths[i]);
        // Fatal, because the calls below need a real node and kNoNode is not one.
        ASSERT_NE(node, PathTree::kNoNode) << paths[i].spelling();
        EXPECT_EQ(table.valueOf(node), static_cast<int>(i));
        const RelativePath back = table.pathOf(node);
        EXPECT_EQ(back.spelling(), paths[i].spelling());
        EXPECT_EQ(back.key(), paths[i].key());
        // Looks the rebuilt path up again, so the path must lead back to an entry with the same
        // hash.
        EXPECT_EQ(table.hashOf(node), table.hashOf(table.find(back)));
    }
    // Another spelling of the same key finds the entry; the twin is an entry of its own.
    EXPECT_EQ(table.find(RelativePath("b/" + kNfc)), table.find(paths[8]));
    EXPECT_NE(table.find(RelativePath("b").childTwin(kNfd)), table.find(paths[8]));
    // The top-level entry was stored composed, so asking with the decomposed form returns the
    // composed spelling, not the one asked with.
    EXPECT_EQ(table.pathOf(table.find(RelativePath(kNfd))).spelling(), kNfc);
}

TEST(PathTableTest, FoldersInsertedOnTheWayHoldNoValueUntilGivenOne) {
    Table table;
    table.emplace(RelativePath("x/y/z"), 1);
    EXPECT_EQ(table.size(), 1U);
    EXPECT_EQ(table.find(RelativePath("x/y")), PathTree::kNoNode);
    EXPECT_EQ(table.find(RelativePath("x")), PathTree::kNoNode);
    // The qualified call reaches the base tree's find, which the table's own find hides, and so
    // sees the folder that has no value yet.
    const Node folder = table.PathTree::find(RelativePath("x/y"));
    ASSERT_NE(folder, PathTree::kNoNode);
    EXPECT_TRUE(table.hasChildren(folder));
    EXPECT_EQ(table.nameOf(folder), "y");

    // The second result tells whether a value was added, not whether a node was: the node of "x/y"
    // is already there, yet this counts as made and the size goes from 1 to 2.
    const auto [node, made] = table.emplace(RelativePath("x/y"), 2);
    EXPECT_TRUE(made);
    EXPECT_EQ(node, folder);
    EXPECT_EQ(table.size(), 2U);
    // With a value present both calls return false, but they differ in effect: emplace leaves the
    // 2 in place, insertOrAssign replaces it with 4.
    EXPECT_FALSE(table.emplace(RelativePath("x/y"), 3).second);
    EXPECT_EQ(table.valueOf(folder), 2);
    EXPECT_FALSE(table.insertOrAssign(RelativePath("x/y"), 4).second);
    EXPECT_EQ(table.valueOf(folder), 4);

    // A folder made on the way keeps the spelling it came with.
    table.emplace(RelativePath(kNfd + "/a"), 5);
    table.emplace(RelativePath(kNfc), 6);
    EXPECT_EQ(table.pathOf(table.find(RelativePath(kNfc))).spelling(), kNfd);
}

TEST(PathTableTest, RespellingChangesTheNamesOnDiskAndKeepsTheKeys) {
    Table table;
    table.emplace(RelativePath(kNfc + "/" + kNfc), 1);
    table.emplace(RelativePath(kNfc + "/other"), 2);
    const Node node = table.find(RelativePath(kNfc + "/" + kNfc));
    // The new path has the same key as the node's present one. Both of its names are taken over,
    // the folder's as well as the file's.
    table.respell(node, RelativePath(kNfd + "/" + kNfd));
    EXPECT_EQ(table.find(RelativePath(kNfc + "/" + kNfc)), node);
    EXPECT_EQ(table.pathOf(node).spelling(), kNfd + "/" + kNfd);
    EXPECT_EQ(table.pathOf(node).key(), kNfc + "/" + kNfc);
    // The folder is respelt for everything below it.
    EXPECT_EQ(table.pathOf(table.find(RelativePath(kNfc + "/other"))).spelling(),
              kNfd + "/other");
    // Respelling also works in the other direction, and lookups by either form still reach the
    // same node.
    table.respell(node, RelativePath(kNfc + "/" + kNfc));
    EXPECT_EQ(table.pathOf(node).spelling(), kNfc + "/" + kNfc);
    EXPECT_EQ(table.find(RelativePath(kNfd + "/" + kNfd)), node);
}

TEST(PathTableTest, ErasingTakesTheValueAndKeepsWhatLiesBelow) {
    Table table;
    table.emplace(RelativePath("d"), 1);
    table.emplace(RelativePath("d/f"), 2);
    const Node folder = table.find(RelativePath("d"));
    // Returns true only when there was a value to take, so the second call on the same node
    // returns false.
    EXPECT_TRUE(table.erase(folder));
    EXPECT_FALSE(table.erase(folder));
    EXPECT_EQ(table.size(), 1U);
    EXPECT_EQ(table.find(RelativePath("d")), PathTree::kNoNode);
    EXPECT_EQ(table.valueOf(table.find(RelativePath("d/f"))), 2);
    std::vector<Node> visited;
    // The node of "d" is still in the tree as the parent of "d/f", but forEach passes over it
    // because it no longer holds a value.
    table.forEach([&](Node node) { visited.push_back(node); });
    EXPECT_EQ(visited, std::vector<Node>{table.find(RelativePath("d/f"))});
}

TEST(PathTableTest, SortsByFullKeyAsRelativePathsDo) {
    std::vector<RelativePath> paths = trickyPaths();
    Table table;
    // Inserted in reverse so that node order says nothing about key order.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        table.emplace(*it, 0);
    }
    table.emplace(RelativePath(""), 0);  // the root itself may hold a value too
    paths.emplace_back("");
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected;
    for (const RelativePath& path : paths) {
        expected.push_back(path.key());
    }
    std::vector<std::string> sorted;
    for (const Node node : table.sortedNodes()) {
        sorted.push_back(table.pathOf(node).key());
    }
    EXPECT_EQ(sorted, expected);

    // Compares all 21 paths with one another in both orders, 441 pairs. This includes each path
    // with itself, where less must be false.
    for (const RelativePath& left : paths) {
        for (const RelativePath& right : paths) {
            EXPECT_EQ(table.less(table.find(left), table.find(right)), left < right)
                << left.spelling() << " < " << right.spelling();
        }
    }
}

TEST(PathTableTest, FindsTheSameKeyInAnotherTableWithoutAString) {
    Table source;
    Table drive;
    source.emplace(RelativePath(kNfc + "/f"), 1);
    source.emplace(RelativePath("only/here"), 2);
    source.emplace(RelativePath("both/x"), 3);
    drive.emplace(RelativePath("both/x"), 4);
    drive.emplace(RelativePath(kNfd + "/f"), 5);
    drive.emplace(RelativePath("only"), 6);

    // Takes the node from the base tree's find because "both" and "only" have no value in the
    // source, and the table's own find would return kNoNode for them.
    const auto onDrive = [&](const std::string& path) {
        return drive.findSame(source, source.PathTree::find(RelativePath(path)));
    };
    EXPECT_EQ(onDrive("both/x"), drive.find(RelativePath("both/x")));
    EXPECT_EQ(onDrive(kNfc + "/f"), drive.find(RelativePath(kNfd + "/f")));
    EXPECT_EQ(drive.pathOf(onDrive(kNfc + "/f")).spelling(), kNfd + "/f");
    EXPECT_EQ(onDrive("only"), drive.find(RelativePath("only")));  // a value on the drive only
    EXPECT_EQ(onDrive("only/here"), PathTree::kNoNode);
    EXPECT_EQ(onDrive("both"), PathTree::kNoNode);  // a folder without a value
    // The base tree's findSame does return the valueless folder, so the kNoNode above comes from
    // the missing value and not from a missing node.
    EXPECT_NE(drive.PathTree::findSame(source, source.PathTree::find(RelativePath("both"))),
              PathTree::kNoNode);
}

TEST(PathTableTest, MergesAnotherTableKeepingItsOwnValuesWhereBothHaveOne) {
    Table table;
    table.emplace(RelativePath("a/x"), 1);
    table.emplace(RelativePath("a/shared"), 2);
    Table other;
    // In the receiving table "a" is only a folder on the way to "a/x", so the merge gives it the
    // value 10. "a/shared" has a value on both sides and keeps its 2.
    other.emplace(RelativePath("a"), 10);
    other.emplace(RelativePath("a/shared"), 20);
    other.emplace(RelativePath("a/y/" + kNfd), 30);
    other.emplace(RelativePath("b").childTwin(kNfd), 40);
    other.emplace(RelativePath("c/" + std::string(1 << 20, 'n')), 50);  // a name beyond a chunk
    table.merge(std::move(other));

    const std::map<std::string, int> expected = {
        {"a", 10}, {"a/x", 1}, {"a/shared", 2}, {"a/y/" + kNfd, 30},
        {"c/" + std::string(1 << 20, 'n'), 50}};
    // The one extra entry is the twin under "b". It is checked separately because a path built
    // from its plain string would have the composed key and miss it.
    EXPECT_EQ(table.size(), expected.size() + 1);
    for (const auto& [path, value] : expected) {
        const Node node = table.find(RelativePath(path));
        ASSERT_NE(node, PathTree::kNoNode) << path.substr(0, 20);
        EXPECT_EQ(table.valueOf(node), value);
        EXPECT_EQ(table.pathOf(node).spelling(), path);
    }
    const Node twin = table.find(RelativePath("b").childTwin(kNfd));
    ASSERT_NE(twin, PathTree::kNoNode);
    EXPECT_EQ(table.valueOf(twin), 40);
    EXPECT_EQ(table.pathOf(twin), RelativePath("b").childTwin(kNfd));
    // Names added after a merge go on without overwriting the merged ones.
    table.emplace(RelativePath("later"), 60);
    EXPECT_EQ(table.pathOf(table.find(RelativePath("a/y/" + kNfd))).spelling(), "a/y/" + kNfd);
    EXPECT_EQ(table.valueOf(table.find(RelativePath("later"))), 60);
}

TEST(PathTableTest, MergesGrownTablesAndGoesOnGrowingAfterwards) {
    // Both tables past their first, smaller blocks of nodes, values and names, the other one
    // less far (its last block of names is smaller); the merged table then writes into the name
    // block it took over, and grows further.
    const auto pathOf = [](const std::string& side, int i) {
        // The number at the end makes each path unique, while i % 37 spreads a side over 37
        // folders. The side's name in front keeps the three sides from sharing one.
        return side + "-" + std::to_string(i % 37) + "/" + std::string(40, 'n') +
               std::to_string(i);
    };
    const std::vector<std::pair<std::string, int>> sides = {
        {"mine", 3000}, {"theirs", 1000}, {"after", 3000}};
    // Each side has fewer than 10000 entries, so no two values collide: entry 999 of "theirs" gets
    // 10999.
    const auto valueOf = [](std::size_t side, int i) { return static_cast<int>(side) * 10000 + i; };
    Table table;
    Table other;
    // Fills only the first two sides. The third waits until after the merge.
    for (std::size_t side = 0; side < 2; ++side) {
        for (int i = 0; i < sides[side].second; ++i) {
            Table& into = side == 0 ? table : other;
            ASSERT_TRUE(into.emplace(RelativePath(pathOf(sides[side].first, i)), valueOf(side, i)).second);
        }
    }
    table.merge(std::move(other));
    for (int i = 0; i < sides[2].second; ++i) {
        ASSERT_TRUE(table.emplace(RelativePath(pathOf(sides[2].first, i)), valueOf(2, i)).second);
    }
    // 3000 + 1000 + 3000 entries, as no path occurs twice.
    ASSERT_EQ(table.size(), 7000U);
    for (std::size_t side = 0; side < sides.size(); ++side) {
        for (int i = 0; i < sides[side].second; ++i) {
            const std::string path = pathOf(sides[side].first, i);
            const Node node = table.find(RelativePath(path));
            ASSERT_NE(node, PathTree::kNoNode) << path;
            EXPECT_EQ(table.valueOf(node), valueOf(side, i)) << path;
            EXPECT_EQ(table.pathOf(node).spelling(), path);
        }
    }
}

TEST(PathTableTest, HoldsTreesBeyondOneBlockOfNodesAndNamesAndCopiesThem) {
    // More nodes than one block holds, names beyond one arena chunk, the table grown many times.
    Table table;
    constexpr int kFolders = 300;
    constexpr int kFiles = 400;
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFiles; ++file) {
            const std::string path = "folder-" + std::to_string(folder) + "/file-with-a-name-" +
                                     std::to_string(file);
            // The value encodes the position: folder 7, file 9 gets 7 * 400 + 9 = 2809.
            ASSERT_TRUE(table.emplace(RelativePath(path), folder * kFiles + file).second);
        }
    }
    const Table copy = table;
    // Moves from a second copy, so that the first one stays available for the comparison below.
    Table moved = Table(copy);
    const Table movedTo = std::move(moved);
    EXPECT_TRUE(moved.empty());  // a table moved from is empty and usable
    EXPECT_EQ(moved.find(RelativePath("folder-0/file-with-a-name-0")), PathTree::kNoNode);
    moved.emplace(RelativePath("again"), 1);
    EXPECT_EQ(moved.size(), 1U);
    // Changed after the copies were taken, so a copy that shared storage with the table would show
    // -1 too. The size stays the same because the path already has a value.
    table.insertOrAssign(RelativePath("folder-7/file-with-a-name-9"), -1);
    // The cast gives all three pointers the same type, without which the list's element type could
    // not be deduced.
    for (const Table* each : {static_cast<const Table*>(&table), &copy, &movedTo}) {
        EXPECT_EQ(each->size(), static_cast<std::size_t>(kFolders * kFiles));
        // Samples 43 folders and 134 files in each. The steps of 7 and 3 still land on folder 7,
        // file 9, the changed entry.
        for (int folder = 0; folder < kFolders; folder += 7) {
            for (int file = 0; file < kFiles; file += 3) {
                const std::string path = "folder-" + std::to_string(folder) +
                                         "/file-with-a-name-" + std::to_string(file);
                const Node node = each->find(RelativePath(path));
                ASSERT_NE(node, PathTree::kNoNode) << path;
                const bool changed = each == &table && folder == 7 && file == 9;
                EXPECT_EQ(each->valueOf(node), changed ? -1 : folder * kFiles + file);
                EXPECT_EQ(each->pathOf(node).spelling(), path);
            }
        }
    }
    // The first numbers past the end: folders run from 0 to 299 and files from 0 to 399.
    EXPECT_EQ(table.find(RelativePath("folder-300/file-with-a-name-0")), PathTree::kNoNode);
    EXPECT_EQ(table.find(RelativePath("folder-1/file-with-a-name-400")), PathTree::kNoNode);
}

}  // namespace
}  // namespace harborline
