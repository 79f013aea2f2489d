/*
 * Checks the backup copies of the chosen folder pairs one after another and turns each result into
 * a history entry. A shared `Run` carries the state of one check through the callbacks: `begin`
 * opens the backup folder, `checkNextPair` starts one pair on a worker thread, and `pairFinished`
 * records its report and returns to `checkNextPair`. Each route ends in `complete`, which records
 * the entries, announces the outcome and releases the folder. A stop is only a request: the check
 * ends when the running pair has delivered its report.
 */
#include "app/backup_check_run.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/check_announcement.h"
#include "app/volume_monitor.h"
#include "engine/exclusion_matcher.h"
#include "engine/sync_job.h"
#include "engine/timestamp.h"

namespace harborline::app {
namespace {

// The check's progress reaches the main thread at most this often (and at its end): the engine
// reports every chunk of every file, from several threads.
constexpr std::chrono::milliseconds kProgressInterval{1000};

// Gives the sentence that `checkEntry` adds as an issue when a pair's check was cancelled for a
// known cause.
std::string stopText(BackupCheckRun::StopCause cause) {
    switch (cause) {
        case BackupCheckRun::StopCause::user:
            return "The check was stopped before it read every copy.";
        case BackupCheckRun::StopCause::paused:
            return "The check stopped because Harborline was paused.";
        case BackupCheckRun::StopCause::driveLost:
            return "The check stopped because the backup drive was disconnected.";
        case BackupCheckRun::StopCause::sleep:
            return "The check stopped because the computer went to sleep.";
    }
    // Reached only by a value outside the causes listed above.
    return {};
}

// Builds the report of a pair that never reached the engine. Start and end are the same moment, so
// the entry shows no duration, and the sentence travels in `failure`, from where `checkEntry`
// makes it an issue.
CheckReport failedCheck(std::string sentence) {
    CheckReport report;
    report.started = currentTimestamp();
    report.finished = report.started;
    report.outcome = CheckReport::Outcome::failed;
    report.failure = std::move(sentence);
    return report;
}

}  // namespace

// Translates a check's report into the form history keeps for syncs. A repaired finding counts as
// a copied file, an unrepaired one becomes an issue. With one missing copy repaired and two
// damaged ones left, the record gets missing 1, damaged 2 and repaired 1, while the sync part gets
// one more copied file and two issues.
HistoryEntry checkEntry(const std::string& pairName, const CheckReport& report, bool automatic,
                        std::optional<BackupCheckRun::StopCause> stopCause) {
    SyncReport sync(report.started);
    // A report without an end time is closed with the present time, so the entry has an end in
    // either case.
    sync.finished = report.finished ? report.finished : std::optional(currentTimestamp());
    CheckRecord record{report.checked, 0, 0, report.notJudged, report.bytesChecked, 0};
    // Reading a drive that went away gives errors that say nothing of the copies.
    const bool trustFindings = stopCause != BackupCheckRun::StopCause::driveLost;
    for (const CheckFinding& finding : report.findings) {
        if (!trustFindings) {
            break;
        }
        (finding.problem == CheckFinding::Problem::missing ? record.missing : record.damaged) += 1;
        if (finding.repaired) {
            ++record.repaired;
            ++sync.copied;
        } else {
            sync.issues.push_back(
                {finding.path, finding.repairIssue.empty()
                                   ? finding.message
                                   : finding.message + " " + finding.repairIssue});
        }
    }
    switch (report.outcome) {
        case CheckReport::Outcome::sound:
            sync.outcome = SyncOutcome::completed;
            break;
        case CheckReport::Outcome::damaged:
            sync.outcome = SyncOutcome::completedWithErrors;
            break;
        case CheckReport::Outcome::cancelled:
            // A lost drive is told apart from a deliberate stop: the same cancelled report becomes
            // `interrupted` for the first and `cancelled` for the others.
            sync.outcome = trustFindings ? SyncOutcome::cancelled : SyncOutcome::interrupted;
            break;
        case CheckReport::Outcome::failed:
            sync.outcome = SyncOutcome::failed;
            // The path is empty because the failure concerns the pair as a whole, not one file.
            sync.issues.push_back({"", report.failure});
            break;
    }
    if (stopCause && report.outcome == CheckReport::Outcome::cancelled) {
        sync.issues.push_back({"", stopText(*stopCause)});
    }
    HistoryEntry entry{Uuid::random(), pairName, std::move(sync)};
    entry.automatic = automatic;
    entry.activity = HistoryEntry::Activity::check;
    entry.check = record;
    return entry;
}

// One check, from `start` to `complete`.
struct BackupCheckRun::Run {
    explicit Run(Request checkRequest) : request(std::move(checkRequest)) {}

    Request request;
    std::stop_source stop;
    // Empty until a stop is asked for or noticed. `stop` keeps the first cause, but `pairFinished`
    // replaces it with `driveLost` when it finds the drive gone under a report that was not
    // cancelled.
    std::optional<StopCause> stopCause;
    // While this is empty there is no access to give back, which is how `complete` decides whether
    // to call `stopAccess`.
    std::string backupFolder;  // opened, with access started, once the check got that far
    // Set in `begin` before the first pair starts, so `pairFinished` can call it without testing
    // it.
    std::function<bool()> isDestinationAvailable;
    Timestamp runDate = 0;
    // A copy taken in `begin`: pairs added, removed or switched off during the check do not change
    // what it covers.
    std::vector<FolderPair> pairs;
    std::size_t nextPair = 0;
    std::vector<HistoryEntry> entries;
};

BackupCheckRun::BackupCheckRun(ModelState& state, const AppServices& services,
                               SourceAccess& sources, BackgroundWork& work)
    : m_state(state), m_services(services), m_sources(sources), m_work(work) {}

void BackupCheckRun::start(Request request) {
    auto run = std::make_shared<Run>(std::move(request));
    m_current = run;
    m_state.setWork(m_progress.begin(DriveWork::Kind::checking, "the backup"));
    onStarted();
    // The rest is posted rather than called, so `start` returns before any of the check happens. A
    // `stop` arriving in between is seen by the first test in `begin`.
    m_services.queue.post(m_guard.wrap([this, run] { begin(run); }));
}

void BackupCheckRun::stop(StopCause cause) {
    // Later causes are ignored, so the history names what stopped the check first. With no check
    // running this does nothing.
    if (m_current && !m_current->stopCause) {
        m_current->stopCause = cause;
        m_current->stop.request_stop();
    }
}

void BackupCheckRun::begin(const std::shared_ptr<Run>& run) {
    // No folder has been opened and no entry made at this point, so `complete` records an empty
    // list and releases nothing.
    if (run->stop.stop_requested() || !m_state.settings().drive || !m_state.mountedVolume()) {
        complete(run);
        return;
    }
    const DriveTarget drive = *m_state.settings().drive;
    Result<platform::ResolvedBookmark> opened =
        openBookmark(m_services.bookmarks, drive.rootBookmark);
    if (!opened) {
        run->entries.push_back(
            checkEntry(drive.volumeName,
                       failedCheck("Can't open the backup folder on " + drive.volumeName +
                                   ". Choose it again in Settings."),
                       !run->request.userAsked, std::nullopt));
        complete(run);
        return;
    }
    run->backupFolder = opened->path;
    // As a sync's: the drive still there, with the identity it had, and the folder on it.
    platform::Volumes& volumes = m_services.volumes;
    platform::FileSystem& fileSystem = m_services.fileSystem;
    // Captures the volume path and identity as they are now, so another volume appearing at the
    // same path does not pass for the backup drive. The job gets a copy and `pairFinished` asks it
    // again.
    run->isDestinationAvailable = [&volumes, &fileSystem, volumePath = *m_state.mountedVolume(),
                                   volumeID = drive.volumeID, folder = opened->path] {
        const std::optional<std::string> identity = identityOfVolume(volumes, volumePath);
        return identity && *identity == volumeID && fileSystem.exists(folder);
    };
    run->runDate = currentTimestamp();
    run->pairs = m_state.settings().pairs;
    checkNextPair(run);
}

BackupCheck::ProgressHandler BackupCheckRun::progressRelay(const std::string& pairName) {
    // Made here, on the main thread; the check's threads only post copies of what they heard.
    // The rate behind the time left is taken on the main queue's clock.
    m_state.setWork(m_progress.begin(DriveWork::Kind::checking, pairName));
    // A posted report may arrive after the check has ended; the test inside keeps it from bringing
    // the finished work back into the state.
    auto show = m_guard.wrap([this](const SyncProgress& progress) {
        if (!m_state.work() || !isRunning()) {
            return;
        }
        const auto now =
            std::chrono::duration<double>(m_services.queue.now().time_since_epoch()).count();
        m_state.setWork(m_progress.update(now, progress));
    });
    MainQueue& queue = m_services.queue;
    // The engine calls the handler one call at a time, so the time of the last post needs no
    // lock of its own.
    auto lastPost = std::make_shared<std::chrono::steady_clock::time_point>();
    return [&queue, show, lastPost](const SyncProgress& progress) {
        const auto now = std::chrono::steady_clock::now();
        // The last report, with completed equal to total, passes whatever the interval. Otherwise,
        // after a post, one 400 ms later is dropped and one 1000 ms later goes through, as the
        // comparison is strict.
        if (progress.completed != progress.total && now - *lastPost < kProgressInterval) {
            return;
        }
        *lastPost = now;
        queue.post([show, progress]() mutable { show(progress); });
    };
}

// Starts at most one pair and returns; its delivery leads back here through `pairFinished`, so
// pairs never overlap. Pairs that are skipped or cannot be opened are dealt with inside the loop
// without a worker.
void BackupCheckRun::checkNextPair(const std::shared_ptr<Run>& run) {
    while (run->nextPair < run->pairs.size() && !run->stop.stop_requested()) {
        const FolderPair pair = run->pairs[run->nextPair++];
        const auto& wanted = run->request.pairs;
        // An empty request list means every enabled pair. A disabled pair is skipped even when the
        // request names it.
        if (!pair.enabled ||
            (!wanted.empty() &&
             std::find(wanted.begin(), wanted.end(), pair.destinationFolderName) == wanted.end())) {
            continue;
        }
        const auto source = m_sources.folders().find(pair.id);
        if (source == m_sources.folders().end()) {
            // Copies without a checksum are judged against the source; without it, the check
            // of this pair would say little.
            run->entries.push_back(checkEntry(
                pair.destinationFolderName,
                failedCheck("The source folder \u201c" + pair.sourceDisplayPath +
                            "\u201d could not be opened, so its backup was not checked."),
                !run->request.userAsked, std::nullopt));
            continue;
        }
        SyncJob job(pair.id, source->second, run->backupFolder, pair.destinationFolderName,
                    ExclusionMatcher(m_state.settings().customExclusions, true), true, run->runDate,
                    run->isDestinationAvailable);
        platform::FileSystem& fileSystem = m_services.fileSystem;
        // All pairs share the run's one stop source, so a single request ends the running pair and
        // also keeps the loop from starting another. `progressRelay` is called while the work's
        // captures are built, which puts the pair's name on display before the worker starts.
        m_work.start(
            run->stop,
            [&fileSystem, job, repair = run->request.repair,
             relay = progressRelay(pair.destinationFolderName)](std::stop_token stopToken) {
                return BackupCheck(fileSystem).run(job, repair, relay, stopToken);
            },
            m_guard.wrap([this, run, pairName = pair.destinationFolderName](CheckReport report) {
                pairFinished(run, pairName, std::move(report));
            }));
        return;
    }
    // Reached when no pair is left or a stop was requested.
    complete(run);
}

void BackupCheckRun::pairFinished(const std::shared_ptr<Run>& run, const std::string& pairName,
                                  CheckReport report) {
    // A drive pulled out in the middle shows as unreadable copies: it stopped the check, whatever
    // the engine made of it.
    if (!run->isDestinationAvailable() && report.outcome != CheckReport::Outcome::cancelled) {
        report.outcome = CheckReport::Outcome::cancelled;
        run->stopCause = StopCause::driveLost;
        run->stop.request_stop();
    }
    // A cancelled report with no recorded cause is put down to the user, so that its entry still
    // explains why it ended early.
    if (report.outcome == CheckReport::Outcome::cancelled && !run->stopCause) {
        run->stopCause = StopCause::user;
    }
    // The cause is passed on only for a cancelled report. If the user stops the check just as a
    // pair ends sound, that pair's entry stays completed, and `checkNextPair` then sees the
    // request and finishes.
    run->entries.push_back(checkEntry(
        pairName, report, !run->request.userAsked,
        report.outcome == CheckReport::Outcome::cancelled ? run->stopCause : std::nullopt));
    checkNextPair(run);
}

void BackupCheckRun::complete(const std::shared_ptr<Run>& run) {
    // Over before anyone hears of its end: the observers of the fields below see no check.
    if (m_current == run) {
        m_current.reset();
    }
    m_state.setWork(std::nullopt);
    m_state.recordHistory(run->entries);
    const std::string driveName = m_state.settings().drive ? m_state.settings().drive->volumeName
                                                           : std::string("the backup drive");
    const std::optional<CheckAnnouncement> announcement = checkAnnouncement(
        tallyOf(run->entries), driveName, run->request.userAsked, run->request.repair);
    // What a monthly check found wrong follows the user's choice of error notifications; a
    // check the user asked for always answers.
    if (announcement && (run->request.userAsked || m_state.settings().notifyOnError)) {
        std::vector<NotificationAction> actions;
        if (announcement->offerRepair) {
            actions.push_back({"Repair", m_guard.wrap([this] { onRepair(); })});
        }
        // An announcement titled with just the product name gets no button for the history window.
        if (announcement->title != kProductTitle) {
            for (NotificationAction& action :
                 openWindowAction(m_services.windows, "Open History", kHistoryWindow)) {
                actions.push_back(std::move(action));
            }
        }
        m_services.notifier.postNotification(
            {announcement->title, announcement->body, std::move(actions)});
    }
    // Matches the access gained in `begin`. No worker of this run is active by now, since pairs
    // run singly and the last has delivered.
    if (!run->backupFolder.empty()) {
        m_services.bookmarks.stopAccess(run->backupFolder);
    }
    // Comes last, when the entries are recorded, the folder is released and `m_current` no longer
    // holds this run, so a handler that calls `start` does not collide with it.
    onFinished();
}

}  // namespace harborline::app
