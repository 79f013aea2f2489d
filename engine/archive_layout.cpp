/*
 * Builds the paths below a destination root, turns run times into stamp names and back, and moves
 * single items into the archive. The path helpers only join text and never touch the drive.
 * `archiveItem` does the one change on disk: it creates the target folder, looks for a free name,
 * moves the item, and only then edits the manifest in memory, leaving the saving to its caller.
 * The overload that takes a `SyncJob` derives both folders from the job and hands over to the
 * other one.
 */
#include "engine/archive_layout.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace harborline::ArchiveLayout {
namespace {

constexpr std::size_t kStampLength = 17;  // yyyy-MM-dd_HHmmss

// The value of the digits text[from, from + count), or -1 when any of them is not a digit.
int digitsAt(std::string_view text, std::size_t from, std::size_t count) {
    // Nothing here guards the end of `text`, so the caller must have checked its length. Signs and
    // spaces fail like any other non-digit.
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

}  // namespace

std::string manifestURL(const std::string& destinationRoot, const Uuid& pairID) {
    std::string url = joined(destinationRoot, metadataFolderName);
    url += "/manifest-";
    url += pairID.text();
    url += ".json";
    return url;
}

std::string stamp(Timestamp date) {
    using namespace std::chrono;
    // Fractions are dropped towards the past, so a stamp never names a later second.
    const double whole = std::isfinite(date) ? std::floor(date) : 0.0;
    // A date that is not finite becomes 1970-01-01_000000. A fraction before 1970 also goes down:
    // -0.5 becomes -1, which is 1969-12-31_235959.
    const sys_seconds time{seconds{static_cast<std::int64_t>(whole)}};
    // Rounding down, not towards zero, keeps `time - day` between 0 and 86,399 seconds even before
    // 1970. For example, 50,829 seconds into a day is 14:07:09.
    const sys_days day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[64];
    // Zero padding keeps every field at a fixed width, which `date` needs to find the fields and
    // name sorting needs to follow time.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u_%02ld%02ld%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return text;
}

std::optional<Timestamp> date(std::string_view fromStamp) {
    using namespace std::chrono;
    // The length is tested first, so the fixed positions read here and by `digitsAt` all lie
    // inside the text.
    if (fromStamp.size() != kStampLength || fromStamp[4] != '-' || fromStamp[7] != '-' ||
        fromStamp[10] != '_') {
        return std::nullopt;
    }
    const int yearValue = digitsAt(fromStamp, 0, 4);
    const int monthValue = digitsAt(fromStamp, 5, 2);
    const int dayValue = digitsAt(fromStamp, 8, 2);
    const int hour = digitsAt(fromStamp, 11, 2);
    const int minute = digitsAt(fromStamp, 13, 2);
    const int second = digitsAt(fromStamp, 15, 2);
    // Month and day are only tested for -1 here, before they are cast to unsigned; their upper
    // bounds depend on the calendar and are left to `ok()`.
    if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    const year_month_day ymd{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                             day{static_cast<unsigned>(dayValue)}};
    // Refuses dates the calendar lacks: 2023-02-29 fails, 2024-02-29 passes.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const sys_seconds time = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
    return static_cast<Timestamp>(time.time_since_epoch().count());
}

std::string archiveBase(const std::string& destinationRoot) {
    return joined(destinationRoot, archiveFolderName);
}

std::string archiveFolder(const std::string& destinationRoot, Timestamp date,
                          std::string_view pairFolderName) {
    return joined(joined(archiveBase(destinationRoot), stamp(date)), pairFolderName);
}

Result<void> archiveItem(platform::FileSystem& fileSystem, const RelativePath& path,
                         const std::string& destinationFolder, const std::string& archiveFolder,
                         Manifest& manifest) {
    const std::string item = joined(destinationFolder, path.spelling());
    const RelativePath parent = path.parent();
    // An item "a/b/c.txt" goes to "a/b" below the archive folder; an item at the top has an empty
    // parent and goes into the archive folder itself.
    const std::string targetFolder =
        parent.empty() ? archiveFolder : joined(archiveFolder, parent.spelling());
    if (auto created = fileSystem.createDirectory(targetFolder); !created) {
        return created;
    }

    // A dangling link is invisible to `exists` but still takes the name: `status` sees it.
    std::string target = joined(targetFolder, path.name());
    for (int counter = 2; fileSystem.exists(target) || fileSystem.status(target).hasValue();
         ++counter) {
        // Each round starts again from the plain name, so suffixes do not pile up: "x.txt", "x.txt
        // (2)", "x.txt (3)".
        target = joined(targetFolder, path.name());
        target += " (";
        target += std::to_string(counter);
        target += ')';
    }
    // The move comes before the manifest is edited, so a failed move leaves the entries matching
    // what is still in place.
    if (auto moved = fileSystem.moveItem(item, target); !moved) {
        return moved;
    }

    // An archived folder takes the entries of everything inside it along.
    manifest.entries.eraseIf(
        [&](const auto& entry) { return entry.first == path || entry.first.isInside(path); });
    return success();
}

Result<void> archiveItem(platform::FileSystem& fileSystem, const RelativePath& path,
                         const SyncJob& job, Manifest& manifest) {
    // The folder depends only on the job's run date and pair folder name, so all items archived
    // with the same job land under one stamp.
    return archiveItem(fileSystem, path, job.destinationFolder(),
                       archiveFolder(job.destinationRoot, job.runDate, job.pairFolderName),
                       manifest);
}

}  // namespace harborline::ArchiveLayout
