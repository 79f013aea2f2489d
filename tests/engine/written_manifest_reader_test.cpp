#include "engine/written_manifest_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harborline {
namespace {

const std::string kDigest(64, 'b');

Manifest manifestOf(std::vector<ManifestEntries::value_type> items) {
    return Manifest(ManifestEntries(std::move(items)));
}

// What the writer produces is read back to the same manifest by the quick reader itself (not
// left to the general one), in one part or in many.
TEST(WrittenManifestReaderTest, ReadsWhatTheWriterWrites) {
    struct Case {
        const char* name;
        Manifest manifest;
    };
    std::vector<ManifestEntries::value_type> many;
    for (int i = 0; i < 60000; ++i) {
        many.emplace_back(
            "folder" + std::to_string(i % 300) + "/file " + std::to_string(i),
            ManifestEntry(i, 1.7e9 + i / 7.0, i % 2 == 0 ? std::optional(kDigest) : std::nullopt));
    }
    const std::vector<Case> cases{
        {"Empty", Manifest()},
        {"OneEntry", manifestOf({{"a.txt", ManifestEntry(3, 1704067200.25)}})},
        {"WithDigest", manifestOf({{"d/b", ManifestEntry(0, 1704067200, kDigest)}})},
        {"TimesOfEveryForm", manifestOf({{"before1970", ManifestEntry(1, -86400.5)},
                                         {"far", ManifestEntry(2, 1e21)},
                                         {"tiny", ManifestEntry(3, 1.5e-7)},
                                         {"whole", ManifestEntry(999999999999999999, 0)}})},
        {"UnicodeInNfc",
         manifestOf({{"caf\xC3\xA9/\xE6\x97\xA5\xE8\xA8\x98.txt", ManifestEntry(4, 4.0)}})},
        {"ManyParts", Manifest(ManifestEntries(many))},
    };
    for (const Case& test : cases) {
        const auto read = readWrittenManifest(test.manifest.encode());
        ASSERT_TRUE(read.has_value()) << test.name;
        EXPECT_EQ(*read, test.manifest) << test.name;
        EXPECT_EQ(read->version, Manifest::currentVersion) << test.name;
    }
}

// Whatever the quick reader declines, the general reader still reads as before: text written
// otherwise, names it leaves alone, numbers it does not convert itself, and damage.
TEST(WrittenManifestReaderTest, LeavesEverythingElseToTheGeneralReader) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Manifest> expected;  // what `Manifest::decode` gives
    };
    const Manifest one = manifestOf({{"a", ManifestEntry(1, 1.0)}});
    const std::vector<Case> cases{
        {"Spaces", R"({ "entries": {"a": {"modified": 1, "size": 1}}, "version": 1 })", one},
        {"VersionFirst", R"({"version":1,"entries":{"a":{"modified":1,"size":1}}})", one},
        {"SizeFirst", R"({"entries":{"a":{"size":1,"modified":1}},"version":1})", one},
        {"UnknownKey", R"({"entries":{"a":{"modified":1,"size":1,"x":[]}},"version":1})", one},
        {"EscapedName", R"({"entries":{"a\"b":{"modified":1,"size":1}},"version":1})",
         manifestOf({{"a\"b", ManifestEntry(1, 1.0)}})},
        {"NameNotInNfc",
         "{\"entries\":{\"cafe\xCC\x81\":{\"modified\":1,\"size\":1}},\"version\":1}",
         manifestOf({{"cafe\xCC\x81", ManifestEntry(1, 1.0)}})},
        {"NegativeZeroTime", R"({"entries":{"a":{"modified":-0.5,"size":1}},"version":1})",
         manifestOf({{"a", ManifestEntry(1, -0.5)}})},
        {"NineteenDigits",
         R"({"entries":{"a":{"modified":1,"size":1000000000000000000}},"version":1})",
         manifestOf({{"a", ManifestEntry(1000000000000000000, 1.0)}})},
        {"SizeWithFraction", R"({"entries":{"a":{"modified":1,"size":1.5}},"version":1})",
         std::nullopt},
        {"SizeAsText", R"({"entries":{"a":{"modified":1,"size":"1"}},"version":1})", std::nullopt},
        {"LeadingZero", R"({"entries":{"a":{"modified":01,"size":1}},"version":1})", std::nullopt},
        {"ControlCharacterInName",
         std::string(R"({"entries":{"a)") + '\x01' + R"(":{"modified":1,"size":1}},"version":1})",
         std::nullopt},
        {"BrokenUtf8InName", "{\"entries\":{\"a\xC3\":{\"modified\":1,\"size\":1}},\"version\":1}",
         std::nullopt},
        {"SomethingAfterTheEnd", R"({"entries":{},"version":1}x)", std::nullopt},
        {"CutShort", R"({"entries":{"a":{"modified":1,"size":1}},"version":)", std::nullopt},
        {"MissingComma",
         R"({"entries":{"a":{"modified":1,"size":1}"b":{"modified":1,"size":1}},"version":1})",
         std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_FALSE(readWrittenManifest(test.text).has_value()) << test.name;
        EXPECT_EQ(Manifest::decode(test.text), test.expected) << test.name;
    }
}

// Parts start at the text that separates two entries; a name can hold that text too (a name
// ending in "}," is followed by the key's closing quote). Where a part would start inside a
// name, the parts do not meet and the text is read as one whole, never with entries lost or made
// up.
TEST(WrittenManifestReaderTest, NamesHoldingTheSeparatorNeverSplitAnEntry) {
    std::vector<ManifestEntries::value_type> items;
    for (int i = 0; i < 60000; ++i) {
        items.emplace_back("n" + std::to_string(i) + (i % 3 == 0 ? "}," : ""), ManifestEntry(i, i));
    }
    const Manifest manifest{ManifestEntries(std::move(items))};
    const std::string text = manifest.encode();
    ASSERT_NE(text.find("},\":{"), std::string::npos);
    const auto quick = readWrittenManifest(text);
    if (quick) {
        EXPECT_EQ(*quick, manifest);
    }
    EXPECT_EQ(Manifest::decode(text), manifest);
}

// What the reader makes of a text given in pieces, each piece read as soon as it comes.
std::optional<Manifest> readInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    WrittenManifestReader reader(1);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (!reader.add(text.substr(from, cut - from))) {
            return reader.finish();
        }
        from = cut;
    }
    return reader.finish(text.substr(from));
}

// The text may come in pieces that break it anywhere: inside a name, an escape, a number, the
// head or the version, or between two entries. Each piece is read as it comes, and what comes out
// is what the whole text gives at once: the same manifest, or nothing for the general reader.
TEST(WrittenManifestReaderTest, ReadsTheSameWhereverThePiecesBreakTheText) {
    const Manifest written = manifestOf({
        {"a.txt", ManifestEntry(3, 1704067200.25)},
        {"caf\xC3\xA9/n},", ManifestEntry(-1, -86400.5, kDigest)},
        {"d/version", ManifestEntry(999999999999999999, 1e21)},
        {"version", ManifestEntry(0, 1.5e-7)},
        {"z", ManifestEntry(12, 1704067200)},
    });
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"AsWritten", written.encode()},
        {"NoEntries", R"({"entries":{},"version":3})"},
        {"Escape", R"({"entries":{"a":{"modified":1,"size":1},"b\"},\"":{"modified":2,"size":2}},)"
                   R"("version":1})"},
        {"RepeatedName", R"({"entries":{"a":{"modified":1,"size":1},"b":{"modified":2,"size":2},)"
                         R"("a":{"modified":3,"size":3}},"version":7})"},
        {"EntryAfterTheVersion",
         R"({"entries":{"a":{"modified":1,"size":1}},"version":1,"b":{"modified":2,"size":2}})"},
        {"TrailingComma", R"({"entries":{"a":{"modified":1,"size":1},},"version":1})"},
        {"MissingComma",
         R"({"entries":{"a":{"modified":1,"size":1}"b":{"modified":1,"size":1}},"version":1})"},
        {"CutShort", R"({"entries":{"a":{"modified":1,"size":1},"b":{"modified":1,"size)"},
        {"Spaces", R"({ "entries": {"a": {"modified": 1, "size": 1}}, "version": 1 })"},
    };
    for (const Case& test : cases) {
        const auto whole = readWrittenManifest(test.text);
        for (std::size_t cut = 0; cut <= test.text.size(); ++cut) {
            EXPECT_EQ(readInPieces(test.text, {cut}), whole) << test.name << " cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < test.text.size(); ++cut) {
            everyByte.push_back(cut);
        }
        EXPECT_EQ(readInPieces(test.text, everyByte), whole) << test.name << " byte by byte";
    }
    // The cases are read by the quick reader where it can, not left to the general one.
    EXPECT_EQ(readWrittenManifest(cases[0].text), written);
    EXPECT_EQ(readWrittenManifest(cases[3].text)->entries.size(), 2u);
}

// A large text read a piece at a time, as a manifest comes from the drive: the pieces are read in
// parts side by side, the entries given their room from the expected length, and nothing is lost
// or made up at the seams, whether or not the expected length is right.
TEST(WrittenManifestReaderTest, ReadsALargeTextPieceByPiece) {
    std::vector<ManifestEntries::value_type> items;
    for (int i = 0; i < 60000; ++i) {
        items.emplace_back(
            "folder" + std::to_string(i % 300) + "/file " + std::to_string(i),
            ManifestEntry(i, 1.7e9 + i / 7.0, i % 5 == 0 ? std::optional(kDigest) : std::nullopt));
    }
    const Manifest manifest{ManifestEntries(std::move(items))};
    const std::string text = manifest.encode();
    for (const std::size_t expected : {std::size_t{0}, text.size(), text.size() / 3}) {
        WrittenManifestReader reader(400'000);
        reader.expectBytes(expected);
        std::size_t from = 0;
        for (; from + 65'537 < text.size(); from += 65'537) {
            ASSERT_TRUE(reader.add(std::string_view(text).substr(from, 65'537)));
        }
        const auto read = reader.finish(std::string_view(text).substr(from));
        ASSERT_TRUE(read.has_value()) << expected;
        EXPECT_EQ(*read, manifest) << expected;
    }
}

TEST(WrittenManifestReaderTest, ARepeatedNameKeepsItsLastEntry) {
    const auto read = readWrittenManifest(
        R"({"entries":{"a":{"modified":1,"size":1},"b":{"modified":2,"size":2},)"
        R"("a":{"modified":3,"size":3}},"version":7})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->version, 7);
    EXPECT_EQ(read->entries,
              (ManifestEntries{{"a", ManifestEntry(3, 3.0)}, {"b", ManifestEntry(2, 2.0)}}));
}

}  // namespace
}  // namespace harborline
