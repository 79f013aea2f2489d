/*
 * Exercises reading and writing of manifests, both as strings in memory and as files in a
 * temporary folder. The round-trip tests build entries under RelativePath keys, encode or save
 * them as JSON, then decode or load the text and compare values and, where the written form
 * matters, exact bytes. Unusable input is expected to give no value from decode and read, and an
 * empty manifest from load. Two further groups tie the manifest to a directory scan: one checks
 * that loaded keys equal the scanned ones, the other that an entry matches a scanned file by size
 * and time.
 */
#include "engine/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/directory_scanner.h"
#include "engine/json_reader.h"
#include "platform/uuid.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

// Parentheses matter here: they give 64 copies of 'a', the length of a SHA-256 in hex. Braces
// would make a string of the two characters 64 and 'a', that is "@a".
const std::string kDigest(64, 'a');

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and no manifest left by another.
class ManifestFileTest : public ::testing::Test {
  protected:
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    testing::TemporaryFolder folder;

    // The path is the same on every call, so a second write replaces the first file. Tests use
    // this to swap the content under a path they already hold. A failed write is recorded but does
    // not end the test, because EXPECT is used and not ASSERT.
    std::string write(const std::string& bytes) {
        const std::string path = folder / "manifest.json";
        EXPECT_TRUE(fileSystem->writeFileAtomically(path, bytes).hasValue());
        return path;
    }
};

// An empty string is a real case, a file of zero bytes, so the absence of a file needs a marker of
// its own. Where the bytes are to be refused, the expected value is a default manifest.
struct LoadCase {
    const char* name;
    std::string bytes;  // "<missing>": no file at all
    Manifest expected;
};

// The constructor leaves the version at 1, so it is set afterwards to describe a file that states
// another one.
Manifest withEntries(std::int64_t version, ManifestEntries entries) {
    Manifest manifest(std::move(entries));
    manifest.version = version;
    return manifest;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that ManifestFileTest already has.
class ManifestLoadTest : public ManifestFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ManifestLoadTest, LoadsWhatIsValidAndEmptyForAnythingElse) {
    const LoadCase& test = GetParam();
    const std::string path =
        test.bytes == "<missing>" ? folder / "no-such-manifest.json" : write(test.bytes);
    const Manifest loaded = Manifest::load(*fileSystem, path);
    EXPECT_EQ(loaded, test.expected);
    // Compared on its own, so that a wrong version shows even if equality of manifests should not
    // cover it.
    EXPECT_EQ(loaded.version, test.expected.version);
}

// Loading is all or nothing: a sound entry "a" beside a "b" without a size gives an empty
// manifest, not one with a single entry. Size and version must be whole numbers, while a time may
// be whole or have a fraction. The size 9223372036854775808 is 2^63, one more than a signed 64-bit
// integer holds. In the repeated-key case the later values are text, which would be refused if
// they were the ones taken.
INSTANTIATE_TEST_SUITE_P(
    Files, ManifestLoadTest,
    ::testing::Values(
        LoadCase{"MissingFile", "<missing>", Manifest()}, LoadCase{"EmptyFile", "", Manifest()},
        LoadCase{"JsonArray", "[]", Manifest()}, LoadCase{"NotJson", "manifest", Manifest()},
        LoadCase{"Version7KeepsEntries",
                 R"({"entries":{"a.txt":{"modified":1704067200.25,"size":3}},"version":7})",
                 withEntries(7, {{"a.txt", ManifestEntry(3, 1704067200.25)}})},
        LoadCase{"EntryWithDigestAndWholeSecondTime",
                 R"({"entries":{"d/b":{"modified":1704067200,"sha256":")" + kDigest +
                     R"(","size":0}},"version":1})",
                 withEntries(1, {{"d/b", ManifestEntry(0, 1704067200.0, kDigest)}})},
        LoadCase{"KeysInAnyOrder", R"({"version":1,"entries":{"x":{"size":5,"modified":1.5}}})",
                 withEntries(1, {{"x", ManifestEntry(5, 1.5)}})},
        LoadCase{"EntryWithoutSizeEmptiesTheWholeFile",
                 R"({"entries":{"a":{"modified":1,"size":1},"b":{"modified":1}},"version":1})",
                 Manifest()},
        LoadCase{"EntryWithoutModified", R"({"entries":{"a":{"size":1}},"version":1})", Manifest()},
        LoadCase{"NoVersion", R"({"entries":{}})", Manifest()},
        LoadCase{"NoEntries", R"({"version":1})", Manifest()},
        LoadCase{"VersionAsText", R"({"entries":{},"version":"1"})", Manifest()},
        LoadCase{"VersionWithFraction", R"({"entries":{},"version":1.5})", Manifest()},
        LoadCase{"EntriesAsArray", R"({"entries":[],"version":1})", Manifest()},
        LoadCase{"EntryAsNumber", R"({"entries":{"a":1},"version":1})", Manifest()},
        LoadCase{"SizeAsText", R"({"entries":{"a":{"modified":1,"size":"1"}},"version":1})",
                 Manifest()},
        LoadCase{"SizeWithFraction", R"({"entries":{"a":{"modified":1,"size":1.5}},"version":1})",
                 Manifest()},
        LoadCase{"ModifiedAsText",
                 R"({"entries":{"a":{"modified":"2024-01-01","size":1}},"version":1})", Manifest()},
        LoadCase{"DigestAsNumber",
                 R"({"entries":{"a":{"modified":1,"sha256":5,"size":1}},"version":1})", Manifest()},
        LoadCase{"DigestNull",
                 R"({"entries":{"a":{"modified":1,"sha256":null,"size":1}},"version":1})",
                 Manifest()},
        LoadCase{"SizeBeyond64Bits",
                 R"({"entries":{"a":{"modified":1,"size":9223372036854775808}},"version":1})",
                 Manifest()},
        // The file is read in one pass: what no entry needs must still be JSON, and keys count
        // by their text, escaped or not, the first of a repeated key winning.
        LoadCase{"UnknownKeysAreIgnored",
                 R"({"entries":{"a":{"extra":{"x":[true,null,-1e3]},"modified":1,"size":2}},)"
                 R"("other":"x","version":1})",
                 withEntries(1, {{"a", ManifestEntry(2, 1.0)}})},
        LoadCase{"BrokenValueOfAnUnknownKey",
                 R"({"entries":{"a":{"extra":[1,,2],"modified":1,"size":2}},"version":1})",
                 Manifest()},
        LoadCase{"BadEscapeInAnUnknownValue", R"({"entries":{},"other":"\q","version":1})",
                 Manifest()},
        LoadCase{"TextAfterTheObject", R"({"entries":{},"version":1} {})", Manifest()},
        LoadCase{"EscapedKeys",
                 R"({"\u0065ntries":{"a\"b":{"modified":1,"\u0073ize":2}},"version":1})",
                 withEntries(1, {{"a\"b", ManifestEntry(2, 1.0)}})},
        LoadCase{"FirstOfARepeatedKeyCounts",
                 R"({"entries":{"a":{"modified":1,"size":2,"size":"x"}},"version":1,)"
                 R"("version":"x"})",
                 withEntries(1, {{"a", ManifestEntry(2, 1.0)}})},
        LoadCase{"TimeWithMoreDigitsThanADoubleHolds",
                 R"({"entries":{"a":{"modified":1704067200.12345678901234567890,"size":2}},)"
                 R"("version":1})",
                 withEntries(1, {{"a", ManifestEntry(2, 1704067200.12345678901234567890)}})}),
    [](const auto& test) { return std::string(test.param.name); });

// The entries are given out of order to show that saving sorts them: "a", "a/c", "b.txt". Inside
// an entry the keys are sorted too, sha256 is left out when there is no digest, and the time
// 1704067201.0 is written without a fraction.
TEST_F(ManifestFileTest, EntriesWithoutDigestAreWrittenAsTwoSortedKeys) {
    const Manifest manifest({{"b.txt", ManifestEntry(12, 1704067200.5)},
                             {"a/c", ManifestEntry(0, 1704067201.0, kDigest)},
                             {"a", ManifestEntry(7, 1.25)}});
    const std::string path = folder / "m.json";
    ASSERT_TRUE(manifest.save(*fileSystem, path).hasValue());
    EXPECT_EQ(*fileSystem->readFile(path),
              R"({"entries":{"a":{"modified":1.25,"size":7},)"
              R"("a/c":{"modified":1704067201,"sha256":")" +
                  kDigest +
                  R"(","size":0},)"
                  R"("b.txt":{"modified":1704067200.5,"size":12}},"version":1})");
}

TEST_F(ManifestFileTest, WritesVersionOneWhateverWasRead) {
    const Manifest loaded = Manifest::load(
        *fileSystem, write(R"({"entries":{"a":{"modified":1,"size":1}},"version":7})"));
    // Without this check the 1 expected below could come from a default manifest, handed back
    // because the file was refused.
    ASSERT_EQ(loaded.version, 7);
    EXPECT_EQ(loaded.encode(), R"({"entries":{"a":{"modified":1,"size":1}},"version":1})");
}

// Both pairs save under one root without making .Harborline first. Each UUID gives its own file
// name, so the second save must leave the first manifest as it was.
TEST_F(ManifestFileTest, SaveCreatesTheMetadataFolderAndKeepsPairsApart) {
    const Uuid first = *Uuid::parse("11111111-2222-3333-4444-555555555555");
    const Uuid second = *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    const Manifest one({{"one", ManifestEntry(1, 1.0)}});
    const Manifest two({{"two", ManifestEntry(2, 2.0, kDigest)}});

    ASSERT_TRUE(one.save(*fileSystem, ArchiveLayout::manifestURL(folder.path(), first)).hasValue());
    ASSERT_TRUE(
        two.save(*fileSystem, ArchiveLayout::manifestURL(folder.path(), second)).hasValue());

    // Sorted because a directory listing promises no order. Comparing the full listing also shows
    // that saving leaves no temporary file behind in the folder.
    auto names = *fileSystem->listDirectory(folder / ".Harborline");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"manifest-11111111-2222-3333-4444-555555555555.json",
                                        "manifest-AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.json"}));
    EXPECT_EQ(Manifest::load(*fileSystem, ArchiveLayout::manifestURL(folder.path(), first)), one);
    EXPECT_EQ(Manifest::load(*fileSystem, ArchiveLayout::manifestURL(folder.path(), second)), two);
    // 0077 is octal and selects the permission bits of group and others. A mode of 0600 gives 0,
    // while 0644 would give 044 and fail.
    EXPECT_EQ((*fileSystem->status(folder / ".Harborline/" + names[0])).permissions & 0077, 0u);
}

TEST_F(ManifestFileTest, SaveFailsWhenTheFolderCannotBeMade) {
    // A regular file now sits where the path below needs a folder. Creating a folder under it
    // fails for every user, whereas a test based on permissions would pass unnoticed when run as
    // root.
    write("a file where the metadata folder should go");
    const auto saved = Manifest().save(*fileSystem, folder / "manifest.json/.Harborline/m.json");
    ASSERT_FALSE(saved.hasValue());
    EXPECT_FALSE(saved.error().description.empty());
}

TEST_F(ManifestFileTest, HostileNamesRoundTripAsValidJson) {
    // The same visible name in two byte forms: é as one code point (C3 A9), and e followed by a
    // combining acute accent (CC 81).
    const std::string nfc = "caf\xC3\xA9";
    const std::string nfd = "cafe\xCC\x81";
    // The list mixes characters that JSON must escape, bytes that are not valid UTF-8, and names
    // that look like an escape already: "%41" must come back as those three characters and not as
    // "A". The last one is a lone lead byte with nothing after it.
    const std::vector<std::string> spellings{
        "line\nfeed/and\rreturn",
        "tab\there",
        "quote\"and\\backslash",
        "bad\xFF\xFEname",
        "dir\x80/100%.txt",
        "%41",
        "ctl\x01\x1F",
        "emoji \xF0\x9F\x98\x80",
        "docs/" + nfc,
        "docs/" + nfd,  // canonically equivalent to the previous one: both were backed up
        " leading and trailing ",
        "\xC3"};
    ManifestEntries entries;
    std::int64_t size = 0;
    for (const auto& spelling : spellings) {
        RelativePath path(spelling);
        // Keys compare equal when their spellings are canonically equivalent, so docs/ with the
        // second form of café is found under the first. childTwin gives it a separate key with its
        // own spelling; otherwise emplace would drop it and 11 entries would remain of the 12.
        if (entries.contains(path)) {
            path = path.parent().childTwin(path.name());
        }
        ++size;
        // The size is the spelling's position counted from 1, which lets the loop after loading
        // tell whose entry it holds. The times have small fractions that must survive being
        // written as decimal text.
        entries.emplace(path, ManifestEntry(size, 1704067200.000001 * static_cast<double>(size)));
    }
    ASSERT_EQ(entries.size(), spellings.size());
    const Manifest manifest(entries);
    const std::string path = folder / "m.json";
    ASSERT_TRUE(manifest.save(*fileSystem, path).hasValue());

    const std::string bytes = *fileSystem->readFile(path);
    EXPECT_TRUE(JsonDocument::parse(bytes).hasValue());
    // The first spelling holds a line feed, which must appear escaped; the whole file stays on one
    // line.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    const Manifest loaded = Manifest::load(*fileSystem, path);
    ASSERT_EQ(loaded.entries.size(), spellings.size());
    std::set<std::string> loadedSpellings;
    for (const auto& [key, entry] : loaded.entries) {
        loadedSpellings.insert(key.spelling());
        // Every spelling comes back with its own entry (sizes were numbered per spelling).
        const auto position = std::find(spellings.begin(), spellings.end(), key.spelling());
        ASSERT_NE(position, spellings.end());
        // The second docs/ name has index 9 and so size 10, its twin size 9. If loading had
        // swapped the two, the sizes would differ here although both names were present.
        EXPECT_EQ(entry.size, position - spellings.begin() + 1) << key.spelling();
    }
    EXPECT_EQ(loadedSpellings, std::set<std::string>(spellings.begin(), spellings.end()));
    EXPECT_EQ(loaded.encode(), bytes);  // and saving again writes the same file
}

// The planner looks a file on the drive up in the manifest by the key the scan gave it. Where a
// folder holds canonically equivalent names, the scan gives the plain key to the NFC spelling (or
// else the bytewise smallest) and twin keys to the others; a loaded manifest must key every entry
// the same way, whatever order the file lists them in, or the planner compares a file with the
// record of its twin. Folders count too: what lies below a twin folder has a twin-folder key.
TEST_F(ManifestFileTest, LoadsEveryEntryUnderTheKeyAScanOfTheDriveGives) {
    const std::string nfc = "caf\xC3\xA9";
    const std::string nfd = "cafe\xCC\x81";
    // The letter a with a dot below (CC A3) and a circumflex (CC 82), in both orders. As 82 is
    // less than A3, aboveFirst is the bytewise smallest, so by the rule above it has the plain key
    // and belowFirst a twin key.
    const std::string belowFirst = "a\xCC\xA3\xCC\x82";  // neither spelling is NFC
    const std::string aboveFirst = "a\xCC\x82\xCC\xA3";
    const std::string drive = folder / "drive";
    testing::makeRawFolder(drive);
    std::size_t size = 0;
    // The size grows by one byte per file, 1 to 4 here and 5 and 6 for the inner files, so each
    // record can be told from its twin's even if the files have the same time.
    for (const std::string& file : {nfc, nfd, belowFirst, aboveFirst}) {
        testing::writeRawFile(drive + "/" + file, std::string(++size, 'x'));
    }
    for (const std::string& name : {"d-" + nfc, "d-" + nfd}) {
        testing::makeRawFolder(drive + "/" + name);
        testing::writeRawFile(drive + "/" + name + "/inner", std::string(++size, 'x'));
    }
    const auto snapshot = DirectoryScanner(*fileSystem, {}).scan(drive);
    ASSERT_TRUE(snapshot.hasValue());
    ManifestEntries recorded;
    for (const auto& [path, info] : snapshot->entries) {
        // Folders get no record. Four files at the top and one inner file in each of the two
        // folders make the six expected below.
        if (info.kind != FileKind::directory) {
            recorded.emplace(path, ManifestEntry(info));
        }
    }
    ASSERT_EQ(recorded.size(), 6u);
    const std::string saved = Manifest(recorded).encode();

    // The file as saved (sorted), and the same entries listed in the opposite order.
    std::vector<std::string> members;
    for (const auto& [key, entry] : recorded) {
        // Encoding an entry alone and cutting off the 12 characters before it and the 14 after it
        // leaves just its member text. The entries can then be joined in another order without the
        // test building any escapes itself.
        const std::string alone = Manifest({{key, entry}}).encode();
        const std::size_t start = std::string(R"({"entries":{)").size();
        const std::size_t end = alone.size() - std::string(R"(},"version":1})").size();
        members.push_back(alone.substr(start, end - start));
    }
    // Sorting through reverse iterators gives descending order, the opposite of what encode
    // writes.
    std::sort(members.rbegin(), members.rend());
    std::string reversed = R"({"entries":{)";
    for (std::size_t i = 0; i < members.size(); ++i) {
        reversed += (i == 0 ? "" : ",") + members[i];
    }
    reversed += R"(},"version":1})";

    for (const std::string& bytes : {saved, reversed}) {
        const auto loaded = Manifest::decode(bytes);
        ASSERT_TRUE(loaded.has_value()) << bytes;
        ASSERT_EQ(loaded->entries.size(), recorded.size());
        for (const auto& [key, entry] : recorded) {
            const auto found = loaded->entries.find(key);
            ASSERT_NE(found, loaded->entries.end()) << key.spelling();
            // Finding the key is not enough, since a plain key also equals an equivalent spelling.
            // Had the two names exchanged keys, the lookup would still succeed and only the
            // spelling and the entry would differ.
            EXPECT_EQ(found->first.spelling(), key.spelling());
            EXPECT_EQ(found->second, entry) << key.spelling();
        }
    }
}

// A manifest larger than the pieces it is read in comes back whole, read from the drive a few MB
// at a time; one that turns out not to be in the written form only near its end is read by the
// general reader; a read that fails midway gives nothing, as a file that cannot be read at all.
TEST_F(ManifestFileTest, ALargeManifestIsReadFromTheDriveInPieces) {
    // Half of the entries have a digest and many times are thirds of a second, so that entry
    // lengths vary and the ends of the pieces fall at different places within an entry.
    ManifestEntries entries;
    for (int i = 0; i < 100'000; ++i) {
        entries.emplace(RelativePath("folder " + std::to_string(i % 997) + "/file-" +
                                     std::to_string(i) + ".dat"),
                        ManifestEntry(i, 1.7e9 + i / 3.0,
                                      i % 2 == 0 ? std::optional<std::string>(kDigest)
                                                 : std::nullopt));
    }
    const Manifest manifest(std::move(entries));
    const std::string text = manifest.encode();
    // More than 8,388,608 bytes, twice 4 MiB. The text must be long enough for a third read to be
    // needed, because that is the one made to fail below.
    ASSERT_GT(text.size(), 2 * (std::size_t{4} << 20));
    const std::string path = write(text);
    EXPECT_EQ(Manifest::read(*fileSystem, path), manifest);

    std::string spaced = text;
    // The space goes in 12 characters before the end, just ahead of "version". The text is still
    // valid JSON with the same meaning, but no longer byte for byte what encode writes.
    spaced.insert(spaced.size() - std::string(R"("version":1})").size(), " ");
    EXPECT_EQ(Manifest::read(*fileSystem, write(spaced)), manifest);

    // Puts the original text back, since the spaced version was written to the same path.
    write(text);
    testing::FaultyFileSystem faulty(*fileSystem);
    faulty.failOnCall(testing::Operation::streamRead, 3, EIO);
    // read tells a failure apart from an empty manifest by returning no value; load, given the
    // same failure below, turns it into an empty manifest. Neither may return the entries gathered
    // before the failing read.
    EXPECT_EQ(Manifest::read(faulty, path), std::nullopt);
    faulty.failOnCall(testing::Operation::streamRead, 3, EIO);
    EXPECT_EQ(Manifest::load(faulty, path), Manifest());
}

// Whatever text a damaged file holds as a digest is kept as it was read, so that saving and
// loading again neither changes nor grows it.
// A large manifest is sorted and written in parts side by side; the file must not show it.
TEST(ManifestEncodeTest, ALargeManifestIsWrittenInSortedOrderAndReadsBackTheSame) {
    Manifest manifest;
    std::vector<std::string> expected;
    for (int i = 0; i < 40'000; ++i) {
        // Neighbours in the map's order are far apart in sorted order, and the other way round.
        const int folder = (i * 7919) % 389;
        std::string path = "f" + std::to_string(folder) + "/n" + std::to_string(i % 1000) + "-" +
                           std::to_string(i);
        if (i % 1000 == 0) {
            path += "-\xC3\xA9";  // é
        }
        expected.push_back(path);
        manifest.entries.emplace(
            RelativePath(path),
            ManifestEntry(i, 1.7e9 + i / 8.0,
                          i % 3 == 0 ? std::optional<std::string>(kDigest) : std::nullopt));
    }
    // std::string compares bytes as unsigned, so the bytes of é sort after all ASCII characters
    // even where char is signed.
    std::sort(expected.begin(), expected.end());

    const std::string text = manifest.encode();

    std::vector<std::string> written;
    auto document = JsonDocument::parse(text);
    ASSERT_TRUE(document.hasValue());
    // Fields are visited in the order of the text, which is what is being tested. The key is a
    // view and is copied into the vector, and returning true asks for the next field.
    ASSERT_TRUE(
        document->root().field("entries").forEachField([&](std::string_view key, JsonValue) {
            written.emplace_back(key);
            return true;
        }));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Manifest::decode(text), manifest);
}

TEST(ManifestDecodeTest, ADigestOfAnyTextSurvivesASaveUnchanged) {
    // The lengths 7 and 1 are given because these strings begin with a zero byte; built from the
    // pointer alone they would be empty.
    for (const std::string& digest :
         {std::string("\0x%zz\xC3\xBF", 7), std::string("\0", 1), std::string("%41"), kDigest}) {
        const Manifest manifest({{"a", ManifestEntry(1, 1.0, digest)}});
        const auto loaded = Manifest::decode(manifest.encode());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, manifest);
        // A second round starts from what was loaded, not from what the test built, and so shows
        // that repeated saving settles. An escape added on every save, such as "%41" turning into
        // "%2541", would be caught.
        const auto again = Manifest::decode(loaded->encode());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, manifest);
    }
}

TEST(ManifestDecodeTest, NeverCrashesOnTruncatedOrDamagedText) {
    // The names need escaping, so that cuts and damage also fall inside escapes. Negative sizes
    // and times are accepted by decode and must come back unchanged.
    const Manifest manifest({{"a/b\xFF", ManifestEntry(1, 1.5, kDigest)},
                             {"c\n", ManifestEntry(2, 1704067200.123456)},
                             {"d", ManifestEntry(-3, -4.5)}});
    const std::string valid = manifest.encode();
    // The intact text has to decode first; otherwise the refusals below would prove nothing.
    ASSERT_EQ(Manifest::decode(valid), manifest);
    for (std::size_t length = 0; length < valid.size(); ++length) {
        // A cut object is never a complete document.
        EXPECT_EQ(Manifest::decode(valid.substr(0, length)), std::nullopt) << length;
    }
    for (std::size_t position = 0; position < valid.size(); ++position) {
        for (const char garbage : {'\0', '"', '}', '\xFF', '9', '\\'}) {
            std::string damaged = valid;
            damaged[position] = garbage;
            // Damaged text may still be valid: putting 9 in place of the name "d" just renames an
            // entry. The outcome is therefore left open, and only the count is bounded, since one
            // changed byte must not add entries.
            const auto decoded = Manifest::decode(damaged);  // anything but a crash
            if (decoded) {
                EXPECT_LE(decoded->entries.size(), manifest.entries.size());
            }
        }
    }
}

struct MatchCase {
    const char* name;
    FileInfo info;
    bool expected;
};

class ManifestEntryMatchTest : public ::testing::TestWithParam<MatchCase> {};

// The tolerance counts in both directions and includes its limit: 1002.0 and 998.0 match 1000.0,
// while 1002.000001 does not. These whole numbers are exact as doubles, so the difference at the
// limit is exactly 2. A directory is refused even with equal size and time, while a symlink is
// compared like a file.
TEST_P(ManifestEntryMatchTest, ComparesSizeAndTimeWithinTheTolerance) {
    const ManifestEntry entry(100, 1000.0, kDigest);
    EXPECT_EQ(entry.matches(GetParam().info, 2.0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestEntryMatchTest,
    ::testing::Values(MatchCase{"Same", {FileKind::file, 100, 1000.0, false}, true},
                      MatchCase{"ExactlyTolerance", {FileKind::file, 100, 1002.0, false}, true},
                      MatchCase{"EarlierByTolerance", {FileKind::file, 100, 998.0, false}, true},
                      MatchCase{
                          "BeyondTolerance", {FileKind::file, 100, 1002.000001, false}, false},
                      MatchCase{"OtherSize", {FileKind::file, 101, 1000.0, false}, false},
                      MatchCase{"Symlink", {FileKind::symlink, 100, 1000.0, false}, true},
                      MatchCase{"Dataless", {FileKind::file, 100, 1000.0, true}, true},
                      MatchCase{"Directory", {FileKind::directory, 100, 1000.0, false}, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ManifestEntryTest, TakesSizeAndTimeFromAScanAndComparesDigests) {
    const FileInfo info{FileKind::file, 42, 1704067200.5, false};
    EXPECT_EQ(ManifestEntry(info), ManifestEntry(42, 1704067200.5));
    EXPECT_EQ(ManifestEntry(info, kDigest).sha256, kDigest);
    // An entry without a digest is not equal to one with a digest, even when size and time agree.
    // Code that compares entries must not take a missing digest as a match for any value.
    EXPECT_NE(ManifestEntry(info, kDigest), ManifestEntry(info));
    EXPECT_NE(ManifestEntry(info, kDigest), ManifestEntry(info, std::string(64, 'b')));
    // The load cases rely on this default: their expected Manifest() also stands for version 1.
    EXPECT_EQ(Manifest().version, 1);
    EXPECT_EQ(Manifest(ManifestEntries{}).version, 1);
}

}  // namespace
}  // namespace harborline
