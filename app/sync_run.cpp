#include "app/sync_run.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/pair_name_clash.h"
#include "app/run_announcement.h"
#include "app/volume_monitor.h"
#include "engine/archive_usage.h"
#include "engine/exclusion_matcher.h"
#include "engine/folder_name_match.h"
#include "engine/sync_job.h"
#include "engine/timestamp.h"

namespace harborline::app {
namespace {

// The engine's progress reaches the main thread only every this many items (and the last).
constexpr std::int64_t kProgressStep = 25;
// ... and whenever this long passed since the last report it heard.
constexpr std::chrono::milliseconds kProgressInterval{1000};

constexpr char kSourceNotAccessible[] = "Source folder is not accessible. Remove and add it again.";

// Why a pair's source could not be opened: it is missing, or it is there but cannot be opened.
std::string sourceProblem(platform::FileSystem& fileSystem, const FolderPair& pair) {
    if (!fileSystem.exists(pair.sourceDisplayPath)) {
        return "The source folder is missing: it was expected at \u201c" + pair.sourceDisplayPath +
               "\u201d.";
    }
    return kSourceNotAccessible;
}

SyncReport failedReport(std::string path, std::string message) {
    SyncReport report(currentTimestamp());
    report.finished = currentTimestamp();
    report.outcome = SyncOutcome::failed;
    report.issues.push_back({std::move(path), std::move(message)});
    return report;
}

}  // namespace

// One run, from `start` to `finish`.
struct SyncRun::Run {
    explicit Run(SyncReason runReason) : reason(runReason) {}

    SyncReason reason;
    std::stop_source stop;     // cancels the run; forwarded to the engine's worker
    std::string backupFolder;  // opened, with access started, once the run got that far
    std::function<bool()> isDestinationAvailable;
    Timestamp runDate = 0;
    std::vector<FolderPair> pairs;  // the settings' pairs when the run started them
    std::size_t nextPair = 0;
    std::vector<HistoryEntry> entries;
    bool stoppedEarly = false;
    bool driveIgnoresCase = true;  // until the drive shows otherwise
    std::vector<HeldPair> held;
};

SyncRun::SyncRun(ModelState& state, const AppServices& services, SourceAccess& sources,
                 BackgroundWork& work)
    : m_state(state), m_services(services), m_sources(sources), m_work(work) {}

void SyncRun::start(SyncReason reason) {
    auto run = std::make_shared<Run>(reason);
    m_current = run;
    onStarted();
    m_services.queue.post(m_guard.wrap([this, run] { begin(run); }));
}

void SyncRun::stop() {
    if (m_current) {
        m_current->stop.request_stop();
    }
}

void SyncRun::begin(const std::shared_ptr<Run>& run) {
    if (!m_state.settings().drive || !m_state.mountedVolume()) {
        finish(run);
        return;
    }
    const DriveTarget drive = *m_state.settings().drive;
    Result<platform::ResolvedBookmark> opened =
        openBookmark(m_services.bookmarks, drive.rootBookmark);
    if (!opened) {
        m_state.setStatus(SyncStatus::error("Can't open the backup folder on " + drive.volumeName +
                                            ". Choose it again in Settings."));
        if (m_state.settings().notifyOnError) {
            m_services.notifier.postNotification(
                {kProductTitle, "Can't open the backup folder. Choose it again in Settings.",
                 openWindowAction(m_services.windows, "Open Settings", kSettingsWindow)});
        }
        finish(run);
        return;
    }
    if (opened->freshData || opened->path != drive.rootDisplayPath) {
        // The drive came back at another mount point: the bookmark and the path Settings shows
        // follow it there.
        AppSettings updated = m_state.settings();
        if (opened->freshData) updated.drive->rootBookmark = std::move(*opened->freshData);
        updated.drive->rootDisplayPath = opened->path;
        m_sources.storeSettings(std::move(updated));
    }
    // A source moved away and back, or remounted elsewhere, is found again before the run.
    m_sources.follow();
    run->backupFolder = opened->path;
    run->driveIgnoresCase =
        FolderNameMatch::ignoresCase(m_services.fileSystem, opened->path).value_or(true);
    run->isDestinationAvailable =
        destinationTest(*m_state.mountedVolume(), drive.volumeID, opened->path);
    run->runDate = currentTimestamp();
    run->pairs = m_state.settings().pairs;
    syncNextPair(run);
}

std::function<bool()> SyncRun::destinationTest(std::string volumePath, std::string volumeID,
                                               std::string backupFolder) const {
    // Reads only what it captured and the file system: the engine calls it on its worker.
    platform::Volumes& volumeServices = m_services.volumes;
    platform::FileSystem& fileSystem = m_services.fileSystem;
    return [&volumeServices, &fileSystem, volumePath = std::move(volumePath),
            volumeID = std::move(volumeID), backupFolder = std::move(backupFolder)] {
        const std::optional<std::string> identity = identityOfVolume(volumeServices, volumePath);
        return identity && *identity == volumeID && fileSystem.exists(backupFolder);
    };
}

SyncRunner::ProgressHandler SyncRun::progressRelay(const std::string& pairName) {
    // Made here, on the main thread; the engine's worker only copies it into posted tasks. The
    // rate behind the time left is taken on the main queue's clock.
    m_rate.reset();
    auto show = m_guard.wrap([this, pairName](const SyncProgress& progress) {
        if (!m_state.status().isSyncing()) {
            return;
        }
        const auto now =
            std::chrono::duration<double>(m_services.queue.now().time_since_epoch()).count();
        m_rate.add(now, progress.bytesCompleted);
        m_state.setStatus(
            SyncStatus::syncing(pairName, progress, m_rate.secondsLeft(progress.bytesTotal)));
    });
    MainQueue& queue = m_services.queue;
    // The engine reports every item and every chunk of a large file; the main thread hears every
    // 25th item, the last, and at least once a second whatever moved.
    auto lastPost = std::make_shared<std::chrono::steady_clock::time_point>();
    return [&queue, show, lastPost](const SyncProgress& progress) {
        const auto now = std::chrono::steady_clock::now();
        if (progress.completed % kProgressStep != 0 && progress.completed != progress.total &&
            now - *lastPost < kProgressInterval) {
            return;
        }
        *lastPost = now;
        queue.post([show, progress]() mutable { show(progress); });
    };
}

void SyncRun::syncNextPair(const std::shared_ptr<Run>& run) {
    while (run->nextPair < run->pairs.size()) {
        const FolderPair pair = run->pairs[run->nextPair++];
        if (!pair.enabled) {
            continue;
        }
        if (run->stop.stop_requested()) {
            run->stoppedEarly = true;
            break;
        }
        if (auto clash =
                clashWithEarlierPair(run->pairs, run->nextPair - 1, run->driveIgnoresCase)) {
            run->entries.push_back({Uuid::random(), pair.destinationFolderName,
                                    failedReport(pair.sourceDisplayPath, std::move(*clash))});
            continue;
        }
        const auto source = m_sources.folders().find(pair.id);
        if (source == m_sources.folders().end()) {
            run->entries.push_back(
                {Uuid::random(), pair.destinationFolderName,
                 failedReport(pair.sourceDisplayPath, sourceProblem(m_services.fileSystem, pair))});
            run->entries.back().automatic = run->reason != SyncReason::manual;
            continue;
        }
        m_state.setStatus(SyncStatus::syncing(pair.destinationFolderName));
        const AppSettings& settings = m_state.settings();
        SyncJob job(pair.id, source->second, run->backupFolder, pair.destinationFolderName,
                    ExclusionMatcher(settings.customExclusions, true), settings.verifyCopies,
                    run->runDate, run->isDestinationAvailable);
        job.keepPreviousVersions = settings.keepPreviousVersions;
        if (settings.massChangeGuard && m_massChangeAllowed.erase(pair.id) == 0) {
            job.massChangeGuard = MassChangeThreshold{static_cast<int>(settings.massChangePercent),
                                                      MassChangeThreshold::kDefaultMinimumFiles};
        }
        SyncRunner& engine = m_services.engine;
        m_work.start(
            run->stop,
            [&engine, job, relay = progressRelay(pair.destinationFolderName)](
                std::stop_token stopToken) { return engine.run(job, relay, stopToken); },
            m_guard.wrap([this, run, id = pair.id,
                          pairName = pair.destinationFolderName](SyncReport report) {
                pairFinished(run, id, pairName, std::move(report));
            }));
        return;
    }
    endPairs(run);
}

void SyncRun::pairFinished(const std::shared_ptr<Run>& run, const Uuid& pairID,
                           const std::string& pairName, SyncReport report) {
    if (report.held) {
        run->held.push_back({pairID, pairName, *report.held});
    }
    const bool stopped =
        report.outcome == SyncOutcome::interrupted || report.outcome == SyncOutcome::cancelled;
    // A stopped pair is worth a history entry only when it left something on the drive.
    if (!stopped || report.changedAnything()) {
        run->entries.push_back({Uuid::random(), pairName, std::move(report)});
        run->entries.back().automatic = run->reason != SyncReason::manual;
    }
    if (stopped) {
        run->stoppedEarly = true;
        endPairs(run);
        return;
    }
    syncNextPair(run);
}

void SyncRun::endPairs(const std::shared_ptr<Run>& run) {
    if (run->stoppedEarly) {
        complete(run);
        return;
    }
    // Pruning lists and removes folders on the drive: off the main thread. Its result and any
    // failure do not matter to the run; the next run tries again.
    platform::FileSystem& fileSystem = m_services.fileSystem;
    m_work.start(
        [&fileSystem, root = run->backupFolder, days = m_state.settings().retentionDays,
         limit = m_state.settings().archiveSizeLimitBytes, now = currentTimestamp()](
            std::stop_token) { (void)ArchiveUsage::prune(fileSystem, root, days, limit, now); },
        m_guard.wrap([this, run] { complete(run); }));
}

void SyncRun::complete(const std::shared_ptr<Run>& run) {
    m_held = run->held;
    m_state.recordHistory(run->entries);
    // A held pair's notification offers what the panel offers: a look at the plan, and the run
    // once without the guard.
    const auto heldActions = [this, run](const HistoryEntry& entry) {
        std::vector<NotificationAction> actions =
            openWindowAction(m_services.windows, "Review", kPreviewWindow);
        for (const HeldPair& held : run->held) {
            if (held.pairName == entry.pairName) {
                actions.push_back(
                    {"Sync Anyway", m_guard.wrap([this, id = held.id] { onSyncAnyway(id); })});
                break;
            }
        }
        return actions;
    };
    announceRun(m_services.notifier, m_state.settings(), run->entries, run->reason,
                run->stoppedEarly, m_services.windows, heldActions);
    m_state.settleStatus(run->entries);
    m_services.bookmarks.stopAccess(run->backupFolder);
    finish(run);
}

void SyncRun::finish(const std::shared_ptr<Run>& run) {
    if (m_current == run) {
        m_current.reset();
    }
    onFinished(run->stop.stop_requested());
}

}  // namespace harborline::app
