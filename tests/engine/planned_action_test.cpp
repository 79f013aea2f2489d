// The plan a run carries out refers to the snapshots' keys instead of copying them; these cases
// check that it is the same plan, and that the guard and the space check measure it as they
// measure the plan a preview shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/mass_change_guard.h"
#include "engine/space_check.h"
#include "engine/sync_planner.h"

namespace harborline {
namespace {

constexpr double kT = 1'700'000'000.0;

FileInfo file(std::int64_t size, double modified = kT) {
    return {FileKind::file, size, modified, false};
}
FileInfo dir() { return {FileKind::directory, 0, kT, false}; }

using Entries = std::vector<std::pair<std::string, FileInfo>>;

Snapshot snapshot(const Entries& entries) {
    Snapshot result;
    for (const auto& [path, info] : entries) {
        result.entries.emplace(RelativePath(path), info);
    }
    return result;
}

// Every kind of action: a drive-only file and a drive file where the source has a folder are
// archived, new folders and files copied, a recorded file replaced in place, an edited one
// archived and replaced, and one file in sync. The drive spells "café" decomposed, the source
// precomposed.
struct Pair {
    Snapshot source = snapshot({
        {"docs", dir()},
        {"docs/new.txt", file(5000)},
        {"docs/recorded.txt", file(10, kT + 100)},
        {"docs/edited.txt", file(20, kT + 100)},
        {"docs/same.txt", file(30)},
        {"café", dir()},
        {"fresh", dir()},
    });
    Snapshot destination = snapshot({
        {"docs", dir()},
        {"docs/recorded.txt", file(11)},
        {"docs/edited.txt", file(21)},
        {"docs/same.txt", file(30)},
        {"docs/old.txt", file(40)},
        {"cafe\xcc\x81", file(50)},
    });
    Manifest manifest;

    Pair() { manifest.entries.emplace(RelativePath("docs/recorded.txt"), ManifestEntry(11, kT)); }
};

TEST(PlannedActionTest, TheRunsPlanIsThePreviewsPlanReferringToTheSnapshots) {
    const Pair pair;
    const SyncPlanInPlace inPlace = SyncPlanner::planInPlace(
        pair.source, pair.destination, pair.manifest, FileInfo::defaultTimeTolerance);
    const SyncPlan plan = SyncPlanner::plan(pair.source, pair.destination, pair.manifest,
                                            FileInfo::defaultTimeTolerance);
    ASSERT_EQ(inPlace.actions.size(), plan.actions.size());
    ASSERT_EQ(plan.actions.size(), 7U);
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const PlannedAction& planned = inPlace.actions[i];
        EXPECT_EQ(planned.action(), plan.actions[i]) << i;
        EXPECT_EQ(planned.path().spelling(), plan.actions[i].path.spelling()) << i;
        // An archive moves the drive's item, under the drive's spelling; the rest read the
        // source's.
        const Snapshot& side =
            planned.kind == SyncAction::Kind::archive ? pair.destination : pair.source;
        const auto found = side.entries.find(planned.path());
        ASSERT_NE(found, side.entries.end()) << i;
        EXPECT_EQ(planned.entries, &side.entries) << i;
        EXPECT_EQ(planned.node, found.node()) << i;
    }
    EXPECT_EQ(plan.actions[0], SyncAction::archive("café"));
    EXPECT_EQ(inPlace.actions[0].path().spelling(), "cafe\xcc\x81");
    EXPECT_EQ(inPlace.bytesToCopy, plan.bytesToCopy);
    EXPECT_EQ(inPlace.inSync.size(), plan.inSync.size());
}

TEST(PlannedActionTest, TheGuardAndTheSpaceCheckMeasureItAsThePreviewsPlan) {
    const Pair pair;
    const SyncPlanInPlace inPlace = SyncPlanner::planInPlace(
        pair.source, pair.destination, pair.manifest, FileInfo::defaultTimeTolerance);
    const SyncPlan plan = SyncPlanner::plan(pair.source, pair.destination, pair.manifest,
                                            FileInfo::defaultTimeTolerance);
    const MassChange change =
        MassChangeGuard::measureInPlace(inPlace.actions, pair.source, pair.destination);
    EXPECT_EQ(change, MassChangeGuard::measure(plan.actions, pair.source, pair.destination));
    // old.txt and the file in place of café archived, recorded.txt overwritten, edited.txt
    // archived and replaced, of the drive's five files.
    EXPECT_EQ(change, (MassChange{4, 5, false}));
    const std::int64_t needed = SpaceCheck::bytesNeededInPlace(inPlace.actions, pair.source);
    EXPECT_EQ(needed, SpaceCheck::bytesNeeded(plan.actions, pair.source));
    // Two new folders, new.txt in two blocks, recorded.txt and edited.txt in one each.
    EXPECT_EQ(needed, 2 * 4096 + 8192 + 4096 + 4096);
}

}  // namespace
}  // namespace harborline
