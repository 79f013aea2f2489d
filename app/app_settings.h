// `AppSettings`: everything the user chooses — the backup folder on a drive or share, the folder
// pairs, extra exclusion patterns, archive retention, verification and notifications — and its
// JSON form. `SettingsStore` keeps that document in the file "settings.v1" of the settings folder
// (see app/app_folders.h).
//
// The records are plain values. Byte strings (bookmark data) are held in std::string and stored
// as Base64 text. The application model owns the one `AppSettings` and the one `SettingsStore`;
// both are used on the main thread only (the store has no state of its own, so any single
// thread would do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/uuid.h"

namespace harborline::app {

struct DriveTarget {
    std::string volumeID;         // the volume's identity: a volume UUID or a "net:" identity
    std::string volumeName;       // for display
    std::string rootBookmark;     // bookmark bytes of the chosen backup folder
    std::string rootDisplayPath;  // for display

    bool operator==(const DriveTarget&) const = default;
};

struct FolderPair {
    Uuid id;                            // names the pair's manifest; keys its open source folder
    std::string sourceBookmark;         // bookmark bytes of the source folder
    std::string sourceDisplayPath;      // for display
    std::string destinationFolderName;  // the pair's folder directly inside the backup folder
    bool enabled = true;

    bool operator==(const FolderPair&) const = default;
};

struct AppSettings {
    std::optional<DriveTarget> drive;
    std::vector<FolderPair> pairs;
    std::vector<std::string> customExclusions = {"node_modules", "*.tmp"};
    std::int64_t retentionDays = 30;
    bool verifyCopies = false;
    bool notifyOnConnect = true;
    bool notifyOnComplete = true;
    bool notifyOnError = true;
    // Archive the previous copy of a changed file instead of overwriting it.
    bool keepPreviousVersions = false;
    // Hold a pair whose sync would archive or overwrite at least `massChangePercent` percent of
    // its backed-up files (see engine/mass_change_guard.h).
    bool massChangeGuard = true;
    std::int64_t massChangePercent = 50;
    // Pruning removes the oldest run folders until the archive is at most this size; nothing:
    // no limit.
    std::optional<std::int64_t> archiveSizeLimitBytes;
    // Added after the first release. A document without them (written by that release) reads
    // with these defaults; that release reads a document with them, ignoring them.
    std::int64_t remindAfterDays = 7;  // remind when no complete backup is newer; 0 or less: never
    bool keepAwake = true;             // keep the computer from sleeping while working on the drive
    bool checkMonthly = false;         // check the backup once a month

    bool operator==(const AppSettings&) const = default;
};

// The compact JSON document of `settings`. The drive's `volumeID` goes under "volumeUUID"; no
// "drive" key is written when there is no drive.
std::string settingsToJson(const AppSettings& settings);

// Reads a document written by `settingsToJson`. Every key but "drive" and the keys added since
// the first release ("keepPreviousVersions", "massChangeGuard", "massChangePercent",
// "archiveSizeLimitBytes", "remindAfterDays", "keepAwake", "checkMonthly") is required and must
// have its type; "drive" may be missing or null. Of the added keys, a missing one keeps its
// default (an older release wrote none of them, and ignores them); the guard and archive keys of
// another type keep their default too, while the reminder, keep-awake and monthly-check keys of
// another type spoil the document. Bookmarks must be padded Base64 and pair ids UUIDs in
// either letter case. Values are taken as they are, without range checks. Nothing when anything
// is wrong; never throws.
std::optional<AppSettings> settingsFromJson(std::string_view json);

class SettingsStore {
  public:
    // The key of the settings document, and so the name of its file.
    static constexpr char kKey[] = "settings.v1";

    // Keeps the document at `folder`/"settings.v1"; the folder is made when first saving.
    SettingsStore(platform::FileSystem& fileSystem, std::string folder);

    // The stored settings, or `AppSettings()` when nothing is stored or the document does not
    // decode. Never fails, reports nothing and writes nothing back.
    AppSettings load() const;

    // What the application loads at start: `load`, except that a stored document that exists but
    // cannot be read or decoded is first renamed to "settings.v1.unreadable" beside it. The
    // defaults are saved over "settings.v1" at the user's next change; without the copy, the
    // folder list of a document damaged by a crash or a hand edit would be lost for good.
    // A failed rename is not reported.
    AppSettings loadSettingAsideUnreadable() const;
    // Where `loadSettingAsideUnreadable` puts a document it cannot use.
    std::string unreadablePath() const { return m_path + ".unreadable"; }

    // Replaces the stored document atomically; the file gets mode 0600 (the settings hold
    // bookmarks of the user's folders). A failure is not reported: the previous file stays.
    void save(const AppSettings& settings) const;

    const std::string& path() const { return m_path; }

  private:
    platform::FileSystem& m_fileSystem;
    std::string m_folder;
    std::string m_path;
};

}  // namespace harborline::app
