/*
 * Turns one history entry into the labels of a row. The constructor copies the entry, then builds
 * the lines from top to bottom: title, summary, optional note, issues. The wording comes from free
 * functions that touch no widget, so a text can be had without building a row. The entry's
 * activity chooses between two forms of summary; the title, note and issue lines are built the
 * same way for both.
 */
#include "ui/history_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "engine/byte_count.h"
#include "ui/overflow_line.h"
#include "ui/run_time_format.h"
#include "ui/tinted_icon.h"

namespace harborline::ui {
namespace {

// Joins the parts of the summaries and of the note. It is a char array, so each + needs a
// std::string on its other side.
constexpr char kSeparator[] = " \u00B7 ";

QLabel* makeLabel(const std::string& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(objectName);
    // Names, paths and messages are shown as they are; with the label's default format, text that
    // looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

OutcomeLook outcomeLook(SyncOutcome outcome) {
    switch (outcome) {
        case SyncOutcome::completed:
            return {"checkmark.circle.fill", Tint::green};
        case SyncOutcome::completedWithErrors:
        case SyncOutcome::failed:
            return {"exclamationmark.triangle.fill", Tint::orange};
        case SyncOutcome::interrupted:
        case SyncOutcome::cancelled:
            return {"pause.circle.fill", Tint::secondary};
    }
    // The cases above all return, so only a value outside them gets here, and it is shown as a
    // warning. Without a default label the compiler can point out an enumerator that has no case.
    return {"exclamationmark.triangle.fill", Tint::orange};
}

std::string historySummaryText(const SyncReport& report, std::string_view duration) {
    std::string text = std::to_string(report.copied) + " copied" + kSeparator +
                       std::to_string(report.replaced) + " replaced" + kSeparator +
                       std::to_string(report.archived) + " archived" + kSeparator +
                       byteCountText(report.bytesCopied) + kSeparator;
    // Pipes, sockets and devices cannot be backed up; the row says how many were left out.
    if (report.skippedSpecialFiles > 0) {
        text += std::to_string(report.skippedSpecialFiles) + " special files skipped" + kSeparator;
    }
    text += duration;
    return text;
}

std::string checkSummaryText(const app::HistoryEntry& entry, std::string_view duration) {
    // An entry without a check record is worded from a default-constructed one, so the empty
    // optional is never dereferenced.
    const app::CheckRecord record = entry.check.value_or(app::CheckRecord{});
    std::string text = std::string("Check") + kSeparator + std::to_string(record.checked) +
                       (record.checked == 1 ? " copy read" : " copies read") + kSeparator +
                       std::to_string(record.damaged) + " damaged" + kSeparator +
                       std::to_string(record.missing) + " missing" + kSeparator;
    // An optional part brings its own trailing separator, since the byte count and the duration
    // still follow; leaving it out leaves no doubled separator behind.
    if (record.repaired > 0) {
        text += std::to_string(record.repaired) + " repaired" + kSeparator;
    }
    text += byteCountText(record.bytesChecked) + kSeparator;
    text += duration;
    return text;
}

std::string runNoteText(const app::HistoryEntry& entry) {
    std::string text = entry.automatic ? "Automatic" : "";
    // foldedRuns does not count the run of the entry itself: 6 folded runs read "7 runs without
    // changes". Zero adds nothing, so the number shown starts at 2 and the plural fits.
    if (entry.foldedRuns > 0) {
        if (!text.empty()) text += kSeparator;
        text += std::to_string(entry.foldedRuns + 1) + " runs without changes";
    }
    return text;
}

std::string issueLineText(const SyncIssue& issue) {
    if (issue.path.empty()) {
        return issue.message;
    }
    return issue.path + ": " + issue.message;
}

IssueLines issueLines(const std::vector<SyncIssue>& issues) {
    IssueLines result;
    // Stops at the end of the list or at the limit, whichever comes first. Of 8 issues, indexes 0
    // to 4 become lines and 3 are left for the overflow line.
    for (std::size_t index = 0; index < issues.size() && index < kMaxIssueLines; ++index) {
        result.lines.push_back(issueLineText(issues[index]));
    }
    // The sizes are unsigned, so the subtraction must stay behind this test: with 4 issues it
    // would wrap to a huge number. Exactly 5 issues leave the overflow unset.
    if (issues.size() > kMaxIssueLines) {
        result.overflow =
            overflowLineText(static_cast<std::int64_t>(issues.size() - kMaxIssueLines));
    }
    return result;
}

// The row keeps its own copy of the entry. HistoryView later compares that copy with the model's
// entry of the same id to decide whether the row can stay.
HistoryRow::HistoryRow(const app::HistoryEntry& entry, const RunTimeFormat& timeFormat,
                       QWidget* parent)
    : QWidget(parent), m_entry(entry) {
    setObjectName("historyRow");
    const SyncReport& report = m_entry.report;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    const OutcomeLook look = outcomeLook(report.outcome);
    auto* icon = new QLabel(this);
    icon->setObjectName("outcomeIcon");
    // A string_view need not end in a null character, so its length is passed along. A pixmap
    // tells neither its icon name nor its tint; the two properties keep them readable on the
    // label.
    icon->setProperty("iconName", QString::fromUtf8(look.iconName.data(),
                                                    static_cast<qsizetype>(look.iconName.size())));
    icon->setProperty("tint", static_cast<int>(look.tint));
    icon->setPixmap(
        tintedPixmap(look.iconName, tintColor(look.tint, palette()), 16, devicePixelRatioF()));
    auto* name = makeLabel(m_entry.pairName, "pairName", this);
    applyStyle(name, TextStyle::headline);
    auto* started = makeLabel(timeFormat.startTime(report.started), "startTime", this);
    applyStyle(started, TextStyle::body, Tint::secondary);
    titleLine->addWidget(icon);
    titleLine->addWidget(name);
    titleLine->addStretch(1);
    titleLine->addWidget(started);
    layout->addLayout(titleLine);

    const bool isCheck = m_entry.activity == app::HistoryEntry::Activity::check;
    auto* summary = makeLabel(isCheck ? checkSummaryText(m_entry, timeFormat.runDuration(report))
                                      : historySummaryText(report, timeFormat.runDuration(report)),
                              "summaryLine", this);
    applyStyle(summary, TextStyle::callout, Tint::secondary);
    layout->addWidget(summary);
    if (const std::string note = runNoteText(m_entry); !note.empty()) {
        auto* label = makeLabel(note, "runNote", this);
        applyStyle(label, TextStyle::caption, Tint::secondary);
        layout->addWidget(label);
    }

    const IssueLines issues = issueLines(report.issues);
    for (const std::string& line : issues.lines) {
        auto* label = makeLabel(line, "issueLine", this);
        // A long path has to wrap: the history list has its horizontal scroll bar switched off, so
        // text beyond the width could not be reached.
        label->setWordWrap(true);
        applyStyle(label, TextStyle::caption, Tint::red);
        layout->addWidget(label);
    }
    if (issues.overflow) {
        auto* label = makeLabel(*issues.overflow, "issueOverflowLine", this);
        applyStyle(label, TextStyle::caption, Tint::red);
        layout->addWidget(label);
    }
}

}  // namespace harborline::ui
