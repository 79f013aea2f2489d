// Runs that changed nothing fold into the pair's newest row when it changed nothing either and
// was started the same way; everything else is added on top. A table of histories and runs.
#include "app/history_folding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harborline::app {
namespace {

// A row written as text: pair name, then "=" for a run that changed nothing or "+" for one that
// copied, "!" for one with a problem; "a" when automatic; the number of runs folded into it.
struct Row {
    std::string pair;
    char kind = '=';
    bool automatic = true;
    std::int64_t folded = 0;

    bool operator==(const Row&) const = default;
    friend void PrintTo(const Row& row, std::ostream* out) {
        *out << row.pair << row.kind << (row.automatic ? "a" : "m") << row.folded;
    }
};

HistoryEntry entryFor(const Row& row) {
    SyncReport report(1000);
    report.finished = 1001;
    report.outcome = SyncOutcome::completed;
    if (row.kind == '+') report.copied = 3;
    if (row.kind == '!') {
        report.outcome = SyncOutcome::completedWithErrors;
        report.issues.push_back({"a.txt", "Could not copy."});
    }
    HistoryEntry entry{Uuid::random(), row.pair, report};
    entry.automatic = row.automatic;
    entry.foldedRuns = row.folded;
    return entry;
}

std::vector<Row> rowsOf(const std::vector<HistoryEntry>& history) {
    std::vector<Row> rows;
    for (const HistoryEntry& entry : history) {
        const char kind = !entry.report.issues.empty() ? '!' : changedNothing(entry) ? '=' : '+';
        rows.push_back({entry.pairName, kind, entry.automatic, entry.foldedRuns});
    }
    return rows;
}

TEST(HistoryFoldingTest, RunsThatChangedNothingFoldIntoTheLastSuchRow) {
    const struct {
        const char* name;
        std::vector<Row> history;  // newest first
        std::vector<Row> run;      // in run order
        std::vector<Row> expected;
    } cases[] = {
        {"first run", {}, {{"Docs", '='}}, {{"Docs", '='}}},
        {"nothing twice: one row counting two runs",
         {{"Docs", '='}},
         {{"Docs", '='}},
         {{"Docs", '=', true, 1}}},
        {"the count goes on", {{"Docs", '=', true, 4}}, {{"Docs", '='}}, {{"Docs", '=', true, 5}}},
        {"a run that copied stays its own row",
         {{"Docs", '='}},
         {{"Docs", '+'}},
         {{"Docs", '+'}, {"Docs", '='}}},
        {"nothing after a copy: a new row, the copy stays visible",
         {{"Docs", '+'}, {"Docs", '='}},
         {{"Docs", '='}},
         {{"Docs", '='}, {"Docs", '+'}, {"Docs", '='}}},
        {"problems never fold", {{"Docs", '!'}}, {{"Docs", '!'}}, {{"Docs", '!'}, {"Docs", '!'}}},
        {"a run asked for does not fold into automatic ones",
         {{"Docs", '='}},
         {{"Docs", '=', false}},
         {{"Docs", '=', false}, {"Docs", '='}}},
        {"asked for twice folds too",
         {{"Docs", '=', false}},
         {{"Docs", '=', false}},
         {{"Docs", '=', false, 1}}},
        {"each pair folds into its own newest row, moved to the top",
         {{"Photos", '='}, {"Docs", '='}, {"Docs", '+'}},
         {{"Docs", '='}, {"Photos", '+'}},
         {{"Docs", '=', true, 1}, {"Photos", '+'}, {"Photos", '='}, {"Docs", '+'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HistoryEntry> history;
        for (const Row& row : c.history) history.push_back(entryFor(row));
        std::vector<HistoryEntry> run;
        for (const Row& row : c.run) run.push_back(entryFor(row));
        addRunToHistory(history, run);
        EXPECT_EQ(rowsOf(history), c.expected);
    }
}

TEST(HistoryFoldingTest, HundredsOfEmptyRunsLeaveTheRealOnesInTheHistory) {
    std::vector<HistoryEntry> history;
    addRunToHistory(history, {entryFor({"Docs", '+'})});
    addRunToHistory(history, {entryFor({"Docs", '!'})});
    for (int i = 0; i < 500; ++i) addRunToHistory(history, {entryFor({"Docs", '='})});
    EXPECT_EQ(rowsOf(history),
              (std::vector<Row>{{"Docs", '=', true, 499}, {"Docs", '!'}, {"Docs", '+'}}));

    // The limit still holds for rows that do not fold.
    for (int i = 0; i < 300; ++i) addRunToHistory(history, {entryFor({"Docs", '+'})});
    EXPECT_EQ(history.size(), kHistoryLimit);
}

}  // namespace
}  // namespace harborline::app
