// harborline-sync: Harborline's sync engine from the shell, for headless use, scripts and
// benchmarks.
//
//   harborline-sync run SOURCE DESTINATION_ROOT [--name NAME] [--pair-id UUID] [--verify]
//                                               [--keep-versions] [--allow-mass-change]
//                                               [--exclude PATTERN]... [--json] [--wait]
//   harborline-sync preview SOURCE DESTINATION_ROOT [--name NAME] [--pair-id UUID]
//                                               [--exclude PATTERN]... [--json]
//   harborline-sync prune DESTINATION_ROOT --days N
//   harborline-sync versions BACKUP_FOLDER PAIR [PATH] [--json]
//   harborline-sync restore BACKUP_FOLDER PAIR PATH --to FOLDER [--archived STAMP | --at TIME]
//                                                  [--json]
//   harborline-sync check SOURCE BACKUP_FOLDER [--name NAME] [--pair-id UUID] [--repair] [--json]
//
// On a terminal, run and check keep one live progress line on standard error (not with --json).
//
// Exit status: 0 completed, 1 completed with errors, 2 failed or bad usage, 3 interrupted,
// 4 cancelled, 5 held by the mass-change guard (nothing changed); check: see
// cli/check_command.h.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>
#include <thread>

#include "cli/check_command.h"
#include "cli/command_support.h"
#include "cli/progress_line.h"
#include "cli/restore_commands.h"
#include "cli/signal_canceller.h"
#include "engine/archive_pruner.h"
#include "engine/byte_count.h"
#include "engine/exclusion_matcher.h"
#include "engine/json_writer.h"
#include "engine/mass_change_guard.h"
#include "engine/name_based_uuid.h"
#include "engine/sync_engine.h"
#include "engine/sync_report.h"
#include "platform/file_system.h"
#include "platform/process_memory.h"

namespace harborline::cli {
namespace {

struct PairOptions {
    std::string source;
    std::string destinationRoot;
    std::string name;
    bool nameGiven = false;  // an empty NAME given outright is refused, not replaced
    std::string pairID;
    std::vector<std::string> exclusions;
    bool verify = false;
    bool keepVersions = false;
    bool allowMassChange = false;
    bool json = false;
    bool wait = false;  // for another run of the same pair folder to end, instead of failing
};

// Builds the job for a pair from the command line, or says in one sentence what is wrong.
std::optional<SyncJob> makeJob(PairOptions& options, std::function<bool()> available) {
    if (options.source.empty()) {
        printError("The source folder is empty: give the folder to back up.");
        return std::nullopt;
    }
    if (options.destinationRoot.empty()) {
        printError("The destination folder is empty: give the backup folder on the drive.");
        return std::nullopt;
    }
    options.source = absolutePath(options.source);
    options.destinationRoot = absolutePath(options.destinationRoot);
    struct stat st {};
    if (::stat(options.source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printError("The source folder “" + options.source + "” does not exist or is not a folder.");
        return std::nullopt;
    }
    if (!options.nameGiven) {
        options.name = std::filesystem::path(options.source).filename().string();
    }
    // A backup folder inside its own source would take in the earlier backups on every run, and
    // a source inside its own backup folder would be archived from there as a stranger.
    if (isWithin(options.destinationRoot, options.source)) {
        printError("The destination folder “" + options.destinationRoot +
                   "” lies inside the source folder “" + options.source + "”.");
        return std::nullopt;
    }
    const std::string pairFolder = options.destinationRoot + "/" + options.name;
    if (SyncJob::isValidPairFolderName(options.name) && isWithin(options.source, pairFolder)) {
        printError("The source folder “" + options.source + "” lies inside its backup folder “" +
                   pairFolder + "”.");
        return std::nullopt;
    }
    // A destination that is not there was never plugged in or was mistyped: a bad argument, not
    // a drive that went away during the run.
    if (::stat(options.destinationRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printError("The destination folder “" + options.destinationRoot +
                   "” does not exist or is not a folder.");
        return std::nullopt;
    }
    Uuid pairID;
    if (!options.pairID.empty()) {
        auto parsed = Uuid::parse(options.pairID);
        if (!parsed) {
            printError("“" + options.pairID + "” is not a UUID.");
            return std::nullopt;
        }
        pairID = *parsed;
    } else {
        pairID = nameBasedUuid(harborlineNamespace(), options.source + "\n" + options.name);
    }
    SyncJob job(pairID, options.source, options.destinationRoot, options.name,
                ExclusionMatcher(options.exclusions, true), options.verify, currentTimestamp(),
                std::move(available));
    job.waitForOtherRuns = options.wait;
    return job;
}

// The destination counts as available while its root exists on the device it was on at start.
std::function<bool()> destinationTest(const std::string& root) {
    struct stat st {};
    const bool present = ::stat(root.c_str(), &st) == 0;
    const dev_t device = st.st_dev;
    return [root, present, device] {
        struct stat now {};
        return present && ::stat(root.c_str(), &now) == 0 && now.st_dev == device;
    };
}

int exitCodeFor(SyncOutcome outcome) {
    switch (outcome) {
        case SyncOutcome::completed:
            return kExitCompleted;
        case SyncOutcome::completedWithErrors:
            return kExitCompletedWithErrors;
        case SyncOutcome::interrupted:
            return kExitInterrupted;
        case SyncOutcome::cancelled:
            return kExitCancelled;
        case SyncOutcome::failed:
            return kExitFailed;
    }
    return kExitFailed;
}

std::string summaryOf(const SyncReport& report) {
    std::string text;
    switch (report.outcome) {
        case SyncOutcome::completed:
            text = "Completed";
            break;
        case SyncOutcome::completedWithErrors:
            text = "Completed with errors";
            break;
        case SyncOutcome::interrupted:
            text = "Interrupted: the destination is no longer available";
            break;
        case SyncOutcome::cancelled:
            text = "Cancelled";
            break;
        case SyncOutcome::failed:
            text = "Failed";
            break;
    }
    text += ": " + std::to_string(report.copied) + " copied, " + std::to_string(report.replaced) +
            " replaced, " + std::to_string(report.archived) + " archived, " +
            std::to_string(report.directoriesCreated) + " folders created, " +
            byteCountText(report.bytesCopied) + " copied";
    if (report.skippedSpecialFiles > 0) {
        text += ", " + std::to_string(report.skippedSpecialFiles) +
                " special files (pipes, sockets, devices) skipped";
    }
    if (report.finished) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " in %.2f s", *report.finished - report.started);
        text += seconds;
    }
    text += ".\n";
    for (const auto& issue : report.issues) {
        text += "  " + (issue.path.empty() ? std::string("(whole run)") : issue.path) + ": " +
                issue.message + "\n";
    }
    return text;
}

int runCommand(PairOptions options) {
    std::stop_source stopSource;
    SignalCanceller canceller(stopSource);
    auto fileSystem = platform::makeLinuxFileSystem();
    auto job = makeJob(options, destinationTest(absolutePath(options.destinationRoot)));
    if (!job) {
        return kExitFailed;
    }
    job->keepPreviousVersions = options.keepVersions;
    if (!options.allowMassChange) {
        job->massChangeGuard = MassChangeThreshold{};
    }
    SyncEngine engine(*fileSystem);
    SyncReport report;
    {
        ProgressLine line(progressLineWanted(options.json));
        report = engine.run(
            *job, [&](const SyncProgress& progress) { line.update(progress); },
            stopSource.get_token());
    }
    if (options.json) {
        std::string json = toJson(report);
        if (report.held) {
            // The stored form says "failed" for readers that know no held outcome; the command's
            // report names it. Quotes inside strings are escaped, so the first match is the key.
            const std::string stored = R"("outcome":"failed")";
            json.replace(json.find(stored), stored.size(), R"("outcome":"held")");
        }
        json.pop_back();  // the report object's closing brace; the pair's identity joins it
        JsonWriter pair;
        pair.string(job->pairID.text());
        std::cout << json << ",\"pairID\":" << pair.text() << "}\n";
    } else if (report.held) {
        std::string sentence = MassChangeGuard::description(job->pairFolderName, *report.held);
        sentence.pop_back();  // its full stop; the sentence goes on
        std::cout << "Held: " << sentence
                  << ", so nothing was changed (--allow-mass-change syncs anyway).\n";
    } else {
        std::cout << summaryOf(report);
    }
    return report.held ? kExitHeld : exitCodeFor(report.outcome);
}

std::string_view actionName(const SyncAction& action) {
    switch (action.kind) {
        case SyncAction::Kind::archive:
            return "archive";
        case SyncAction::Kind::createDirectory:
            return "createDirectory";
        case SyncAction::Kind::copy:
            return "copy";
        case SyncAction::Kind::archiveAndReplace:
            return "archiveAndReplace";
    }
    return "copy";
}

int previewCommand(PairOptions options) {
    std::stop_source stopSource;
    SignalCanceller canceller(stopSource);
    auto fileSystem = platform::makeLinuxFileSystem();
    auto job = makeJob(options, [] { return true; });
    if (!job) {
        return kExitFailed;
    }
    SyncEngine engine(*fileSystem);
    auto plan = engine.preview(*job, stopSource.get_token());
    if (!plan) {
        printError(plan.error().description);
        return plan.error().kind == ErrorKind::cancelled ? kExitCancelled : kExitFailed;
    }
    if (options.json) {
        JsonWriter writer;
        writer.beginObject().key("actions").beginArray();
        for (const auto& action : plan->actions) {
            writer.beginObject().key("action").string(actionName(action));
            writer.key("path").string(action.path.spelling());
            if (action.kind == SyncAction::Kind::copy) {
                writer.key("reason").string(rawValue(action.reason));
            }
            writer.endObject();
        }
        writer.endArray();
        writer.key("bytesToCopy").integer(plan->bytesToCopy);
        writer.key("inSyncCount").integer(static_cast<std::int64_t>(plan->inSync.size()));
        writer.endObject();
        std::cout << writer.text() << "\n";
        return kExitCompleted;
    }
    std::string out;
    for (const auto& action : plan->actions) {
        out += actionName(action);
        if (action.kind == SyncAction::Kind::copy) {
            out += " ";
            out += rawValue(action.reason);
        }
        out += " " + action.path.spelling() + "\n";
    }
    out += std::to_string(plan->actions.size()) + " actions: " + std::to_string(plan->copyCount()) +
           " to copy (" + byteCountText(plan->bytesToCopy) + "), " +
           std::to_string(plan->archiveCount()) + " to archive, " +
           std::to_string(plan->inSync.size()) + " in sync.\n";
    std::cout << out;
    return kExitCompleted;
}

int pruneCommand(const std::string& destinationRoot, std::int64_t days) {
    if (destinationRoot.empty()) {
        printError("The backup folder is empty: give the backup folder on the drive.");
        return kExitFailed;
    }
    auto fileSystem = platform::makeLinuxFileSystem();
    auto removed =
        ArchivePruner::prune(*fileSystem, absolutePath(destinationRoot), days, currentTimestamp());
    if (!removed) {
        printError(removed.error().description);
        return kExitFailed;
    }
    for (const auto& name : *removed) {
        std::cout << name << "\n";
    }
    return kExitCompleted;
}

void addPairOptions(CLI::App* command, PairOptions& options) {
    command->add_option("SOURCE", options.source, "The folder to back up")->required();
    command
        ->add_option("DESTINATION_ROOT", options.destinationRoot,
                     "The backup folder on the drive; the pair's copy goes into a folder below it")
        ->required();
    command
        ->add_option("--name", options.name,
                     "Name of the pair's folder below DESTINATION_ROOT (default: the source "
                     "folder's name)")
        ->each([&options](const std::string&) { options.nameGiven = true; });
    command->add_option("--pair-id", options.pairID,
                        "UUID naming the pair's manifest (default: derived from SOURCE and NAME)");
    command->add_option("--exclude", options.exclusions,
                        "An exclusion pattern, in addition to the built-in ones (repeatable)");
    command->add_flag("--json", options.json, "Print JSON instead of text");
}

}  // namespace

int main(int argc, char** argv) {
    // A run over a large tree makes and drops blocks of many megabytes.
    platform::handLargeBlocksBackWhenFreed();
    CLI::App app{
        "harborline-sync: mirror a folder one way onto a backup drive; what vanished from "
        "the source or was edited on the drive is moved into a dated archive, never "
        "deleted."};
    app.set_version_flag("--version", "harborline-sync 0.1.0");
    app.require_subcommand(1);

    PairOptions runOptions;
    auto* run = app.add_subcommand("run", "Sync SOURCE into its folder below DESTINATION_ROOT");
    addPairOptions(run, runOptions);
    run->add_flag("--verify", runOptions.verify, "Compare every copy with its source by SHA-256");
    run->add_flag("--wait", runOptions.wait,
                  "Wait while another run backs up into the same pair folder (default: stop at "
                  "once)");
    run->add_flag("--keep-versions", runOptions.keepVersions,
                  "Archive the previous copy of a changed file instead of overwriting it");
    run->add_flag("--allow-mass-change", runOptions.allowMassChange,
                  "Sync even when the run would archive or overwrite most of the backup (or "
                  "archive anything because SOURCE is empty); without it such a run changes "
                  "nothing and exits with 5");

    PairOptions previewOptions;
    auto* preview = app.add_subcommand("preview", "Show what a run would do, changing nothing");
    addPairOptions(preview, previewOptions);

    std::string pruneRoot;
    std::int64_t days = 0;
    auto* prune = app.add_subcommand("prune", "Remove archive folders older than N days");
    prune->add_option("DESTINATION_ROOT", pruneRoot, "The backup folder on the drive")->required();
    prune->add_option("--days", days, "Keep archive folders for N days (below 1: keep for ever)")
        ->required();

    CheckCommand check(app);
    RestoreCommands restoreCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kExitFailed;
    }
    if (auto restoreExit = restoreCommands.runParsed()) {
        return *restoreExit;
    }
    if (run->parsed()) {
        return runCommand(runOptions);
    }
    if (preview->parsed()) {
        return previewCommand(previewOptions);
    }
    if (check.parsed()) {
        return check.run();
    }
    return pruneCommand(pruneRoot, days);
}

}  // namespace harborline::cli

// Nothing ends the program by an uncaught exception: anything the code above did not expect
// still ends it with one sentence and the status of a failure.
int main(int argc, char** argv) {
    try {
        return harborline::cli::main(argc, argv);
    } catch (const std::exception& error) {
        harborline::cli::printError(std::string("Unexpected failure: ") + error.what() + ".");
    } catch (...) {
        harborline::cli::printError("Unexpected failure.");
    }
    return 2;
}
