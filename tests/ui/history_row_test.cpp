/*
 * Checks the texts and symbols of a history row, which come from plain functions over a report or
 * history entry, so no widget is needed. The figures are joined by middle dots in a fixed order.
 * Durations are passed in as finished text, which keeps the results independent of clocks. Some
 * figures appear only when they are not zero, and long issue lists are cut after five lines.
 */
#include "ui/history_row.h"

#include <gtest/gtest.h>

namespace harborline::ui {
namespace {

// Numbers the paths from f0, so a test can tell which issues were kept and in which order.
std::vector<SyncIssue> issuesCount(std::size_t count) {
    std::vector<SyncIssue> issues;
    for (std::size_t index = 0; index < count; ++index) {
        issues.push_back(SyncIssue{"f" + std::to_string(index), "Broken."});
    }
    return issues;
}

TEST(OutcomeLookTest, SymbolAndColourByOutcome) {
    struct Case {
        SyncOutcome outcome;
        const char* icon;
        Tint tint;
    };
    const std::vector<Case> cases = {
        {SyncOutcome::completed, "checkmark.circle.fill", Tint::green},
        {SyncOutcome::completedWithErrors, "exclamationmark.triangle.fill", Tint::orange},
        {SyncOutcome::interrupted, "pause.circle.fill", Tint::secondary},
        {SyncOutcome::cancelled, "pause.circle.fill", Tint::secondary},
        {SyncOutcome::failed, "exclamationmark.triangle.fill", Tint::orange},
    };
    for (const Case& c : cases) {
        const OutcomeLook look = outcomeLook(c.outcome);
        // The raw value names the outcome in a failure, as two of the icons are shared by two
        // outcomes each.
        EXPECT_EQ(look.iconName, c.icon) << rawValue(c.outcome);
        EXPECT_EQ(look.tint, c.tint) << rawValue(c.outcome);
    }
}

TEST(HistorySummaryTextTest, FiguresSeparatedByMiddleDots) {
    SyncReport report(1000);
    report.copied = 12;
    report.replaced = 1;
    report.archived = 2;
    report.directoriesCreated = 7;  // not shown
    // Sizes use decimal units: 3,400,000 bytes read as 3.4 MB, where units of 1024 would give 3.2.
    report.bytesCopied = 3'400'000;
    EXPECT_EQ(historySummaryText(report, "1 min, 5 sec"),
              "12 copied \u00B7 1 replaced \u00B7 2 archived \u00B7 3.4 MB \u00B7 1 min, 5 sec");

    // A run that copied nothing still shows every figure; without a finish time the duration is
    // "?".
    EXPECT_EQ(historySummaryText(SyncReport(1000), "?"),
              "0 copied \u00B7 0 replaced \u00B7 0 archived \u00B7 0 bytes \u00B7 ?");

    report.copied = 12345;
    // Thirteen characters cover "12345 copied " with its final space, enough to show that counts
    // get no thousands separator.
    EXPECT_EQ(historySummaryText(report, "?").substr(0, 13), "12345 copied ");

    // Pipes, sockets and devices left out of the backup are counted when there were any.
    report.copied = 12;
    // The figure goes between the size and the duration. The first expectation, with a count of
    // zero, shows it left out entirely.
    report.skippedSpecialFiles = 2;
    EXPECT_EQ(historySummaryText(report, "?"),
              "12 copied \u00B7 1 replaced \u00B7 2 archived \u00B7 3.4 MB \u00B7 2 special files "
              "skipped \u00B7 ?");
}

// A check reads as a check: what it read and found, never "copied" unless a repair wrote copies.
TEST(CheckSummaryTextTest, ACheckSaysWhatItReadAndFound) {
    app::HistoryEntry entry{Uuid::random(), "Documents", SyncReport(1000)};
    entry.activity = app::HistoryEntry::Activity::check;
    // The first three numbers show up as copies read, damaged and missing, and the fifth as 1.2
    // GB.
    entry.check = app::CheckRecord{1204, 2, 1, 0, 1'200'000'000, 0};
    EXPECT_EQ(checkSummaryText(entry, "40 sec"),
              "Check \u00B7 1204 copies read \u00B7 2 damaged \u00B7 1 missing \u00B7 1.2 GB "
              "\u00B7 40 sec");
    // A repair count above zero adds its figure before the size, and a single checked copy
    // switches the wording from "copies" to "copy".
    entry.check->repaired = 3;
    entry.check->checked = 1;
    EXPECT_EQ(checkSummaryText(entry, "?"),
              "Check \u00B7 1 copy read \u00B7 2 damaged \u00B7 1 missing \u00B7 3 repaired "
              "\u00B7 1.2 GB \u00B7 ?");
}

TEST(RunNoteTextTest, SaysWhichRunsWereAutomaticAndHowManyRunsARowHolds) {
    const struct {
        bool automatic;
        // Counts the runs folded into the entry besides its own, so the text shows one more: 1
        // gives 2 runs, 6 gives 7. Zero adds no text.
        std::int64_t folded;
        const char* note;
    } cases[] = {
        {false, 0, ""},
        {true, 0, "Automatic"},
        {false, 1, "2 runs without changes"},
        {true, 6, "Automatic \u00B7 7 runs without changes"},
    };
    for (const auto& c : cases) {
        app::HistoryEntry entry{Uuid::random(), "Documents", SyncReport(1000)};
        entry.automatic = c.automatic;
        entry.foldedRuns = c.folded;
        EXPECT_EQ(runNoteText(entry), c.note) << c.automatic << " " << c.folded;
    }
}

TEST(IssueLinesTest, PathThenMessageOrTheMessageAlone) {
    EXPECT_EQ(issueLineText({"Photos/a.jpg", "The file could not be read."}),
              "Photos/a.jpg: The file could not be read.");
    // An empty path also drops the colon, so the message stands alone.
    EXPECT_EQ(issueLineText({"", "The backup drive is full."}), "The backup drive is full.");
}

TEST(IssueLinesTest, AtMostFiveLinesThenTheRestCounted) {
    struct Case {
        std::size_t issues;
        std::size_t lines;
        // Empty up to and including five issues. Beyond that it counts what is hidden: 1200 issues
        // less 5 shown leaves 1195.
        std::optional<std::string> overflow;
    };
    const std::vector<Case> cases = {
        {0, 0, std::nullopt},
        {5, 5, std::nullopt},
        {6, 5, "\u2026and 1 more"},
        {1200, 5, "\u2026and 1195 more"},
    };
    for (const Case& c : cases) {
        const IssueLines result = issueLines(issuesCount(c.issues));
        ASSERT_EQ(result.lines.size(), c.lines) << c.issues;
        for (std::size_t index = 0; index < result.lines.size(); ++index) {
            // The lines kept are the first ones in their original order, f0 to f4 at most.
            EXPECT_EQ(result.lines[index], "f" + std::to_string(index) + ": Broken.");
        }
        EXPECT_EQ(result.overflow, c.overflow) << c.issues;
    }
}

}  // namespace
}  // namespace harborline::ui
