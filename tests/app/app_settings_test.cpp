/*
 * Checks how settings are read from JSON, written back and kept in a file. Reading tests start
 * from a complete Document, change or drop single keys and pass its text to settingsFromJson.
 * Writing tests take sampleSettings or the defaults through settingsToJson and back, so both
 * directions must agree. The store tests run on the Linux file system in a temporary folder and
 * cover a missing, a usable and an undecodable file. Decoding is all or nothing for required keys,
 * while some later keys fall back to their defaults.
 */
#include "app/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>

#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

// A stored document as key → raw JSON value, so that cases can drop a key or change its value.
// "@drive" and "@pair" in a top-level value stand for the drive and pair objects.
struct Document {
    // Apart from the drive and the pairs, these values differ from the defaults that
    // DefaultsHaveNoDriveAndWriteNoDriveKey expects, for example retentionDays 7 against 30 and
    // keepAwake false against true. A reader that skipped a key would therefore show up as a wrong
    // value.
    std::map<std::string, std::string> top = {
        {"drive", "@drive"},
        {"pairs", "[@pair]"},
        {"customExclusions", R"(["*.log","build/"])"},
        {"retentionDays", "7"},
        {"verifyCopies", "true"},
        {"notifyOnConnect", "false"},
        {"notifyOnComplete", "false"},
        {"notifyOnError", "false"},
        {"remindAfterDays", "3"},
        {"keepAwake", "false"},
        {"checkMonthly", "true"},
    };
    // The values are raw JSON, so text carries its own quotes. The bookmark is base64: "AAEC"
    // stands for the three bytes 0, 1 and 2.
    std::map<std::string, std::string> drive = {
        {"volumeUUID", R"("6F1E-22AB")"},
        {"volumeName", R"("Backup Disk")"},
        {"rootBookmark", R"("AAEC")"},
        {"rootDisplayPath", R"("/media/ann/Backup Disk/Harborline")"},
    };
    // The id is in lower case on purpose, since the first test compares it with one parsed from
    // upper case. The bookmark decodes to the eight letters "bookmark", which need one "=" of
    // padding.
    std::map<std::string, std::string> pair = {
        {"id", R"("0123abcd-4567-89ef-0123-456789abcdef")"},
        {"sourceBookmark", R"("Ym9va21hcms=")"},
        {"sourceDisplayPath", R"("/home/ann/Documents")"},
        {"destinationFolderName", R"("Documents")"},
        {"enabled", "false"},
    };

    // Values go in unquoted and unescaped, which lets a case plant a wrong type or broken content.
    // Fields come out in the map's key order, and an empty map gives "{}".
    static std::string object(const std::map<std::string, std::string>& fields) {
        std::string text = "{";
        for (const auto& [key, value] : fields) {
            // Length 1 means that only the opening brace is there, so the first field gets no
            // comma.
            if (text.size() > 1) text += ",";
            text += "\"" + key + "\":" + value;
        }
        return text + "}";
    }

    // Writes the top level first and then swaps each placeholder for its object. With "pairs" set
    // to "[@pair]" the result is an array of one object. If a case has removed the key that held a
    // placeholder, nothing is found and that object is simply absent.
    std::string text() const {
        std::string result = object(top);
        // The first element names std::pair and so settles the type of the list; the second can
        // then be bare braces.
        for (const auto& [placeholder, fields] : {std::pair{"@drive", &drive}, {"@pair", &pair}}) {
            // Each search starts again from the beginning, so an object must not contain its own
            // placeholder, or the loop would not end.
            for (auto at = result.find(placeholder); at != std::string::npos;
                 at = result.find(placeholder)) {
                result.replace(at, std::string(placeholder).size(), object(*fields));
            }
        }
        return result;
    }
};

TEST(AppSettingsJsonTest, AStoredDocumentWithAllKeysReadsAsStored) {
    const auto settings = settingsFromJson(Document().text());
    ASSERT_TRUE(settings.has_value());
    ASSERT_TRUE(settings->drive.has_value());
    // The length is given because the bytes start with a zero, at which a plain C string would
    // end.
    EXPECT_EQ(*settings->drive, (DriveTarget{"6F1E-22AB", "Backup Disk", std::string("\0\1\2", 3),
                                             "/media/ann/Backup Disk/Harborline"}));
    ASSERT_EQ(settings->pairs.size(), 1u);
    // Parsing the upper-case spelling must give the same id as the lower-case one in the document.
    EXPECT_EQ(settings->pairs[0],
              (FolderPair{*Uuid::parse("0123ABCD-4567-89EF-0123-456789ABCDEF"), "bookmark",
                          "/home/ann/Documents", "Documents", false}));
    EXPECT_EQ(settings->customExclusions, (std::vector<std::string>{"*.log", "build/"}));
    EXPECT_EQ(settings->retentionDays, 7);
    EXPECT_TRUE(settings->verifyCopies);
    EXPECT_FALSE(settings->notifyOnConnect);
    EXPECT_FALSE(settings->notifyOnComplete);
    EXPECT_FALSE(settings->notifyOnError);
    EXPECT_EQ(settings->remindAfterDays, 3);
    EXPECT_FALSE(settings->keepAwake);
    EXPECT_TRUE(settings->checkMonthly);
}

// A document of the first release has none of the later keys: it reads with their defaults.
TEST(AppSettingsJsonTest, ADocumentWithoutTheLaterKeysReadsWithTheirDefaults) {
    Document document;
    for (const char* key : {"remindAfterDays", "keepAwake", "checkMonthly"}) {
        document.top.erase(key);
    }
    const auto settings = settingsFromJson(document.text());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->remindAfterDays, 7);
    EXPECT_TRUE(settings->keepAwake);
    EXPECT_FALSE(settings->checkMonthly);
    // The default here is 30, so 7 shows that dropping the later keys did not disturb the stored
    // ones.
    EXPECT_EQ(settings->retentionDays, 7);
}

// One edit of a complete document and whether the result still decodes. The name becomes part of
// the test's name, so it must be unique and made of letters and digits.
struct DecodeCase {
    std::string name;
    std::function<void(Document&)> edit;
    bool decodes;
};

class AppSettingsDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case edits a fresh document, so cases cannot affect one another. A single bad key, even one
// deep inside a pair, must leave no settings at all rather than partly filled ones. The edited
// text is printed on failure.
TEST_P(AppSettingsDecodeTest, DecodesOrFailsAsAWhole) {
    Document document;
    GetParam().edit(document);
    const auto settings = settingsFromJson(document.text());
    EXPECT_EQ(settings.has_value(), GetParam().decodes) << document.text();
}

// The key is captured by value here and in the helpers below, because the returned function runs
// long after the call has ended.
std::function<void(Document&)> dropTop(std::string key) {
    return [key](Document& d) { d.top.erase(key); };
}
std::function<void(Document&)> setTop(std::string key, std::string value) {
    // Assigning through the index also adds a key that was not there, which is how "colour" gets
    // into the document.
    return [key, value](Document& d) { d.top[key] = value; };
}
// Leaves a drive object that lacks one key. That must fail, whereas dropTop("drive") removes the
// whole object and is allowed.
std::function<void(Document&)> dropDrive(std::string key) {
    return [key](Document& d) { d.drive.erase(key); };
}
std::function<void(Document&)> setDrive(std::string key, std::string value) {
    return [key, value](Document& d) { d.drive[key] = value; };
}
std::function<void(Document&)> dropPair(std::string key) {
    return [key](Document& d) { d.pair.erase(key); };
}
std::function<void(Document&)> setPair(std::string key, std::string value) {
    return [key, value](Document& d) { d.pair[key] = value; };
}

// A drive may be missing or null, and keys unknown to the reader are ignored. The later keys
// remindAfterDays, keepAwake and checkMonthly may be missing, but a wrong type still fails, and
// null does not count as missing for checkMonthly. Numbers must be whole and fit: 30.5 and
// 18446744073709551615, the largest unsigned 64-bit value, are refused, while 0 and -3 pass.
// Base64 needs its padding, so "AAE" with three characters is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsDecodeTest,
    ::testing::Values(
        DecodeCase{"complete", [](Document&) {}, true},
        DecodeCase{"driveMissing", dropTop("drive"), true},
        DecodeCase{"driveNull", setTop("drive", "null"), true},
        DecodeCase{"unknownKeysIgnored", setTop("colour", R"("blue")"), true},
        DecodeCase{"retentionZero", setTop("retentionDays", "0"), true},
        DecodeCase{"retentionNegative", setTop("retentionDays", "-3"), true},
        DecodeCase{"emptyLists",
                   [](Document& d) {
                       // Without "@pair" in the text, the pair object is not written anywhere.
                       d.top["pairs"] = "[]";
                       d.top["customExclusions"] = "[]";
                   },
                   true},
        DecodeCase{"remindAfterDaysOff", setTop("remindAfterDays", "0"), true},
        DecodeCase{"remindAfterDaysAsText", setTop("remindAfterDays", R"("7")"), false},
        DecodeCase{"keepAwakeAsNumber", setTop("keepAwake", "1"), false},
        DecodeCase{"checkMonthlyNull", setTop("checkMonthly", "null"), false},
        DecodeCase{"pairsMissing", dropTop("pairs"), false},
        DecodeCase{"customExclusionsMissing", dropTop("customExclusions"), false},
        DecodeCase{"retentionDaysMissing", dropTop("retentionDays"), false},
        DecodeCase{"verifyCopiesMissing", dropTop("verifyCopies"), false},
        DecodeCase{"notifyOnConnectMissing", dropTop("notifyOnConnect"), false},
        DecodeCase{"notifyOnCompleteMissing", dropTop("notifyOnComplete"), false},
        DecodeCase{"notifyOnErrorMissing", dropTop("notifyOnError"), false},
        DecodeCase{"retentionAsText", setTop("retentionDays", R"("30")"), false},
        DecodeCase{"retentionFractional", setTop("retentionDays", "30.5"), false},
        DecodeCase{"retentionTooLarge", setTop("retentionDays", "18446744073709551615"), false},
        DecodeCase{"switchAsNumber", setTop("verifyCopies", "1"), false},
        DecodeCase{"exclusionNotText", setTop("customExclusions", R"(["a",3])"), false},
        DecodeCase{"pairsNotArray", setTop("pairs", "@pair"), false},
        DecodeCase{"pairNotObject", setTop("pairs", R"(["x"])"), false},
        DecodeCase{"driveNotObject", setTop("drive", R"("disk")"), false},
        DecodeCase{"driveKeyNamedAfterTheField",
                   [](Document& d) {
                       // Copies the value before erasing the old key. The drive then holds the
                       // right value under a key the reader does not know, which must count as a
                       // missing volumeUUID.
                       d.drive["volumeID"] = d.drive["volumeUUID"];
                       d.drive.erase("volumeUUID");
                   },
                   false},
        DecodeCase{"driveNameMissing", dropDrive("volumeName"), false},
        DecodeCase{"driveBookmarkMissing", dropDrive("rootBookmark"), false},
        DecodeCase{"drivePathMissing", dropDrive("rootDisplayPath"), false},
        DecodeCase{"driveBadBase64", setDrive("rootBookmark", R"("AAE")"), false},
        DecodeCase{"driveBookmarkNotText", setDrive("rootBookmark", "[0,1,2]"), false},
        DecodeCase{"pairIdMissing", dropPair("id"), false},
        DecodeCase{"pairIdNotUuid", setPair("id", R"("0123abcd-4567-89ef-0123")"), false},
        DecodeCase{"pairIdUpperCase", setPair("id", R"("0123ABCD-4567-89EF-0123-456789ABCDEF")"),
                   true},
        DecodeCase{"pairBadBase64", setPair("sourceBookmark", R"("Ym9va21hcms")"), false},
        DecodeCase{"pairEnabledMissing", dropPair("enabled"), false},
        DecodeCase{"pairEnabledAsText", setPair("enabled", R"("true")"), false},
        DecodeCase{"pairNameMissing", dropPair("destinationFolderName"), false},
        DecodeCase{"pairPathMissing", dropPair("sourceDisplayPath"), false}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(AppSettingsJsonTest, TextThatIsNotASettingsObjectDoesNotDecode) {
    // Covers empty text, text that is no JSON, valid JSON of another kind than an object, and an
    // object cut off in the middle.
    for (const char* text : {"", "not json", "[]", "null", "{\"pairs\":[", "\"settings\""}) {
        EXPECT_FALSE(settingsFromJson(text).has_value()) << text;
    }
}

// Settings chosen to be hard to write: bytes that are not text, quotes, a backslash, zero and
// negative numbers. The ids are random, so two calls do not give equal settings; a test must keep
// one result and compare with that.
AppSettings sampleSettings() {
    AppSettings settings;
    // Six bytes with a zero in front and 0xff behind it, which JSON text could not carry as they
    // are; hence the explicit length.
    settings.drive = DriveTarget{"net:smb://nas/backup", "backup", std::string("\0\xff\x10 bm", 6),
                                 "/run/user/1000/gvfs/smb-share:server=nas,share=backup/HB"};
    settings.pairs = {
        FolderPair{Uuid::random(), std::string("\x01\x02\x03", 3), "/home/ann/Photos", "Photos",
                   true},
        // Linux file names are bytes: a name that is not UTF-8 must survive.
        FolderPair{Uuid::random(), "b", "/home/ann/caf\xe9", "caf\xe9", false},
    };
    // The last name contains quotes and a backslash, so it reads back only if the writer escapes
    // both.
    settings.customExclusions = {"node_modules", "*.tmp", "Cache \"old\"\\x"};
    settings.retentionDays = -1;
    settings.verifyCopies = true;
    settings.notifyOnComplete = false;
    settings.remindAfterDays = 0;
    settings.keepAwake = false;
    settings.checkMonthly = true;
    return settings;
}

TEST(AppSettingsJsonTest, WritesCompactJsonThatReadsBackEqual) {
    const AppSettings settings = sampleSettings();
    const std::string json = settingsToJson(settings);
    // An empty optional never equals a value, so this also fails when the text does not decode.
    EXPECT_EQ(settingsFromJson(json), settings);
    // The stored key is volumeUUID. Writing volumeID instead would make a document that the decode
    // cases above refuse.
    EXPECT_NE(json.find("\"volumeUUID\":"), std::string::npos);
    EXPECT_EQ(json.find("\"volumeID\""), std::string::npos);
    EXPECT_NE(json.find("\"" + settings.pairs[0].id.text() + "\""), std::string::npos);
    // The six bytes 00 FF 10 20 62 6D in base64: the first three give "AP8Q", the last three
    // "IGJt".
    EXPECT_NE(json.find("\"rootBookmark\":\"AP8QIGJt\""), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // Looks for a closing quote, a colon and a space, the gap that spaced-out JSON puts after a
    // key.
    EXPECT_EQ(json.find("\":\x20"), std::string::npos);
}

TEST(AppSettingsJsonTest, DefaultsHaveNoDriveAndWriteNoDriveKey) {
    const AppSettings defaults;
    EXPECT_FALSE(defaults.drive.has_value());
    EXPECT_TRUE(defaults.pairs.empty());
    EXPECT_EQ(defaults.customExclusions, (std::vector<std::string>{"node_modules", "*.tmp"}));
    EXPECT_EQ(defaults.retentionDays, 30);
    EXPECT_FALSE(defaults.verifyCopies);
    EXPECT_TRUE(defaults.notifyOnConnect && defaults.notifyOnComplete && defaults.notifyOnError);
    EXPECT_EQ(defaults.remindAfterDays, 7);
    EXPECT_TRUE(defaults.keepAwake);
    EXPECT_FALSE(defaults.checkMonthly);

    const std::string json = settingsToJson(defaults);
    // A missing drive is left out, not written as null, although the reader accepts both.
    EXPECT_EQ(json.find("\"drive\""), std::string::npos);
    EXPECT_EQ(settingsFromJson(json), defaults);
}

// The keys added after the first release: a document without them (as an older release wrote
// it) reads with their defaults, one with them reads them back, and values out of range keep the
// defaults.
TEST(AppSettingsJsonTest, KeysAddedLaterAreOptionalAndReadBack) {
    // The complete document has none of the four keys checked here, so it serves as the older one
    // unchanged.
    Document older;
    const auto plain = settingsFromJson(older.text());
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->keepPreviousVersions);
    EXPECT_TRUE(plain->massChangeGuard);
    EXPECT_EQ(plain->massChangePercent, 50);
    EXPECT_EQ(plain->archiveSizeLimitBytes, std::nullopt);

    AppSettings settings = *plain;
    settings.keepPreviousVersions = true;
    settings.massChangeGuard = false;
    settings.massChangePercent = 75;
    // More than 32 bits can hold, so a narrower number on the way would change it.
    settings.archiveSizeLimitBytes = 5'000'000'000;
    EXPECT_EQ(settingsFromJson(settingsToJson(settings)), settings);

    Document odd;
    odd.top["massChangePercent"] = "0";
    odd.top["archiveSizeLimitBytes"] = "-1";
    // Even a wrong type only keeps the default for this key. That is more lenient than for
    // keepAwake, where a number makes the whole document fail.
    odd.top["keepPreviousVersions"] = "\"yes\"";
    const auto kept = settingsFromJson(odd.text());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->massChangePercent, 50);
    EXPECT_EQ(kept->archiveSizeLimitBytes, std::nullopt);
    EXPECT_FALSE(kept->keepPreviousVersions);
}

// Members are built in the order they are declared, and the store is given the file system and the
// folder, so it must stay last.
class SettingsStoreTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder temporary;
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    // Only the path is set here; the folder is not created, and the tests rely on that.
    std::string folder = temporary / "config/Harborline";
    SettingsStore store{*fileSystem, folder};
};

TEST_F(SettingsStoreTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
    EXPECT_EQ(store.path(), folder + "/settings.v1");
    EXPECT_EQ(store.load(), AppSettings());
    // Loading must not create the folder as a side effect.
    EXPECT_FALSE(fileSystem->exists(folder));
}

TEST_F(SettingsStoreTest, SavesIntoAFreshFolderWithMode0600AndLoadsBackEqual) {
    const AppSettings settings = sampleSettings();
    store.save(settings);

    struct stat info {};
    ASSERT_EQ(::stat(store.path().c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(store.load(), settings);
    // Another store over the same folder, as after a restart.
    EXPECT_EQ(SettingsStore(*fileSystem, folder).load(), settings);

    AppSettings changed = settings;
    // Saving over a document that had a drive must leave none behind.
    changed.drive.reset();
    store.save(changed);
    EXPECT_EQ(store.load(), changed);
}

TEST_F(SettingsStoreTest, ADocumentThatDoesNotDecodeGivesTheDefaultsAndIsLeftAlone) {
    Document document;
    // One missing required key is enough to make the document undecodable.
    document.top.erase("notifyOnError");
    // No save has run in this test, so the folder has to be made first.
    ASSERT_TRUE(fileSystem->createDirectory(folder));
    ASSERT_TRUE(fileSystem->writeFileAtomically(store.path(), document.text()));

    EXPECT_EQ(store.load(), AppSettings());
    // A failed read turns into empty text, which cannot equal the document, so it fails the test
    // too.
    EXPECT_EQ(fileSystem->readFile(store.path()).valueOr(std::string()), document.text());
}

// What the application loads at start keeps a document it cannot use beside the settings, so the
// defaults saved later do not destroy it; a usable or missing document is not touched.
TEST_F(SettingsStoreTest, LoadingForTheApplicationSetsAnUnusableDocumentAside) {
    EXPECT_EQ(store.unreadablePath(), folder + "/settings.v1.unreadable");
    // Three states follow in turn: nothing stored, a usable document, an unusable one. Only the
    // last may create the file beside the settings.
    EXPECT_EQ(store.loadSettingAsideUnreadable(), AppSettings());
    EXPECT_FALSE(fileSystem->exists(store.unreadablePath()));

    const AppSettings settings = sampleSettings();
    store.save(settings);
    EXPECT_EQ(store.loadSettingAsideUnreadable(), settings);
    EXPECT_FALSE(fileSystem->exists(store.unreadablePath()));

    Document document;
    document.top.erase("notifyOnError");
    ASSERT_TRUE(fileSystem->writeFileAtomically(store.path(), document.text()));
    EXPECT_EQ(store.loadSettingAsideUnreadable(), AppSettings());
    // The document is moved, not copied, so its old place is free for the next save.
    EXPECT_FALSE(fileSystem->exists(store.path()));
    EXPECT_EQ(fileSystem->readFile(store.unreadablePath()).valueOr(std::string()), document.text());
}

}  // namespace
}  // namespace harborline::app
