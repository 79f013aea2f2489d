// What a check of the backup tells the user when it ends, as pure functions of the history
// entries it recorded: damaged or missing copies always ("2 copies on Backup are damaged."), with
// Repair offered; a repair's result; a failed pair; and, only when the user asked for the check,
// that all was sound ("Backup checked: all 1204 copies are sound."). A monthly check that found
// nothing wrong says nothing, and a stopped check says nothing (the history keeps it).
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/app_services.h"
#include "app/history_store.h"

namespace harborline::app {

// The sums over one check's entries.
struct CheckTally {
    std::int64_t checked = 0;
    std::int64_t damaged = 0;  // still damaged after the run
    std::int64_t missing = 0;  // still missing after the run
    std::int64_t repaired = 0;
    std::int64_t failedPairs = 0;  // pairs the check could not read at all
    std::string firstFailure;      // why the first of them could not be read
    bool stopped = false;

    bool operator==(const CheckTally&) const = default;
};

// Sums the check entries among `entries` (others are passed over).
CheckTally tallyOf(std::span<const HistoryEntry> entries);

struct CheckAnnouncement {
    std::string title;
    std::string body;
    bool offerRepair = false;  // the notification offers Repair (and always Open History)

    bool operator==(const CheckAnnouncement&) const = default;
};

// What to tell the user after a check (`repair`: one that repaired) of the drive `driveName`
// that the user asked for (`userAsked`) or the monthly schedule started; nothing to tell: none.
std::optional<CheckAnnouncement> checkAnnouncement(const CheckTally& tally,
                                                   const std::string& driveName, bool userAsked,
                                                   bool repair);

}  // namespace harborline::app
