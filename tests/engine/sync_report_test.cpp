/*
 * Checks the SyncReport record and its JSON form. A report starts with zero counters, is filled in
 * by setting fields, and goes through toJson and back through syncReportFromJson, which must
 * restore an equal value. Reading is strict about required keys, types and outcome names but
 * ignores unknown keys and key order, and it answers bad input with nullopt instead of throwing.
 * Times are held in seconds from 1970 and written in seconds from 2001.
 */
#include "engine/sync_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harborline {
namespace {

constexpr Timestamp k2024 = 1'704'067'200.0;  // 2024-01-01 00:00:00 UTC

// A report with every field set, paths that are not UTF-8 or hold line breaks included.
SyncReport fullReport() {
    // The fractions make the round trip depend on toJson writing enough digits; a value rounded to
    // whole or thousandth seconds would come back different.
    SyncReport report(k2024 + 0.123456);
    report.finished = k2024 + 61.987654321;
    report.outcome = SyncOutcome::completedWithErrors;
    report.copied = 12;
    report.replaced = 3;
    report.archived = 4;
    report.directoriesCreated = 5;
    // Larger than 32 bits can hold, so a narrowing anywhere on the way out or back would show.
    report.bytesCopied = 9'876'543'210;
    report.skippedSpecialFiles = 2;
    report.issues = {{"docs/bad\xFF\xFEname.txt", "Could not open the file."},
                     {"line\nfeed\rand \"quotes\"\\", "Permission denied: \xE2\x80\x9Cx\xE2\x80\x9D."},
                     {"", "The copy's checksum doesn't match the source."}};
    return report;
}

TEST(SyncReportTest, StartsEmpty) {
    const SyncReport report(k2024);
    EXPECT_EQ(report.started, k2024);
    EXPECT_EQ(report.finished, std::nullopt);
    EXPECT_EQ(report.outcome, SyncOutcome::completed);
    EXPECT_EQ(report.copied + report.replaced + report.archived + report.directoriesCreated +
                  report.bytesCopied,
              0);
    EXPECT_TRUE(report.issues.empty());
}

// Bytes and issues alone don't count as a change: a run may report problems, or bytes, while all
// four action counters are still zero.
TEST(SyncReportTest, ChangedAnythingCountsTheFourActionCountersOnly) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*set)(SyncReport&);
        bool changed;
    };
    const std::vector<Case> cases{
        {"fresh", [](SyncReport&) {}, false},
        {"bytes only", [](SyncReport& r) { r.bytesCopied = 100; }, false},
        {"issues only", [](SyncReport& r) { r.issues.push_back({"a", "b"}); }, false},
        {"one folder", [](SyncReport& r) { r.directoriesCreated = 1; }, true},
        {"one copy", [](SyncReport& r) { r.copied = 1; }, true},
        {"one replace", [](SyncReport& r) { r.replaced = 1; }, true},
        {"one archive", [](SyncReport& r) { r.archived = 1; }, true},
    };
    for (const auto& c : cases) {
        SyncReport report(k2024);
        c.set(report);
        EXPECT_EQ(report.changedAnything(), c.changed) << c.name;
    }
}

TEST(SyncOutcomeTest, TextValuesMatchExactly) {
    for (const SyncOutcome outcome :
         {SyncOutcome::completed, SyncOutcome::completedWithErrors, SyncOutcome::interrupted,
          SyncOutcome::cancelled, SyncOutcome::failed}) {
        EXPECT_EQ(syncOutcomeFromRawValue(rawValue(outcome)), outcome);
    }
    EXPECT_EQ(rawValue(SyncOutcome::completedWithErrors), "completedWithErrors");
    // Neither other letter case nor a trailing space is tolerated.
    for (const char* text : {"Completed", "done", "", "failed "}) {
        EXPECT_EQ(syncOutcomeFromRawValue(text), std::nullopt) << text;
    }
}

// Compares the exact text, so key order is fixed too. 1'704'067'200 less the 978'307'200 seconds
// between 1970 and 2001 gives 725'760'000, written without a decimal point. An unset finish time
// leaves its key out, while counters of zero are written, except for skippedSpecialFiles.
TEST(SyncReportJsonTest, WritesDatesFrom2001AndEveryCounter) {
    SyncReport report(k2024);
    report.finished = k2024 + 1.5;
    report.issues.push_back({"a/b", "Gone."});
    EXPECT_EQ(toJson(report),
              R"({"started":725760000,"finished":725760001.5,"outcome":"completed","copied":0,)"
              R"("replaced":0,"archived":0,"directoriesCreated":0,"bytesCopied":0,)"
              R"("issues":[{"path":"a/b","message":"Gone."}]})");
    EXPECT_EQ(toJson(SyncReport(k2024)),
              R"({"started":725760000,"outcome":"completed","copied":0,"replaced":0,)"
              R"("archived":0,"directoriesCreated":0,"bytesCopied":0,"issues":[]})");
}

TEST(SyncReportJsonTest, RoundTripsWithoutLoss) {
    const SyncReport report = fullReport();
    const std::string json = toJson(report);
    // One of the paths contains a line feed, so this holds only if it is escaped; the report stays
    // on a single line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(syncReportFromJson(json), report);
    SyncReport unfinished = report;
    unfinished.finished.reset();
    const std::string unfinishedJson = toJson(unfinished);
    EXPECT_EQ(unfinishedJson.find("\"finished\""), std::string::npos);
    EXPECT_EQ(syncReportFromJson(unfinishedJson), unfinished);
    // Issues also have a JSON form of their own, which must cope with the same odd paths, the
    // empty one included.
    for (const SyncIssue& issue : report.issues) {
        EXPECT_EQ(syncIssueFromJson(toJson(issue)), issue);
    }
}

// Holds the required keys and nothing optional. Other tests edit it by searching for exact pieces
// of this text, so a change in spacing, order or values here has to be matched there.
const char* const kMinimal =
    R"({"started":0,"outcome":"failed","copied":1,"replaced":2,"archived":3,)"
    R"("directoriesCreated":4,"bytesCopied":5,"issues":[{"path":"","message":"m"}]})";

TEST(SyncReportJsonTest, ReadsDatesFrom2001AndIgnoresUnknownKeys) {
    const auto report = syncReportFromJson(kMinimal);
    ASSERT_TRUE(report);
    // Zero in the file means the start of 2001, which in memory is the whole offset from 1970.
    EXPECT_EQ(report->started, kSecondsFrom1970To2001);
    EXPECT_EQ(report->finished, std::nullopt);
    EXPECT_EQ(report->outcome, SyncOutcome::failed);
    EXPECT_EQ(report->bytesCopied, 5);
    EXPECT_EQ(report->issues, (std::vector<SyncIssue>{{"", "m"}}));

    // Keys come in a different order, and the unknown one holds a nested object with an array, so
    // skipping it means skipping a whole value and not just a number or a string.
    const auto reordered = syncReportFromJson(
        R"({"issues":[],"extra":{"x":[1]},"bytesCopied":0,"directoriesCreated":0,)"
        R"("archived":0,"replaced":0,"copied":0,"outcome":"cancelled",)"
        R"("finished":725760000.25,"started":725760000})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->started, k2024);
    EXPECT_EQ(reordered->finished, k2024 + 0.25);
    EXPECT_EQ(reordered->outcome, SyncOutcome::cancelled);
}

// Replaces the first occurrence of `from` in the minimal report.
std::string minimalWith(const std::string& from, const std::string& to) {
    std::string text = kMinimal;
    const auto at = text.find(from);
    // A failed EXPECT doesn't leave the function. If the piece is missing, replace() then throws
    // std::out_of_range, so a mistyped case fails instead of testing the unedited text.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

struct RejectCase {
    const char* name;
    std::string json;
};

TEST(SyncReportJsonTest, RejectsMissingKeysWrongTypesAndUnknownOutcomes) {
    // Each removal takes one comma with it, so the text stays well-formed JSON and the refusal is
    // due to the missing key alone. The number 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold. The last few rows break the document as a whole instead.
    const std::vector<RejectCase> cases{
        {"no started", minimalWith(R"("started":0,)", "")},
        {"no outcome", minimalWith(R"("outcome":"failed",)", "")},
        {"no copied", minimalWith(R"("copied":1,)", "")},
        {"no replaced", minimalWith(R"("replaced":2,)", "")},
        {"no archived", minimalWith(R"("archived":3,)", "")},
        {"no directoriesCreated", minimalWith(R"("directoriesCreated":4,)", "")},
        {"no bytesCopied", minimalWith(R"("bytesCopied":5,)", "")},
        {"no issues", minimalWith(R"(,"issues":[{"path":"","message":"m"}])", "")},
        {"started as text", minimalWith(R"("started":0)", R"("started":"0")")},
        {"finished as text", minimalWith(R"("started":0)", R"("started":0,"finished":"x")")},
        {"outcome done", minimalWith(R"("failed")", R"("done")")},
        {"outcome capitalised", minimalWith(R"("failed")", R"("Failed")")},
        {"outcome as number", minimalWith(R"("failed")", "4")},
        {"copied fractional", minimalWith(R"("copied":1)", R"("copied":1.5)")},
        {"copied as text", minimalWith(R"("copied":1)", R"("copied":"1")")},
        {"bytes beyond 64 bits", minimalWith(R"("bytesCopied":5)",
                                             R"("bytesCopied":9223372036854775808)")},
        {"issues as object", minimalWith(R"([{"path":"","message":"m"}])", "{}")},
        {"issue without message", minimalWith(R"(,"message":"m")", "")},
        {"issue without path", minimalWith(R"("path":"",)", "")},
        {"issue path as number", minimalWith(R"("path":"")", R"("path":0)")},
        {"issue as text", minimalWith(R"({"path":"","message":"m"})", R"("m")")},
        {"array at the top", "[" + std::string(kMinimal) + "]"},
        {"truncated", std::string(kMinimal).substr(0, 40)},
        {"empty", ""},
        {"not UTF-8", minimalWith(R"("m")", "\"\xFF\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(syncReportFromJson(c.json), std::nullopt) << c.name;
    }
    EXPECT_EQ(syncIssueFromJson(R"({"path":"a"})"), std::nullopt);
    // A null message is refused, unlike a null finish time in a report, which reads as unset.
    EXPECT_EQ(syncIssueFromJson(R"({"path":"a","message":null})"), std::nullopt);
}

TEST(SyncReportJsonTest, EveryTruncationOrCorruptionIsRejectedWithoutThrowing) {
    const std::string json = toJson(fullReport());
    // Stops short of the full length, so every piece tested lacks at least the closing brace of
    // the outer object.
    for (std::size_t length = 0; length < json.size(); ++length) {
        EXPECT_EQ(syncReportFromJson(json.substr(0, length)), std::nullopt) << length;
    }
    // A stray byte in place of any structural character (outside strings) breaks the document.
    bool inString = false;
    // Walks the text while tracking whether it is inside a string. Characters in strings are
    // passed over, because a '#' there would only change a value and leave the document readable.
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (inString) {
            if (json[at] == '\\') {
                // Skips the escaped character too. Without this, the \" in the path with quotes
                // would seem to end the string, and everything after it would be taken for the
                // wrong side.
                ++at;
            } else if (json[at] == '"') {
                inString = false;
            }
            continue;
        }
        if (json[at] == '"') {
            inString = true;
            continue;
        }
        // Digits and other parts of numbers are left alone; only punctuation is replaced.
        if (std::string_view("{}[]:,").find(json[at]) == std::string_view::npos) {
            continue;
        }
        std::string corrupt = json;
        corrupt[at] = '#';
        EXPECT_EQ(syncReportFromJson(corrupt), std::nullopt) << at;
    }
}

TEST(SyncReportJsonTest, SkippedSpecialFilesAreWrittenOnlyWhenThereAreAny) {
    SyncReport report(k2024);
    report.skippedSpecialFiles = 3;
    const std::string json = toJson(report);
    // The key sits between bytesCopied and issues. With a count of zero it is left out altogether,
    // as the exact texts expected in the writing test show.
    EXPECT_NE(json.find(R"("bytesCopied":0,"skippedSpecialFiles":3,"issues")"), std::string::npos)
        << json;
    EXPECT_EQ(syncReportFromJson(json), report);
    // A report written before the key reads as none skipped; a wrong type is refused.
    EXPECT_EQ(syncReportFromJson(kMinimal)->skippedSpecialFiles, 0);
    EXPECT_EQ(syncReportFromJson(minimalWith(R"("bytesCopied":5)",
                                             R"("bytesCopied":5,"skippedSpecialFiles":"2")")),
              std::nullopt);
}

// An explicit null means the same as a missing key: the run has no finish time.
TEST(SyncReportJsonTest, NullFinishedReadsAsNone) {
    const auto report = syncReportFromJson(minimalWith(R"("started":0)",
                                                       R"("started":0,"finished":null)"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->finished, std::nullopt);
}

}  // namespace
}  // namespace harborline
