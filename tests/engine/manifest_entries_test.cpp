/*
 * Exercises a map from relative paths to manifest entries in which canonically equivalent
 * spellings share one key while the stored spelling is kept. A long random run is checked against
 * an ordered map from the standard library, and smaller tests pin down repeated keys, respelling
 * and equality. The last test checks that entries can be visited in the byte order of their
 * spellings, after many insertions and some removals.
 */
#include "engine/manifest_entries.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace harborline {
namespace {

// "café" with a precomposed "é", and with "e" and a combining accent: one key, two spellings.
const std::string kComposed = "caf\xC3\xA9";
const std::string kDecomposed = "cafe\xCC\x81";

// Every lookup of `entries` agrees with `model`, entry by entry and for absent paths.
void expectSameAs(const ManifestEntries& entries, const std::map<std::string, std::int64_t>& model,
                  int paths) {
    // A size mismatch ends this helper only; the calling test carries on after it.
    ASSERT_EQ(entries.size(), model.size());
    for (int i = 0; i < paths; ++i) {
        // This must build paths exactly as the random test does, or the lookups would miss: 10
        // gives "d3/f10".
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        const auto expected = model.find(path);
        const auto found = entries.find(RelativePath(path));
        if (expected == model.end()) {
            EXPECT_EQ(found, entries.end()) << path;
        } else {
            ASSERT_NE(found, entries.end()) << path;
            EXPECT_EQ(found->first.spelling(), path);
            EXPECT_EQ(found->second.size, expected->second) << path;
        }
    }
    // Each visited path must be in the model, since at() throws otherwise, and the count must
    // match, so an entry left out or visited twice changes the total.
    std::size_t iterated = 0;
    for (const auto& [path, entry] : entries) {
        EXPECT_EQ(model.at(path.spelling()), entry.size);
        ++iterated;
    }
    EXPECT_EQ(iterated, model.size());
}

// Random inserts, replacements and erasures (erasing shifts later entries of a probe chain back
// and moves the last entry into the hole) keep the map equal to a plain ordered map.
TEST(ManifestEntriesTest, RandomEditsAgreeWithAnOrderedMap) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(20261218);
    constexpr int kPaths = 3000;
    ManifestEntries entries;
    std::map<std::string, std::int64_t> model;
    // With 40000 steps over 3000 paths, each path is picked about 13 times on average, so edits
    // meet both present and absent keys.
    for (int step = 0; step < 40000; ++step) {
        const int i = static_cast<int>(random() % kPaths);
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        switch (random() % 3) {
            case 0: {
                const bool added = entries.insert_or_assign(path, ManifestEntry(step, 1.0)).second;
                // The model is asked before it is updated on the next line; afterwards it would
                // contain the path in either case.
                EXPECT_EQ(added, !model.contains(path));
                model[path] = step;
                break;
            }
            case 1: {
                // Unlike the case above, an existing entry keeps its old value here, just as
                // std::map::emplace leaves its own.
                const bool added = entries.emplace(path, ManifestEntry(step, 1.0)).second;
                EXPECT_EQ(added, model.emplace(path, step).second);
                break;
            }
            default:
                EXPECT_EQ(entries.erase(RelativePath(path)), model.erase(path));
                break;
        }
        // The full comparison walks all 3000 paths, so it runs only at every 5000th step, starting
        // with the empty or nearly empty map at step 0.
        if (step % 5000 == 0) {
            expectSameAs(entries, model, kPaths);
        }
    }
    expectSameAs(entries, model, kPaths);

    const std::size_t before = entries.size();
    // The sizes are the step numbers that stored them, so this removes the entries last written in
    // an even step. The returned count must account for the whole drop in size.
    const std::size_t erased =
        entries.eraseIf([](const auto& entry) { return entry.second.size % 2 == 0; });
    std::erase_if(model, [](const auto& entry) { return entry.second % 2 == 0; });
    EXPECT_EQ(before - erased, model.size());
    expectSameAs(entries, model, kPaths);
}

TEST(ManifestEntriesTest, RepeatedKeysKeepTheFirstSpellingAndTheLastValue) {
    // The two spellings of "café" are one key, so the four items leave two entries: "café" as
    // first spelled, with the value 3, and "other" with the value 4.
    const ManifestEntries entries(std::vector<ManifestEntries::value_type>{
        {RelativePath(kDecomposed), ManifestEntry(1, 1.0)},
        {RelativePath("other"), ManifestEntry(2, 2.0)},
        {RelativePath(kComposed), ManifestEntry(3, 3.0)},
        {RelativePath("other"), ManifestEntry(4, 4.0)},
    });
    ASSERT_EQ(entries.size(), 2U);
    const auto cafe = entries.find(RelativePath(kComposed));
    ASSERT_NE(cafe, entries.end());
    EXPECT_EQ(cafe->first.spelling(), kDecomposed);
    EXPECT_EQ(cafe->second, ManifestEntry(3, 3.0));
    EXPECT_EQ(entries.at(RelativePath("other")), ManifestEntry(4, 4.0));
}

TEST(ManifestEntriesTest, RespellingKeepsTheEntryFindableAndRefusesAnotherKey) {
    ManifestEntries entries{{RelativePath(kDecomposed), ManifestEntry(1, 1.0)}};
    // The lookup by the composed form finds the entry stored in the decomposed form, and only its
    // spelling is then replaced.
    entries.respell(entries.find(RelativePath(kComposed)), RelativePath(kComposed));
    EXPECT_EQ(entries.find(RelativePath(kDecomposed))->first.spelling(), kComposed);
    // A path with another key would leave the entry filed under the wrong one, so it is refused,
    // and the next line checks that the old spelling survived.
    EXPECT_THROW(entries.respell(entries.begin(), RelativePath("else")), std::invalid_argument);
    EXPECT_EQ(entries.begin()->first.spelling(), kComposed);
}

TEST(ManifestEntriesTest, EqualityComparesKeysAndValuesInAnyOrder) {
    const ManifestEntries a{{"x", ManifestEntry(1, 1.0)}, {"y", ManifestEntry(2, 2.0)}};
    EXPECT_EQ(a, (ManifestEntries{{"y", ManifestEntry(2, 2.0)}, {"x", ManifestEntry(1, 1.0)}}));
    EXPECT_EQ((ManifestEntries{{RelativePath(kComposed), ManifestEntry(1, 1.0)}}),
              (ManifestEntries{{RelativePath(kDecomposed), ManifestEntry(1, 1.0)}}));
    // The three unequal cases differ in one way each: a value, a key with the size unchanged, and
    // the number of entries.
    EXPECT_NE(a, (ManifestEntries{{"x", ManifestEntry(1, 1.0)}, {"y", ManifestEntry(3, 2.0)}}));
    EXPECT_NE(a, (ManifestEntries{{"x", ManifestEntry(1, 1.0)}, {"z", ManifestEntry(2, 2.0)}}));
    EXPECT_NE(a, (ManifestEntries{{"x", ManifestEntry(1, 1.0)}}));
    EXPECT_EQ(ManifestEntries(), ManifestEntries());
    EXPECT_THROW((void)ManifestEntries().at(RelativePath("x")), std::out_of_range);
}

}  // namespace
}  // namespace harborline

namespace harborline {
namespace {

// Entries come out by the bytes of their spellings, however they were added and removed: a name
// sorts before its own folder's content only as its bytes say ("a!" before "a/b", "a.txt" too),
// other spellings of one name stay apart, and a large map ordered in parts is one sequence.
TEST(ManifestEntriesTest, VisitsEntriesBySpelling) {
    std::mt19937 random(11);
    std::vector<std::string> spellings{"a",         "a/b",        "a!",  "a.txt", "b/\xFF\xFE",
                                       kDecomposed, "\xC3\x80x", "A",   "a/b/c", "z z"};
    for (int i = 0; i < 50'000; ++i) {
        // The running number makes each spelling unique, whichever of the 300 folders is drawn.
        spellings.push_back("d" + std::to_string(random() % 300) + "/n" + std::to_string(i));
    }
    std::vector<std::string> shuffled = spellings;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    ManifestEntries entries;
    for (const std::string& spelling : shuffled) {
        entries.emplace(RelativePath(spelling),
                        ManifestEntry(static_cast<std::int64_t>(spelling.size()), 1.0));
    }
    // The composed name has the same key as the decomposed one already added, so a plain emplace
    // would leave the map unchanged. The path from childTwin is held as an entry of its own, and
    // both spellings are expected in the order below.
    entries.emplace(RelativePath(kComposed).parent().childTwin(kComposed),
                    ManifestEntry(static_cast<std::int64_t>(kComposed.size()), 1.0));
    spellings.push_back(kComposed);
    for (int i = 0; i < 50'000; i += 7) {
        const std::string gone = "d" + std::to_string(i % 300) + "/n" + std::to_string(i);
        // Folders were drawn at random, so the path built here exists only where the draw equalled
        // i % 300. The expected list loses a spelling only when the map reports a removal.
        if (entries.erase(RelativePath(gone)) == 1) {
            std::erase(spellings, gone);
        }
    }
    // std::string compares characters as unsigned bytes, so names starting with \xC3 come after
    // the ASCII ones.
    std::sort(spellings.begin(), spellings.end());

    // The list holds a copy of the filled map and an empty map, for which the callback must not
    // run at all.
    for (const ManifestEntries& visited : {entries, ManifestEntries()}) {
        std::vector<std::string> order;
        visited.forEachBySpelling([&](std::string_view spelling, const ManifestEntry& entry) {
            order.emplace_back(spelling);
            // Each entry was stored with the length of its spelling as its size, so a value handed
            // out with a spelling of another length is noticed.
            EXPECT_EQ(entry.size, static_cast<std::int64_t>(spelling.size())) << spelling;
        });
        EXPECT_EQ(order, visited.empty() ? std::vector<std::string>{} : spellings);
    }
}

}  // namespace
}  // namespace harborline
