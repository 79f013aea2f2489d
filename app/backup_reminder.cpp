/*
 * Works out from the history when the last good sync ended, words a reminder once that is too long
 * ago, and says when to look again. The free functions keep no state, so the time and the facts
 * come in with each call. `BackupReminder::update` adds the one remembered value, the time of the
 * last notification, which also feeds `nextReminderChange`.
 */
#include "app/backup_reminder.h"

#include <algorithm>
#include <cmath>

namespace harborline::app {
namespace {

constexpr double kDay = 24 * 60 * 60;

}  // namespace

std::optional<Timestamp> lastCompleteBackup(std::span<const HistoryEntry> history,
                                            std::span<const std::string> pairNames) {
    std::optional<Timestamp> newest;
    for (const HistoryEntry& entry : history) {
        if (entry.activity != HistoryEntry::Activity::sync || entry.restore ||
            entry.report.outcome != SyncOutcome::completed || !entry.report.finished ||
            std::find(pairNames.begin(), pairNames.end(), entry.pairName) == pairNames.end()) {
            continue;
        }
        // Compares finish times, so the result does not depend on the order of the history. The
        // filter above has passed over entries without a finish time, so the dereference has a
        // value.
        if (!newest || *entry.report.finished > *newest) {
            newest = entry.report.finished;
        }
    }
    return newest;
}

std::optional<std::string> reminderText(const ReminderFacts& facts, Timestamp now) {
    if (!facts.configured || facts.remindAfterDays <= 0) {
        return std::nullopt;
    }
    std::string text;
    if (facts.lastComplete) {
        const double age = now - *facts.lastComplete;
        // Exactly the limit is not yet due. With 7 days, an age of 7.0 days gives nothing, while
        // 8.5 days gives "8 days ago" because part days are dropped.
        if (age <= static_cast<double>(facts.remindAfterDays) * kDay) {
            return std::nullopt;
        }
        const auto days = static_cast<std::int64_t>(std::floor(age / kDay));
        text = "Last complete backup " + std::to_string(days) + (days == 1 ? " day" : " days") +
               " ago.";
    } else {
        if (!facts.setUpSince ||
            now - *facts.setUpSince <= static_cast<double>(facts.remindAfterDays) * kDay) {
            return std::nullopt;
        }
        text = "No complete backup yet.";
    }
    if (!facts.driveConnected) {
        text += " Connect " + facts.driveName + " to back up.";
    }
    return text;
}

std::optional<Timestamp> nextReminderChange(const ReminderFacts& facts, Timestamp now,
                                            std::optional<Timestamp> lastNotified) {
    if (!facts.configured || facts.remindAfterDays <= 0) {
        return std::nullopt;
    }
    const std::optional<Timestamp> since = facts.lastComplete ? facts.lastComplete : facts.setUpSince;
    if (!since) {
        return std::nullopt;
    }
    const Timestamp due = *since + static_cast<double>(facts.remindAfterDays) * kDay;
    if (now <= due) {
        return due;
    }
    // Due: the next notification, and the next day the text counts.
    Timestamp next = lastNotified ? *lastNotified + kDay : now;
    if (facts.lastComplete) {
        const double days = std::floor((now - *facts.lastComplete) / kDay);
        // The text changes at whole days after the backup. Backup at day 0, now 8.5, last notified
        // at 8.2: the notification is due at 9.2 but the count rises at 9.0, so 9.0 wins.
        next = std::min(next, *facts.lastComplete + (days + 1) * kDay);
    }
    return next;
}

std::optional<std::string> BackupReminder::update(const ReminderFacts& facts, Timestamp now) {
    std::optional<std::string> text = reminderText(facts, now);
    if (!text) {
        m_lastNotified.reset();
        return text;
    }
    if (!m_lastNotified || now - *m_lastNotified >= kDay) {
        m_lastNotified = now;
        m_notifier.post("Time to back up", *text);
    }
    return text;
}

}  // namespace harborline::app
