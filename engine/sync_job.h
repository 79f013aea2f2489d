// `SyncJob`: everything the engine needs to sync one folder pair, built by the application core
// for each enabled pair of a sync and handed to the engine by value. A plain value; copies share
// only the destination test, which may be called from any thread for as long as the job lives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/exclusion_matcher.h"
#include "engine/timestamp.h"
#include "platform/uuid.h"

namespace harborline {

struct SyncJob {
    // Free space (bytes) that must remain on the source's volume after an online-only file has
    // been downloaded: 1 GiB.
    static constexpr std::int64_t kDefaultDownloadHeadroomBytes = std::int64_t{1} << 30;

    SyncJob(Uuid pairID, std::string sourceFolder, std::string destinationRoot,
            std::string pairFolderName, ExclusionMatcher exclusions, bool verifyCopies,
            Timestamp runDate, std::function<bool()> isDestinationAvailable);

    Uuid pairID;                  // names the pair's manifest
    std::string sourceFolder;     // the folder that is mirrored
    std::string destinationRoot;  // the folder chosen on the drive: pairs, metadata, archive
    std::string pairFolderName;   // this pair's folder in `destinationRoot`, used unchanged
    ExclusionMatcher exclusions;  // what both scans skip
    bool verifyCopies = false;    // compare every copied file with its source by SHA-256
    Timestamp runDate = 0;        // names this run's archive folder
    // Whether the destination is still reachable; thread-safe, supplied by the caller.
    std::function<bool()> isDestinationAvailable;
    std::int64_t downloadHeadroomBytes = kDefaultDownloadHeadroomBytes;
    // Whether a run waits while another run holds the pair folder's lock (see `PairLock`), or
    // fails at once.
    bool waitForOtherRuns = true;

    // `destinationRoot`/`pairFolderName`: where the pair's copy lives.
    std::string destinationFolder() const;
    // The location of the pair's manifest below `destinationRoot`.
    std::string manifestURL() const;

    // Whether `name` may name a pair's folder. Judged on the name without horizontal white space
    // (tab and Unicode space separators; not line breaks) at either end: not empty, not "." or
    // "..", no "/" or ":", and neither of the reserved folder names (letter case counts).
    static bool isValidPairFolderName(std::string_view name);
};

}  // namespace harborline
