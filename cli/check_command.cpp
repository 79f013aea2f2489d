/*
 * Turns one command line into a read-through of a backup pair and reports the outcome as text or
 * JSON plus an exit code. The constructor binds options to members, and `run` reads them once
 * parsing has filled them in. `run` checks both folders and the pair's name, settles the pair's
 * UUID, packs all of it into a `SyncJob` and hands that to `BackupCheck`. The report that comes
 * back decides both what is printed and which exit code is returned. Bad input ends the run before
 * a job is built.
 */
#include "cli/check_command.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "cli/command_support.h"
#include "cli/progress_line.h"
#include "cli/signal_canceller.h"
#include "engine/backup_check.h"
#include "engine/byte_count.h"
#include "engine/json_writer.h"
#include "engine/name_based_uuid.h"
#include "platform/file_system.h"

namespace harborline::cli {
namespace {

// Builds the text form: a line per finding, with its repair result indented below, then one
// closing sentence of totals. A finding that was not repaired and carries no repair issue gets no
// second line.
std::string summaryOf(const CheckReport& report) {
    std::string text;
    for (const CheckFinding& finding : report.findings) {
        text += std::string(rawValue(finding.problem)) + " " + finding.path + ": " +
                finding.message + "\n";
        if (finding.repaired) {
            text += "  repaired: copied again from the source" +
                    std::string(finding.problem == CheckFinding::Problem::damaged
                                    ? ", the damaged copy kept in the archive"
                                    : "") +
                    ".\n";
        } else if (!finding.repairIssue.empty()) {
            text += "  not repaired: " + finding.repairIssue + "\n";
        }
    }
    std::int64_t damaged = 0;
    for (const CheckFinding& finding : report.findings) {
        damaged += finding.problem == CheckFinding::Problem::damaged ? 1 : 0;
    }
    // Whatever is not damaged counts as missing, so a further kind of problem would be reported as
    // missing here. With 5 findings, 2 of them damaged and 1 unrepaired, the sentence reads "2
    // damaged, 3 missing, 4 repaired".
    const auto missing = static_cast<std::int64_t>(report.findings.size()) - damaged;
    text += report.outcome == CheckReport::Outcome::cancelled ? "Cancelled after checking "
                                                              : "Checked ";
    text += std::to_string(report.checked) + " copies (" + byteCountText(report.bytesChecked) +
            " read): ";
    if (report.findings.empty()) {
        text += "all sound";
    } else {
        text += std::to_string(damaged) + " damaged, " + std::to_string(missing) + " missing";
        const std::int64_t repaired =
            static_cast<std::int64_t>(report.findings.size()) - report.unrepaired();
        if (repaired > 0) {
            text += ", " + std::to_string(repaired) + " repaired";
        }
    }
    // These files are not among the findings, so "all sound" can be followed by a number not
    // judged.
    if (report.notJudged > 0) {
        text += "; " + std::to_string(report.notJudged) +
                " not judged (their source files changed since the last sync, which will copy "
                "them)";
    }
    return text + ".\n";
}

}  // namespace

// The options write straight into this object's members and one callback holds `this`, so the
// object must stay at the same address until parsing is over.
CheckCommand::CheckCommand(CLI::App& app)
    : m_command(app.add_subcommand(
          "check", "Read every copy of SOURCE's backup and report the damaged or missing ones")) {
    m_command->add_option("SOURCE", m_source, "The folder that is backed up")->required();
    m_command
        ->add_option("BACKUP_FOLDER", m_backupFolder,
                     "The backup folder on the drive; the pair's copy is in a folder below it")
        ->required();
    // The flag tells an empty `--name` from an absent one: the empty name goes on to validation
    // instead of being replaced by the default.
    m_command
        ->add_option("--name", m_name,
                     "Name of the pair's folder below BACKUP_FOLDER (default: the source "
                     "folder's name)")
        ->each([this](const std::string&) { m_nameGiven = true; });
    m_command->add_option("--pair-id", m_pairID,
                          "UUID naming the pair's manifest (default: derived from SOURCE and NAME)");
    m_command->add_flag("--repair", m_repair,
                        "Copy each damaged or missing file again from SOURCE, keeping the damaged "
                        "copy in the archive");
    m_command->add_flag("--wait", m_wait,
                        "When a run into the pair's folder is going on, wait for it to end "
                        "instead of stopping at once");
    m_command->add_flag("--json", m_json, "Print JSON instead of text");
}

int CheckCommand::run() {
    // Declared before the canceller that uses it, and so destroyed after it.
    std::stop_source stopSource;
    SignalCanceller canceller(stopSource);
    const std::string source = absolutePath(m_source);
    const std::string root = absolutePath(m_backupFolder);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printError("The source folder “" + source + "” does not exist or is not a folder.");
        return kExitFailed;
    }
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printError("The backup folder “" + root + "” does not exist or is not a folder.");
        return kExitFailed;
    }
    const std::string name =
        m_nameGiven ? m_name : std::filesystem::path(source).filename().string();
    if (!SyncJob::isValidPairFolderName(name)) {
        printError("“" + name + "” cannot name a pair's folder.");
        return kExitFailed;
    }
    // The same absolute source and name give the same UUID each time; changing this text or its
    // separator would point existing pairs at another manifest.
    Uuid pairID = nameBasedUuid(harborlineNamespace(), source + "\n" + name);
    if (!m_pairID.empty()) {
        auto parsed = Uuid::parse(m_pairID);
        if (!parsed) {
            printError("“" + m_pairID + "” is not a UUID.");
            return kExitFailed;
        }
        pairID = *parsed;
    }
    // `st` was filled last by the backup folder's `stat`, so this is the drive's device number;
    // read before that call, it would be the source's.
    const dev_t device = st.st_dev;
    SyncJob job(pairID, source, root, name, ExclusionMatcher({}, true), true, currentTimestamp(),
                [root, device] {
                    // An existing path is not enough: after an unmount the bare mount point may
                    // remain, but on another device.
                    struct stat now {};
                    return ::stat(root.c_str(), &now) == 0 && now.st_dev == device;
                });
    job.waitForOtherRuns = m_wait;

    auto fileSystem = platform::makeLinuxFileSystem();
    CheckReport report;
    {
        // The block ends the progress line's lifetime before any result or error is printed.
        ProgressLine line(progressLineWanted(m_json));
        report = BackupCheck(*fileSystem)
                     .run(job, m_repair,
                          [&line](const SyncProgress& progress) { line.update(progress); },
                          stopSource.get_token());
    }
    if (report.outcome == CheckReport::Outcome::failed) {
        if (m_json) {
            std::cout << toJson(report) << "\n";
        }
        printError(report.failure);
        return kExitFailed;
    }
    if (m_json) {
        std::string json = toJson(report);
        // Relies on the text ending in the brace itself, with no newline, and on the object having
        // a member before the added comma: {"a":1} becomes {"a":1,"pairID":"..."}.
        json.pop_back();  // the report object's closing brace; the pair's identity joins it
        JsonWriter pair;
        pair.string(pairID.text());
        std::cout << json << ",\"pairID\":" << pair.text() << "}\n";
    } else {
        std::cout << summaryOf(report);
    }
    switch (report.outcome) {
        case CheckReport::Outcome::sound:
            return kExitCompleted;
        case CheckReport::Outcome::damaged:
            return kExitCompletedWithErrors;
        case CheckReport::Outcome::cancelled:
            return kExitCancelled;
        // Already returned above; listed so that the switch names this outcome too.
        case CheckReport::Outcome::failed:
            break;
    }
    return kExitFailed;
}

}  // namespace harborline::cli
