// A check's and a restore's progress read as a sync's does: bytes with the time left once the
// bytes say enough, items below that. The time is the manual queue's virtual clock.
#include "app/drive_work.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/sync_status.h"
#include "tests/support/manual_queue.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kGB = 1'000'000'000;

double seconds(const testing::ManualQueue& queue) {
    return std::chrono::duration<double>(queue.now().time_since_epoch()).count();
}

struct ProgressCase {
    const char* name;
    DriveWork::Kind kind;
    // Bytes done after 0 s and after `elapsed` of the virtual clock, of `total`.
    std::int64_t startBytes;
    std::int64_t laterBytes;
    std::int64_t total;
    std::chrono::seconds elapsed;
    std::int64_t items;
    std::int64_t itemsTotal;
    const char* expected;
};

class DriveWorkProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(DriveWorkProgressTest, TextFollowsTheBytesAndTheRateOnTheQueuesClock) {
    const ProgressCase& c = GetParam();
    testing::ManualQueue queue;
    DriveWorkProgress progress;
    const DriveWork begun = progress.begin(c.kind, "Documents");
    EXPECT_EQ(driveWorkText(begun),
              std::string(c.kind == DriveWork::Kind::checking ? "Checking" : "Restoring") +
                  " Documents\u2026");
    progress.update(seconds(queue), {0, c.itemsTotal, std::nullopt, c.startBytes, c.total});
    queue.advance(c.elapsed);
    const DriveWork work = progress.update(
        seconds(queue), {c.items, c.itemsTotal, std::nullopt, c.laterBytes, c.total});
    EXPECT_EQ(driveWorkText(work), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveWorkProgressTest,
    ::testing::Values(
        // 1.2 GB in 30 s: 40 MB/s, 0.8 GB left: 20 s.
        ProgressCase{"checkWithTimeLeft", DriveWork::Kind::checking, 0, 12 * kGB / 10, 2 * kGB, 30s,
                     10, 40, "Checking Documents: 1.2 of 2.0 GB, about 20 s left"},
        // 0.3 GB in 1 s, 1.7 GB left at 300 MB/s: 5.7 s, shown as 10 s.
        ProgressCase{"restoreWithTimeLeft", DriveWork::Kind::restoring, 0, 3 * kGB / 10, 2 * kGB,
                     1s, 1, 3, "Restoring Documents: 0.3 of 2.0 GB, about 10 s left"},
        // 50 MB in 10 minutes: 949 MB left at 83 KB/s, more than three hours.
        ProgressCase{"slowCheckInHours", DriveWork::Kind::checking, 0, 50'000'000, 999'000'000,
                     600s, 5, 9, "Checking Documents: 50 of 999 MB, about 3 h 10 min left"},
        // No time passed: no rate yet, so no time left.
        ProgressCase{"noRateYet", DriveWork::Kind::checking, 0, kGB, 2 * kGB, 0s, 1, 2,
                     "Checking Documents: 1.0 of 2.0 GB"},
        // A few small files say more by their number.
        ProgressCase{"smallFilesByCount", DriveWork::Kind::restoring, 0, 2'000, 9'000, 5s, 12, 40,
                     "Restoring Documents: 12 of 40"}),
    [](const ::testing::TestParamInfo<ProgressCase>& param) { return param.param.name; });

// The sync's line is made by the same rule.
TEST(DriveWorkProgressTest, ASyncSaysTheSameWithItsOwnVerb) {
    const SyncStatus status = SyncStatus::syncing(
        "Documents", SyncProgress{3, 9, std::nullopt, 12 * kGB / 10, 2 * kGB}, 40.0);
    EXPECT_EQ(statusText(status), "Syncing Documents: 1.2 of 2.0 GB, about 40 s left");
}

}  // namespace
}  // namespace harborline::app
