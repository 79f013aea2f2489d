// What a check tells the user when it ends, from the entries it recorded: damage always, with
// Repair; a repair's result; soundness only when the user asked; nothing for a stopped check.
#include "app/check_announcement.h"

#include <gtest/gtest.h>

#include "app/backup_check_run.h"

namespace harborline::app {
namespace {

// Builds a check that ran for ten seconds. The outcome is taken as given and not derived from the
// findings, so a caller must pass two that agree, such as sound only with repaired findings.
CheckReport reportOf(CheckReport::Outcome outcome, std::int64_t checked,
                     std::vector<CheckFinding> findings = {}) {
    CheckReport report;
    report.started = 1'000;
    report.finished = 1'010;
    report.outcome = outcome;
    report.checked = checked;
    report.findings = std::move(findings);
    return report;
}

CheckFinding finding(const char* path, CheckFinding::Problem problem, bool repaired = false) {
    return {path, problem, "The copy's content differs.", repaired, {}};
}

// A check is stored as a history entry with an ordinary sync report inside: damaged becomes
// completedWithErrors, each unrepaired finding becomes an issue, and the check's own counts sit
// beside it in a CheckRecord.
TEST(CheckEntryTest, ACheckEntryCountsWhatItReadAndNamesEachDamagedCopy) {
    const HistoryEntry entry =
        checkEntry("Documents",
                   reportOf(CheckReport::Outcome::damaged, 12,
                            {finding("a.txt", CheckFinding::Problem::damaged),
                             finding("b/c.txt", CheckFinding::Problem::missing)}),
                   true, std::nullopt);
    EXPECT_EQ(entry.activity, HistoryEntry::Activity::check);
    EXPECT_TRUE(entry.automatic);
    EXPECT_EQ(entry.report.outcome, SyncOutcome::completedWithErrors);
    ASSERT_TRUE(entry.check);
    // By position, the first three are copies read, damaged and missing, and the last is copies
    // repaired. Here 12 were read, with one damaged and one missing.
    EXPECT_EQ(*entry.check, (CheckRecord{12, 1, 1, 0, 0, 0}));
    ASSERT_EQ(entry.report.issues.size(), 2U);
    EXPECT_EQ(entry.report.issues[0].path, "a.txt");
    EXPECT_EQ(entry.report.issues[1].path, "b/c.txt");
    // Finding damage writes nothing, so the entry must not pass for a run that changed files.
    EXPECT_FALSE(entry.report.changedAnything());

    // Repaired copies are written ones, not issues.
    const HistoryEntry repaired =
        checkEntry("Documents",
                   reportOf(CheckReport::Outcome::sound, 12,
                            {finding("a.txt", CheckFinding::Problem::damaged, true)}),
                   false, std::nullopt);
    EXPECT_EQ(repaired.report.outcome, SyncOutcome::completed);
    // A repaired copy stays in the damaged count and is counted again as repaired, so the copies
    // still bad are the difference: 1 less 1 is none.
    EXPECT_EQ(*repaired.check, (CheckRecord{12, 1, 0, 0, 0, 1}));
    EXPECT_EQ(repaired.report.copied, 1);
    EXPECT_TRUE(repaired.report.issues.empty());
}

// Both checks stop after 3 copies with the same finding, and only the cause differs. Sleep gives
// cancelled; a lost drive gives interrupted and drops the finding, since a read that fails as the
// drive goes away proves nothing about the copy.
TEST(CheckEntryTest, AStoppedCheckSaysWhyAndADisconnectedDriveIsNotTrusted) {
    const HistoryEntry slept =
        checkEntry("Documents",
                   reportOf(CheckReport::Outcome::cancelled, 3,
                            {finding("a.txt", CheckFinding::Problem::damaged)}),
                   false, BackupCheckRun::StopCause::sleep);
    EXPECT_EQ(slept.report.outcome, SyncOutcome::cancelled);
    EXPECT_EQ(slept.report.issues.back().message,
              "The check stopped because the computer went to sleep.");

    const HistoryEntry unplugged =
        checkEntry("Documents",
                   reportOf(CheckReport::Outcome::cancelled, 3,
                            {finding("a.txt", CheckFinding::Problem::damaged)}),
                   false, BackupCheckRun::StopCause::driveLost);
    EXPECT_EQ(unplugged.report.outcome, SyncOutcome::interrupted);
    // The 3 copies read still count, but the damaged count is zero and the reason for stopping is
    // the only issue left.
    EXPECT_EQ(*unplugged.check, (CheckRecord{3, 0, 0, 0, 0, 0}));
    ASSERT_EQ(unplugged.report.issues.size(), 1U);
    EXPECT_EQ(unplugged.report.issues[0].message,
              "The check stopped because the backup drive was disconnected.");
}

// One case holds the entries of a whole check and the two flags that steer the message. An empty
// expected value means that the user is told nothing.
struct AnnouncementCase {
    const char* name;
    std::vector<HistoryEntry> entries;
    bool userAsked;
    bool repair;
    std::optional<CheckAnnouncement> expected;
};

HistoryEntry entryOf(CheckReport::Outcome outcome, std::int64_t checked,
                     std::vector<CheckFinding> findings = {}) {
    CheckReport report = reportOf(outcome, checked, std::move(findings));
    // A failed check carries its reason in the report instead of in findings; the announcement
    // repeats that text word for word.
    if (outcome == CheckReport::Outcome::failed) {
        report.failure = "The drive holds no record of a backup of \u201cPhotos\u201d.";
    }
    return checkEntry("Documents", report, false, std::nullopt);
}

class CheckAnnouncementTest : public ::testing::TestWithParam<AnnouncementCase> {};

TEST_P(CheckAnnouncementTest, SaysWhatTheUserNeedsToKnow) {
    const AnnouncementCase& c = GetParam();
    // The entries are first summed into one tally, so the message speaks of the whole backup and
    // not of single pairs.
    EXPECT_EQ(checkAnnouncement(tallyOf(c.entries), "HarborDrive", c.userAsked, c.repair),
              c.expected);
}

using Outcome = CheckReport::Outcome;
using Problem = CheckFinding::Problem;

// Copies add up over entries: 1200 and 4 give 1204. Soundness is told only when asked for, while
// damage and failure are told regardless. The last flag of the announcement is true only where
// damage was found without a repair run; after a repair that left one copy bad it is false. A
// failed entry outweighs a sound one beside it, and a cancelled check stays silent even when asked
// for.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAnnouncementTest,
    ::testing::Values(
        AnnouncementCase{
            "soundAndAsked",
            {entryOf(Outcome::sound, 1200), entryOf(Outcome::sound, 4)},
            true,
            false,
            CheckAnnouncement{"Harborline", "Backup checked: all 1204 copies are sound.", false}},
        AnnouncementCase{
            "soundMonthlySaysNothing", {entryOf(Outcome::sound, 1200)}, false, false, std::nullopt},
        AnnouncementCase{
            "twoDamaged",
            {entryOf(Outcome::damaged, 10,
                     {finding("a", Problem::damaged), finding("b", Problem::damaged)})},
            false,
            false,
            CheckAnnouncement{"Backup damaged",
                              "2 copies on HarborDrive are damaged. Repair copies them again "
                              "from the source.",
                              true}},
        AnnouncementCase{
            "damagedAndMissing",
            {entryOf(Outcome::damaged, 10,
                     {finding("a", Problem::damaged), finding("b", Problem::missing)})},
            true,
            false,
            CheckAnnouncement{"Backup damaged",
                              "1 copy on HarborDrive is damaged and 1 is missing. Repair copies "
                              "them again from the source.",
                              true}},
        AnnouncementCase{"repaired",
                         {entryOf(Outcome::sound, 10, {finding("a", Problem::damaged, true)})},
                         true,
                         true,
                         CheckAnnouncement{"Backup repaired",
                                           "1 copy on HarborDrive was copied again from the "
                                           "source; damaged copies are kept in the archive.",
                                           false}},
        AnnouncementCase{
            "repairLeftOne",
            {entryOf(Outcome::damaged, 10,
                     {finding("a", Problem::damaged, true), finding("b", Problem::missing)})},
            true,
            true,
            CheckAnnouncement{"Backup not fully repaired",
                              "1 copy could not be repaired. See History.", false}},
        AnnouncementCase{
            "failedPair",
            {entryOf(Outcome::sound, 10), entryOf(Outcome::failed, 0)},
            false,
            false,
            CheckAnnouncement{"Backup check failed",
                              "The drive holds no record of a backup of \u201cPhotos\u201d.",
                              false}},
        AnnouncementCase{
            "stoppedSaysNothing", {entryOf(Outcome::cancelled, 3)}, true, false, std::nullopt}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& param) { return param.param.name; });

}  // namespace
}  // namespace harborline::app
