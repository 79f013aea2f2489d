// One folder pair synced end to end by the real engine on the real file system, for tests that
// break the file system underneath (full drives, unmounts, FAT, hostile names, long soaks).
// Holds the job's fields so that a test can change one (the run date, the destination test)
// between runs. One thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/archive_layout.h"
#include "engine/sync_engine.h"
#include "engine/sync_job.h"
#include "engine/sync_report.h"
#include "platform/file_system.h"
#include "platform/uuid.h"

namespace harborline::testing {

struct PairSync {
    std::string source;
    std::string destinationRoot;
    std::string pairFolderName = "Pair";
    Uuid pairID = Uuid::random();
    bool verifyCopies = false;
    Timestamp runDate = 1'700'000'000.0;
    std::function<bool()> isDestinationAvailable = [] { return true; };
    bool keepPreviousVersions = false;
    std::optional<MassChangeThreshold> massChangeGuard = std::nullopt;

    SyncJob job() const {
        SyncJob made(pairID, source, destinationRoot, pairFolderName, ExclusionMatcher({}, true),
                     verifyCopies, runDate, isDestinationAvailable);
        made.keepPreviousVersions = keepPreviousVersions;
        made.massChangeGuard = massChangeGuard;
        return made;
    }
    std::string pairFolder() const { return job().destinationFolder(); }
    std::string manifestPath() const { return job().manifestURL(); }
    // Where this run date's archive of the pair lies.
    std::string archiveFolder() const {
        return ArchiveLayout::archiveFolder(destinationRoot, runDate, pairFolderName);
    }

    // Runs the engine once; the grace wait after a failure is not spent (`fastGrace`) unless the
    // test needs the real one.
    SyncReport run(
        platform::FileSystem& fileSystem,
        const SyncEngine::ProgressHandler& progress = [](const SyncProgress&) {},
        bool fastGrace = true) const {
        SyncEngine engine(fileSystem);
        if (fastGrace) {
            engine.setSleeper([](std::chrono::steady_clock::duration, std::stop_token) {});
        }
        return engine.run(job(), progress);
    }
};

}  // namespace harborline::testing
