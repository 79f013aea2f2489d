/*
 * Adds up the entries of one check and picks the single message, if any, that the user gets about
 * it. `tallyOf` reduces the entries to counts and flags, and `checkAnnouncement` reads only that
 * tally and the way the check was started. Its tests run from the most specific result to the
 * least, so their order decides which message wins when several would fit.
 */
#include "app/check_announcement.h"

#include <algorithm>

namespace harborline::app {
namespace {

std::string copies(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " copy" : " copies");
}

// "2 copies on Backup are damaged", "1 copy on Backup is missing", "2 copies on Backup are
// damaged and 1 is missing".
std::string problemsText(std::int64_t damaged, std::int64_t missing, const std::string& drive) {
    // The drive is named once, after the first count. The caller passes at least one count above
    // zero; with both at zero the text would speak of 0 missing copies.
    const std::string on = " on " + drive;
    if (damaged > 0 && missing > 0) {
        return copies(damaged) + on + (damaged == 1 ? " is" : " are") + " damaged and " +
               std::to_string(missing) + (missing == 1 ? " is" : " are") + " missing";
    }
    const std::int64_t count = damaged > 0 ? damaged : missing;
    return copies(count) + on + (count == 1 ? " is " : " are ") +
           (damaged > 0 ? "damaged" : "missing");
}

}  // namespace

CheckTally tallyOf(std::span<const HistoryEntry> entries) {
    CheckTally tally;
    for (const HistoryEntry& entry : entries) {
        if (entry.activity != HistoryEntry::Activity::check) {
            continue;
        }
        const SyncOutcome outcome = entry.report.outcome;
        // A stopped entry is flagged but not skipped: the counts it recorded before the stop are
        // still added below.
        if (outcome == SyncOutcome::cancelled || outcome == SyncOutcome::interrupted) {
            tally.stopped = true;
        }
        if (outcome == SyncOutcome::failed) {
            // Counts each failed pair but keeps the message of the first one only. The increment
            // sits in the test so that the count rises even when that entry has no issue to quote.
            if (tally.failedPairs++ == 0 && !entry.report.issues.empty()) {
                tally.firstFailure = entry.report.issues.front().message;
            }
            continue;
        }
        if (!entry.check) {
            continue;
        }
        const CheckRecord& record = *entry.check;
        tally.checked += record.checked;
        tally.repaired += record.repaired;
        // What a repair did not mend stays as it was found; a repair mends missing copies and
        // damaged ones alike, so the unmended are counted damaged first.
        std::int64_t unmended = record.damaged + record.missing - record.repaired;
        // With 3 damaged, 2 missing and 4 repaired, 1 copy is unmended and goes down as missing,
        // leaving 0 damaged. With 2 repaired, 3 are unmended: 2 missing and 1 damaged. The lower
        // bound of 0 keeps a negative remainder out of the sums.
        const std::int64_t missing = std::min(record.missing, std::max<std::int64_t>(unmended, 0));
        tally.missing += missing;
        tally.damaged += std::max<std::int64_t>(unmended - missing, 0);
    }
    return tally;
}

std::optional<CheckAnnouncement> checkAnnouncement(const CheckTally& tally,
                                                   const std::string& driveName, bool userAsked,
                                                   bool repair) {
    const std::int64_t problems = tally.damaged + tally.missing;
    // A repair that neither mended nor left anything falls through to the messages of a plain
    // check.
    if (repair && (tally.repaired > 0 || problems > 0)) {
        if (problems == 0) {
            return CheckAnnouncement{
                "Backup repaired",
                copies(tally.repaired) + " on " + driveName +
                    (tally.repaired == 1 ? " was" : " were") +
                    " copied again from the source; damaged copies are kept in the archive.",
                false};
        }
        return CheckAnnouncement{"Backup not fully repaired",
                                 copies(problems) + " could not be repaired. See History.", false};
    }
    if (problems > 0) {
        return CheckAnnouncement{"Backup damaged",
                                 problemsText(tally.damaged, tally.missing, driveName) +
                                     ". Repair copies them again from the source.",
                                 true};
    }
    // Comes after the test for problems, so damage found before a stop is still announced, and
    // before the "all sound" text, which a check cut short could not support.
    if (tally.stopped) {
        return std::nullopt;
    }
    if (tally.failedPairs > 0) {
        return CheckAnnouncement{"Backup check failed", tally.firstFailure, false};
    }
    if (userAsked) {
        return CheckAnnouncement{
            kProductTitle,
            tally.checked == 1 ? "Backup checked: the one copy is sound."
                               : "Backup checked: all " + copies(tally.checked) + " are sound.",
            false};
    }
    return std::nullopt;
}

}  // namespace harborline::app
