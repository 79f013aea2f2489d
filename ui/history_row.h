// One row of the history window: one folder pair in one run.
//
//   [outcome symbol] Documents                                   Nov 14, 10:13 PM
//   12 copied · 1 replaced · 2 archived · 3.4 MB · 1 min, 5 sec
//   Photos/a.jpg: The file could not be read.            (up to five issue lines, red)
//   …and 3 more                                          (only with six or more issues)
//
// A check of the backup reads as one: "Check · 1204 copies read · 2 damaged · 0 missing ·
// 1.2 GB · 40 sec" under the pair's name, the damaged copies as its issues.
//
// The texts come from the pure functions below; `HistoryRow` lays them out. Main thread only for
// the widget; the functions are pure.
#pragma once

#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_store.h"
#include "engine/sync_report.h"
#include "ui/view_style.h"

class QLabel;

namespace harborline::ui {

class RunTimeFormat;

// A row shows at most this many issues; the rest are counted in one line.
inline constexpr std::size_t kMaxIssueLines = 5;

struct OutcomeLook {
    std::string_view iconName;
    Tint tint;
};

// completed: green check mark; completed with errors and failed: orange warning triangle;
// interrupted and cancelled: the pause symbol in the secondary colour.
OutcomeLook outcomeLook(SyncOutcome outcome);

// "12 copied · 1 replaced · 2 archived · 3.4 MB · " followed by `duration`. Counts in plain
// decimal digits, the bytes as the byte-count text, " · " (U+00B7 between spaces) between parts.
std::string historySummaryText(const SyncReport& report, std::string_view duration);

// The summary of a check's entry: "Check · 1204 copies read · 2 damaged · 0 missing · 1.2 GB · "
// followed by `duration`, with " · 2 repaired" before the bytes when a repair wrote copies.
std::string checkSummaryText(const app::HistoryEntry& entry, std::string_view duration);

// The note under the summary of `entry`: "Automatic" for a run the user did not ask for, and how
// many runs without changes the row stands for ("7 runs without changes"), joined by " · "; empty
// for a single run the user asked for.
std::string runNoteText(const app::HistoryEntry& entry);

// "path: message", or the message alone for an issue of the whole run (empty path).
std::string issueLineText(const SyncIssue& issue);

struct IssueLines {
    std::vector<std::string> lines;       // the first five issues
    std::optional<std::string> overflow;  // "…and N more" with six or more
};
IssueLines issueLines(const std::vector<SyncIssue>& issues);

class HistoryRow : public QWidget {
  public:
    HistoryRow(const app::HistoryEntry& entry, const RunTimeFormat& timeFormat,
               QWidget* parent = nullptr);

    const app::HistoryEntry& entry() const { return m_entry; }

  private:
    app::HistoryEntry m_entry;
};

}  // namespace harborline::ui
