/*
 * Lists the versions a backup folder holds of a pair's items and restores one of them. The
 * constructor ties both subcommands to the same members, parsing fills these, and runParsed then
 * picks the command, so it has to be called after parsing. Each command checks its folders and
 * path first and then hands the work to VersionCatalog or RestoreService. What comes back is
 * printed as text or JSON and turned into an exit status.
 */
#include "cli/restore_commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>

#include "cli/progress_line.h"
#include "cli/signal_canceller.h"
#include "engine/archive_layout.h"
#include "engine/byte_count.h"
#include "engine/json_writer.h"
#include "engine/parallel_work.h"
#include "engine/restore_service.h"
#include "engine/version_catalog.h"
#include "platform/file_system.h"

namespace harborline::cli {
namespace {

// These must keep the same numbers as the shared statuses in cli/command_support.h, because main
// returns them unchanged as the program's own exit status.
constexpr int kExitDone = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitInterrupted = 3;
constexpr int kExitCancelled = 4;

const char* const kOpen = "\xE2\x80\x9C";
const char* const kClose = "\xE2\x80\x9D";

void printError(const std::string& sentence) {
    std::cerr << "harborline-sync: " << sentence << "\n";
}

std::string inQuotes(const std::string& text) { return kOpen + text + kClose; }

// Works on the text alone: "." and ".." are folded away but links stay unresolved, unlike
// absolutePath in cli/command_support.cpp. "/mnt/drive/x/.." becomes "/mnt/drive/" and then
// "/mnt/drive"; the size test keeps "/" itself from turning empty.
std::string absoluteFolder(const std::string& path) {
    std::string text = std::filesystem::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isFolder(platform::FileSystem& fileSystem, const std::string& path) {
    auto status = fileSystem.status(path);
    // The status describes the link, not what it leads to. Adding "/." makes the system follow it
    // and resolves only if the target is a folder, so a link to a file or to nothing is refused.
    if (status && status->type == platform::EntryType::symlink) {
        return fileSystem.exists(path + "/.");
    }
    return status && status->type == platform::EntryType::directory;
}

// PATH inside the pair: names joined by "/", surrounding and repeated "/" dropped. Nothing for
// "." and ".." (they would leave the pair).
std::optional<RelativePath> pathInPair(const std::string& text) {
    std::string joined;
    std::size_t start = 0;
    // The bound includes text.size(), so empty text still makes one pass and yields the empty
    // path, which versions() takes as the whole pair and restore() refuses. "/Photos//a.jpg/"
    // splits into "", "Photos", "", "a.jpg" and "", giving "Photos/a.jpg".
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string name = text.substr(start, end - start);
        if (name == "." || name == "..") {
            return std::nullopt;
        }
        if (!name.empty()) {
            if (!joined.empty()) {
                joined += '/';
            }
            joined += name;
        }
        // Steps over the "/" just found. For the last name, end is text.size(), so start passes
        // the bound and the loop ends.
        start = end + 1;
    }
    return RelativePath(joined);
}

// "2024-03-05 14:07:09 UTC"
std::string utcText(double seconds) {
    using namespace std::chrono;
    // Rounds down rather than toward zero, so times before 1970 stay in the right second: -0.5
    // becomes -1, shown as 1969-12-31 23:59:59.
    const sys_seconds time{std::chrono::seconds{static_cast<std::int64_t>(std::floor(seconds))}};
    const sys_days day = floor<days>(time);
    const year_month_day ymd{day};
    // Taking the day's midnight away leaves 0 to 86399 seconds, which split into the clock fields.
    const hh_mm_ss<std::chrono::seconds> clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return text;
}

std::string_view outcomeName(RestoreOutcome outcome) {
    switch (outcome) {
        case RestoreOutcome::restored:
            return "restored";
        case RestoreOutcome::restoredWithErrors:
            return "restoredWithErrors";
        case RestoreOutcome::interrupted:
            return "interrupted";
        case RestoreOutcome::cancelled:
            return "cancelled";
    }
    return "restored";
}

int exitCodeFor(RestoreOutcome outcome) {
    switch (outcome) {
        case RestoreOutcome::restored:
            return kExitDone;
        case RestoreOutcome::restoredWithErrors:
            return kExitSomeFailed;
        case RestoreOutcome::interrupted:
            return kExitInterrupted;
        case RestoreOutcome::cancelled:
            return kExitCancelled;
    }
    return kExitSomeFailed;
}

void writeItemJson(JsonWriter& writer, const VersionedItem& item) {
    writer.beginObject().key("path").string(item.path.spelling());
    writer.key("versions").beginArray();
    for (const auto& version : item.versions) {
        writer.beginObject().key("archived");
        // A version without an archive stamp is the current copy; JSON shows it as null, the text
        // form as "current".
        if (version.archived) {
            writer.string(*version.archived);
        } else {
            writer.null();
        }
        writer.key("kind").string(rawValue(version.kind));
        writer.key("size").integer(version.size);
        writer.key("modified").number(version.modified);
        writer.endObject();
    }
    writer.endArray().endObject();
}

// One line per version.
void appendItemText(std::string& out, const VersionedItem& item) {
    for (const auto& version : item.versions) {
        out += item.path.spelling();
        out += version.archived ? "  archived " + *version.archived : std::string("  current");
        out += "  ";
        out += rawValue(version.kind);
        // Only the text form leaves out a folder's size; writeItemJson gives a size for every
        // kind.
        if (version.kind != FileKind::directory) {
            out += "  " + byteCountText(version.size);
        }
        out += "  modified " + utcText(version.modified);
        out += '\n';
    }
}

// Writes `items` to stdout in order, `separator` between the texts of two parts. The text of a
// few thousand items at a time is made on all cores; a large pair's text never sits in memory
// whole.
void writeItems(const std::vector<VersionedItem>& items, std::string_view separator,
                const std::function<void(std::span<const VersionedItem>, std::string&)>& format) {
    constexpr std::size_t kItemsPerPart = 4096;
    const std::size_t threads = ParallelWork::threadCount();
    std::vector<std::string> texts(threads);
    const std::span<const VersionedItem> all(items);
    for (std::size_t done = 0; done < items.size();) {
        // A batch holds at most one part per thread, so part never runs past the end of texts.
        // With 8 threads, 70000 items go out in batches of 32768, 32768 and 4464. The thread count
        // must be at least 1, or the batch would be empty and the loop would not advance.
        const std::size_t batch = std::min(items.size() - done, threads * kItemsPerPart);
        // Rounded up so that a remainder gets its own part: 4464 items make 2 parts, of 4096 and
        // 368.
        const std::size_t parts = (batch + kItemsPerPart - 1) / kItemsPerPart;
        // Each part writes only to its own string, so the workers need no lock; `format` runs on
        // several threads at once and must not change shared state.
        ParallelWork::run(parts, [&](std::size_t part) {
            const std::size_t begin = part * kItemsPerPart;
            // The string still holds the text of the previous batch, which has been written out
            // already.
            texts[part].clear();
            format(all.subspan(done + begin, std::min(kItemsPerPart, batch - begin)), texts[part]);
        });
        // Written one after another in part order, which keeps the order of `items` whichever part
        // was finished first.
        for (std::size_t part = 0; part < parts; ++part) {
            // Every part but the very first of the whole list is preceded by the separator, across
            // batches too. Separating the items within a part is left to `format`.
            if (done + part * kItemsPerPart > 0) {
                std::fwrite(separator.data(), 1, separator.size(), stdout);
            }
            std::fwrite(texts[part].data(), 1, texts[part].size(), stdout);
        }
        done += batch;
    }
}

}  // namespace

// The options store straight into the members, so this object must stay where it is until parsing
// is over. Both commands can share members because main allows exactly one subcommand per call.
RestoreCommands::RestoreCommands(CLI::App& app) {
    m_versions = app.add_subcommand(
        "versions",
        "List the versions the backup folder holds of a pair's items: the current copy and "
        "every archived one, newest first");
    m_versions->add_option("BACKUP_FOLDER", m_backupFolder, "The backup folder on the drive")
        ->required();
    m_versions->add_option("PAIR", m_pair, "The pair's folder below BACKUP_FOLDER")->required();
    m_versions->add_option("PATH", m_path,
                           "An item inside the pair; lists it and everything below it "
                           "(default: the whole pair)");
    m_versions->add_flag("--json", m_json, "Print JSON instead of text");

    m_restore = app.add_subcommand(
        "restore",
        "Restore a file, link or folder from the backup folder into FOLDER under its own name, "
        "never replacing anything (a taken name becomes \"NAME (restored)\")");
    m_restore->add_option("BACKUP_FOLDER", m_backupFolder, "The backup folder on the drive")
        ->required();
    m_restore->add_option("PAIR", m_pair, "The pair's folder below BACKUP_FOLDER")->required();
    m_restore->add_option("PATH", m_path, "The item inside the pair to restore")->required();
    m_restore->add_option("--to", m_to, "The existing folder to restore into")
        ->required()
        ->type_name("FOLDER");
    auto* archived = m_restore->add_option(
        "--archived", m_archived,
        "Take the version archived at STAMP (yyyy-MM-dd_HHmmss, as the archive's folders are "
        "named) instead of the current copy")
        ->type_name("STAMP");
    auto* at = m_restore->add_option(
        "--at", m_at,
        "Take what the drive held at TIME: a stamp (UTC) or ISO 8601 with a zone, e.g. "
        "2024-03-05T14:07:09+01:00")
        ->type_name("TIME");
    // Giving both is a parse error, so the if/else in restore() never has to drop one of them
    // silently.
    archived->excludes(at);
    m_restore->add_flag("--json", m_json, "Print JSON instead of text");
}

// An empty result means that neither command was given, and main goes on to its other commands.
std::optional<int> RestoreCommands::runParsed() {
    if (m_versions->parsed()) {
        return versions();
    }
    if (m_restore->parsed()) {
        return restore();
    }
    return std::nullopt;
}

int RestoreCommands::versions() {
    auto fileSystem = platform::makeLinuxFileSystem();
    const std::string root = absoluteFolder(m_backupFolder);
    if (!isFolder(*fileSystem, root)) {
        printError("The backup folder " + inQuotes(root) + " does not exist or is not a folder.");
        return kExitBadArguments;
    }
    const auto path = pathInPair(m_path);
    if (!path) {
        printError("The path " + inQuotes(m_path) + " must name an item inside the pair.");
        return kExitBadArguments;
    }
    auto items = VersionCatalog::read(*fileSystem, root, m_pair, *path);
    if (!items) {
        printError(items.error().description);
        return kExitBadArguments;
    }
    // Finding nothing counts as a bad argument, not as an empty list: a mistyped PATH ends with
    // status 2, with --json as well.
    if (items->empty()) {
        printError("The pair " + inQuotes(m_pair) + " holds no version of " +
                   inQuotes(path->spelling()) + ".");
        return kExitBadArguments;
    }
    if (m_json) {
        JsonWriter head;
        // The object and its array are left open on purpose: writeItems fills in the elements
        // piece by piece, and the closing "]}" follows as plain text.
        head.beginObject().key("pair").string(m_pair).key("items").beginArray();
        std::fwrite(head.text().data(), 1, head.text().size(), stdout);
        writeItems(*items, ",", [](std::span<const VersionedItem> part, std::string& out) {
            // The writer takes over the part's string, so `out` has to be given the text back
            // before the function returns.
            JsonWriter writer(std::move(out));
            for (const auto& item : part) {
                writeItemJson(writer, item);
            }
            out = writer.take();
        });
        std::fputs("]}\n", stdout);
        return kExitDone;
    }
    writeItems(*items, "", [](std::span<const VersionedItem> part, std::string& out) {
        for (const auto& item : part) {
            appendItemText(out, item);
        }
    });
    return kExitDone;
}

// Every argument is checked before the service is called, so a bad one ends with status 2 and
// nothing written to the target folder.
int RestoreCommands::restore() {
    std::stop_source stopSource;
    SignalCanceller canceller(stopSource);
    auto fileSystem = platform::makeLinuxFileSystem();
    RestoreRequest request;
    request.backupRoot = absoluteFolder(m_backupFolder);
    request.pairName = m_pair;
    request.targetFolder = absoluteFolder(m_to);
    if (!isFolder(*fileSystem, request.backupRoot)) {
        printError("The backup folder " + inQuotes(request.backupRoot) +
                   " does not exist or is not a folder.");
        return kExitBadArguments;
    }
    const auto path = pathInPair(m_path);
    // Unlike versions(), which reads an empty path as the whole pair, a restore needs a named
    // item; "/" is refused here too, as it reduces to nothing.
    if (!path || path->empty()) {
        printError("The path " + inQuotes(m_path) + " must name an item inside the pair.");
        return kExitBadArguments;
    }
    request.path = *path;
    if (!isFolder(*fileSystem, request.targetFolder)) {
        printError("The folder " + inQuotes(request.targetFolder) +
                   " to restore into does not exist or is not a folder.");
        return kExitBadArguments;
    }
    // With neither option given, request.point keeps its default.
    if (!m_archived.empty()) {
        // The date is wanted only as a test of the stamp's form; the request carries the stamp as
        // typed.
        if (!ArchiveLayout::date(m_archived)) {
            printError(inQuotes(m_archived) + " is not an archive stamp (yyyy-MM-dd_HHmmss).");
            return kExitBadArguments;
        }
        request.point = RestorePoint::archivedAt(m_archived);
    } else if (!m_at.empty()) {
        const auto time = parseRestoreTime(m_at);
        if (!time) {
            printError(inQuotes(m_at) +
                       " is not a time: give a stamp (yyyy-MM-dd_HHmmss, UTC) or ISO 8601 with a "
                       "zone, such as 2024-03-05T14:07:09+01:00.");
            return kExitBadArguments;
        }
        request.point = RestorePoint::asAt(*time);
    }

    RestoreService service(*fileSystem);
    // A placeholder, since the result has to outlive the block below; the service's answer
    // replaces it.
    Result<RestoreResult> result = fail(cancellationError());
    {
        // The inner block ends the progress line before anything else is printed, so that its line
        // break comes ahead of the error or summary.
        ProgressLine line(progressLineWanted(m_json));
        result = service.restore(
            request,
            [&line](const RestoreProgress& progress) {
                // A current path is passed with every report, so ProgressLine::update never sees a
                // final one here, and the line break comes from its destructor.
                line.update({progress.itemsDone, progress.itemsTotal, progress.current.spelling(),
                             progress.bytesDone, progress.bytesTotal});
            },
            stopSource.get_token());
    }
    // No result at all means status 4 for a cancellation and 2 otherwise. A restore that did
    // return a result gets its status from the outcome at the end.
    if (!result) {
        printError(result.error().description);
        return result.error().kind == ErrorKind::cancelled ? kExitCancelled : kExitBadArguments;
    }
    if (m_json) {
        JsonWriter writer;
        writer.beginObject().key("outcome").string(outcomeName(result->outcome));
        writer.key("restoredAs");
        if (result->restoredAs.empty()) {
            writer.null();
        } else {
            writer.string(result->restoredAs);
        }
        writer.key("items").integer(result->items);
        writer.key("bytes").integer(result->bytes);
        writer.key("failures").beginArray();
        for (const auto& failure : result->failures) {
            writer.beginObject().key("path").string(failure.path.spelling());
            writer.key("error").string(failure.error.description).endObject();
        }
        writer.endArray();
        // The key appears only when there is an interruption, whereas "restoredAs" is always
        // present and may be null.
        if (result->interruption) {
            writer.key("interruption").string(result->interruption->description);
        }
        writer.endObject();
        std::cout << writer.text() << "\n";
    } else {
        switch (result->outcome) {
            case RestoreOutcome::restored:
            case RestoreOutcome::restoredWithErrors:
                if (!result->restoredAs.empty()) {
                    std::cout << "Restored " << inQuotes(request.path.spelling()) << " as "
                              << inQuotes(result->restoredAs) << ": " << result->items
                              << (result->items == 1 ? " item, " : " items, ")
                              << byteCountText(result->bytes) << ".\n";
                } else {
                    std::cout << "Nothing was restored.\n";
                }
                break;
            case RestoreOutcome::interrupted:
                // Relies on the service filling in `interruption` whenever it reports this
                // outcome.
                std::cout << result->interruption->description << "\n";
                break;
            case RestoreOutcome::cancelled:
                std::cout << "Cancelled; nothing was restored.\n";
                break;
        }
        // Failed items go to standard error, one line each, so standard output carries just the
        // summary; with --json they are inside the object instead.
        for (const auto& failure : result->failures) {
            std::cerr << "harborline-sync: not restored: " << failure.path.spelling() << ": "
                      << failure.error.description << "\n";
        }
    }
    return exitCodeFor(result->outcome);
}

}  // namespace harborline::cli
