// `DriveWork`: what the panel says while Harborline reads or writes the backup drive for
// something other than a sync, a check of the backup or a restore, in the words a sync uses:
// "Checking Documents: 1.2 of 2.0 GB, about 40 s left", "Restoring Photos: 35 of 120".
// `DriveWorkProgress` turns the reports of such work into that record, with the time left at the
// recent rate.
//
// The time is the caller's (seconds on any monotonic clock, the main queue's in the
// application), so tests move it with a virtual clock. Main thread.
#pragma once

#include <optional>
#include <string>

#include "engine/sync_report.h"
#include "engine/transfer_rate.h"

namespace harborline::app {

struct DriveWork {
    enum class Kind { checking, restoring };

    Kind kind = Kind::checking;
    std::string name;                      // the pair checked, or the item restored
    std::optional<SyncProgress> progress;  // none before the first report
    std::optional<double> secondsLeft;     // when the rate is known

    bool operator==(const DriveWork&) const = default;
};

// The panel's line for `work` (see `progressText` in sync_status.h).
std::string driveWorkText(const DriveWork& work);

class DriveWorkProgress {
  public:
    // Work of `kind` on `name` begins: the rate starts afresh.
    DriveWork begin(DriveWork::Kind kind, std::string name);
    // The work reported `progress` at `seconds`; the record the panel shows from now.
    DriveWork update(double seconds, const SyncProgress& progress);

  private:
    DriveWork m_work;
    TransferRate m_rate;
};

}  // namespace harborline::app
