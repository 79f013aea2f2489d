// The reminder that backups have stopped: a backup that silently stopped is found out on the day it
// is needed. When the newest complete sync of any enabled pair is older than the user's number of
// days (or there never was one), the tray icon asks for attention, the panel says so with the
// drive's name ("Last complete backup 8 days ago. Connect HarborDrive to back up."), and one
// notification a day says the same. A completed sync clears it.
//
// The rules are pure functions of the history, the settings and the time; `BackupReminder` adds
// the memory of when it last notified. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/desktop_services.h"
#include "app/history_store.h"
#include "engine/timestamp.h"

namespace harborline::app {

struct ReminderFacts {
    std::int64_t remindAfterDays = 7;        // 0 or less: never remind
    bool configured = false;                 // a drive is chosen and some pair is enabled
    std::optional<Timestamp> lastComplete;   // the newest complete sync of an enabled pair
    // Without any complete sync: since when the folders have been set up without one. A new
    // setup is not overdue before its first sync had the same days to happen.
    std::optional<Timestamp> setUpSince;
    std::string driveName;                   // as the user knows the drive
    bool driveConnected = false;
};

// When the newest sync that completed without problems of one of `pairNames` finished; nothing
// without one. Entries of checks and restores do not count: they back nothing up.
std::optional<Timestamp> lastCompleteBackup(std::span<const HistoryEntry> history,
                                            std::span<const std::string> pairNames);

// The reminder's text when one is due at `now`, else nothing: due when configured, reminding is
// on, and the last complete backup is more than `remindAfterDays` days before `now` or there is
// none (counted from `setUpSince`). "Last complete backup 8 days ago." or "No complete backup yet.", followed by
// " Connect <drive> to back up." while the drive is away.
std::optional<std::string> reminderText(const ReminderFacts& facts, Timestamp now);

// When, with the same facts, the reminder may next read or act otherwise than at `now`: when it
// comes due, when the days its text counts go up by one, or when the next day's notification
// (the last one posted at `lastNotified`) is due; nothing when it never will (not configured,
// reminding off). A time at or before `now` means at once. An idle application wakes for this
// and nothing else, instead of looking every so often.
std::optional<Timestamp> nextReminderChange(const ReminderFacts& facts, Timestamp now,
                                            std::optional<Timestamp> lastNotified);

class BackupReminder {
  public:
    // Requires: `notifier` outlives the reminder.
    explicit BackupReminder(Notifier& notifier) : m_notifier(notifier) {}

    // The text the panel shows now (see `reminderText`). Posts it as a notification when it is
    // due and none was posted in the last 24 hours; a cleared reminder forgets that, so the next
    // time backups stop is told at once.
    std::optional<std::string> update(const ReminderFacts& facts, Timestamp now);

    // `nextReminderChange` for this reminder's notifications.
    std::optional<Timestamp> nextChange(const ReminderFacts& facts, Timestamp now) const {
        return nextReminderChange(facts, now, m_lastNotified);
    }

  private:
    Notifier& m_notifier;
    std::optional<Timestamp> m_lastNotified;
};

}  // namespace harborline::app
