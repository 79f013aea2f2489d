/*
 * Keeps one current `DriveWork` record, which `begin` replaces and `update` fills in from each
 * report, and words it for the panel.
 */
#include "app/drive_work.h"

#include <utility>

#include "app/sync_status.h"

namespace harborline::app {

std::string driveWorkText(const DriveWork& work) {
    const char* verb = work.kind == DriveWork::Kind::checking ? "Checking" : "Restoring";
    return progressText(verb, work.name, work.progress, work.secondsLeft);
}

DriveWork DriveWorkProgress::begin(DriveWork::Kind kind, std::string name) {
    // Without the reset, the previous work's reports would distort the new estimate.
    m_rate.reset();
    m_work = DriveWork{kind, std::move(name), std::nullopt, std::nullopt};
    return m_work;
}

DriveWork DriveWorkProgress::update(double seconds, const SyncProgress& progress) {
    m_rate.add(seconds, progress.bytesCompleted);
    m_work.progress = progress;
    m_work.secondsLeft = m_rate.secondsLeft(progress.bytesTotal);
    return m_work;
}

}  // namespace harborline::app
