/*
 * Checks that the run history survives being written to disk and read back, and what becomes of
 * files that are old, unusual or damaged. Most tests save entries through a HistoryStore, load
 * them again and compare; some also search the raw JSON, or hand text straight to historyFromJson
 * without touching the disk. The fixture gives each test its own temporary folder on the real
 * Linux file system. A store is built before a test reads or writes in that folder, because
 * building it is what creates the folder.
 */
#include "app/history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

// Even indexes give a completed run, odd ones a run with errors and one issue, so a list of two or
// more covers both shapes. The fractions .25 and .5 are exact in binary, which lets times be
// compared for equality after a round trip. With index 1 the run starts at 725760001.25 s after
// 2001, ends 3.5 s later and counts 1000 bytes.
HistoryEntry makeEntry(int index) {
    SyncReport report(kSecondsFrom1970To2001 + 725760000.25 + index);
    report.finished = report.started + 3.5;
    report.outcome = index % 2 == 0 ? SyncOutcome::completed : SyncOutcome::completedWithErrors;
    report.copied = index;
    report.bytesCopied = 1000LL * index;
    if (index % 2 == 1) {
        report.issues.push_back(SyncIssue{"dir/file" + std::to_string(index), "Could not copy."});
    }
    return HistoryEntry{Uuid::random(), "Pair " + std::to_string(index), report};
}

// Ids are random on each call, so a test must keep the returned list to compare against; a second
// call with the same count gives different entries.
std::vector<HistoryEntry> makeEntries(int count) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(makeEntry(i));
    return entries;
}

// Member order matters: the folder's path is taken from the temporary folder, which therefore has
// to be declared, and so constructed, first.
class HistoryStoreTest : public ::testing::Test {
protected:
    testing::TemporaryFolder temporary;
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    std::string folder = temporary / "data/Harborline";

    std::string stored() { return fileSystem->readFile(folder + "/history.json").valueOr(std::string("<none>")); }
};

TEST_F(HistoryStoreTest, NoFileLoadsEmptyAndCreatesOnlyTheFolder) {
    HistoryStore store(*fileSystem, folder);
    EXPECT_EQ(store.path(), folder + "/history.json");
    EXPECT_TRUE(fileSystem->exists(folder));
    EXPECT_TRUE(store.load().empty());
    // Loading must not leave a file behind: only a save creates one.
    EXPECT_FALSE(fileSystem->exists(store.path()));
}

TEST_F(HistoryStoreTest, SavesTheFirst200InOrderWithMode0600) {
    HistoryStore store(*fileSystem, folder);
    const std::vector<HistoryEntry> entries = makeEntries(250);
    store.save(entries);

    const std::vector<HistoryEntry> loaded = store.load();
    // Of "Pair 0" to "Pair 249", the rows up to "Pair 199" stay and the last 50 are dropped. The
    // cut is made at the end of the list, so callers have to put the entries worth keeping first.
    EXPECT_EQ(loaded, std::vector<HistoryEntry>(entries.begin(), entries.begin() + 200));
    struct stat info {};
    ASSERT_EQ(::stat(store.path().c_str(), &info), 0);
    // The mask 07777 removes the file type from the mode but keeps the setuid, setgid and sticky
    // bits, so those must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(HistoryStoreTest, AnEmptyListIsAnEmptyArray) {
    HistoryStore store(*fileSystem, folder);
    // Three entries go in first, so that the empty save has to replace existing content rather
    // than skip the write.
    store.save(makeEntries(3));
    store.save({});
    EXPECT_EQ(stored(), "[]");
    EXPECT_TRUE(store.load().empty());
}

TEST_F(HistoryStoreTest, EntriesAreCompactObjectsWithDatesCountedFrom2001) {
    HistoryStore store(*fileSystem, folder);
    HistoryEntry entry = makeEntry(0);
    // An unfinished run has no end time; its key must be left out altogether, not written as null.
    entry.report.finished.reset();
    store.save(std::vector<HistoryEntry>{entry});

    const std::string text = stored();
    EXPECT_NE(text.find("\"id\":\"" + entry.id.text() + "\""), std::string::npos);
    EXPECT_NE(text.find("\"pairName\":\"Pair 0\""), std::string::npos);
    // In memory the start counts from 1970; the file holds it less kSecondsFrom1970To2001, which
    // for index 0 leaves 725760000.25.
    EXPECT_NE(text.find("\"started\":725760000.25"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"finished\""), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(store.load(), std::vector<HistoryEntry>{entry});
}

TEST_F(HistoryStoreTest, AutomaticRunsAndFoldedRunsAreAddedKeysThatOldFilesLackAndKeep) {
    HistoryStore store(*fileSystem, folder);
    HistoryEntry entry = makeEntry(0);
    entry.automatic = true;
    entry.foldedRuns = 6;
    store.save(std::vector<HistoryEntry>{entry});
    const std::string text = stored();
    EXPECT_NE(text.find("\"automatic\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"foldedRuns\":6"), std::string::npos) << text;
    // The keys an earlier release reads are all there, unchanged in meaning: the report of the
    // row is the last run's.
    EXPECT_NE(text.find("\"report\":{\"started\""), std::string::npos) << text;
    EXPECT_EQ(store.load(), std::vector<HistoryEntry>{entry});

    // A file of an earlier release, without the keys: runs read as asked for and unfolded. Keys
    // of another type read as absent, and a negative count as none.
    const std::string report =
        R"({"started":725760000,"finished":725760003,"outcome":"completed","copied":0,)"
        R"("replaced":0,"archived":0,"directoriesCreated":0,"bytesCopied":0,"issues":[]})";
    const std::string id = "0123abcd-4567-89ef-0123-456789abcdef";
    const struct {
        const char* name;
        // Appended directly behind the report object, hence the leading comma in each non-empty
        // value.
        std::string extra;
        bool automatic;
        std::int64_t folded;
    } cases[] = {
        {"earlier release", "", false, 0},
        {"both keys", R"(,"automatic":true,"foldedRuns":3)", true, 3},
        {"wrong types", R"(,"automatic":"yes","foldedRuns":"3")", false, 0},
        {"negative count", R"(,"foldedRuns":-2)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = historyFromJson(R"([{"id":")" + id + R"(","pairName":"Documents",)" +
                                             R"("report":)" + report + c.extra + "}]");
        // Wrong types in these optional keys cost only their own value. The entry itself must
        // still load, unlike one with a bad id, pairName or report.
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0].automatic, c.automatic);
        EXPECT_EQ((*entries)[0].foldedRuns, c.folded);
        EXPECT_EQ((*entries)[0].pairName, "Documents");
    }
}

// A check's entry carries its activity; a sync's is written without one, as it always was, so
// the first release reads both.
TEST_F(HistoryStoreTest, ACheckIsMarkedAndASyncIsWrittenAsBefore) {
    HistoryStore store(*fileSystem, folder);
    HistoryEntry sync = makeEntry(0);
    HistoryEntry check = makeEntry(1);
    check.activity = HistoryEntry::Activity::check;
    // The check is saved first because the assertions below tell by position which entry the
    // activity belongs to.
    store.save(std::vector<HistoryEntry>{check, sync});

    const std::string text = stored();
    // First and last occurrence being the same rules out a second one, but would also hold for
    // none. The next assertion excludes that: a missing key gives npos, the largest value, which
    // is not less than the position of the sync's id.
    EXPECT_EQ(text.find("\"activity\""), text.rfind("\"activity\"")) << text;
    EXPECT_LT(text.find("\"activity\":\"check\""), text.find(sync.id.text())) << text;
    EXPECT_EQ(store.load(), (std::vector<HistoryEntry>{check, sync}));

    // An activity of a later release is kept apart from syncs, and spoils nothing.
    const std::string later = "[{\"id\":\"" + sync.id.text() +
                              "\",\"pairName\":\"P\",\"activity\":\"restore\",\"report\":" +
                              text.substr(text.find("\"report\":") + 9,
                                          text.find(",\"activity\"") - text.find("\"report\":") - 9) +
                              "}]";
    // The report in this text was cut from the saved check, from behind "report": (nine
    // characters) up to the comma before "activity". That works only while the report is written
    // ahead of the activity.
    const auto entries = historyFromJson(later);
    ASSERT_TRUE(entries.has_value()) << later;
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].activity, HistoryEntry::Activity::other);
}

TEST_F(HistoryStoreTest, PairNamesThatAreNotUtf8SurviveARoundTrip) {
    HistoryStore store(*fileSystem, folder);
    HistoryEntry entry = makeEntry(1);
    // The byte 0xE9 starts a multi-byte sequence in UTF-8, and the newline after it cannot
    // continue one. The newline also may not stand raw inside a JSON string.
    entry.pairName = "caf\xe9\n";
    store.save(std::vector<HistoryEntry>{entry});
    EXPECT_EQ(store.load(), std::vector<HistoryEntry>{entry});
}

TEST_F(HistoryStoreTest, ARestoreKeepsWhatWasRestoredWhereAndIsNoSync) {
    HistoryStore store(*fileSystem, folder);
    HistoryEntry restore = makeEntry(2);
    restore.report.started += 100;
    // Set again after the start was moved, since makeEntry had derived the end from the old start.
    // The restore now has a duration of zero.
    restore.report.finished = restore.report.started;
    restore.restore = RestoreRecord{"Photos/a.jpg", "/home/ann/Photos/a (restored).jpg"};
    const HistoryEntry sync = makeEntry(0);
    const std::vector<HistoryEntry> entries{restore, sync};
    store.save(entries);
    EXPECT_EQ(store.load(), entries);
    // Older readers see the report where they always did, and the record under a key of its own.
    EXPECT_NE(stored().find("\"restore\":{\"path\":\"Photos/a.jpg\""), std::string::npos);
    EXPECT_EQ(historyFromJson(historyToJson(std::vector<HistoryEntry>{sync}))->front().restore,
              std::nullopt);
}

TEST_F(HistoryStoreTest, TwoStoresOverOneFolderShareTheFile) {
    const std::vector<HistoryEntry> entries = makeEntries(2);
    // This store is gone at the end of the statement, so the next one can only get the entries
    // from the file.
    HistoryStore(*fileSystem, folder).save(entries);
    HistoryStore later(*fileSystem, folder);
    EXPECT_EQ(later.load(), entries);
}

TEST_F(HistoryStoreTest, AnyDamageDiscardsTheWholeFile) {
    const std::string good = historyToJson(makeEntries(1));
    // Strips the array's brackets, leaving the bare object for the cases to wrap or spoil.
    const std::string goodObject = good.substr(1, good.size() - 2);
    // Nine skips the key "report": and ten also leaves off the entry's closing brace, which the
    // cases add back. In an object of 300 characters with the key at 100, the piece covers 109 to
    // 298.
    const std::string report = goodObject.substr(goodObject.find("\"report\":") + 9,
                                                 goodObject.size() - goodObject.find("\"report\":") - 10);
    struct Case {
        const char* name;
        std::string text;
    };
    // Most cases spoil a single thing, so that each requirement is tested by itself. The last one
    // shows that a good entry is not rescued from a file that holds a bad one.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"not JSON", "history"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"object instead of array", goodObject},
        {"entry without pairName",
         "[{\"id\":\"0123ABCD-4567-89EF-0123-456789ABCDEF\",\"report\":" + report + "}]"},
        {"entry without id", "[{\"pairName\":\"A\",\"report\":" + report + "}]"},
        {"entry without report",
         "[{\"id\":\"0123ABCD-4567-89EF-0123-456789ABCDEF\",\"pairName\":\"A\"}]"},
        {"id that is no UUID", "[{\"id\":\"42\",\"pairName\":\"A\",\"report\":" + report + "}]"},
        {"pairName not text",
         "[{\"id\":\"0123ABCD-4567-89EF-0123-456789ABCDEF\",\"pairName\":7,\"report\":" + report +
             "}]"},
        {"report that does not read",
         "[{\"id\":\"0123ABCD-4567-89EF-0123-456789ABCDEF\",\"pairName\":\"A\",\"report\":{}}]"},
        {"one bad entry after a good one",
         "[" + goodObject + ",{\"id\":\"0123ABCD-4567-89EF-0123-456789ABCDEF\",\"report\":" + report +
             "}]"},
    };
    // The cases are built from a well-formed document: make sure they really start from one.
    ASSERT_TRUE(historyFromJson("[" + goodObject + "]").has_value());
    // Proves the cut-out report reads in a hand-written entry; otherwise the cases built on it
    // could fail for the report instead of for what their names say.
    ASSERT_TRUE(historyFromJson("[{\"id\":\"0123abcd-4567-89ef-0123-456789abcdef\",\"pairName\":\"A\","
                                "\"report\":" + report + "}]").has_value());

    HistoryStore store(*fileSystem, folder);
    for (const Case& c : cases) {
        // The write has to succeed, because a missing file loads empty as well and would let a
        // case pass untested.
        ASSERT_TRUE(fileSystem->writeFileAtomically(store.path(), c.text));
        EXPECT_TRUE(store.load().empty()) << c.name;
    }
}

TEST_F(HistoryStoreTest, AFileThatCannotBeReadLoadsEmpty) {
    HistoryStore store(*fileSystem, folder);
    // Here the path exists but reading it as a file fails, a different route to an empty history
    // than a missing file or bad text.
    ASSERT_TRUE(fileSystem->createDirectory(store.path()));  // a folder where the file should be
    EXPECT_TRUE(store.load().empty());
}

}  // namespace
}  // namespace harborline::app
